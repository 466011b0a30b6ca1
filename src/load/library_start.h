// Starting the image library as lumitrio uses it, in one place for the
// tool, the fuzz targets and the benchmark's floor program.
#ifndef LUMITRIO_LIBRARY_START_H
#define LUMITRIO_LIBRARY_START_H

// No display (SYSTEM_NONE), the library's errors in
// errno, its shutdown at exit, and 24 bits as the depth images are loaded
// and created at. Call once, before any other library call.
void start_image_library();

#endif

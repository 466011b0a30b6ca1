// Hands a file's bytes, held in memory, to lumitrio's own load step, as
// the tool runs it: the check, any rewriting of the header, the loader.
#ifndef LUMITRIO_FUZZ_TOOL_LOADER_H
#define LUMITRIO_FUZZ_TOOL_LOADER_H

#include <allegro.h>

#include <cstddef>

#include "image_format.h"

// Writes the bytes to this process's scratch file (in /dev/shm, else
// $TMPDIR or /tmp), named with the format's extension, and loads it with
// load_input, as lumitrio does. The file is removed after each load, so
// only an input that crashes leaves it behind. The library must have been
// started (start_image_library, library_start.h).
BITMAP *load_through_tool(ImageFormat format, const unsigned char *data,
                          std::size_t size);

#endif

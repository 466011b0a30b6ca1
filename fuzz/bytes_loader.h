// Hands a file's bytes, held in memory, straight to the image library's
// loader for one format, with no check (load_bytes). tool_loader.h hands
// them to lumitrio's own load step instead.
#ifndef LUMITRIO_FUZZ_BYTES_LOADER_H
#define LUMITRIO_FUZZ_BYTES_LOADER_H

#include <allegro.h>

#include <cstddef>

#include "image_format.h"

// Call start_image_library (library_start.h) once per process first.
// The loaded image, converted to the current depth, or nullptr when the
// loader refuses the bytes. BMP, PCX and TGA go through lumitrio's reader
// stream over the bytes in memory; LBM, whose loader only takes a name,
// through lumitrio's private copy (platform.h: on Linux a sealed in-memory
// file, memfd, named by /proc/self/fd).
// The palette is zeroed first, as lumitrio does.
BITMAP *load_bytes(ImageFormat format, const unsigned char *data,
                   std::size_t size);

#endif

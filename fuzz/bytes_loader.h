// Hands a file's bytes, held in memory, to the image library's loader for
// one format: straight (load_bytes, no check), or through lumitrio's own
// load step (load_through_tool: the check, then the loader).
#ifndef LUMITRIO_FUZZ_BYTES_LOADER_H
#define LUMITRIO_FUZZ_BYTES_LOADER_H

#include <allegro.h>

#include <cstddef>

#include "input_check.h"

// Starts the library as lumitrio does (no display, 24-bit current depth).
// Call once per process before load_bytes.
void start_library();

// The loaded image, converted to the current depth, or nullptr when the
// loader refuses the bytes. BMP, PCX and TGA go through lumitrio's reader
// stream over the bytes in memory; LBM, whose loader only takes a name,
// through lumitrio's sealed in-memory file (memfd) named by /proc/self/fd.
// The palette is zeroed first, as lumitrio does.
BITMAP *load_bytes(ImageFormat format, const unsigned char *data,
                   std::size_t size);

#if FUZZ_LOAD_INPUT
// Writes the bytes to this process's scratch file (in /dev/shm, else
// $TMPDIR or /tmp), named with the format's extension, and loads it with
// load_input, as lumitrio does. The file is removed after each load, so
// only an input that crashes leaves it behind.
BITMAP *load_through_tool(ImageFormat format, const unsigned char *data,
                          std::size_t size);
#endif

#endif

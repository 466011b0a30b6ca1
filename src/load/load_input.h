// The load step: the input file, chosen by its name's extension, read into
// memory of this process's own, checked byte by byte there, then decoded by
// the image library from that same copy at the current colour depth. The
// header is read first, and no more of the file than that header's image
// can need (input_size_bound): a huge or sparse file costs memory in step
// with its image, not its size. Only the raw pixels of an uncompressed BMP
// or TGA, whose values no check relies on, are read from the file as the
// library decodes them, and never more of them than were checked.
#ifndef LUMITRIO_LOAD_INPUT_H
#define LUMITRIO_LOAD_INPUT_H

#include <sys/stat.h>
#include <sys/types.h>

struct BITMAP;

// Loads `name` ("bmp", "lbm", "pcx" or "tga" extension, in any case) at
// the library's current colour depth into `bitmap`, which the caller owns,
// and the opened file's fstat into `file` (a new output takes its
// permission bits and, with them, its group's bits only in its group).
// Its rows run top first, line[0] being the image's top row, whatever
// order the file stores them in; palette entries the file never sets come
// out black.
//
// Reasons: ENOTSUP for an extension with no reader or a file that is not
// a regular file or a variant the library cannot read (and for an LBM file
// where no private copy can be made: on Linux, a system without sealed
// in-memory files), EISDIR for a directory,
// EINVAL for a file that cannot be decoded (empty, truncated, damaged, or
// shrunk while read), EOVERFLOW for dimensions beyond the library's limits
// or a decompression bomb, and the C library's own errno for a failed open
// or read.
int load_input(const char *name, BITMAP *&bitmap, struct stat &file);

#endif

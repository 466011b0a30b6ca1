// Whole byte ranges through a descriptor: the descriptor side of the load
// and the save, beside the image library's streams (packfile_io.h).
#ifndef LUMITRIO_FD_IO_H
#define LUMITRIO_FD_IO_H

#include <cstddef>

// Reads `size` bytes into `into`, through short reads and interruptions.
// EINVAL for a file that ends before them (it was truncated), else the
// failing read's errno.
int read_exactly(int fd, unsigned char *into, std::size_t size);

// Writes all `size` bytes of `data` at the descriptor's position, through
// short writes and interruptions. EIO for a write that takes nothing,
// else the failing write's errno.
int write_all(int fd, const unsigned char *data, std::size_t size);

#endif

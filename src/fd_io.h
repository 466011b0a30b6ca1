// Whole byte ranges through a descriptor, a descriptor's name under /proc,
// and a sealed in-memory file: the descriptor side of the load and the
// save, beside the image library's streams (packfile_io.h).
//
// Functions that can fail return 0 or an errno value; their results come
// through out-parameters.
#ifndef LUMITRIO_FD_IO_H
#define LUMITRIO_FD_IO_H

#include <cstddef>

// Room for "/proc/self/fd/" and any descriptor number.
const std::size_t fd_path_size = 32;

// The descriptor's own name under /proc/self/fd, through which the kernel
// opens the very file the descriptor holds.
void fd_path(int fd, char (&path)[fd_path_size]);

// Reads `size` bytes into `into`, through short reads and interruptions.
// EINVAL for a file that ends before them (it was truncated), else the
// failing read's errno.
int read_exactly(int fd, unsigned char *into, std::size_t size);

// Writes all `size` bytes of `data` at the descriptor's position, through
// short writes and interruptions. EIO for a write that takes nothing,
// else the failing write's errno.
int write_all(int fd, const unsigned char *data, std::size_t size);

// For a loader that opens files only by name: a sealed in-memory file
// (memfd) holding `size` bytes of `data`, which no process can write,
// shrink or grow; its descriptor in `fd` (the caller closes it) and its
// name under /proc/self/fd in `name`. ENOTSUP where the system offers no
// sealed in-memory file or no /proc/self/fd, else the failing call's errno.
int open_sealed_copy(const unsigned char *data, std::size_t size, int &fd,
                     char (&name)[fd_path_size]);

#endif

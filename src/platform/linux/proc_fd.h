// A descriptor's own name under /proc/self/fd, through which the Linux
// kernel opens the very file the descriptor holds: the path walk's reopen
// and the sealed copy's name.
#ifndef LUMITRIO_PROC_FD_H
#define LUMITRIO_PROC_FD_H

#include <cstddef>

// Space for "/proc/self/fd/" and any descriptor number.
const std::size_t fd_path_size = 32;

// The descriptor's own name under /proc/self/fd.
void fd_path(int fd, char (&path)[fd_path_size]);

#endif

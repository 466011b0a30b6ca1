// Everything the load asks of the operating system that is not the same on
// every system, in one place: what a name stands for and opening it again,
// who the run is, memory for the input's copy, and a private copy for a
// loader that opens only names. The save's primitives are save_calls.h's.
// Everything above these headers (arguments, checks, filter, encoding, the
// save's sequence and its choice between replacing and writing in place)
// is the same on every system.
//
// One implementation per system, chosen by the build
// (-DLUMITRIO_PLATFORM=linux|posix; a Windows build takes windows):
//   linux/  the Linux calls: O_PATH descriptors, /proc, mount ids and
//           capabilities for a privileged run, memfd, mremap, statx,
//           fallocate, renameat2, syncfs, file flags, libacl and libattr;
//   posix/  plain POSIX.1-2008: open, fstat, openat, linkat, rename,
//           fsync, posix_fallocate, and POSIX.1e ACLs where the system
//           has them;
//   windows/ the Win32 calls, for who runs, the walk and the load's
//           parts.
// release_pages.h's release_pages is implemented beside these too.
//
// Functions that can fail return 0 or an errno value; their results come
// through out-parameters. A question that cannot be answered (is this a
// mount point?) answers no, which the step that follows then meets.
#ifndef LUMITRIO_PLATFORM_H
#define LUMITRIO_PLATFORM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "walk.h" // what a name stands for: walk_name, reopen_walked

// ---------------------------------------------------------------------
// Who runs

// The program's start on this system; returns its arguments as the names
// the load and the save take. Windows: its wide command line, converted to
// UTF-8, which the Windows parts convert back for every call (the C
// library's own `argv` would have lost what the ANSI code page cannot
// hold; `argv` itself where the counts differ); and standard output and
// error, and every open that names no mode, in binary mode, so that the
// help and the messages are the same bytes as on every other system (no CR
// before each LF). Elsewhere `argv` itself.
#ifdef _WIN32
char **start_program(int argc, char **argv);
#else
inline char **start_program(int, char **argv) { return argv; }
#endif

// Whether the run may pass over file permissions. Linux: effective uid 0,
// or CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH or CAP_FOWNER in effect.
// POSIX: effective uid 0. Windows: never (no privileged walk there).
bool running_privileged();

// ---------------------------------------------------------------------
// The load

// Memory of the process's own for the input's copy, `size` bytes, whose
// untouched part costs little (Linux: an anonymous mapping, grown by
// mremap; POSIX: malloc and realloc). Growing keeps the bytes held.
int reserve_input_memory(std::size_t size, unsigned char *&bytes);
int grow_input_memory(unsigned char *&bytes, std::size_t size, std::size_t new_size);
void free_input_memory(unsigned char *bytes, std::size_t size);

// For a loader that opens files only by name: a copy of `size` bytes of
// `data` that no other process can change while it is read, opened (the
// descriptor in `fd`), and the name the loader is to open it by.
// Linux: a sealed in-memory file (memfd), which no process can write,
// shrink or grow, named under /proc/self/fd; ENOTSUP where the system
// offers no sealed in-memory file or no /proc/self/fd.
// POSIX: a 0600 file in a 0700 directory of its own under $TMPDIR (or
// /tmp), which only this user (and root) could change.
// Else the failing call's errno. close_private_copy removes it.
struct PrivateCopy {
    int fd = -1;
    std::string name;      // what the loader opens
    std::string directory; // POSIX: the copy's own directory, removed with it
};
int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy);
void close_private_copy(PrivateCopy &copy);

#endif

// Everything the load and the save ask of the operating system that is not
// the same on every system, in one place: what a name stands for and
// opening it again, who the run is, memory for the input's copy, a private
// copy for a loader that opens only names, and the save's steps whose
// calls differ (the open's extra rule, "is it a mount point", "does its
// folder keep every name", the flush of a folder, what a new file can be
// given besides owner, group and mode, "give it the name only if free",
// reserving room). Everything above this header (arguments, checks,
// filter, encoding, the choice between replacing and writing in place,
// the order of the save's steps) is the same on every system.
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
//           parts (the save's steps below are Linux's and POSIX's: the
//           Windows save is save_store.h's, with calls of its own).
// page_handback.h's hand_back_pages is implemented beside these too.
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
int hold_input_room(std::size_t size, unsigned char *&bytes);
int grow_input_room(unsigned char *&bytes, std::size_t size, std::size_t new_size);
void free_input_room(unsigned char *bytes, std::size_t size);

// For a loader that opens files only by name: a copy of `size` bytes of
// `data` that no other process can change while it is read, opened (the
// descriptor in `fd`), and the name the loader is to open it by.
// Linux: a sealed in-memory file (memfd), which no process can write,
// shrink or grow, named under /proc/self/fd; ENOTSUP where the system
// offers no sealed in-memory file or no /proc/self/fd.
// POSIX: a 0600 file in a 0700 folder of its own under $TMPDIR (or /tmp),
// which only this user (and root) could change.
// Else the failing call's errno. close_private_copy removes it.
struct PrivateCopy {
    int fd = -1;
    std::string name;   // what the loader opens
    std::string folder; // POSIX: the copy's own folder, removed with it
};
int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy);
void close_private_copy(PrivateCopy &copy);

// ---------------------------------------------------------------------
// The save

// A rule the kernel applies to an open with O_CREAT that the save's own
// open of an existing output (from the walk, without O_CREAT) would not
// meet. Linux: another user's file or FIFO in a sticky folder that others
// may write, where fs.protected_regular or fs.protected_fifos asks so,
// gives EACCES, as the shell's > meets it. POSIX: none (0).
int open_refusal(int folder_fd, const struct stat &file);

// Whether the opened file is itself the root of a mount (a file bound on
// its name), which no rename may replace. Linux: statx's mount-root
// attribute. POSIX: cannot tell (false): the rename is then refused
// (EBUSY) and the file written in place.
bool is_mount_root(int fd);

// Whether the folder keeps every name made in it (append-only or
// immutable), before anything is made there. Linux: its file flags, where
// the file system has them. POSIX: cannot tell (false).
bool folder_keeps_every_name(int folder_fd);

// Flushes the folder to disk, so that a new name in it is there. A folder
// that may not be read cannot be opened to be flushed: then its whole
// file system (Linux: syncfs through `file_fd`, a file open on it; POSIX,
// whose walk opened the folder for reading: the file `file_fd` alone).
int flush_folder(int folder_fd, int file_fd);

// Gives `new_fd` the ACL and extended attributes of `old_fd`, both files
// named `name` in messages of the libraries. Linux: libacl's perm_copy_fd
// and libattr's attr_copy_fd. POSIX: the access ACL through POSIX.1e
// acl_get_fd/acl_set_fd where the build found them, else nothing; plain
// POSIX cannot see extended attributes. Returns 0 or the reason
// (ENOTSUP where the file system cannot hold them).
int copy_acl_and_attributes(int old_fd, int new_fd, const char *name);

// Gives `new_fd` the old file's file flags (chattr's +d, +A, ...) where
// they differ. Returns 0, or the reason a flag the old file shows cannot
// be given: the failing call's, or ENOTSUP where the file system takes the
// flags but drops one. Where the old file's flags cannot be read there is
// nothing to give. POSIX: no file flags to see (0).
int copy_file_flags(int old_fd, int new_fd);

// Puts `temp_name` at `base`, both in `folder_fd`, only if that name is
// still free, so that a file another process made there meanwhile is never
// replaced: EEXIST when the name was taken. Linux: renameat2's
// RENAME_NOREPLACE, else as POSIX. POSIX: the new file gets the name as a
// second link and the temporary name goes; if it will not go, that is the
// failure (the image keeps its name).
int put_in_place(int folder_fd, const std::string &temp_name, const std::string &base);

// Reserves room for `size` bytes in the regular file `fd`, now
// `old_size` long, before any old byte is touched. Linux: fallocate with
// the size kept. POSIX: posix_fallocate of the part past the old end,
// which grows the file to `size` (a failure cuts it back). Returns 0,
// EOPNOTSUPP where the file system cannot reserve (the caller writes the
// tail first instead), or the reason.
int reserve_file_room(int fd, off_t old_size, off_t size);

#endif

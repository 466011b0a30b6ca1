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

// ---------------------------------------------------------------------
// Who runs, and what a name stands for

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

enum class WalkFor { input, output };

// Where a walk ended. Owns its descriptors (close_walked).
struct WalkedName {
    int folder_fd = -1; // the folder holding the entry; -1 when unknown
    std::string base;   // the entry's name in that folder (or the whole name, folder unknown)
    int fd = -1;        // the entry itself, where the system can hold one unopened (POSIX:
                        // only the folder a privileged walk's name ends at); else -1
    struct stat st {};  // the entry, when it exists (walked_found)
};

// Whether the walk found an existing entry: its status is then in `st`,
// whose type bits are never all zero.
inline bool walked_found(const WalkedName &walked) { return walked.st.st_mode != 0; }

// What `name` stands for, without opening the entry itself (opening some
// devices acts on them).
//
// Linux: a privileged run works only where no other user can change the
// path under it. It walks `name` itself, one component at a time on O_PATH
// descriptors, starting at the root or at the current folder (which, and
// every folder above it, must pass), and fails with EACCES at the first
// folder that a user other than root and the run's own may own or write
// (group write counts for any group but root's, ACL entries whatever the
// mask), at another user's entry or a second name of a file in a sticky
// folder, at a link such a user owns or whose text is no path, and at any
// object on a mount a user made (FUSE, user= or uhelper= mounts, a loop
// device over a file that is not the run's), told from the descriptor's
// mount id before its file system is asked anything. No link is followed
// by the kernel; an output that exists must be a regular file or a FIFO
// (or a folder, which the caller refuses), else EACCES. Any other run
// walks `name` as the kernel would open it: its rules for symbolic links
// apply (a link that fs.protected_symlinks forbids fails with EACCES).
//
// POSIX: root (effective uid 0) walks `name` itself as Linux does, on
// folder descriptors (opened O_DIRECTORY|O_NOFOLLOW; an entry is looked at
// with fstatat and opened only by reopen_walked), with the same refusals
// but the mount's: plain POSIX has no call that tells a mount a user made.
// Any other run walks as the kernel opens names: an input is only looked
// at (stat), an output's folder is opened (it must be readable) and the
// links at its last entry are followed by hand to the folder and name they
// lead to.
//
// Either way: a last entry that is a link is followed to what it names;
// for a link that leads nowhere, the walk ends at the folder and name
// where creating through the link would make the file. A name ending in
// '/' must be a folder (ENOTDIR, or EISDIR for an output that does not
// exist). An absent last entry is not a failure: walked_found is then
// false and, for an output, the folder is known. An existing entry whose
// folder cannot be found has `folder_fd` -1.
int walk_name(const char *name, WalkFor purpose, WalkedName &walked);

// Closes what the walk holds and forgets it.
void close_walked(WalkedName &walked);

// Opens the entry the walk found with the open(2) `flags` given; O_NOCTTY
// and O_CLOEXEC are added. Linux: from the walk's own descriptor, never by
// its name, which may since lead elsewhere (ENOENT where /proc is
// missing). POSIX: by its folder and name again, not following a link
// there; for root, a file other than the one the walk looked at (another
// device or inode), or none, gives EACCES. Returns 0 with the descriptor
// in `fd`, or the reason.
int reopen_walked(const WalkedName &walked, int flags, int &fd);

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

#endif

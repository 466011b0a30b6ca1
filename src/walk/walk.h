// What a name stands for: the one walk from a name to the entry it
// names, for the load's input and the save's output. It opens no entry
// itself (opening some devices acts on them): it ends holding the
// directory the entry lies in and, where the system can hold one
// unopened, the entry; reopen_walked opens it.
//
// An ordinary run leaves the name to the kernel and its rules for
// symbolic links (a link fs.protected_symlinks forbids fails with
// EACCES). Plain POSIX, which has no O_PATH, only looks at such a run's
// input by its name, and opens its output's directory for reading (it
// must be readable). A privileged run (running_privileged) works only where no
// other user can change the path under it: it walks the name itself, one
// component at a time on directory descriptors, from the root or the
// current directory (which, and every directory above it, must pass), and
// refuses with EACCES what trust.h's rules refuse: a directory another
// user may change, another user's entry or a second name of a file in a
// sticky directory, a link such a user owns or whose text is no path, an
// object on a mount a user made (Linux: told from the mount id before the
// file system is asked anything; plain POSIX cannot tell; without /proc
// only the root directory's own mount passes), and a link on /proc whose
// text does not lead to what the kernel opens through it. It follows no
// link through the kernel, and an output that exists must be a regular
// file or a FIFO (or a directory, which the caller refuses). A run whose
// user namespace maps one user and one group alone is not privileged.
//
// Either way a last entry that is a link is followed to what it names;
// for a link that leads nowhere the walk ends at the directory and name
// where creating through the link would make the file. A name ending in
// '/' must be a directory (ENOTDIR, or EISDIR for an output that does not
// exist). An absent last entry is no failure: walked_found is then false
// and, for an output, the directory is known. An existing entry whose
// directory cannot be found has `directory_fd` -1. Returns 0 with the end
// in `walked`, or the reason (EACCES for what a privileged run refuses).
//
// Windows has no privileged walk: the name is looked at as the system
// opens it, and opened again by name.
#ifndef LUMITRIO_WALK_H
#define LUMITRIO_WALK_H

#include <sys/stat.h>

#include <string>

enum class WalkFor { input, output };

// Where a walk ended. Owns its descriptors (close_walked).
struct WalkedName {
    int directory_fd = -1; // the directory holding the entry; -1 when unknown
    std::string base;      // the entry's name in that directory (or the whole name,
                           // directory unknown)
    int fd = -1;           // the entry itself, where the system can hold one unopened
                           // (POSIX: only a directory a walk ends at); else -1
    struct stat st {};     // the entry, when it exists (walked_found)
};

// Whether the walk found an existing entry: its status is then in `st`,
// whose type bits are never all zero.
inline bool walked_found(const WalkedName &walked) { return walked.st.st_mode != 0; }

int walk_name(const char *name, WalkFor purpose, WalkedName &walked);

// Closes what the walk holds and forgets it.
void close_walked(WalkedName &walked);

// Opens the entry the walk found with the open(2) `flags` given; O_NOCTTY
// and O_CLOEXEC are added. Linux: from the walk's own descriptor, never by
// its name, which may since lead elsewhere; where /proc is missing, as
// POSIX does. POSIX: by its directory and name again, not following a link
// there; for root, a file other than the one the walk looked at (another
// device or inode), or none, gives EACCES. Returns 0 with the descriptor
// in `fd`, or the reason.
int reopen_walked(const WalkedName &walked, int flags, int &fd);

// Whether two statuses are of one file (device and inode).
inline bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

#endif

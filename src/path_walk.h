// Finding what a name stands for, shared by the load and the save: the
// folder that holds the name's last entry, that entry's name there, and
// the entry itself, each held by a descriptor, so that what is checked is
// what is then opened and no name is trusted twice.
//
// Functions that can fail return 0 or an errno value; their results come
// through out-parameters.
#ifndef LUMITRIO_PATH_WALK_H
#define LUMITRIO_PATH_WALK_H

#include <sys/stat.h>

#include <string>

enum class WalkFor { input, output };

// Where a walk ended. Owns its descriptors (close_walked).
struct WalkedName {
    int folder_fd = -1; // O_PATH: the folder holding the entry; -1 when unknown
    std::string base;   // the entry's name in that folder
    int fd = -1;        // O_PATH: the entry itself; -1 when it does not exist
    struct stat st {};  // the entry (fstat of fd), when it exists
};

// Whether the run may pass over file permissions: effective uid 0, or
// CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH or CAP_FOWNER in effect.
bool running_privileged();

// A privileged run works only where no other user can change the path
// under it. It walks `name` itself, one component at a time on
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
// (or a folder, which the caller refuses), else EACCES.
//
// Any other run walks `name` as the kernel would open it: its rules for
// symbolic links apply (a link that fs.protected_symlinks forbids fails
// with EACCES).
//
// Either way:
// A last entry that is a link is followed to what it names; for a link
// that leads nowhere, the walk ends at the folder and name where creating
// through the link would make the file. A name ending in '/' must be a
// folder (ENOTDIR, or EISDIR for an output that does not exist).
// An absent last entry is not a failure: `fd` is then -1 and the folder
// is known. An existing entry reached through a link whose folder cannot
// be found (a link into /proc that names no path) has `folder_fd` -1.
int walk_name(const char *name, WalkFor purpose, WalkedName &walked);

// Closes what the walk holds and forgets it.
void close_walked(WalkedName &walked);

// Reopens the entry the walk found (never by its name, which may since
// lead elsewhere) with the open(2) `flags` given; O_NOCTTY and O_CLOEXEC
// are added. Returns 0 with the descriptor in `fd`, or the reason.
int reopen_walked(const WalkedName &walked, int flags, int &fd);

#endif

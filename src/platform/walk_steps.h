// The steps of a privileged run's walk that are the same on every system:
// the order in which a name's components, its links and the folders from
// the current one up to the root are checked (path_trust's rules). How a
// folder is opened and checked, how an entry is looked at and how a
// link's text is read are the system's, through WalkCalls.
#ifndef LUMITRIO_TRUSTED_WALK_H
#define LUMITRIO_TRUSTED_WALK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "trust.h"
#include "platform.h"

// A folder the walk holds, and its status.
struct WalkFolder {
    int fd = -1;
    struct stat st {};
};

// An entry looked at: its status, and where the system can hold one
// unopened, its descriptor (else -1).
struct WalkEntry {
    int fd = -1;
    struct stat st {};
    bool on_proc = false; // it lies on /proc, whose links may name no path
};

// The system's side of the walk.
struct WalkCalls {
    // Opens the folder `name` of `dir` (AT_FDCWD with "/" or "." to start)
    // without following a link: the descriptor, or -1 with errno set.
    int (*open_folder)(int dir, const char *name);
    // 0 when the folder `fd` may be walked through (folder_checks, and
    // anything else the system can tell), with its status in `st`; else
    // the reason.
    int (*check_folder)(int fd, uid_t euid, struct stat &st);
    // Looks at the entry `name` of `dir` without following it: 0, ENOENT
    // when there is none, or another reason. An entry held open (`fd`) is
    // the one the walk goes on with; else a folder entered is opened by its
    // name, and must be the one looked at.
    int (*look_at)(int dir, const char *name, uid_t euid, WalkEntry &entry);
    // The text of the link `entry`, named `name` in `dir`: 0 or the reason.
    int (*read_link)(int dir, const char *name, const WalkEntry &entry, std::string &text);
};

// The checks of a folder `fd` every system makes, with its status in
// `st`: a folder, whose owner, mode bits and the ACL entries that grant
// write (`acl_writers`, which finds none where the system has no ACLs)
// pass folder_verdict. 0 or the reason.
int folder_checks(int fd, uid_t euid,
                  int (*acl_writers)(int fd, const struct stat &st, std::vector<AclWriter> &writers),
                  struct stat &st);

// Closes `fd` if it is open, and forgets it (-1).
void close_fd(int &fd);

// Whether two statuses are of one file (device and inode).
bool same_file(const struct stat &a, const struct stat &b);

// Walks `name` for a run of effective user `euid`, from the root or the
// current folder (which, and every folder above it, must pass), as
// platform.h's walk_name says.
int trusted_walk(const char *name, WalkFor purpose, uid_t euid, const WalkCalls &calls,
                 WalkedName &walked);

#endif

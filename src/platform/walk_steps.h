// The system calls the walk (src/walk/walk.cpp) is made of, one
// definition per system (linux/walk_steps.cpp, posix/walk_steps.cpp).
// They open, hold and read; every decision is the walk's or trust.h's.
// Each returns 0 or the failing call's errno.
#ifndef LUMITRIO_WALK_STEPS_H
#define LUMITRIO_WALK_STEPS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trust.h"
#include "walk.h"

// Whether opening a directory needs read permission on it (plain POSIX:
// no O_PATH, and O_SEARCH is not everywhere): an ordinary run's input is
// then only looked at by its name, never through its directory.
extern const bool opening_directory_needs_read;

// Opens the directory `path` of `dir` as the kernel resolves it, links
// followed with its rules (an ordinary run's directories). AT_FDCWD for
// the current directory.
int open_directory_path(int dir, const char *path, int &fd);

// Opens the one component `name` of `dir` as a directory, not following a
// link there (a privileged run's directories; "/" or "." from AT_FDCWD to
// start, ".." to go up).
int open_directory_component(int dir, const char *name, int &fd);

// Holds the entry `name` of `dir` without opening it and without
// following a link there, where the system can (Linux: O_PATH); else 0
// with `fd` -1, and the entry is looked at by its directory and name.
int hold_entry(int dir, const char *name, int &fd);

// The text of the link `name` of `dir`, held as `fd` (or -1).
int read_entry_link(int dir, const char *name, int fd, std::string &text);

// Lets the kernel follow the link `name` of `dir`, with its rules: ENOENT
// when it leads nowhere. Where the system can hold what it leads to
// (Linux) that is `fd`, else `fd` is -1 and only the kernel's refusal is
// told.
int kernel_follows(int dir, const char *name, int &fd);

// For the entry held as `fd` (the end of a link the kernel followed), the
// directory that holds it and its name there, into `walked`; false where
// that cannot be told (plain POSIX; a pipe; a file renamed meanwhile).
bool find_directory_of(int fd, const struct stat &st, WalkedName &walked);

// The entries of the directory's access ACL that grant write (the
// owner's aside); none where the system or file system has no ACLs.
int directory_acl_writers(int fd, const struct stat &st, std::vector<AclWriter> &writers);

// 0 unless the object held as `fd` lies on a mount a user made (EACCES)
// or its mount cannot be told (unchecked_verdict), asking its file system
// nothing; `on_proc` tells whether it lies on /proc, whose links may name
// no path. The mount table is read once per run. Plain POSIX cannot tell
// a user's mount: 0, `on_proc` false.
int mount_refusal(int fd, uid_t euid, bool &on_proc);

// Whether /proc, where mount_refusal reads its facts, is not mounted (a
// chroot without it; asked once per run). Plain POSIX: false, since it
// reads none.
bool proc_missing();

// The id of the mount the entry `name` of `dir` lies on (`name` empty:
// `dir` itself), not following a link and asking its file system nothing
// (Linux: statx; plain POSIX: ENOTSUP).
int held_mount_id(int dir, const char *name, std::uint64_t &id);

#endif

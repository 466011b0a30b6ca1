// Inside the Linux and POSIX implementations of save_calls.h: the stop
// record's two calls that posix/save_files.cpp makes, and the calls in
// which Linux (linux/save_calls.cpp) and plain POSIX
// (posix/save_calls.cpp) differ.
#ifndef LUMITRIO_POSIX_SAVE_H
#define LUMITRIO_POSIX_SAVE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "save_plan.h"

// Records `name` in the directory `directory_fd` as the file (device,
// inode) this save made, for the stop handler. Call with a BlockedStops
// alive. A name too long to record is not recorded (no name the kernel
// accepts is).
void watch_temporary(int directory_fd, const char *name, dev_t dev, ino_t ino);

// Removes the recorded file if its name still names it, then forgets it.
int remove_watched();

// A rule the kernel applies to an open with O_CREAT that the save's own
// open of an existing output (from the walk, without O_CREAT) would not
// meet. Linux: another user's file or FIFO in a sticky directory that
// others may write, where fs.protected_regular or fs.protected_fifos asks
// so, gives EACCES, as the shell's > meets it. POSIX: none (0).
int open_refusal(int directory_fd, const struct stat &file);

// Whether the opened file is itself the root of a mount (a file bound on
// its name), which no rename may replace. Linux: statx's mount-root
// attribute. POSIX: cannot tell (false): the rename is then refused
// (EBUSY) and the file written in place.
bool is_mount_root(int fd);

// Whether the directory is append-only or immutable, before anything is
// made there. Linux: its file flags, where the file system has them.
// POSIX: cannot tell (false).
bool directory_is_append_only(int directory_fd);

// Flushes the directory to disk. One that may not be read cannot be opened
// to be flushed: then its whole file system (Linux: syncfs through
// `file_fd`, a file open on it; POSIX, whose walk opened the directory for
// reading: the file `file_fd` alone).
int flush_directory_fd(int directory_fd, int file_fd);

// Gives `new_fd` the ACL and xattrs of `old_fd`, both named `name` in the
// libraries' messages. Linux: libacl's perm_copy_fd and libattr's
// attr_copy_fd. POSIX: the access ACL through POSIX.1e acl_get_fd and
// acl_set_fd where the build found them; plain POSIX cannot see xattrs.
// ENOTSUP where the file system cannot hold them.
int copy_acl_and_xattrs(int old_fd, int new_fd, const char *name);

// Gives `new_fd` the old file's file flags (chattr's +d, +A, ...) where
// they differ: the failing call's reason, or ENOTSUP where the file system
// takes the flags but drops one. Where the old file's flags cannot be read
// there is nothing to give. POSIX: no file flags to see (0).
int copy_file_flags(int old_fd, int new_fd);

// Puts `temp_name` at `base`, both in `directory_fd`, only if that name is
// still free: EEXIST when it was taken. Linux: renameat2's
// RENAME_NOREPLACE, else as POSIX. POSIX: the new file gets the name as a
// second link and the temporary name goes; if it will not go, that is the
// failure (the image keeps its name).
int put_at_free_name(int directory_fd, const std::string &temp_name, const std::string &base);

// Opens in the directory `directory_fd` a file without a name, for
// writing, with `mode` less the umask, into `fd`. Linux: O_TMPFILE,
// EOPNOTSUPP where the file system or kernel has none. POSIX: EOPNOTSUPP.
int open_unnamed(int directory_fd, mode_t mode, int &fd);

// Gives the file open_unnamed made the name `base` in `directory_fd`,
// EEXIST where that is taken. Linux: linkat. POSIX: EOPNOTSUPP.
int link_unnamed(int fd, int directory_fd, const std::string &base);

// What the regular file `fd` is stored on (save_calls.h's storage_facts).
// Linux: fstatfs, FS_IOC_GETFLAGS and FIEMAP. POSIX: cannot tell (a file
// system that writes in place, nothing shared).
int storage_of(int fd, StorageFacts &storage);

// Reserves space for `size` bytes in the regular file `fd`, now `old_size`
// long. Linux: fallocate with the size kept. POSIX: posix_fallocate of the
// part past the old end, which grows the file to `size` (a failure cuts it
// back). EOPNOTSUPP where the file system cannot reserve.
int reserve_file_space(int fd, off_t old_size, off_t size);

#endif

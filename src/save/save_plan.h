// The pure placement rules of the save: how the new image is put in place,
// given what the opened output is, and which refusals send a replace to
// the in-place write instead of failing the save. No system calls here, so
// each rule can be tested alone. Nothing here can fail: each function
// answers from its arguments.
#ifndef LUMITRIO_SAVE_PLAN_H
#define LUMITRIO_SAVE_PLAN_H

#include <sys/types.h>

#include <cstdint>

#include <string>

// What the save learnt about the opened output.
struct OutputFacts {
    mode_t mode;           // st_mode: type and permission bits
    std::uintmax_t links;  // st_nlink (POSIX's nlink_t is not in every C library)
    bool mount_root;       // the file is itself mounted on its name
    bool directory_known;  // its directory is open and the name there is the file
    bool directory_append_only; // the directory is append-only or immutable:
                                // no name in it can be renamed or removed
    bool replace_keeps_owner_mode; // the system's replace keeps the old file's
                                   // owner, mode, ACL and xattrs (Wine's does not)
};

enum class Placement {
    // A new file made beside the output, given the old file's owner,
    // group, ACL, xattrs and mode, filled, then renamed over it.
    replace,
    // The image written into the opened file itself.
    in_place,
};

// Replace only where that cannot be told from writing in place: a regular
// file with one name, not a mount point, whose directory is known and lets
// a name be renamed and removed (not append-only or immutable, where a
// temporary file could never be taken away again), on a system whose
// replace keeps the owner and mode. A replace still goes in place where
// the new file cannot be made, or made the same as the old one (the
// refusals below).
Placement choose_placement(const OutputFacts &facts);

// The steps of an in-place write, which depend on the kind of file.
struct InPlaceSteps {
    bool reserve;      // reserve space for the new size before touching the old bytes
    bool block_stops;  // block the stop signals while the bytes are copied
    bool truncate;     // cut the file to the new size
    bool sync;         // flush to disk before reporting success
};

// A regular file gets all four. A block device blocks the stops and is
// flushed. A FIFO or character device is a stream: what was sent cannot be
// taken back, so nothing is blocked (a reader that stops must not make the process deaf to
// Ctrl-C) and there is nothing to reserve, cut or flush.
InPlaceSteps in_place_steps(mode_t mode);

// Whether a refused rename means "write in place instead" (the name is a
// mount point, or its directory lets the file be written but not replaced)
// rather than a failure of the save.
bool rename_refusal_goes_in_place(int reason);

// Whether a replace that failed before its rename for want of space (a
// full disk, a quota) should write in place instead: the file's own blocks
// may hold the new image where a second copy does not fit, and the
// in-place write reserves its space before it touches an old byte.
bool space_refusal_goes_in_place(int reason);

// Whether a replace whose temporary file could not be made writes in place
// instead: the directory takes no new file from this process (EACCES,
// EPERM) while the opened file itself may be written, or it has no space
// for one (as space_refusal_goes_in_place). Any other reason (EMFILE, EIO, ENOMEM,
// ENOENT for a directory removed meanwhile, ...) fails the save.
bool temporary_refusal_goes_in_place(int reason);

// Whether a replace whose new file could not be given what the old one has
// (owner, group, ACL, xattrs, mode, file flags) writes in place instead,
// which keeps all of it: this process may not give it (EPERM, EACCES:
// another owner or group, a trusted or security xattr, a flag only the
// system sets, a set-id bit the kernel clears), the file system cannot
// hold it (ENOTSUP, which is EOPNOTSUPP here; ENOTTY for file flags;
// EINVAL for an owner outside this user namespace or a label it refuses),
// or there is no space for it (as space_refusal_goes_in_place: an xattr
// block, the owner's quota). Any other reason (EIO, EMFILE, ENOMEM, ...)
// fails the save, the old file untouched.
bool owner_mode_refusal_goes_in_place(int reason);

// The mode a new output is created with (less the umask): its input's
// permission bits, without set-id or sticky bits, as cp gives a copy, and
// without the group's until the new file's group is known.
mode_t new_output_mode(mode_t input_mode);

// The group's bits a new output is then given: the input's, less the
// umask, where the new file has the input's group (`same_group`); none
// where it took another (a set-group-ID directory's), which the input
// never let read it.
mode_t new_output_group_bits(mode_t input_mode, mode_t umask, bool same_group);

// The kind of file system under an output, as far as an in-place write
// cares: whether reserving space (fallocate) before the write makes sure
// that the write finds its space.
enum class FileSystemKind {
    // Overwrites its blocks where they are (ext4, tmpfs, ...), and every
    // file system the system cannot name: a reservation holds.
    writes_in_place,
    // Copies on write only blocks shared with another file (XFS and others
    // that reflink: cp --reflink).
    shares_extents,
    // btrfs: copies on write unless the file is NOCOW (chattr +C).
    btrfs,
    // Copies every write (bcachefs, ZFS).
    copies_on_write,
};

// What the in-place write learns about the output's storage.
struct StorageFacts {
    FileSystemKind kind;
    bool nocow;          // the file is NOCOW (FS_NOCOW_FL)
    bool shared_extents; // some of its blocks are shared with another file
                         // (FIEMAP_EXTENT_SHARED), or that cannot be told
};

// Whether a reservation of the new size holds for a write over the file's
// own blocks: where the file system copies them on write, it reserves
// nothing over blocks the file already has, and a write that runs out of
// space midway leaves new bytes followed by old ones.
bool reservation_holds(const StorageFacts &storage);

// Whether an in-place write may follow a replace refused for
// `replace_reason` (0: not refused for want of space): 0 where it may, else
// the reason the save fails with, the old file untouched. A copy that did
// not fit means an in-place write that copies on write cannot fit either.
int in_place_refusal(const StorageFacts &storage, int replace_reason);

#ifdef __linux__
// File flags are Linux's (FS_IOC_GETFLAGS); elsewhere there are none to keep.

// Whether a directory with these file flags (FS_IOC_GETFLAGS) is
// append-only or immutable, so that no name in it can be renamed or
// removed. A save there never makes a temporary file it could not take
// away.
bool append_only_or_immutable(unsigned directory_flags);

// The file flags (FS_IOC_GETFLAGS: chattr's +d, +A, +S, +c, +C, ...) a
// replace gives its new file so that it has what the old file had: the
// new file's own flags, with every flag a user may set taken from the old
// file. Append-only and immutable are never given (the new file could not
// be written); a file open for writing has neither.
unsigned flags_to_give(unsigned old_flags, unsigned new_flags);

// Whether the new file now shows every flag the old file showed that a
// user may set, append-only and immutable included; where it does not, the
// save writes in place, which keeps them all.
bool flags_match(unsigned old_flags, unsigned new_flags);
#endif

// Splits a path at its last '/' into the directory to open and the last
// name, as the walks of the load and the save take a name: "a/b/c.bmp"
// gives "a/b" and "c.bmp", "c.bmp" gives "." and "c.bmp", "/c.bmp" gives
// "/" and "c.bmp". Trailing '/' are dropped and set `must_be_directory`
// ("a/b/" gives "a" and "b"); "/" gives "/" and "".
void split_name(const std::string &path, std::string &directory, std::string &base,
                bool &must_be_directory);

#endif

// The save's pure placement rules: which outputs are replaced and which
// are written in place, and how an output path splits into directory and
// name.
// What an in-place write does for each kind of file is seen in the tool's
// system calls (SaveInPlace.TheStepsEachKindOfFileTakes, and the block
// device in save_root_test.cpp).
#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "save_plan.h"

namespace {

struct PlacementCase {
    const char *what;
    OutputFacts facts;
    Placement expected;
};

TEST(SavePlan, ReplacesOnlyWhatARenameLeavesTheSame)
{
    const PlacementCase cases[] = {
        {"a plain file", {S_IFREG | 0644, 1, false, true, false, true}, Placement::replace},
        {"a set-user-id file", {S_IFREG | 04755, 1, false, true, false, true}, Placement::replace},
        {"a file with two names", {S_IFREG | 0644, 2, false, true, false, true},
         Placement::in_place},
        {"a file mounted on its name", {S_IFREG | 0644, 1, true, true, false, true},
         Placement::in_place},
        {"a file whose directory is unknown", {S_IFREG | 0644, 1, false, false, false, true},
         Placement::in_place},
        {"a FIFO", {S_IFIFO | 0644, 1, false, true, false, true}, Placement::in_place},
        {"a character device", {S_IFCHR | 0666, 1, false, true, false, true}, Placement::in_place},
        {"a block device", {S_IFBLK | 0660, 1, false, true, false, true}, Placement::in_place},
        {"a file in an append-only directory", {S_IFREG | 0644, 1, false, true, true, true},
         Placement::in_place},
        {"a system whose replace drops the owner", {S_IFREG | 0644, 1, false, true, false, false},
         Placement::in_place},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_placement(c.facts), c.expected);
    }
}

// A replace meets a refusal at one of its steps. It writes in place only
// where the in-place write would not meet the same refusal (the directory,
// the owner, the file system's features, the space for a second copy, a
// rename the directory or a mount forbids); a failure of the system itself
// (an I/O error, no descriptor or memory left, a size limit, a read-only
// file system) fails the save, so that a broken disk is never hidden
// behind a save that seems to work.
enum class Step { temporary, owner_mode, second_copy, rename };

bool goes_in_place(Step step, int reason)
{
    switch (step) {
    case Step::temporary:
        return temporary_refusal_goes_in_place(reason);
    case Step::owner_mode:
        return owner_mode_refusal_goes_in_place(reason);
    case Step::second_copy:
        return space_refusal_goes_in_place(reason);
    case Step::rename:
        return rename_refusal_goes_in_place(reason);
    }
    return false;
}

TEST(SavePlan, OnlyARefusalTheInPlaceWriteDoesNotMeetWritesInPlace)
{
    struct RefusalCase {
        const char *what;
        Step step;
        int reason;
        bool in_place;
    };
    const RefusalCase cases[] = {
        {"a directory this user may not write", Step::temporary, EACCES, true},
        {"a directory a security module closes to new files", Step::temporary, EPERM, true},
        {"no space left for a new file", Step::temporary, ENOSPC, true},
        {"no descriptor left", Step::temporary, EMFILE, false},
        {"the system's file table full", Step::temporary, ENFILE, false},
        {"no memory", Step::temporary, ENOMEM, false},
        {"the directory removed meanwhile", Step::temporary, ENOENT, false},
        {"a read-only file system", Step::temporary, EROFS, false},
        {"a disk that fails", Step::temporary, EIO, false},
        {"a name the system cannot take", Step::temporary, ENAMETOOLONG, false},
        {"a file of another owner, no privilege", Step::owner_mode, EPERM, true},
        {"a group this user is not in", Step::owner_mode, EACCES, true},
        {"a file system without ACLs", Step::owner_mode, ENOTSUP, true},
        {"a file system without xattrs", Step::owner_mode, EOPNOTSUPP, true},
        {"a file system without file flags", Step::owner_mode, ENOTTY, true},
        {"an owner outside this user namespace", Step::owner_mode, EINVAL, true},
        {"no space for an xattr block", Step::owner_mode, ENOSPC, true},
        {"a disk that fails while the owner is given", Step::owner_mode, EIO, false},
        {"no memory for the ACL", Step::owner_mode, ENOMEM, false},
        {"a signal during the copy", Step::owner_mode, EINTR, false},
        {"a full disk for the second copy", Step::second_copy, ENOSPC, true},
        {"the file size limit", Step::second_copy, EFBIG, false},
        {"a disk that fails during the copy", Step::second_copy, EIO, false},
        {"write permission lost meanwhile", Step::second_copy, EACCES, false},
        {"a copy that succeeded", Step::second_copy, 0, false},
        {"a file mounted on its name", Step::rename, EBUSY, true},
        {"a sticky or append-only directory", Step::rename, EPERM, true},
        {"a directory this user may not write", Step::rename, EACCES, true},
        {"a read-only file system", Step::rename, EROFS, false},
        {"the name gone meanwhile", Step::rename, ENOENT, false},
        {"a full disk at the rename", Step::rename, ENOSPC, false},
        {"a disk that fails at the rename", Step::rename, EIO, false},
#ifdef EDQUOT // POSIX's; Windows' C library has no quotas to report
        {"the owner's quota for a new file", Step::temporary, EDQUOT, true},
        {"the owner's quota for an xattr block", Step::owner_mode, EDQUOT, true},
        {"the owner's quota for the second copy", Step::second_copy, EDQUOT, true},
        {"the owner's quota at the rename", Step::rename, EDQUOT, false},
#endif
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(goes_in_place(c.step, c.reason), c.in_place);
    }
}

// A reservation holds only where the write goes over the file's own
// blocks; where they are copied on write, an in-place write after a copy
// that did not fit is refused with that copy's reason, and any other
// in-place write has its space checked instead (reservation_holds false).
TEST(SavePlan, CopyOnWriteStorageNeverTakesAnInPlaceWriteThatCannotFit)
{
    struct StorageCase {
        const char *what;
        StorageFacts storage;
        bool holds;
    };
    const StorageCase cases[] = {
        {"ext4", {FileSystemKind::writes_in_place, false, false}, true},
        {"a file system that cannot be named, blocks shared", {FileSystemKind::writes_in_place, false, true}, false},
        {"XFS, own blocks", {FileSystemKind::shares_extents, false, false}, true},
        {"XFS, reflinked blocks", {FileSystemKind::shares_extents, false, true}, false},
        {"XFS, a NOCOW flag counts for nothing", {FileSystemKind::shares_extents, true, true}, false},
        {"btrfs", {FileSystemKind::btrfs, false, false}, false},
        {"btrfs, a NOCOW file", {FileSystemKind::btrfs, true, false}, true},
        {"btrfs, a NOCOW file in a snapshot", {FileSystemKind::btrfs, true, true}, false},
        {"btrfs, reflinked blocks", {FileSystemKind::btrfs, false, true}, false},
        {"bcachefs or ZFS", {FileSystemKind::copies_on_write, false, false}, false},
        {"bcachefs or ZFS, a NOCOW flag counts for nothing", {FileSystemKind::copies_on_write, true, false}, false},
    };
    const int refusals[] = {0, ENOSPC, EACCES, EPERM, EBUSY,
#ifdef EDQUOT
                            EDQUOT,
#endif
    };
    for (const StorageCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reservation_holds(c.storage), c.holds);
        for (const int refusal : refusals) {
            SCOPED_TRACE("replace refused with " + std::to_string(refusal));
            const bool for_space = refusal == ENOSPC
#ifdef EDQUOT
                                   || refusal == EDQUOT
#endif
                ;
            EXPECT_EQ(in_place_refusal(c.storage, refusal), !c.holds && for_space ? refusal : 0);
        }
    }
}

#ifdef __linux__ // file flags are Linux's
TEST(SavePlan, DirectoriesAppendOnlyOrImmutable)
{
    EXPECT_TRUE(append_only_or_immutable(FS_APPEND_FL));
    EXPECT_TRUE(append_only_or_immutable(FS_IMMUTABLE_FL | FS_NOATIME_FL));
    EXPECT_TRUE(append_only_or_immutable(FS_APPEND_FL | FS_EXTENT_FL | FS_INDEX_FL));
    EXPECT_FALSE(append_only_or_immutable(0));
    EXPECT_FALSE(
        append_only_or_immutable(FS_EXTENT_FL | FS_INDEX_FL | FS_NODUMP_FL | FS_DIRSYNC_FL));
}

// File flags: what a user sets comes from the old file, what the file
// system keeps for itself (extents, inline data) stays the new file's;
// append-only and immutable are compared but never given.
TEST(SavePlan, FileFlagsGivenAndCompared)
{
    struct FlagCase {
        const char *what;
        unsigned old_flags;
        unsigned new_flags;   // the new file's own
        unsigned given;       // flags_to_give
        bool match_before;    // flags_match(old, new)
        bool match_after;     // flags_match(old, given)
    };
    const unsigned ext = FS_EXTENT_FL;
    const FlagCase cases[] = {
        {"none", ext, ext, ext, true, true},
        {"no-dump", FS_NODUMP_FL | ext, ext, FS_NODUMP_FL | ext, false, true},
        {"no-atime and sync", FS_NOATIME_FL | FS_SYNC_FL, 0, FS_NOATIME_FL | FS_SYNC_FL, false,
         true},
        {"no copy-on-write, compression", FS_NOCOW_FL | FS_COMPR_FL, 0,
         FS_NOCOW_FL | FS_COMPR_FL, false, true},
        {"a flag the new file has and the old lacks", 0, FS_NOATIME_FL, 0, false, true},
        {"the file system's own flags differ", FS_INLINE_DATA_FL, ext, ext, true, true},
        {"append-only", FS_APPEND_FL, 0, 0, false, false},
        {"immutable and no-dump", FS_IMMUTABLE_FL | FS_NODUMP_FL, 0, FS_NODUMP_FL, false,
         false},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flags_to_give(c.old_flags, c.new_flags), c.given);
        EXPECT_EQ(flags_match(c.old_flags, c.new_flags), c.match_before);
        EXPECT_EQ(flags_match(c.old_flags, c.given), c.match_after);
    }
}
#endif

TEST(SavePlan, SplitsAPathIntoDirectoryAndName)
{
    struct SplitCase {
        const char *path;
        const char *directory;
        const char *base;
        bool must_be_directory;
    };
    const SplitCase cases[] = {
        {"out.bmp", ".", "out.bmp", false},
        {"a/b/out.bmp", "a/b", "out.bmp", false},
        {"/out.bmp", "/", "out.bmp", false},
        {"/tmp/x/out.bmp", "/tmp/x", "out.bmp", false},
        {"a//out.bmp", "a/", "out.bmp", false},
        {"../out.bmp", "..", "out.bmp", false},
        {"outdir/", ".", "outdir", true},
        {"a/pics.bmp//", "a", "pics.bmp", true},
        {"/", "/", "", false},
        {"//", "/", "", true},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.path);
        std::string directory, base;
        bool must_be_directory = !c.must_be_directory;
        split_name(c.path, directory, base, must_be_directory);
        EXPECT_EQ(directory, c.directory);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(must_be_directory, c.must_be_directory);
    }
}

} // namespace

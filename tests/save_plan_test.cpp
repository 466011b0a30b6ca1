// The save's pure decisions: which outputs are replaced and which are
// written in place, and how an output path splits into folder and name.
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
        {"a plain file", {S_IFREG | 0644, 1, false, true, false}, Placement::replace},
        {"a set-user-id file", {S_IFREG | 04755, 1, false, true, false}, Placement::replace},
        {"a file with two names", {S_IFREG | 0644, 2, false, true, false}, Placement::in_place},
        {"a file mounted on its name", {S_IFREG | 0644, 1, true, true, false}, Placement::in_place},
        {"a file whose folder is unknown", {S_IFREG | 0644, 1, false, false, false},
         Placement::in_place},
        {"a FIFO", {S_IFIFO | 0644, 1, false, true, false}, Placement::in_place},
        {"a character device", {S_IFCHR | 0666, 1, false, true, false}, Placement::in_place},
        {"a block device", {S_IFBLK | 0660, 1, false, true, false}, Placement::in_place},
        {"a file in an append-only folder", {S_IFREG | 0644, 1, false, true, true},
         Placement::in_place},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_placement(c.facts), c.expected);
    }
}

// A mount point or a folder that lets the file be written but not
// replaced falls back to writing in place; a real failure is reported.
TEST(SavePlan, WhichRefusedRenamesWriteInPlace)
{
    for (int reason : {EBUSY, EPERM, EACCES}) {
        EXPECT_TRUE(rename_refusal_goes_in_place(reason)) << reason;
    }
    std::vector<int> failures{ENOSPC, EIO, EROFS, ENOENT};
#ifdef EDQUOT // POSIX's; Windows' C library has no quotas to report
    failures.push_back(EDQUOT);
#endif
    for (int reason : failures) {
        EXPECT_FALSE(rename_refusal_goes_in_place(reason)) << reason;
    }
}

// Only want of room makes a replace whose copy failed write in place; an
// I/O error, a size limit or a lost permission is reported.
TEST(SavePlan, WhichFailedCopiesWriteInPlace)
{
    std::vector<int> no_room{ENOSPC};
#ifdef EDQUOT
    no_room.push_back(EDQUOT);
#endif
    for (int reason : no_room) {
        EXPECT_TRUE(room_refusal_goes_in_place(reason)) << reason;
    }
    for (int reason : {0, EIO, EFBIG, EPERM, EACCES, EROFS, EINTR}) {
        EXPECT_FALSE(room_refusal_goes_in_place(reason)) << reason;
    }
}

// A replace that cannot make its temporary file, or cannot give it what
// the old file has, goes in place only for a refusal that the in-place
// write does not meet (the folder, the owner, the file system, the room);
// a failure of the system itself (an I/O error, no descriptor left, no
// memory) fails the save, so that a broken disk is never hidden behind a
// save that seems to work.
struct RefusalCase {
    int reason;
    bool temporary_goes_in_place;
    bool identity_goes_in_place;
};

TEST(SavePlan, WhichRefusalsOfTheNewFileWriteInPlace)
{
    const RefusalCase cases[] = {
        {EACCES, true, true},   {EPERM, true, true},    {ENOSPC, true, true},
#ifdef EDQUOT
        {EDQUOT, true, true},
#endif
        {ENOTSUP, false, true}, {EOPNOTSUPP, false, true},
        {ENOTTY, false, true},  {EINVAL, false, true},  {0, false, false},
        {EIO, false, false},    {EMFILE, false, false}, {ENFILE, false, false},
        {ENOMEM, false, false}, {EBADF, false, false},  {EEXIST, false, false},
        {ENOENT, false, false}, {EROFS, false, false},  {EFBIG, false, false},
        {EINTR, false, false},  {ENAMETOOLONG, false, false},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(std::string("reason ") + std::to_string(c.reason));
        EXPECT_EQ(temporary_refusal_goes_in_place(c.reason), c.temporary_goes_in_place);
        EXPECT_EQ(identity_refusal_goes_in_place(c.reason), c.identity_goes_in_place);
    }
}

#ifdef __linux__ // file flags are Linux's
TEST(SavePlan, FoldersThatKeepEveryName)
{
    EXPECT_TRUE(folder_keeps_names(FS_APPEND_FL));
    EXPECT_TRUE(folder_keeps_names(FS_IMMUTABLE_FL | FS_NOATIME_FL));
    EXPECT_TRUE(folder_keeps_names(FS_APPEND_FL | FS_EXTENT_FL | FS_INDEX_FL));
    EXPECT_FALSE(folder_keeps_names(0));
    EXPECT_FALSE(folder_keeps_names(FS_EXTENT_FL | FS_INDEX_FL | FS_NODUMP_FL | FS_DIRSYNC_FL));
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

TEST(SavePlan, SplitsAPathIntoFolderAndName)
{
    struct SplitCase {
        const char *path;
        const char *folder;
        const char *base;
        bool must_be_folder;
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
        std::string folder, base;
        bool must_be_folder = !c.must_be_folder;
        split_name(c.path, folder, base, must_be_folder);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(must_be_folder, c.must_be_folder);
    }
}

} // namespace

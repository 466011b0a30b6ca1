// The save's pure decisions: which outputs are replaced and which are
// written in place, what an in-place write does for each kind of file,
// and how an output path splits into folder and name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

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
        {"a plain file", {S_IFREG | 0644, 1, false, true}, Placement::replace},
        {"a set-user-id file", {S_IFREG | 04755, 1, false, true}, Placement::replace},
        {"a file with two names", {S_IFREG | 0644, 2, false, true}, Placement::overwrite},
        {"a file mounted on its name", {S_IFREG | 0644, 1, true, true}, Placement::overwrite},
        {"a file whose folder is unknown", {S_IFREG | 0644, 1, false, false},
         Placement::overwrite},
        {"a FIFO", {S_IFIFO | 0644, 1, false, true}, Placement::overwrite},
        {"a character device", {S_IFCHR | 0666, 1, false, true}, Placement::overwrite},
        {"a block device", {S_IFBLK | 0660, 1, false, true}, Placement::overwrite},
    };
    for (const PlacementCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_placement(c.facts), c.expected);
    }
}

TEST(SavePlan, InPlaceStepsForEachKindOfFile)
{
    struct StepsCase {
        const char *what;
        mode_t mode;
        OverwriteSteps expected;
    };
    const StepsCase cases[] = {
        {"regular file", S_IFREG | 0644, {true, true, true, true}},
        {"block device", S_IFBLK | 0660, {false, true, false, true}},
        {"character device", S_IFCHR | 0666, {false, false, false, false}},
        {"FIFO", S_IFIFO | 0644, {false, false, false, false}},
    };
    for (const StepsCase &c : cases) {
        SCOPED_TRACE(c.what);
        const OverwriteSteps steps = overwrite_steps(c.mode);
        EXPECT_EQ(steps.reserve, c.expected.reserve);
        EXPECT_EQ(steps.hold_signals, c.expected.hold_signals);
        EXPECT_EQ(steps.truncate, c.expected.truncate);
        EXPECT_EQ(steps.sync, c.expected.sync);
    }
}

// A mount point or a folder that lets the file be written but not
// replaced falls back to writing in place; a real failure is reported.
TEST(SavePlan, WhichRefusedRenamesWriteInPlace)
{
    for (int reason : {EBUSY, EPERM, EACCES}) {
        EXPECT_TRUE(rename_refusal_overwrites(reason)) << reason;
    }
    std::vector<int> failures{ENOSPC, EIO, EROFS, ENOENT};
#ifdef EDQUOT // POSIX's; Windows' C library has no quotas to report
    failures.push_back(EDQUOT);
#endif
    for (int reason : failures) {
        EXPECT_FALSE(rename_refusal_overwrites(reason)) << reason;
    }
}

TEST(SavePlan, SplitsAPathIntoFolderAndName)
{
    struct SplitCase {
        const char *path;
        const char *folder;
        const char *base;
    };
    const SplitCase cases[] = {
        {"out.bmp", ".", "out.bmp"},
        {"a/b/out.bmp", "a/b", "out.bmp"},
        {"/out.bmp", "/", "out.bmp"},
        {"/tmp/x/out.bmp", "/tmp/x", "out.bmp"},
        {"a//out.bmp", "a/", "out.bmp"},
        {"../out.bmp", "..", "out.bmp"},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.path);
        std::string folder, base;
        split_path(c.path, folder, base);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(base, c.base);
    }
}

} // namespace

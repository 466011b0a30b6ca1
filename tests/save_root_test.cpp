// The save's cases that only root can set up, run as a whole program as
// root or as one of two spare users (uids 12345 and 12346 and group 12347,
// which need not exist): other users' files keep their owner, group, mode,
// ACL and attributes; what a rename cannot replace faithfully is written
// in place (a second name, a mount, a full disk, devices), and a save on a
// nearly full ext4, btrfs or XFS on a loop device fails with nothing
// changed where the image cannot fit; names are
// followed only as the kernel follows them (fs.protected_symlinks and
// fs.protected_regular); and the order of the system calls. Each test
// skips, with the reason, where it cannot run (fails instead under
// LUMITRIO_ROOT_TESTS=1); what it changes beyond its directory is held by a
// guard of machine_guard.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "netpbm.h"
#include "save_cases.h"
#include "tool_run.h"

namespace {

// ---------------------------------------------------------------------
// Saves on other users' files, as root or as one of two spare users; the
// owner, group, mode, ACL and attributes are read back with stat, getfacl
// and getfattr.

const uid_t user_a = 12345;
const uid_t user_b = 12346;
const gid_t shared_group = 12347;

// The ACL and every extended attribute of a file, as text to compare.
std::string acl_text(const std::string &path)
{
    return run_shell("getfacl -cp " + quoted(path) + " 2>&1").out;
}

std::string attribute_text(const std::string &path)
{
    return run_shell("getfattr -h -d -m - -e hex " + quoted(path) + " 2>&1 | sed 1d").out;
}

// The command line running lumitrio with `args`: as root when `uid` is 0,
// else as that user with `uid` as its group too and the supplementary
// `groups` (a comma-separated list; empty: none).
std::vector<std::string> tool_as(uid_t uid, const std::string &groups,
                                 const std::vector<std::string> &args)
{
    std::vector<std::string> argv;
    if (uid != 0) {
        argv = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid)};
        argv.push_back(groups.empty() ? std::string("--clear-groups") : "--groups=" + groups);
    }
    argv.push_back(tool_path());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The tool's path in double quotes, for a command inside single quotes.
std::string tool_in_double_quotes() { return "\"" + std::string(tool_path()) + "\""; }

// A directory for the cases below: the narrowed-rows input in.bmp and an
// old out.bmp, both root's, open to every user so that a spare user may run
// the tool in it.
void make_case_directory(const TempDir &dir)
{
    make_image(dir.file("in.bmp"), striped_rows(6));
    write_file(dir.file("out.bmp"), "old bytes");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("out.bmp").c_str(), 0644), 0);
}

struct KeepCase {
    const char *label;
    const char *setup;   // shell, as root, in the directory, after make_case_directory
    uid_t runner;        // 0: root
    const char *groups;  // the runner's supplementary groups
    uid_t uid;           // out.bmp's owner, group and mode afterwards
    gid_t gid;
    mode_t mode;
};

const KeepCase keep_cases[] = {
    {"another user's file, saved by root", "chown 12345:12345 out.bmp && chmod 640 out.bmp",
     0, "", user_a, user_a, 0640},
    {"a shared group's file, saved by its owner",
     "chown 12345 . && chown 12345:12347 out.bmp && chmod 660 out.bmp", user_a, "12347",
     user_a, shared_group, 0660},
    {"another user's set-user-id file, saved by root",
     "chown 12345:12345 out.bmp && chmod 4755 out.bmp", 0, "", user_a, user_a, 04755},
    {"a set-group-id file of a shared group, saved by root",
     "chown 12345:12347 out.bmp && chmod 2750 out.bmp", 0, "", user_a, shared_group, 02750},
    {"an access ACL", "chmod 640 out.bmp && setfacl -m u:12345:rw out.bmp", 0, "", 0, 0, 0660},
    {"an access ACL on the owner's own file, saved by the owner",
     "chown 12345:12345 . out.bmp && chmod 600 out.bmp && setfacl -m u:12346:r out.bmp",
     user_a, "", user_a, user_a, 0640},
    {"a directory's default ACL the old file did not have",
     "setfacl -d -m u:12345:rwx . && chmod 600 out.bmp", 0, "", 0, 0, 0600},
    {"user, trusted and security attributes",
     "setfattr -n user.note -v kept out.bmp && setfattr -n trusted.note -v kept out.bmp && "
     "setfattr -n security.note -v label out.bmp",
     0, "", 0, 0, 0644},
};

// A replaced file keeps its owner, group, mode (set-id bits included, and
// never on a file whose owner or group changed), ACL and attributes.
TEST(SaveKeeps, EverythingTheOldFileHadButItsBytes)
{
    REQUIRE_ROOT();
    for (const KeepCase &c : keep_cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_case_directory(dir);
        RunResult setup = run_shell(c.setup, dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const std::string acl = acl_text(dir.file("out.bmp"));
        const std::string attributes = attribute_text(dir.file("out.bmp"));
        const auto names = directory_entries(dir.path);

        RunResult r = run_process(tool_as(c.runner, c.groups, {"in.bmp", "out.bmp"}), dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_narrowed_rows(dir.file("out.bmp"));
        const struct stat st = lstat_of(dir.file("out.bmp"));
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(acl_text(dir.file("out.bmp")), acl);
        EXPECT_EQ(attribute_text(dir.file("out.bmp")), attributes);
        EXPECT_EQ(directory_entries(dir.path), names);
    }
}

struct InPlaceCase {
    const char *label;
    const char *setup;  // shell, as root, in the directory, after make_case_directory
    uid_t runner;       // 0: root
    const char *output; // the output name
    std::vector<std::string> names; // every name that must show the new image
};

const InPlaceCase in_place_cases[] = {
    {"a file with a second name", "ln out.bmp other.bmp", 0, "out.bmp",
     {"out.bmp", "other.bmp"}},
    {"a file with a second name, saved by its owner",
     "chown 12345 . out.bmp && ln out.bmp other.bmp", user_a, "out.bmp",
     {"out.bmp", "other.bmp"}},
    {"the user's writable file in root's directory", "chown 12345:12345 out.bmp", user_a,
     "out.bmp", {"out.bmp"}},
};

// What a rename cannot replace faithfully is written in place: every name
// of the file sees the new image, and the file keeps its inode, owner,
// group and mode.
TEST(SaveInPlace, WhereARenameWouldNotBeTheSame)
{
    REQUIRE_ROOT();
    for (const InPlaceCase &c : in_place_cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_case_directory(dir);
        RunResult setup = run_shell(c.setup, dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const struct stat before = lstat_of(dir.file(c.output));
        const auto names = directory_entries(dir.path);

        RunResult r = run_process(tool_as(c.runner, "", {"in.bmp", c.output}), dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string &name : c.names)
            expect_narrowed_rows(dir.file(name));
        const struct stat after = lstat_of(dir.file(c.output));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(directory_entries(dir.path), names);
    }
}

// A file bound on its name by a mount is written in place: the mounted
// file takes the new image, the file under the mount point is untouched.
TEST(SaveInPlace, AFileMountedOnTheOutputName)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_directory(dir);
    write_file(dir.file("mounted.bmp"), "mounted bytes");
    {
        PrivateMount bound(dir.file("mounted.bmp"), dir.file("out.bmp"), "", true);
        if (!bound.error.empty())
            ROOT_TEST_CANNOT_RUN(bound.error);
        RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        write_file(dir.file("seen.bmp"), read_file(dir.file("out.bmp")));
    }
    expect_narrowed_rows(dir.file("seen.bmp"));
    expect_narrowed_rows(dir.file("mounted.bmp"));
    EXPECT_EQ(read_file(dir.file("out.bmp")), "old bytes");
    EXPECT_EQ(directory_entries(dir.path),
              (std::vector<std::string>{"in.bmp", "mounted.bmp", "out.bmp", "seen.bmp"}));
}

// A write in place reserves the new size before touching the old bytes:
// a full disk or the size limit fails with both names of the file intact.
TEST(SaveInPlace, AFullDiskOrTheSizeLimitKeepsTheOldBytes)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string tool = tool_in_double_quotes();
    // The tool as it runs, and as it runs on a file system that cannot
    // reserve space (no fallocate), where the part past the old end is
    // written first.
    const std::string no_fallocate =
        "strace -f -qq -o /dev/null -e trace=fallocate -e inject=fallocate:error=EOPNOTSUPP " +
        tool;
    // A 200 KiB file system holding a 100 KiB old file with two names and
    // little else free: the new image (about 117 KiB) cannot fit. Its root
    // is root's 0755 (not tmpfs's sticky 1777, where root refuses a file
    // with two names).
    const std::string try_save = " big.bmp small/out.bmp; echo status $?; "
                                 "cmp small/out.bmp old.bin && cmp small/other.bmp old.bin && "
                                 "echo intact; ls -A small; ";
    RunResult full;
    ASSERT_EQ(mkdir(dir.file("small").c_str(), 0755), 0);
    {
        PrivateMount small("none", dir.file("small"), "tmpfs", false, "size=200k,mode=755");
        if (!small.error.empty())
            ROOT_TEST_CANNOT_RUN(small.error);
        full = run_shell("head -c 102400 /dev/urandom > small/out.bmp; "
                         "ln small/out.bmp small/other.bmp; cp small/out.bmp old.bin; "
                         "head -c 90000 /dev/zero > small/fill; " +
                             tool + try_save + no_fallocate + try_save,
                         dir.path);
    }
    const std::string refused = "Could not save bitmap small/out.bmp: No space left on device\n";
    EXPECT_EQ(full.err, refused + refused);
    const std::string kept = "status 1\nintact\nfill\nother.bmp\nout.bmp\n";
    EXPECT_EQ(full.out, kept + kept);

    // The size limit, over an old file shorter and one longer than the
    // new image (any write past the limit fails, whatever the file's size).
    for (const std::size_t old_size : {std::size_t{1000}, std::size_t{300000}}) {
        SCOPED_TRACE("old file of " + std::to_string(old_size) + " bytes");
        const std::string old(old_size, 'x');
        write_file(dir.file("out.bmp"), old);
        ASSERT_EQ(link(dir.file("out.bmp").c_str(), dir.file("other.bmp").c_str()), 0);
        RunResult limited =
            run_shell("ulimit -f 50; " + tool + " big.bmp out.bmp; echo status $?", dir.path);
        EXPECT_EQ(limited.err, "Could not save bitmap out.bmp: File too large\n");
        EXPECT_EQ(limited.out, "status 1\n");
        EXPECT_TRUE(read_file(dir.file("out.bmp")) == old) << "the old bytes changed";
        EXPECT_EQ(directory_entries(dir.path),
                  (std::vector<std::string>{"big.bmp", "old.bin", "other.bmp", "out.bmp", "small"}));
        ASSERT_EQ(unlink(dir.file("other.bmp").c_str()), 0);
    }

    // Without fallocate, a save that fits comes out the same as any other.
    write_file(dir.file("out.bmp"), std::string(1000, 'x'));
    ASSERT_EQ(link(dir.file("out.bmp").c_str(), dir.file("other.bmp").c_str()), 0);
    RunResult fits = run_shell(no_fallocate + " big.bmp out.bmp && " + tool + " big.bmp fresh.bmp",
                               dir.path);
    EXPECT_EQ(fits.status, 0) << fits.err;
    const std::string fresh = read_file(dir.file("fresh.bmp"));
    EXPECT_TRUE(read_file(dir.file("out.bmp")) == fresh) << "not the image a fresh save makes";
    EXPECT_TRUE(read_file(dir.file("other.bmp")) == fresh) << "the second name differs";
}

// ---------------------------------------------------------------------
// Real file systems on loop devices (a LoopDevice, mounted by a
// PrivateMount in the test's own mount namespace), filled to the edge: a
// filler leaves free less than the new image (about 3 MB) needs. Where
// the file system copies blocks on write (btrfs, XFS's reflinked blocks),
// reserving space proves nothing; a save that cannot fit must fail with the
// old file byte for byte as it was, and a new output in an append-only
// directory, where a name once made stays, must leave no name.

struct FileSystem {
    const char *type; // for mount(2)
    const char *mkfs; // makes it in the file "disk"
    const char *size; // of "disk"
};
// ext4 with no blocks kept for root, whose runs would write into them.
const FileSystem ext4{"ext4", "mkfs.ext4 -q -m 0 disk", "128M"};
const FileSystem btrfs{"btrfs", "mkfs.btrfs -q disk", "128M"};
const FileSystem xfs{"xfs", "mkfs.xfs -q disk", "320M"};

// The old files, made in the mounted fs/d: out.bmp (4 MB) and its other
// names or copies.
const char *const one_name = "head -c 4000000 /dev/urandom > fs/d/out.bmp";
const char *const two_names =
    "head -c 4000000 /dev/urandom > fs/d/out.bmp && ln fs/d/out.bmp fs/d/other.bmp";
const char *const nocow_two_names =
    "touch fs/d/out.bmp && chattr +C fs/d/out.bmp && head -c 4000000 /dev/urandom > "
    "fs/d/out.bmp && ln fs/d/out.bmp fs/d/other.bmp";
const char *const reflinked = "head -c 4000000 /dev/urandom > fs/d/out.bmp && "
                              "cp --reflink=always fs/d/out.bmp fs/d/copy.bmp";
const char *const reflinked_two_names =
    "head -c 4000000 /dev/urandom > fs/d/out.bmp && cp --reflink=always fs/d/out.bmp "
    "fs/d/copy.bmp && ln fs/d/out.bmp fs/d/other.bmp";
// No old file: the output is new, in fs/d made append-only.
const char *const append_only = nullptr;

struct NearlyFullCase {
    const char *label;
    const FileSystem &fs;
    const char *old_files;
    int free_kb; // left free by the filler
    bool saved;  // else it fails for the room, nothing changed
};

const NearlyFullCase nearly_full_cases[] = {
    {"ext4, one name: the copy does not fit, the reservation holds", ext4, one_name, 2000, true},
    {"ext4, a second name: the reservation holds", ext4, two_names, 2000, true},
    {"ext4, a new output in an append-only directory", ext4, append_only, 2000, false},
    {"ext4, a new output in an append-only directory with room", ext4, append_only, 8000, true},
    {"btrfs, one name: the copy does not fit", btrfs, one_name, 2000, false},
    {"btrfs, a second name", btrfs, two_names, 2000, false},
    {"btrfs, a second name with space for the blocks' copies", btrfs, two_names, 8000, true},
    {"btrfs, a NOCOW file with a second name: the reservation holds", btrfs, nocow_two_names,
     2000, true},
    {"btrfs, a new output in an append-only directory", btrfs, append_only, 2000, false},
    {"XFS, a reflinked file with one name: the copy does not fit", xfs, reflinked, 2000, false},
    {"XFS, a reflinked file with a second name", xfs, reflinked_two_names, 2000, false},
    {"XFS, a new output in an append-only directory", xfs, append_only, 2000, false},
};

// An image of about 3 MB (1000 x 1000), for the file systems above, whose
// free space can be cut to less than that but hardly to less than 1 MB.
void make_large_noise_image(const std::string &path, const std::string &directory)
{
    RunResult r = run_shell("pgmnoise -randomseed 1 3000 1000 > r.pgm && "
                            "pgmnoise -randomseed 2 3000 1000 > g.pgm && "
                            "pgmnoise -randomseed 3 3000 1000 > b.pgm && "
                            "rgb3toppm r.pgm g.pgm b.pgm | ppmtobmp > " + quoted(path) +
                                " 2>/dev/null && rm r.pgm g.pgm b.pgm",
                            directory);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(SaveNearlyFull, NoFailureChangesTheOldFileOrLeavesAName)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_large_noise_image(dir.file("big.bmp"), dir.path);
    RunResult fresh = run_tool({"big.bmp", "fresh.bmp"}, dir.path);
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    ASSERT_EQ(mkdir(dir.file("fs").c_str(), 0755), 0);
    for (const NearlyFullCase &c : nearly_full_cases) {
        SCOPED_TRACE(c.label);
        RunResult made = run_shell(std::string("rm -f disk && truncate -s ") + c.fs.size +
                                       " disk && " + c.fs.mkfs + " >/dev/null 2>&1",
                                   dir.path);
        ASSERT_EQ(made.status, 0) << "no " << c.fs.type << " here (" << made.err << ")";
        LoopDevice loop(dir.file("disk"));
        if (!loop.error.empty())
            ROOT_TEST_CANNOT_RUN("no loop device here: " + loop.error);
        const bool is_new = c.old_files == append_only;
        const std::string output = is_new ? "fs/d/new.bmp" : "fs/d/out.bmp";
        RunResult r;
        std::vector<std::string> before, after;
        {
            PrivateMount fs(loop.device, dir.file("fs"), c.fs.type, false);
            if (!fs.error.empty())
                ROOT_TEST_CANNOT_RUN(fs.error);
            // The filler takes all but free_kb of what is free once the
            // old files are on disk.
            RunResult setup = run_shell(
                std::string("mkdir fs/d && ") + (is_new ? "true" : c.old_files) +
                    " && cp fs/d/out.bmp old.bin 2>/dev/null; sync && "
                    "fallocate -l $(( $(stat -f -c '%a*%S' fs) - " +
                    std::to_string(c.free_kb) + "000 )) fs/fill && sync && " +
                    (is_new ? "chattr +a fs/d" : "true"),
                dir.path);
            ASSERT_EQ(setup.status, 0) << setup.err;
            before = directory_entries(dir.file("fs/d"));
            r = run_tool({"big.bmp", output}, dir.path);
            after = directory_entries(dir.file("fs/d"));
            if (!is_new || c.saved)
                write_file(dir.file("seen.bmp"), read_file(dir.file(output)));
            RunResult undo = run_shell(is_new ? "chattr -a fs/d" : "true", dir.path);
            EXPECT_EQ(undo.status, 0) << undo.err;
        }
        if (c.saved) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(dir.file("seen.bmp")) == read_file(dir.file("fresh.bmp")))
                << "not the image a fresh save makes";
            if (is_new)
                before.push_back("new.bmp");
            EXPECT_EQ(after, before);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Could not save bitmap " + output + ": No space left on device\n");
            EXPECT_EQ(after, before) << "a name appeared or went";
            if (!is_new) {
                EXPECT_TRUE(read_file(dir.file("seen.bmp")) == read_file(dir.file("old.bin")))
                    << "the old bytes changed";
            }
        }
    }
    EXPECT_EQ(directory_entries(dir.file("fs")), std::vector<std::string>{});
}

// ---------------------------------------------------------------------
// Devices are written into, never replaced, by a user that may write them
// (root writes only into regular files and FIFOs).

// A link to a character device (the null device, made in the test
// directory) leaves both the link and the device as they were.
TEST(SaveDevices, ALinkToACharacterDeviceWritesIntoTheDevice)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        ROOT_TEST_CANNOT_RUN("mknod refused here");
    ASSERT_EQ(chmod(dir.file("null").c_str(), 0666), 0);
    ASSERT_EQ(symlink("null", dir.file("out.bmp").c_str()), 0);
    RunResult r = run_process(tool_as(user_a, "", {"in.bmp", "out.bmp"}), dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(link_text(dir.file("out.bmp")), "null");
    const struct stat st = lstat_of(dir.file("null"));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"in.bmp", "null", "out.bmp"}));
}

// A link to a block device (a loop device over a file of zeros, its node
// made in the test directory and given to a spare user, who runs the tool)
// puts the image at the device's start, copied and flushed with the stop
// signals blocked.
TEST(SaveDevices, ALinkToABlockDeviceWritesIntoTheDevice)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
    write_file(dir.file("disk"), std::string(64 * 1024, '\0'));
    {
        LoopDevice loop(dir.file("disk"));
        if (!loop.error.empty())
            ROOT_TEST_CANNOT_RUN("no loop device here: " + loop.error);
        if (mknod(dir.file("blk").c_str(), S_IFBLK | 0600, loop.rdev) != 0)
            ROOT_TEST_CANNOT_RUN("mknod refused here");
        ASSERT_EQ(chown(dir.file("blk").c_str(), user_a, user_a), 0);
        ASSERT_EQ(symlink("blk", dir.file("out.bmp").c_str()), 0);
        RunResult r = run_process(tool_as(user_a, "", {"in.bmp", "out.bmp"}), dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Copied and flushed with the stop signals blocked; its size is
        // fixed, so nothing is reserved or cut.
        std::string steps;
        std::vector<std::string> runner = tool_as(user_a, "", {});
        runner.pop_back(); // the tool itself
        EXPECT_TRUE(in_place_steps(dir.path, "out.bmp", dir.file("blk"), steps, runner)) << steps;
        EXPECT_EQ(steps, "write blocked fsync blocked");
    }
    // The device is gone; what the tool wrote into it is in the file.
    write_file(dir.file("got.bmp"), read_file(dir.file("disk")).substr(0, 78));
    expect_narrowed_rows(dir.file("got.bmp"));
    EXPECT_EQ(link_text(dir.file("out.bmp")), "blk");
    EXPECT_TRUE(S_ISBLK(lstat_of(dir.file("blk")).st_mode));
}

// ---------------------------------------------------------------------
// Names are followed only as the kernel follows them.

// Another user's link in a sticky world-writable directory (as in /tmp) to
// a root-only file, or to a name that does not exist yet: root's save is
// refused, as the shell's ">" is, and nothing is written anywhere.
TEST(SaveFollowsLinksAsTheKernel, RefusesAnotherUsersLinkInAStickyDirectory)
{
    REQUIRE_ROOT();
    KernelSetting guard("fs/protected_symlinks", "1");
    if (!guard.set)
        ROOT_TEST_CANNOT_RUN("fs.protected_symlinks cannot be set here");
    for (const bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "to a root-only file" : "to a name not made yet");
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(dir.file("secret").c_str(), 0700), 0);
        if (target_exists) {
            write_file(dir.file("secret/shadow"), "root only");
            ASSERT_EQ(chmod(dir.file("secret/shadow").c_str(), 0600), 0);
        }
        ASSERT_EQ(symlink(dir.file("secret/shadow").c_str(), dir.file("tmp/out.bmp").c_str()), 0);
        ASSERT_EQ(lchown(dir.file("tmp/out.bmp").c_str(), user_a, user_a), 0);
        const auto secret_before = snapshot(dir.file("secret"));

        RunResult shell = run_shell("echo x > tmp/out.bmp", dir.path);
        EXPECT_NE(shell.status, 0) << "the shell was not refused: the check shows nothing";
        RunResult r = run_tool({"in.bmp", "tmp/out.bmp"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not save bitmap tmp/out.bmp: Permission denied\n");
        EXPECT_EQ(snapshot(dir.file("secret")), secret_before);
        EXPECT_EQ(directory_entries(dir.file("tmp")), std::vector<std::string>{"out.bmp"});
    }
}

// Another user's writable file in a sticky world-writable directory:
// written in place where the kernel lets a plain save open it, and refused,
// as the shell's ">>" is, where fs.protected_regular forbids that. Both
// halves in one test, since the setting is the whole machine's.
TEST(SaveFollowsLinksAsTheKernel, AnotherUsersFileInAStickyDirectory)
{
    REQUIRE_ROOT();
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "fs.protected_regular=1" : "fs.protected_regular=0");
        KernelSetting guard("fs/protected_regular", protect ? "1" : "0");
        if (!guard.set)
            ROOT_TEST_CANNOT_RUN("fs.protected_regular cannot be set here");
        TempDir dir;
        make_case_directory(dir);
        RunResult setup = run_shell("mkdir -m 1777 sticky && mv out.bmp sticky/ && "
                                    "chown 12346:12346 sticky/out.bmp && chmod 666 sticky/out.bmp",
                                    dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const struct stat before = lstat_of(dir.file("sticky/out.bmp"));

        RunResult shell = run_process({"setpriv", "--reuid=12345", "--regid=12345",
                                       "--clear-groups", "sh", "-c", ": >> sticky/out.bmp"},
                                      dir.path);
        EXPECT_EQ(shell.status != 0, protect) << "the shell disagrees: the case shows nothing";
        RunResult r = run_process(tool_as(user_a, "", {"in.bmp", "sticky/out.bmp"}), dir.path);
        if (protect) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "Could not save bitmap sticky/out.bmp: Permission denied\n");
            EXPECT_EQ(read_file(dir.file("sticky/out.bmp")), "old bytes");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_narrowed_rows(dir.file("sticky/out.bmp"));
        }
        const struct stat after = lstat_of(dir.file("sticky/out.bmp"));
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(directory_entries(dir.file("sticky")), std::vector<std::string>{"out.bmp"});
    }
}

// A directory that may be written and searched but not read (a drop box):
// a new file is made and flushed there, and a failed save leaves nothing.
TEST(SaveFollowsLinksAsTheKernel, ADirectoryThatMayNotBeRead)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_directory(dir);
    make_noise_image(dir.file("big.bmp"));
    ASSERT_EQ(mkdir(dir.file("drop").c_str(), 0), 0);
    ASSERT_EQ(chown(dir.file("drop").c_str(), user_a, user_a), 0);
    ASSERT_EQ(chmod(dir.file("drop").c_str(), 0333), 0);
    // The limit is set by root's shell and inherited; the tool is started
    // by setpriv itself, as in the other cases, which works where the
    // binary's own directory is closed to the spare user.
    RunResult failed = run_shell("ulimit -f 50; exec setpriv --reuid=12345 --regid=12345 "
                                 "--clear-groups " +
                                     tool_in_double_quotes() + " big.bmp drop/failed.bmp",
                                 dir.path);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Could not save bitmap drop/failed.bmp: File too large\n");

    RunResult made = run_process(tool_as(user_a, "", {"in.bmp", "drop/new.bmp"}), dir.path);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    expect_narrowed_rows(dir.file("drop/new.bmp"));
    EXPECT_EQ(lstat_of(dir.file("drop/new.bmp")).st_uid, user_a);
    EXPECT_EQ(directory_entries(dir.file("drop")), std::vector<std::string>{"new.bmp"});
}

// ---------------------------------------------------------------------
// The order of the system calls of a replacing save, as strace sees them
// (-y names each descriptor's file): the temporary file is made 0600 and
// gets its owner, then its mode, before the first byte of data; it is
// flushed before the rename; the directory is flushed after the rename.

// The lines of the trace that concern `what`, in order.
std::vector<std::string> trace_lines(const std::string &trace, const std::string &what)
{
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::size_t position_of(const std::vector<std::string> &lines, const std::string &start)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, start.size(), start) == 0)
            return i;
    return lines.size();
}

TEST(SaveOrder, TemporaryFileClosedUntilItIsTheOldFileAndDirectoryFlushedLast)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_directory(dir);
    ASSERT_EQ(chown(dir.file("out.bmp").c_str(), user_a, user_a), 0);
    ASSERT_EQ(chmod(dir.file("out.bmp").c_str(), 0600), 0);
    RunResult r = run_process({"strace", "-y", "-o", dir.file("trace"), "-e",
                               "trace=openat,fchown,fchmod,write,fsync,renameat", tool_path(),
                               "in.bmp", "out.bmp"},
                              dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = read_file(dir.file("trace"));
    const auto temp = trace_lines(trace, ".lumitrio-");
    ASSERT_FALSE(temp.empty()) << trace;
    EXPECT_NE(temp[0].find("O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600)"),
              std::string::npos)
        << temp[0];
    const std::size_t chown_at = position_of(temp, "fchown(");
    const std::size_t chmod_at = position_of(temp, "fchmod(");
    const std::size_t write_at = position_of(temp, "write(");
    const std::size_t fsync_at = position_of(temp, "fsync(");
    const std::size_t rename_at = position_of(temp, "renameat(");
    ASSERT_LT(rename_at, temp.size()) << trace;
    EXPECT_LT(chown_at, chmod_at);
    EXPECT_LT(chmod_at, write_at);
    EXPECT_LT(write_at, fsync_at);
    EXPECT_LT(fsync_at, rename_at);
    ASSERT_LT(chown_at, temp.size()) << trace;
    ASSERT_LT(chmod_at, temp.size()) << trace;
    EXPECT_NE(temp[chown_at].find(", 12345, 12345) = 0"), std::string::npos);
    EXPECT_NE(temp[chmod_at].find(", 0600) = 0"), std::string::npos);
    // After the rename: the directory's flush (the next fsync), and nothing
    // written after it.
    const auto all = trace_lines(trace, "");
    const std::size_t renamed = position_of(all, "renameat(");
    const std::vector<std::string> after(all.begin() + renamed, all.end());
    const std::size_t flushed = position_of(after, "fsync(");
    ASSERT_LT(flushed, after.size()) << trace;
    const std::string &flush = after[flushed];
    EXPECT_NE(flush.find("<" + dir.path + ">)"), std::string::npos) << trace;
    EXPECT_EQ(flush.substr(flush.size() - 4), " = 0") << trace;
    EXPECT_EQ(position_of(after, "write("), after.size());
    expect_narrowed_rows(dir.file("out.bmp"));
}
} // namespace


// Root runs and the paths they walk: as root (or with a capability that
// passes over file permissions) the tool works only where no other user
// can change the path under it. Every name through a directory another user
// owns or may write, another user's link or sticky-directory entry, a
// second name of a file in a sticky directory, a link that names no path, a
// device output or a mount a user made is refused with "Permission denied",
// and nothing is written anywhere; root's own directories and links, and
// another user's file in a directory only root may change, keep working. A
// spare user's own runs are walked by the kernel as before.
//
// Spare users: "eve" (12345), "bob" (12346), a shared group 12347. The
// cases skip, saying why, where the machine refuses what they need (root,
// a mount namespace, a loop device, FUSE). The hard links' kernel setting
// and the loop device are guarded (machine_guard.h); the mounts live in
// mount namespaces of the cases' own shells.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "netpbm.h"
#include "tool_run.h"

namespace {

const uid_t eve = 12345;
const uid_t bob = 12346;

std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Red, blue and a mixed row, 6 pixels wide: each row's colour survives the
// filter exactly, and a swapped, flipped or lost row shows.
const Pixel row_colours[] = {{255, 0, 0}, {0, 0, 255}, {10, 120, 230}};

void make_image(const std::string &path)
{
    Image image;
    image.width = 6;
    image.height = 3;
    for (const Pixel &c : row_colours)
        image.pixels.insert(image.pixels.end(), 6, c);
    write_file(path + ".ppm", ppm_of(image));
    const RunResult r =
        run_shell("ppmtobmp -bpp 24 < " + quoted(path + ".ppm") + " > " + quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(unlink((path + ".ppm").c_str()), 0);
}

// `path` holds the narrowed image: 2 by 3 pixels, each row its colour.
void expect_narrowed(const std::string &path)
{
    Image out;
    ASSERT_TRUE(read_with_netpbm(path, out)) << path;
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(out.at(x, y), row_colours[y]) << path << " pixel " << x << "," << y;
}

// Every name under `directory` with its kind, owner, group, mode, link
// count and link text, and every regular file's checksum: what a refused
// run must leave exactly as it was.
std::string snapshot(const std::string &directory)
{
    return run_shell("find . -printf '%p %y %U %G %m %n %l\\n' | sort && "
                     "find . -type f -exec md5sum {} + | sort",
                     directory)
        .out;
}

// The start of a shell command run as `uid`, its own group and no other.
std::string as_user_shell(uid_t uid)
{
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
           " --clear-groups ";
}

std::string tool_quoted() { return quoted(tool_path()); }

// The tree the refusals run in, all root's and open to read unless said:
//   in.bmp                  an image
//   secret/      0700       shadow (0640, text), img.bmp (0600, an image)
//   open/                   shadow.bmp (0600, text): reachable, unreadable
//   home/eve/    eve's      in.bmp (eve's image), victim.bmp (eve's, 0600)
//   tmp/         1777       sticky and world-writable, like /tmp
//   grp/         0775       group 12347 may write; in.bmp
//   acl/                    an ACL entry lets eve write; in.bmp
//   aclmask/                an ACL entry lets group 12347 write, masked
//                           to read; in.bmp
void make_tree(const TempDir &dir)
{
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    const RunResult r = run_shell(
        "chmod 755 . && chmod 644 in.bmp && "
        "mkdir -m 700 secret && echo root only > secret/shadow && chmod 640 secret/shadow && "
        "cp in.bmp secret/img.bmp && chmod 600 secret/img.bmp && "
        "mkdir open && echo root only > open/shadow.bmp && chmod 600 open/shadow.bmp && "
        "mkdir -p home/eve && cp in.bmp home/eve/in.bmp && echo eve only > home/eve/victim.bmp && "
        "chmod 600 home/eve/victim.bmp && chown -R 12345:12345 home/eve && "
        "mkdir -m 1777 tmp && "
        "mkdir grp && chgrp 12347 grp && chmod 775 grp && cp in.bmp grp/ && "
        "mkdir acl && setfacl -m u:12345:rwx acl && cp in.bmp acl/ && "
        "mkdir aclmask && setfacl -m g:12347:rwx,m::rx aclmask && cp in.bmp aclmask/",
        dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct Refusal {
    const char *label;
    const char *setup; // shell as root in the tree; "EVE" at its start: as eve
    const char *cwd;   // where the tool runs, in the tree
    const char *input;
    const char *output;
    bool at_load; // the load is refused, else the save
};

// Eve owns home/eve and everything in it unless said.
const Refusal refusals[] = {
    {"a new output in a user's directory", "", ".", "in.bmp", "home/eve/out.bmp", false},
    {"an existing output in a user's directory", "EVE cp in.bmp home/eve/out.bmp", ".", "in.bmp",
     "home/eve/out.bmp", false},
    {"an input in a user's directory", "", ".", "home/eve/in.bmp", "out.bmp", true},
    {"her link to a root-only file", "EVE ln -s ../../secret/shadow home/eve/out.bmp", ".",
     "in.bmp", "home/eve/out.bmp", false},
    {"her link to a new name in a root-only directory",
     "EVE ln -s ../../secret/new.bmp home/eve/out.bmp", ".", "in.bmp", "home/eve/out.bmp",
     false},
    {"her link to root's standard error", "EVE ln -s /proc/self/fd/2 home/eve/out.bmp", ".",
     "in.bmp", "home/eve/out.bmp", false},
    {"her link through /proc/self/root to a root-only file",
     "EVE ln -s /proc/self/root\"$PWD\"/secret/shadow home/eve/out.bmp", ".", "in.bmp",
     "home/eve/out.bmp", false},
    {"her input swapped for a link to a root-only image",
     "EVE ln -s ../../secret/img.bmp home/eve/a.bmp", ".", "home/eve/a.bmp",
     "home/eve/a-lcd.bmp", true},
    {"a root-owned directory in her directory, which she may rename",
     "mkdir home/eve/sub && cp in.bmp home/eve/sub/", ".", "home/eve/sub/in.bmp", "out.bmp",
     true},
    {"a root-owned link in her directory", "ln -s ../../in.bmp home/eve/l.bmp", ".",
     "home/eve/l.bmp", "out.bmp", true},
    {"root's link into her directory", "ln -s home/eve/in.bmp l.bmp", ".", "l.bmp", "out.bmp",
     true},
    {"root's link to a directory of hers", "ln -s home/eve e", ".", "in.bmp", "e/out.bmp", false},
    {"a relative name from her directory", "", "home/eve", "../../in.bmp", "../../out.bmp", true},
    {"a relative name from root's directory inside hers",
     "mkdir home/eve/sub && cp in.bmp home/eve/sub/", "home/eve/sub", "in.bmp", "out.bmp", true},
    {"a directory a non-root group may write, its output a planted link into her home",
     "ln -s ../home/eve/victim.bmp grp/in-lcd.bmp && chown -h 12346:12347 grp/in-lcd.bmp", ".",
     "grp/in.bmp", "grp/in-lcd.bmp", true},
    {"an output in a directory a non-root group may write", "", ".", "in.bmp", "grp/out.bmp",
     false},
    {"an output in a directory root's group may write", "mkdir -m 775 g0", ".", "in.bmp",
     "g0/out.bmp", false},
    {"an input in a setgid directory root's group may write",
     "mkdir -m 2775 g0 && cp in.bmp g0/", ".", "g0/in.bmp", "out.bmp", true},
    {"a directory an ACL entry lets root's group write",
     "mkdir a0 && setfacl -m g:0:rwx a0 && cp in.bmp a0/", ".", "in.bmp", "a0/out.bmp", false},
    {"a directory an ACL entry lets her write", "", ".", "acl/in.bmp", "acl/out.bmp", true},
    {"a directory an ACL entry lets a group write, whatever the mask", "", ".", "aclmask/in.bmp",
     "aclmask/out.bmp", true},
    {"her placeholder output in a sticky directory",
     "EVE touch tmp/out.bmp && chmod 666 tmp/out.bmp", ".", "in.bmp", "tmp/out.bmp", false},
    {"her FIFO in a sticky directory", "EVE mkfifo -m 666 tmp/out.bmp", ".", "in.bmp",
     "tmp/out.bmp", false},
    {"her link in a sticky directory to root's own file", "EVE ln -s ../in.bmp tmp/l.bmp", ".",
     "tmp/l.bmp", "out.bmp", true},
    {"her input in a sticky directory", "EVE cp in.bmp tmp/eve.bmp", ".", "tmp/eve.bmp",
     "out.bmp", true},
};

std::string setup_command(const std::string &setup)
{
    if (setup.compare(0, 4, "EVE ") == 0)
        return as_user_shell(eve) + "sh -c " + quoted(setup.substr(4));
    return setup;
}

// Runs each refusal case in a fresh tree and checks the exact message and
// that not a byte, name, owner or mode changed anywhere in the tree.
void expect_refused(const TempDir &dir, const Refusal &c)
{
    const std::string cwd = dir.path + "/" + c.cwd;
    const std::string before = snapshot(dir.path);
    const RunResult r = run_tool({c.input, c.output}, cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.at_load ? "Could not load bitmap " : "Could not save bitmap ") +
                         (c.at_load ? c.input : c.output) + ": Permission denied\n");
    EXPECT_EQ(snapshot(dir.path), before);
}

// The case `c` in a tree of its own, made anew.
void expect_refused_in_a_new_tree(const Refusal &c)
{
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_tree(dir));
        const RunResult setup = run_shell(setup_command(c.setup), dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        expect_refused(dir, c);
}

TEST(RootRefuses, EveryPathAnotherUserCanChange)
{
    REQUIRE_ROOT();
    for (const Refusal &c : refusals)
        ASSERT_NO_FATAL_FAILURE(expect_refused_in_a_new_tree(c));
}

// Hard links that fs.protected_hardlinks=0 lets a user make to root's
// file: into her own directory, and into a sticky directory (as the output
// and as the input). The setting is the machine's; the guard puts it back.
TEST(RootRefuses, RootsFileHardLinkedByAUser)
{
    REQUIRE_ROOT();
    KernelSetting guard("fs/protected_hardlinks", "0");
    if (!guard.set)
        ROOT_TEST_CANNOT_RUN("fs.protected_hardlinks cannot be set here");
    const Refusal cases[] = {
        {"into her directory, as the input", "EVE ln open/shadow.bmp home/eve/h.bmp", ".",
         "home/eve/h.bmp", "out.bmp", true},
        {"into a sticky directory, as the output", "EVE ln open/shadow.bmp tmp/h.bmp", ".",
         "in.bmp", "tmp/h.bmp", false},
        {"into a sticky directory, as the input", "EVE ln open/shadow.bmp tmp/h.bmp", ".",
         "tmp/h.bmp", "out.bmp", true},
    };
    for (const Refusal &c : cases)
        ASSERT_NO_FATAL_FAILURE(expect_refused_in_a_new_tree(c));
}

// /proc/<pid>/cwd of her process leads into her directory (the shell waits
// until the process is there).
TEST(RootRefuses, ThroughTheCurrentDirectoryOfHerProcess)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const RunResult r = run_shell(
        "cd home/eve && " + as_user_shell(eve) +
            "sleep 60 & pid=$!; "
            "until [ \"$(readlink /proc/$pid/cwd)\" = \"$PWD/home/eve\" ]; do kill -0 $pid || break; done; "
            "before=$(ls -A home/eve | tr '\\n' ' '); " +
            tool_quoted() + " in.bmp /proc/$pid/cwd/out.bmp; echo status $?; " +
            tool_quoted() + " /proc/$pid/cwd/in.bmp out.bmp; echo status $?; kill $pid; "
            "[ \"$(ls -A home/eve | tr '\\n' ' ')\" = \"$before\" ] && echo unchanged",
        dir.path);
    EXPECT_EQ(r.out, "status 1\nstatus 1\nunchanged\n");
    EXPECT_NE(r.err.find(": Permission denied\nCould not load bitmap /proc/"), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// Standard output is a pipe: a name that leads to it through /proc names
// no path, and is refused whoever made the link.
TEST(RootRefuses, ADescriptorLinkToAPipe)
{
    REQUIRE_ROOT();
    for (const char *setup : {"ln -s /proc/self/fd/1 p.bmp", "EVE ln -s /proc/self/fd/1 home/eve/p.bmp"}) {
        SCOPED_TRACE(setup);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_tree(dir));
        ASSERT_EQ(run_shell(setup_command(setup), dir.path).status, 0);
        const std::string name = setup[0] == 'E' ? "home/eve/p.bmp" : "p.bmp";
        const RunResult r =
            run_shell(tool_quoted() + " in.bmp " + name + " | wc -c", dir.path);
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(r.err, "Could not save bitmap " + name + ": Permission denied\n");
    }
}

// Her link to a kernel setting, in a UTS namespace of the test's own so
// that the host's name is never at stake.
TEST(RootRefuses, HerLinkToAKernelSetting)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    ASSERT_EQ(run_shell(setup_command("EVE ln -s /proc/sys/kernel/domainname home/eve/d.bmp"),
                        dir.path)
                  .status,
              0);
    const RunResult r = run_shell("unshare -u true || exit 99; unshare -u sh -c '"
                                  "echo before > /proc/sys/kernel/domainname && " +
                                      std::string(tool_path()) +
                                      " in.bmp home/eve/d.bmp; echo status $?; "
                                      "cat /proc/sys/kernel/domainname'",
                                  dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("no UTS namespace here: ") + r.err);
    EXPECT_EQ(r.out, "status 1\nbefore\n");
    EXPECT_EQ(r.err, "Could not save bitmap home/eve/d.bmp: Permission denied\n");
}

// A block device (a loop device over a file of zeros) behind an output
// name, root's link or hers: never written.
TEST(RootRefuses, ABlockDeviceOutput)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    write_file(dir.file("secret/disk"), std::string(64 * 1024, '\0'));
    LoopDevice loop(dir.file("secret/disk"));
    if (!loop.error.empty())
        ROOT_TEST_CANNOT_RUN("no loop device here: " + loop.error);
    const RunResult links = run_shell(
        "ln -s " + loop.device + " dev.bmp && " +
            setup_command("EVE ln -s " + loop.device + " home/eve/dev.bmp"),
        dir.path);
    ASSERT_EQ(links.status, 0) << links.err;
    for (const char *name : {"dev.bmp", "home/eve/dev.bmp"}) {
        SCOPED_TRACE(name);
        const RunResult r = run_tool({"in.bmp", name}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not save bitmap " + std::string(name) + ": Permission denied\n");
    }
    const RunResult flushed = run_shell("blockdev --flushbufs " + loop.device);
    EXPECT_EQ(flushed.status, 0) << flushed.err;
    EXPECT_TRUE(read_file(dir.file("secret/disk")) == std::string(64 * 1024, '\0'))
        << "the device was written";
}

// A process that is not root but holds CAP_DAC_OVERRIDE is held to the
// same rule, with its own user trusted besides root.
TEST(RootRefuses, AUserHoldingAnOverridingCapability)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    ASSERT_EQ(run_shell("mkdir home/bob && cp in.bmp home/bob/ && chown -R 12346:12346 home/bob",
                        dir.path)
                  .status,
              0);
    auto with_cap = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"setpriv", "--reuid=12346", "--regid=12346",
                                         "--clear-groups", "--inh-caps=+dac_override",
                                         "--ambient-caps=+dac_override", tool_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, dir.path);
    };
    const RunResult probe = run_process(
        {"setpriv", "--reuid=12346", "--regid=12346", "--clear-groups",
         "--inh-caps=+dac_override", "--ambient-caps=+dac_override", "true"});
    if (probe.status != 0)
        ROOT_TEST_CANNOT_RUN(std::string("ambient capabilities refused here: ") + probe.err);
    const RunResult eves = with_cap({"home/eve/in.bmp", "home/bob/out.bmp"});
    EXPECT_EQ(eves.status, 1);
    EXPECT_EQ(eves.err, "Could not load bitmap home/eve/in.bmp: Permission denied\n");
    const RunResult own = with_cap({"home/bob/in.bmp", "home/bob/out.bmp"});
    EXPECT_EQ(own.status, 0) << own.err;
    expect_narrowed(dir.file("home/bob/out.bmp"));
}

// ---------------------------------------------------------------------
// Mounts a user made, each in a mount namespace of the test's own, which
// goes with its shell (the loop device with it: mount -o loop detaches on
// unmount).

const char private_mounts_or_99[] = "unshare -m --propagation private true || exit 99; ";

// A file system image that belongs to eve, loop-mounted on root's
// directory: its files show root as their owner, but eve may rewrite them
// through the image.
TEST(RootRefuses, ALoopImageOfAUser)
{
    REQUIRE_ROOT();
    MachineLock lock; // mount -o loop takes a loop device of the machine's
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "truncate -s 2M home/eve/fs.img && mkfs.ext2 -q -F home/eve/fs.img || exit 98; "
            "chown 12345:12345 home/eve/fs.img && mkdir mnt && "
            "unshare -m --propagation private sh -c '"
            "mount -o loop home/eve/fs.img mnt || exit 99; cp in.bmp mnt/in.bmp; " +
            std::string(tool_path()) + " mnt/in.bmp out.bmp; echo status $?; " +
            std::string(tool_path()) + " in.bmp mnt/out.bmp; echo status $?; ls mnt'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a loop mount refused here: ") + r.err);
    ASSERT_NE(r.status, 98) << r.err;
    EXPECT_EQ(r.out, "status 1\nstatus 1\nin.bmp\nlost+found\n");
    EXPECT_EQ(r.err, "Could not load bitmap mnt/in.bmp: Permission denied\n"
                     "Could not save bitmap mnt/out.bmp: Permission denied\n");
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// A mount that mount(8) recorded as a user's (user= in /run/mount/utab,
// here a private copy of that directory in the namespace).
TEST(RootRefuses, AMountRecordedForAUser)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "mkdir um && unshare -m --propagation private sh -c '"
            "mkdir -p /run/mount && mount -t tmpfs -o mode=755 none /run/mount && "
            "mount -t tmpfs -o mode=755 none um || exit 99; cp in.bmp um/; "
            "echo \"SRC=none TARGET=$PWD/um ROOT=/ OPTS=user=eve\" > /run/mount/utab; " +
            std::string(tool_path()) + " um/in.bmp out.bmp; echo status $?; " +
            std::string(tool_path()) + " in.bmp um/out.bmp; echo status $?; ls um; "
            "rm /run/mount/utab; " + std::string(tool_path()) +
            " um/in.bmp out.bmp; echo status $?'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a tmpfs mount refused here: ") + r.err);
    EXPECT_EQ(r.out, "status 1\nstatus 1\nin.bmp\nstatus 0\n");
    EXPECT_EQ(r.err, "Could not load bitmap um/in.bmp: Permission denied\n"
                     "Could not save bitmap um/out.bmp: Permission denied\n");
    expect_narrowed(dir.file("out.bmp"));
}

// Root's run learns the facts of each mount it walks through once: the
// mount table, utab and a block device's files are each opened at most
// once in the run, however many directories its two names pass (eight
// here, on two mounts), while the mount of every one is still checked.
TEST(RootWalk, ReadsEachMountsFactsOncePerRun)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "chmod 755 . && mkdir -p a/b && unshare -m --propagation private sh -c '"
            "mount -t tmpfs -o mode=755 none a/b || exit 99; mkdir -p a/b/c/d/e/f/g && "
            "cp in.bmp a/b/c/ && strace -f -o trace -e trace=open,openat " +
            std::string(tool_path()) +
            " a/b/c/in.bmp a/b/c/d/e/f/g/out.bmp; echo status $?; "
            "cp a/b/c/d/e/f/g/out.bmp out.bmp'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a tmpfs mount refused here: ") + r.err);
    ASSERT_EQ(r.out, "status 0\n") << r.err;
    expect_narrowed(dir.file("out.bmp"));
    std::map<std::string, int> opened;
    int mount_ids_read = 0;
    std::istringstream trace(read_file(dir.file("trace")));
    for (std::string line; std::getline(trace, line);) {
        const std::size_t start = line.find('"');
        const std::size_t end = line.find('"', start + 1);
        if (start == std::string::npos || end == std::string::npos)
            continue;
        const std::string name = line.substr(start + 1, end - start - 1);
        if (name.compare(0, 18, "/proc/self/fdinfo/") == 0)
            ++mount_ids_read;
        else if (name == "/proc/self/mountinfo" || name == "/run/mount/utab" ||
                 name.compare(0, 15, "/sys/dev/block/") == 0)
            ++opened[name];
    }
    // Each directory of both walks, from the root down, and each entry.
    EXPECT_GE(mount_ids_read, 16);
    for (const auto &o : opened)
        EXPECT_EQ(o.second, 1) << o.first;
}

// A FUSE mount of eve's whose daemon never answers (the shell holds
// /dev/fuse open and never reads it), over a directory and over a file of
// root's: refused at once, without asking the file system anything, so
// the run does not hang. `timeout` only ends a run that would hang for
// ever; closing /dev/fuse then ends every request.
TEST(RootRefuses, AFuseMountOfAUserWhoseDaemonNeverAnswers)
{
    REQUIRE_ROOT();
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        ROOT_TEST_CANNOT_RUN(std::string("no /dev/fuse here"));
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const std::string opts = ",user_id=12345,group_id=12345,allow_other";
    const std::string tool = "timeout -s KILL 20 " + std::string(tool_path());
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "mkdir fz && cp in.bmp f.bmp && unshare -m --propagation private sh -c '"
            "exec 3<>/dev/fuse 4<>/dev/fuse; "
            "mount -i -t fuse -o fd=3,rootmode=40000" + opts + " none fz || exit 99; "
            "mount -i -t fuse -o fd=4,rootmode=100000" + opts + " none f.bmp || exit 99; " +
            tool + " in.bmp fz/out.bmp 3<&- 4<&-; echo status $?; " +
            tool + " f.bmp out.bmp 3<&- 4<&-; echo status $?; " +
            tool + " in.bmp f.bmp 3<&- 4<&-; echo status $?; "
            "exec 3<&- 4<&-; umount -l fz f.bmp'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a FUSE mount refused here: ") + r.err);
    EXPECT_EQ(r.out, "status 1\nstatus 1\nstatus 1\n");
    EXPECT_EQ(r.err, "Could not save bitmap fz/out.bmp: Permission denied\n"
                     "Could not load bitmap f.bmp: Permission denied\n"
                     "Could not save bitmap f.bmp: Permission denied\n");
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    EXPECT_TRUE(read_file(dir.file("f.bmp")) == read_file(dir.file("in.bmp")))
        << "the file under the mount changed";
}

// A root process in a mount namespace of its own, moved onto a tmpfs
// (pivot_root) where the tree's path holds an image too: its
// /proc/PID/root reads "/" but leads to that tmpfs. Walked by its text
// the name would reach the host's files; neither the input nor the output
// is walked at all. Root's link to a descriptor of its own, open on its
// own file, keeps working.
TEST(RootRefuses, TheRootOfAProcessInAnotherMountNamespace)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    const std::string tool = tool_quoted();
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "chmod 755 . && ln -s /proc/self/fd/3 via-fd.bmp && mkdir r && unshare -m --propagation private sh -c '"
            "mount -t tmpfs -o mode=755 none r && mkdir -p r/usr r/old r\"$PWD\" && "
            "mount --bind /usr r/usr && ln -s usr/lib r/lib && ln -s usr/lib64 r/lib64 && "
            "ln -s usr/bin r/bin && cp in.bmp r\"$PWD\"/in.bmp && cd r && "
            "pivot_root . old || exit 99; exec sleep 30' & pid=$!; trap 'kill $pid' EXIT; "
            "until [ \"$(cat /proc/$pid/comm)\" = sleep ]; do kill -0 $pid || exit 99; done; "
            "there=/proc/$pid/root$PWD; echo \"$there\"; "
            // The link's text ("/", or a path outside a chroot) names
            // another directory here than the one the kernel opens.
            "[ \"$(readlink /proc/$pid/root)\" -ef /proc/$pid/root/. ] || echo elsewhere; " +
            tool + " $there/in.bmp out.bmp; echo status $?; " + tool +
            " in.bmp $there/out.bmp; echo status $?; ls $there; " + tool +
            " via-fd.bmp fd.bmp 3<in.bmp; echo status $?",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or pivot_root refused here: ") + r.err);
    const std::string there = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(there.compare(0, 6, "/proc/"), 0) << r.out << r.err;
    EXPECT_EQ(r.out, there + "\nelsewhere\nstatus 1\nstatus 1\nin.bmp\nstatus 0\n");
    EXPECT_EQ(r.err, "Could not load bitmap " + there + "/in.bmp: Permission denied\n"
                     "Could not save bitmap " + there + "/out.bmp: Permission denied\n");
    EXPECT_FALSE(file_exists(dir.file("out.bmp"))) << "the host's file was written";
    expect_narrowed(dir.file("fd.bmp"));
}

// A disk image loop-mounted by root, on which eve could have written
// root's link out.bmp -> victim.bmp: refused wherever another user could
// have written the image (its owner, mode bits, ACL, or a directory on its
// way), used where only root could. `image` is made in the tree by
// `setup` (a shell as root), which finishes its owner and mode.
TEST(RootRefuses, ALoopImageAnotherUserCouldHaveWritten)
{
    REQUIRE_ROOT();
    MachineLock lock; // mount -o loop takes a loop device of the machine's
    const struct {
        const char *label;
        const char *image;
        const char *setup;
        bool refused;
    } cases[] = {
        {"root's 0640 image, an ACL entry lets her write", "disk/fs.img",
         "chmod 640 disk/fs.img && setfacl -m u:12345:rw- disk/fs.img", true},
        {"root's image, root's group may write", "disk/fs.img", "chmod 660 disk/fs.img", true},
        {"root's 0600 image in her directory", "home/eve/fs.img", "chmod 600 home/eve/fs.img",
         true},
        {"root's 0600 image under a directory root's group may write", "g0/d/fs.img",
         "chmod 775 g0 && chmod 600 g0/d/fs.img", true},
        {"root's 0600 image in a root-only directory", "secret/fs.img",
         "chmod 600 secret/fs.img", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_tree(dir));
        const std::string image = quoted(c.image);
        const RunResult made = run_shell(
            "mkdir -p disk g0/d mnt && echo root\\'s victim > victim.bmp && truncate -s 2M " +
                image + " && mkfs.ext2 -q -F " + image + " && " + c.setup,
            dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string victim = read_file(dir.file("victim.bmp"));
        const RunResult r = run_shell(
            std::string(private_mounts_or_99) + "unshare -m --propagation private sh -c '"
                "mount -o loop " + c.image + " mnt || exit 99; "
                "ln -s \"$PWD\"/victim.bmp mnt/out.bmp && " + tool_quoted() +
                " in.bmp mnt/out.bmp; echo status $?'",
            dir.path);
        if (r.status == 99)
            ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a loop mount refused here: ") +
                                 r.err);
        if (c.refused) {
            EXPECT_EQ(r.out, "status 1\n");
            EXPECT_EQ(r.err, "Could not save bitmap mnt/out.bmp: Permission denied\n");
            EXPECT_TRUE(read_file(dir.file("victim.bmp")) == victim) << "the victim changed";
        } else {
            EXPECT_EQ(r.out, "status 0\n");
            EXPECT_EQ(r.err, "");
            expect_narrowed(dir.file("victim.bmp"));
        }
    }
}

// An idmapped bind mount of eve's directory that shows her as root: her
// directory, her image and her link out.bmp -> victim.bmp all show root as
// their owner, but they are hers on the disk. Every idmapped mount is
// refused, one that leaves every owner as it is (root's own directory,
// mapped onto itself) too: the mount table does not tell the mapping.
TEST(RootRefuses, AnIdmappedMount)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const RunResult setup = run_shell(
        "mkdir shown same own && cp in.bmp own/ && echo root\\'s victim > victim.bmp && " +
            setup_command("EVE mkdir home/eve/pub && cp in.bmp home/eve/pub/ && "
                          "ln -s \"$PWD\"/victim.bmp home/eve/pub/out.bmp"),
        dir.path);
    ASSERT_EQ(setup.status, 0) << setup.err;
    const std::string victim = read_file(dir.file("victim.bmp"));
    const IdmappedMount hers(dir.file("home/eve/pub"), dir.file("shown"), 0, eve, 1);
    if (hers.refused)
        ROOT_TEST_CANNOT_RUN("no idmapped mounts here (the kernel, or the file system of "
                             "the test's directory): " + hers.error);
    ASSERT_EQ(hers.error, "");
    const IdmappedMount same(dir.file("own"), dir.file("same"), 0, 0, 65536);
    ASSERT_EQ(same.error, "");
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("shown/out.bmp").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u) << "the mount does not show her link as root's";
    const struct {
        const char *input, *output;
        bool at_load;
    } cases[] = {
        {"in.bmp", "shown/out.bmp", false},
        {"shown/in.bmp", "out.bmp", true},
        {"same/in.bmp", "out.bmp", true},
        {"in.bmp", "same/out.bmp", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.output);
        const RunResult r = run_tool({c.input, c.output}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.at_load ? "Could not load bitmap " : "Could not save bitmap ") +
                             (c.at_load ? c.input : c.output) + ": Permission denied\n");
    }
    EXPECT_TRUE(read_file(dir.file("victim.bmp")) == victim) << "the victim changed";
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    EXPECT_FALSE(file_exists(dir.file("own/out.bmp")));
}

// Eve, not root but a member of group 0, in a directory root:root 0775 on
// root's way: her FIFO at root's output name would hand her the narrowed
// image of a root-only input. Refused; she reads nothing. Her reader ends
// when root opens and closes the FIFO after the run.
TEST(RootRefuses, AFifoOfAMemberOfRootsGroup)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const std::string as_member = "setpriv --reuid=12345 --regid=12345 --groups=0 ";
    const RunResult r = run_shell(
        "mkdir -m 775 g0 && " + as_member + "mkfifo -m 600 g0/out.bmp || exit 98; " +
            as_member + "sh -c 'timeout 20 cat g0/out.bmp > home/eve/stolen' & reader=$!; "
            "timeout 20 " + tool_quoted() + " secret/img.bmp g0/out.bmp; echo status $?; "
            "exec 3<>g0/out.bmp; exec 3<&-; wait $reader; wc -c < home/eve/stolen",
        dir.path);
    ASSERT_NE(r.status, 98) << r.err;
    EXPECT_EQ(r.out, "status 1\n0\n");
    EXPECT_EQ(r.err, "Could not save bitmap g0/out.bmp: Permission denied\n");
}

// ---------------------------------------------------------------------
// What keeps working.

// A directory under root's home, removed with everything in it when the
// guard goes.
struct HomeDir {
    std::string path;
    HomeDir()
    {
        char name[] = "/root/lumitrio-walk-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~HomeDir()
    {
        if (!path.empty())
            run_process({"rm", "-rf", "--", path});
    }
    HomeDir(const HomeDir &) = delete;
    HomeDir &operator=(const HomeDir &) = delete;
};

struct Allowed {
    const char *label;
    const char *setup; // shell as root in the directory, which holds in.bmp
    const char *cwd;   // where the tool runs, in the directory
    const char *input;
    const char *output;
    const char *result; // where the image lands, in the directory
};

const Allowed allowed[] = {
    {"relative names", "", ".", "in.bmp", "out.bmp", "out.bmp"},
    {"names from a subdirectory", "mkdir -p a/b", "a/b", "../../in.bmp", "../../out.bmp",
     "out.bmp"},
    {"a root-owned link to another directory, as /home to /data/home",
     "mkdir -p data/home/x && cp in.bmp data/home/x/ && ln -s data/home home", ".",
     "home/x/in.bmp", "home/x/out.bmp", "data/home/x/out.bmp"},
    {"an absolute root-owned link", "mkdir data && ln -s \"$PWD\"/data d", ".", "in.bmp",
     "d/out.bmp", "data/out.bmp"},
    {"root's dangling link: the file is made where it points", "mkdir data && ln -s data/new.bmp l.bmp",
     ".", "in.bmp", "l.bmp", "data/new.bmp"},
    {"root's own file and a new one in a sticky directory",
     "mkdir -m 1777 tmp && cp in.bmp tmp/", "tmp", "in.bmp", "out.bmp", "tmp/out.bmp"},
    {"a directory another group may read", "mkdir g && chgrp 12347 g", ".", "in.bmp", "g/out.bmp",
     "g/out.bmp"},
    {"a directory with an ACL that lets a user read", "mkdir a && setfacl -m u:12345:rx a", ".",
     "in.bmp", "a/out.bmp", "a/out.bmp"},
    {"through /proc/self/root and /proc/self/cwd",
     "ln -s /proc/self/cwd/out.bmp c.bmp", ".", "/proc/self/root/proc/self/cwd/in.bmp",
     "c.bmp", "out.bmp"},
};

// Runs each case twice (a new output, then over the first one) in `base`.
void expect_allowed(const std::string &base)
{
    for (const Allowed &c : allowed) {
        SCOPED_TRACE(c.label);
        const std::string directory = base + "/case";
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(make_image(directory + "/in.bmp"));
        const RunResult setup = run_shell(c.setup, directory);
        ASSERT_EQ(setup.status, 0) << setup.err;
        for (const char *round : {"new", "existing"}) {
            SCOPED_TRACE(round);
            const RunResult r = run_tool({c.input, c.output}, directory + "/" + c.cwd);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_narrowed(directory + "/" + c.result);
        }
        ASSERT_EQ(run_process({"rm", "-rf", "--", directory}).status, 0);
    }
}

TEST(RootWorks, InItsOwnDirectoryUnderTmp)
{
    REQUIRE_ROOT();
    TempDir dir;
    expect_allowed(dir.path);
}

TEST(RootWorks, InItsHome)
{
    REQUIRE_ROOT();
    HomeDir home;
    ASSERT_FALSE(home.path.empty());
    expect_allowed(home.path);
    // Absolute names too.
    ASSERT_NO_FATAL_FAILURE(make_image(home.path + "/in.bmp"));
    const RunResult r = run_tool({home.path + "/in.bmp", home.path + "/out.bmp"}, "/");
    EXPECT_EQ(r.status, 0) << r.err;
    expect_narrowed(home.path + "/out.bmp");
}

// Root's files on mounts root made of its own: a tmpfs, a bind mount of
// its directory and an overlay of its directories, read and written
// through them.
TEST(RootWorks, OnMountsOfItsOwn)
{
    REQUIRE_ROOT();
    const struct {
        const char *what, *mount;
    } cases[] = {
        {"a tmpfs", "mount -t tmpfs -o mode=755 none m"},
        {"a bind mount of its directory", "mount --bind src m"},
        {"an overlay of its directories",
         "mkdir lower upper work && "
         "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
        const RunResult r = run_shell(
            std::string(private_mounts_or_99) + "mkdir m src && unshare -m --propagation private sh -c '" +
                c.mount + " || exit 99; cp in.bmp m/ && " + tool_quoted() +
                " m/in.bmp m/out.bmp && " + tool_quoted() +
                " m/in.bmp m/out.bmp && cp m/out.bmp out.bmp'",
            dir.path);
        if (r.status == 99)
            ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or this mount refused here: ") +
                                 r.err);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_narrowed(dir.file("out.bmp"));
    }
}

// Root's own files directly in the machine's shared temporary
// directories (sticky, world-writable, root's) and a new output beside
// each, made anew and then over the first. A shell of a session of its
// own, deaf to stop signals, makes and removes them, so that a killed
// test leaves none behind.
TEST(RootWorks, WithItsOwnFilesInTheSharedTemporaryDirectories)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    for (const char *shared : {"/tmp", "/var/tmp", "/dev/shm"}) {
        SCOPED_TRACE(shared);
        struct stat st {};
        if (stat(shared, &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 01777)
            ROOT_TEST_CANNOT_RUN(std::string(shared) + " is not root's sticky 1777 here");
        const RunResult r = run_shell(
            "setsid --wait sh -c 'trap \"\" INT TERM HUP QUIT; "
            "f=$(mktemp " + std::string(shared) + "/lumitrio-walk-XXXXXX.bmp) || exit 98; "
            "o=${f%.bmp}-lcd.bmp; cp in.bmp \"$f\" && "
            "for round in new existing; do " + tool_quoted() + " \"$f\" \"$o\"; "
            "echo $round $?; cp \"$o\" $round.bmp; done; rm -f \"$f\" \"$o\"'",
            dir.path);
        ASSERT_NE(r.status, 98) << r.err;
        EXPECT_EQ(r.out, "new 0\nexisting 0\n");
        EXPECT_EQ(r.err, "");
        expect_narrowed(dir.file("new.bmp"));
        expect_narrowed(dir.file("existing.bmp"));
    }
}

// Root in a chroot (a build chroot, a rescue system): the mount its root
// directory lies on is mounted outside the new root, so mountinfo there
// does not list it. It is root's own choice of root, and is trusted.
TEST(RootWorks, InAChrootWhoseFileSystemIsMountedOutsideIt)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_EQ(run_shell("mkdir -p root/usr root/proc root/work && ln -s usr/lib root/lib && "
                        "ln -s usr/lib64 root/lib64 && ln -s usr/bin root/bin && cp " +
                            quoted(tool_path()) + " root/lumitrio",
                        dir.path)
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("root/work/in.bmp")));
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "unshare -m --propagation private sh -c '"
            "mount --bind /usr root/usr && mount -t proc proc root/proc || exit 99; "
            "chroot root /lumitrio /work/in.bmp /work/out.bmp; echo status $?; "
            "chroot root /bin/sh -c \"cd /work && /lumitrio in.bmp out2.bmp\"; echo status $?'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a bind mount refused here: ") + r.err);
    EXPECT_EQ(r.out, "status 0\nstatus 0\n");
    EXPECT_EQ(r.err, "");
    expect_narrowed(dir.file("root/work/out.bmp"));
    expect_narrowed(dir.file("root/work/out2.bmp"));
}

// Root in a chroot without /proc (a fresh debootstrap tree; here the tool
// and its libraries alone), in a mount namespace of the test's own: no
// mount's maker can be read there, so only the chroot's root mount is
// walked on. Root's own files convert, by absolute and relative names, a
// new output and over an existing one; a tmpfs mounted inside is refused,
// as the input and as the output.
TEST(RootWorks, InAChrootWithoutProcOnlyOnItsOwnMount)
{
    REQUIRE_ROOT();
    TempDir dir;
    const RunResult tree = run_shell(
        "mkdir -p root/work root/mnt root/proc && cp " + tool_quoted() +
            " root/lumitrio && for f in $(ldd " + tool_quoted() +
            " | grep -o '/[^ ]*'); do cp -L --parents \"$f\" root || exit 1; done",
        dir.path);
    ASSERT_EQ(tree.status, 0) << tree.err;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("root/work/in.bmp")));
    const RunResult r = run_shell(
        std::string(private_mounts_or_99) +
            "unshare -m --propagation private sh -c '"
            "mount -t tmpfs -o mode=755 none root/mnt || exit 99; cp root/work/in.bmp root/mnt/; "
            "for i in new existing; do chroot root /lumitrio /work/in.bmp /work/out.bmp; "
            "echo status $?; done; "
            "chroot root /lumitrio work/in.bmp work/relative.bmp; echo status $?; "
            "chroot root /lumitrio /mnt/in.bmp /work/m.bmp; echo status $?; "
            "chroot root /lumitrio /work/in.bmp /mnt/out.bmp; echo status $?; ls root/mnt'",
        dir.path);
    if (r.status == 99)
        ROOT_TEST_CANNOT_RUN(std::string("a mount namespace or a tmpfs mount refused here: ") + r.err);
    EXPECT_EQ(r.out, "status 0\nstatus 0\nstatus 0\nstatus 1\nstatus 1\nin.bmp\n");
    EXPECT_EQ(r.err, "Could not load bitmap /mnt/in.bmp: Permission denied\n"
                     "Could not save bitmap /mnt/out.bmp: Permission denied\n");
    expect_narrowed(dir.file("root/work/out.bmp"));
    expect_narrowed(dir.file("root/work/relative.bmp"));
    EXPECT_FALSE(file_exists(dir.file("root/work/m.bmp")));
}

// Root updating another user's file in a directory only root may change:
// the file keeps its owner, group, mode and ACL; the walk may end on
// anyone's file.
TEST(RootWorks, UpdatesAnotherUsersFileInItsOwnDirectory)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    const RunResult setup = run_shell(
        "chmod 755 . && cp in.bmp out.bmp && chown 12345:12347 out.bmp && chmod 640 out.bmp && "
        "setfacl -m u:12346:r out.bmp && getfacl -cp out.bmp",
        dir.path);
    ASSERT_EQ(setup.status, 0) << setup.err;
    const RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_narrowed(dir.file("out.bmp"));
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("out.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, eve);
    EXPECT_EQ(st.st_gid, 12347u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(run_shell("getfacl -cp out.bmp", dir.path).out, setup.out);
}

// A user is walked by the kernel as before: her own links to directories
// elsewhere, and her own directories, which root's rule would refuse.
TEST(UserWorks, ThroughHerOwnLinksToOtherDirectories)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_image(dir.file("in.bmp")));
    const RunResult setup = run_shell(
        "chmod 755 . && chmod 644 in.bmp && mkdir -m 1777 tmp && mkdir home pics && "
        "mkdir home/eve && chown 12345:12345 home/eve pics && " +
            as_user_shell(eve) +
            "sh -c 'cp in.bmp pics/ && ln -s ../../pics home/eve/pics && "
            "ln -s ../in.bmp tmp/eve-in.bmp && chmod 777 home/eve'",
        dir.path);
    ASSERT_EQ(setup.status, 0) << setup.err;
    const struct {
        const char *input, *output, *result;
    } cases[] = {
        {"home/eve/pics/in.bmp", "home/eve/pics/out.bmp", "pics/out.bmp"},
        {"tmp/eve-in.bmp", "home/eve/out.bmp", "home/eve/out.bmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult r = run_shell(as_user_shell(eve) + tool_quoted() + " " + c.input + " " +
                                          c.output,
                                      dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_narrowed(dir.file(c.result));
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(c.result).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, eve);
    }
}

// In a user namespace of her own (unshare -r, as rootless containers
// run) she is uid 0 with every capability, but they reach only files
// that are hers: her run is walked by the kernel like any of hers, and
// her output is hers. A namespace that maps many users (root's, its map
// written from outside) keeps root's rule: her directory is refused.
TEST(UserWorks, AsRootOfAUserNamespaceOfHerOwn)
{
    REQUIRE_ROOT();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_tree(dir));
    const RunResult probe = run_shell(as_user_shell(eve) + "unshare -Ur true");
    if (probe.status != 0)
        ROOT_TEST_CANNOT_RUN("a user may not make a user namespace here: " + probe.err);
    const struct {
        const char *cwd, *input, *output;
    } cases[] = {
        {"home/eve", "in.bmp", "out.bmp"},
        {".", "home/eve/in.bmp", "home/eve/out.bmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const RunResult r = run_shell(as_user_shell(eve) + "unshare -Ur " + tool_quoted() + " " +
                                          c.input + " " + c.output,
                                      dir.path + "/" + c.cwd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_narrowed(dir.file("home/eve/out.bmp"));
        struct stat st {};
        ASSERT_EQ(lstat(dir.file("home/eve/out.bmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, eve);
        ASSERT_EQ(unlink(dir.file("home/eve/out.bmp").c_str()), 0);
    }
    const RunResult many = run_shell(
        std::string("mkfifo go && unshare -U sh -c 'read x < go; exec ") + tool_path() +
            " in.bmp home/eve/out.bmp' & pid=$!; "
            "until [ \"$(readlink /proc/$pid/ns/user)\" != \"$(readlink /proc/self/ns/user)\" ]; "
            "do kill -0 $pid || exit 99; done; "
            "echo 0 0 65536 > /proc/$pid/uid_map && echo 0 0 65536 > /proc/$pid/gid_map; "
            "echo > go; wait $pid; echo status $?",
        dir.path);
    if (many.status == 99)
        ROOT_TEST_CANNOT_RUN("root may not make a user namespace here: " + many.err);
    EXPECT_EQ(many.out, "status 1\n");
    EXPECT_EQ(many.err, "Could not save bitmap home/eve/out.bmp: Permission denied\n");
    EXPECT_FALSE(file_exists(dir.file("home/eve/out.bmp")));
}

} // namespace

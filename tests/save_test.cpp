// The save step, run as a whole program: a failed save gives its true
// reason and leaves every file as it was; a successful one replaces the
// output whole, keeps its owner, group, mode, ACL, extended attributes
// and any symbolic link to it, writes in place what a rename cannot
// replace faithfully, and follows names only as the kernel does. Inputs
// are made with netpbm at test time; outputs are read back with netpbm.
// The cases only root can set up (other users' files, devices, mounts,
// kernel settings) are in save_root_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "files.h"
#include "netpbm.h"
#include "save_cases.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

// ---------------------------------------------------------------------
// Saves that fail before anything is written.

// What is under the output name before the run.
enum class Existing { nothing, file, directory, fifo };

struct FailedSave {
    const char *input;     // made from striped rows of this width
    int input_width;
    const char *output;
    Existing existing;     // a file holds "an old file"; a FIFO has no reader
    const char *message;   // the exact standard error
};

const FailedSave failed_saves[] = {
    {"in.bmp", 6, "out.lbm", Existing::nothing,
     "Could not save bitmap out.lbm: Operation not supported\n"},
    {"in.bmp", 6, "OUT.LBM", Existing::file,
     "Could not save bitmap OUT.LBM: Operation not supported\n"},
    {"in.bmp", 6, "out.gif", Existing::nothing,
     "Could not save bitmap out.gif: Operation not supported\n"},
    {"in.bmp", 6, "out", Existing::file,
     "Could not save bitmap out: Operation not supported\n"},
    {"in.bmp", 6, "missing/out.bmp", Existing::nothing,
     "Could not save bitmap missing/out.bmp: No such file or directory\n"},
    {"in.bmp", 6, "in.bmp/out.bmp", Existing::nothing,
     "Could not save bitmap in.bmp/out.bmp: Not a directory\n"},
    {"in.bmp", 6, "dir.bmp", Existing::directory,
     "Could not save bitmap dir.bmp: Is a directory\n"},
    // Refused at once: a FIFO nobody reads would otherwise hold the run.
    {"in.bmp", 6, "out.bmp", Existing::fifo,
     "Could not save bitmap out.bmp: No such device or address\n"},
    {"one.bmp", 1, "out.bmp", Existing::nothing,
     "Could not save bitmap out.bmp: Invalid argument\n"},
    {"two.bmp", 2, "out.tga", Existing::file,
     "Could not save bitmap out.tga: Invalid argument\n"},
    {"two.pcx", 2, "two.pcx", Existing::nothing,
     "Could not save bitmap two.pcx: Invalid argument\n"},
};

TEST(SaveFailure, GivesTheReasonAndTouchesNoFile)
{
    for (const FailedSave &c : failed_saves) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        TempDir dir;
        make_image(dir.file(c.input), striped_rows(c.input_width));
        const std::string output = dir.file(c.output);
        if (c.existing == Existing::file)
            write_file(output, "an old file");
        if (c.existing == Existing::directory) {
            ASSERT_EQ(mkdir(output.c_str(), 0755), 0);
        }
        if (c.existing == Existing::fifo) {
            ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
        }
        const auto before = snapshot(dir.path);

        RunResult r = run_tool({c.input, c.output}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// ---------------------------------------------------------------------
// Saves that fail part-way, at the file size limit, over the input
// itself: the original must survive byte for byte and no temporary file
// may stay behind. The limit falls in the middle of the output, or in its
// last 4 KiB, which a writer buffering 4 KiB (as the image library's own
// files do) writes only when the file is closed. The tool ignores SIGXFSZ
// itself, so it fails the same way when the shell does not.

struct LimitCase {
    const char *ext;
    bool near_end;  // limit in the last 4 KiB, else in the middle
    bool trap;      // the shell ignores SIGXFSZ too
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.ext << (c.near_end ? " near end" : " middle") << (c.trap ? " trapped" : " untrapped");
}

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};


TEST_P(SizeLimit, KeepsTheOriginalAndLeavesNoTemporaryFile)
{
    const LimitCase c = GetParam();
    const std::string name = std::string("big.") + c.ext;
    TempDir dir;
    make_noise_image(dir.file(name));
    const std::string original = read_file(dir.file(name));

    // The size of a complete output, only to place the limit.
    TempDir probe;
    ASSERT_EQ(run_tool({dir.file(name), probe.file(name)}).status, 0);
    const long size = static_cast<long>(read_file(probe.file(name)).size());
    // Near the end: the last whole 1 KiB block below the size, which lies
    // in the file's last 4 KiB-aligned piece.
    const long blocks = c.near_end ? (size - 1) / 1024 : size / 2048;
    ASSERT_LT(blocks * 1024, size);
    if (c.near_end) {
        ASSERT_GE(blocks * 1024, size / 4096 * 4096);
    }

    const std::string command = std::string(c.trap ? "trap '' XFSZ; " : "") +
                                "ulimit -f " + std::to_string(blocks) + "; " +
                                quoted(tool_path()) + " " + name + " " + name;
    RunResult r = run_process({"bash", "-c", command}, dir.path);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save bitmap " + name + ": File too large\n");
    EXPECT_TRUE(read_file(dir.file(name)) == original) << "original changed";
    EXPECT_EQ(directory_entries(dir.path), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    EachType, SizeLimit,
    ::testing::Values(LimitCase{"bmp", false, true}, LimitCase{"bmp", true, true},
                      LimitCase{"pcx", false, true}, LimitCase{"pcx", true, true},
                      LimitCase{"tga", false, true}, LimitCase{"tga", true, true},
                      LimitCase{"bmp", false, false}, LimitCase{"bmp", true, false},
                      LimitCase{"pcx", false, false}, LimitCase{"pcx", true, false},
                      LimitCase{"tga", false, false}, LimitCase{"tga", true, false}),
    case_name<LimitCase>);

// ---------------------------------------------------------------------
// Saves that succeed.

// An existing output, larger than the new image, is replaced whole by
// the new image, in every type and in any case of extension, also when it
// is the input itself.
TEST(SaveSuccess, ReplacesAnExistingFileWithTheNewImage)
{
    const char *outputs[] = {"out.bmp", "out.pcx", "out.tga", "OUT.TGA", "Out.Pcx", "in.bmp"};
    for (const char *output : outputs) {
        SCOPED_TRACE(output);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        if (std::string(output) != "in.bmp")
            write_file(dir.file(output), std::string(100000, 'x'));
        RunResult r = run_tool({"in.bmp", output}, dir.path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_narrowed_rows(dir.file(output));
        std::vector<std::string> names{"in.bmp", output};
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        EXPECT_EQ(directory_entries(dir.path), names);
    }
}

// A replaced file keeps its permission bits; a new one gets 0666 less
// the umask, as if the tool had created it directly. The input is open to
// all, so that a run as root, whose new files show no more than their
// input, gives the same.
TEST(SaveSuccess, KeepsTheModeOfAReplacedFileAndHonoursTheUmask)
{
    struct ModeCase {
        mode_t existing;  // 0: no file yet
        const char *umask;
        mode_t expected;
    };
    const ModeCase cases[] = {
        {0640, "022", 0640}, {0604, "077", 0604}, {0666, "077", 0666},
        {0, "022", 0644},    {0, "027", 0640},    {0, "002", 0664},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE("existing " + std::to_string(c.existing) + " umask " + c.umask);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0666), 0);
        if (c.existing) {
            write_file(dir.file("out.bmp"), "old");
            ASSERT_EQ(chmod(dir.file("out.bmp").c_str(), c.existing), 0);
        }
        RunResult r = run_process(
            {"bash", "-c",
             std::string("umask ") + c.umask + "; exec " + quoted(tool_path()) + " in.bmp out.bmp"},
            dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(dir.file("out.bmp")), c.expected);
        expect_narrowed_rows(dir.file("out.bmp"));
    }
}

// What a replace gives the user's own file besides the image: its mode, an
// ACL entry for another user and a user attribute. The Linux build keeps
// all three; the POSIX build keeps the mode and the ACL (POSIX.1e) and
// cannot see extended attributes, so its new file has none (the Platforms
// table of doc/HACKING.md). Each is read back with getfacl and getfattr.
TEST(SaveReplaceKeeps, TheModeAclAndAttributesOfTheUsersOwnFile)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    write_file(dir.file("out.bmp"), "old bytes");
    const RunResult set = run_shell("chmod 0640 out.bmp && setfacl -m u:12345:r out.bmp && "
                                    "setfattr -n user.note -v kept out.bmp",
                                    dir.path);
    if (set.status != 0)
        GTEST_SKIP() << "this file system takes no ACL or user attribute: " << set.err;
    const ino_t before = lstat_of(dir.file("out.bmp")).st_ino;
    const RunResult r = run_process({tool_path(), "in.bmp", "out.bmp"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_narrowed_rows(dir.file("out.bmp"));
    const struct stat after = lstat_of(dir.file("out.bmp"));
    EXPECT_NE(after.st_ino, before) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(run_shell("getfacl -cp out.bmp 2>&1", dir.path).out,
              "user::rw-\nuser:12345:r--\ngroup::r--\nmask::r--\nother::---\n\n");
    const std::string note = run_shell("getfattr --only-values -n user.note out.bmp 2>/dev/null",
                                       dir.path).out;
#if LUMITRIO_PLATFORM_POSIX
    EXPECT_EQ(note, "");
#else
    EXPECT_EQ(note, "kept");
#endif
}

// A symbolic link named as the output stays a link with the same text;
// the file at the end of it gets the new image and keeps its mode, and
// the temporary file is made beside that file, not beside the link.
TEST(SaveSuccess, ReplacesTheFileALinkPointsToAndKeepsTheLink)
{
    struct LinkCase {
        const char *label;
        std::vector<std::pair<std::string, std::string>> links;  // name, text
        std::string target;                                        // under sub/
        bool target_exists;
    };
    const LinkCase cases[] = {
        {"relative", {{"out.bmp", "sub/target.bmp"}}, "target.bmp", true},
        {"chain", {{"out.bmp", "sub/mid.bmp"}, {"sub/mid.bmp", "target.bmp"}}, "target.bmp", true},
        {"dangling", {{"out.bmp", "sub/target.bmp"}}, "target.bmp", false},
        {"absolute", {{"out.bmp", ""}}, "target.bmp", true},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
        const std::string target = dir.file("sub/" + c.target);
        if (c.target_exists) {
            write_file(target, "old");
            ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        }
        for (const auto &[name, text] : c.links)
            ASSERT_EQ(symlink((text.empty() ? target : text).c_str(), dir.file(name).c_str()), 0);
        const auto top_before = directory_entries(dir.path);
        const auto sub_before = directory_entries(dir.file("sub"));

        RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &[name, text] : c.links)
            EXPECT_EQ(link_text(dir.file(name)), text.empty() ? target : text) << name;
        expect_narrowed_rows(target);
        if (c.target_exists) {
            EXPECT_EQ(mode_of(target), 0640u);
        }
        EXPECT_EQ(directory_entries(dir.path), top_before);
        std::vector<std::string> sub_after = sub_before;
        if (!c.target_exists) {
            sub_after.push_back(c.target);
            std::sort(sub_after.begin(), sub_after.end());
        }
        EXPECT_EQ(directory_entries(dir.file("sub")), sub_after);
    }
}

// ---------------------------------------------------------------------
// What each kind of file gets when it is written in place, as a trace of
// the tool shows: a regular file (here one with a second name) has space
// reserved first, then is copied, cut to the new size and flushed with the
// stop signals blocked, so that a signal cannot leave it half-written; a
// character device (a link to /dev/null) or a FIFO is only written, with
// the signals free: it has no size to reserve or cut, nothing to flush,
// and its reader may never read. (A block device: save_root_test.cpp.)
TEST(SaveInPlace, TheStepsEachKindOfFileTakes)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    std::string steps;
    {
        SCOPED_TRACE("a file with a second name");
        write_file(dir.file("out.bmp"), "old bytes");
        ASSERT_EQ(link(dir.file("out.bmp").c_str(), dir.file("other.bmp").c_str()), 0);
        ASSERT_TRUE(in_place_steps(dir.path, "out.bmp", dir.file("out.bmp"), steps)) << steps;
        EXPECT_EQ(steps, "fallocate write blocked ftruncate blocked fsync blocked");
        expect_narrowed_rows(dir.file("other.bmp"));
    }
    {
        SCOPED_TRACE("a link to a character device");
        ASSERT_EQ(symlink("/dev/null", dir.file("null.bmp").c_str()), 0);
        // Root writes only into regular files and FIFOs: as root, the
        // device is written by a spare user.
        std::vector<std::string> runner;
        if (geteuid() == 0) {
            runner = {"setpriv", "--reuid=12345", "--regid=12345", "--clear-groups"};
            ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
            ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
        }
        ASSERT_TRUE(in_place_steps(dir.path, "null.bmp", "/dev/null", steps, runner)) << steps;
        EXPECT_EQ(steps, "write");
    }
    {
        SCOPED_TRACE("a FIFO with a reader");
        ASSERT_EQ(mkfifo(dir.file("fifo.bmp").c_str(), 0644), 0);
        const int reader = open(dir.file("fifo.bmp").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const bool traced = in_place_steps(dir.path, "fifo.bmp", dir.file("fifo.bmp"), steps);
        close(reader);
        ASSERT_TRUE(traced) << steps;
        EXPECT_EQ(steps, "write");
    }
}

// ---------------------------------------------------------------------
// FIFOs and devices are written into, never replaced.

TEST(SaveDevices, AFifoWithAReaderGetsTheImage)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    ASSERT_EQ(mkfifo(dir.file("out.bmp").c_str(), 0644), 0);
    // The reader is open before the tool runs; the image (78 bytes) fits
    // in the pipe's buffer.
    const int reader = open(dir.file("out.bmp").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string got(4096, '\0');
    const ssize_t n = read(reader, &got[0], got.size());
    close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    write_file(dir.file("got.bmp"), got);
    expect_narrowed_rows(dir.file("got.bmp"));
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("out.bmp")).st_mode));
    EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"got.bmp", "in.bmp", "out.bmp"}));
}

// A link to a character device (the null device, made in the test
// directory)

// Whatever name the kernel opens works: 4091 characters with a short last
// name (a new file, and an existing one), and a chain of 20 relative
// links. The test directory's full paths are longer than PATH_MAX, so names
// are used relative to it and the directory is removed by rm.
TEST(SaveFollowsLinksAsTheKernel, AnyNameTheKernelOpens)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    std::string directory;
    while (directory.size() + 251 < 4091 - 6)
        directory += std::string(250, 'd') + "/";
    directory += std::string(4091 - 6 - directory.size(), 'e');
    const std::string name = directory + "/o.bmp";
    ASSERT_EQ(name.size(), 4091u);
    ASSERT_EQ(run_shell("mkdir -p " + directory, dir.path).status, 0);
    for (const char *round : {"new", "existing"}) {
        SCOPED_TRACE(round);
        RunResult r = run_tool({"in.bmp", name}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        RunResult listed = run_shell("ls -A " + directory + " && cp " + name + " got.bmp", dir.path);
        EXPECT_EQ(listed.out, "o.bmp\n");
        expect_narrowed_rows(dir.file("got.bmp"));
    }
    ASSERT_EQ(run_shell("rm -rf dddd*", dir.path).status, 0);

    ASSERT_EQ(mkdir(dir.file("chain").c_str(), 0755), 0);
    for (int i = 1; i <= 20; ++i) {
        const std::string to = i == 20 ? "target.bmp" : "l" + std::to_string(i + 1) + ".bmp";
        ASSERT_EQ(symlink(to.c_str(), dir.file("chain/l" + std::to_string(i) + ".bmp").c_str()),
                  0);
    }
    for (const char *round : {"dangling", "existing"}) {
        SCOPED_TRACE(round);
        RunResult r = run_tool({"in.bmp", "chain/l1.bmp"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_narrowed_rows(dir.file("chain/target.bmp"));
        EXPECT_EQ(directory_entries(dir.file("chain")).size(), 21u);
        EXPECT_EQ(link_text(dir.file("chain/l1.bmp")), "l2.bmp");
    }
}

// ---------------------------------------------------------------------
// Signals during the save, sent by strace at a chosen system call of the
// tool (deterministic: no timing), on a 400 by 100 output.

struct SignalCase {
    const char *label;
    const char *output;  // "out.bmp" exists before; "new.bmp" does not
    bool second_name;    // out.bmp has a second name (written in place)
    const char *call;    // the system call at whose entry the signal comes
    int sig;
    const char *after;   // what out.bmp holds afterwards: "old", "new" or "none"
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.label; }

class SaveSignal : public ::testing::TestWithParam<SignalCase> {};

// The process ends by the signal (the shell sees 128+n), the temporary
// file is gone, and the output is as before, except where the signal
// came while the image was being put in place, which it waits for.
TEST_P(SaveSignal, RemovesTheTemporaryFileAndEndsByTheSignal)
{
    const SignalCase &c = GetParam();
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    // Longer than the new image, so that a copy cut short or not cut to
    // size shows.
    const std::string old_bytes(200000, 'x');
    if (std::string(c.output) == "out.bmp")
        write_file(dir.file("out.bmp"), old_bytes);
    if (c.second_name) {
        ASSERT_EQ(link(dir.file("out.bmp").c_str(), dir.file("other.bmp").c_str()), 0);
    }
    const auto names = directory_entries(dir.path);
    const std::string command =
        std::string("strace -o /dev/null -e trace=") + c.call + " -e inject=" + c.call +
        ":signal=" + std::to_string(c.sig) + ":when=1 " + quoted(tool_path()) +
        " big.bmp " + c.output + "; echo $?";
    RunResult r = run_shell(command, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(128 + c.sig) + "\n") << r.err;
    const std::string after = c.after;
    std::vector<std::string> expected = names;
    if (after == "none") {
        EXPECT_FALSE(file_exists(dir.file(c.output)));
    } else if (after == "old") {
        EXPECT_TRUE(read_file(dir.file(c.output)) == old_bytes);
    } else {
        Image out;
        ASSERT_TRUE(read_with_netpbm(dir.file(c.output), out));
        EXPECT_EQ(out.width, 400);
        EXPECT_EQ(out.height, 100);
        // The 54-byte header and 100 rows of 1200 bytes, nothing more.
        EXPECT_EQ(read_file(dir.file(c.output)).size(), 54u + 100u * 1200u);
        if (std::find(expected.begin(), expected.end(), c.output) == expected.end()) {
            expected.push_back(c.output);
            std::sort(expected.begin(), expected.end());
        }
    }
    if (c.second_name) {
        EXPECT_TRUE(read_file(dir.file("other.bmp")) == read_file(dir.file("out.bmp")));
    }
    EXPECT_EQ(directory_entries(dir.path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    EachSignal, SaveSignal,
    ::testing::Values(SignalCase{"SIGINT at the data", "out.bmp", false, "write", SIGINT, "old"},
                      SignalCase{"SIGTERM at the data", "out.bmp", false, "write", SIGTERM, "old"},
                      SignalCase{"SIGHUP at the data", "out.bmp", false, "write", SIGHUP, "old"},
                      SignalCase{"SIGQUIT at the data", "out.bmp", false, "write", SIGQUIT, "old"},
                      SignalCase{"SIGPIPE at the data", "out.bmp", false, "write", SIGPIPE, "old"},
                      SignalCase{"SIGALRM at the data", "out.bmp", false, "write", SIGALRM, "old"},
                      SignalCase{"SIGUSR1 at the data", "out.bmp", false, "write", SIGUSR1, "old"},
                      SignalCase{"SIGUSR2 at the data", "out.bmp", false, "write", SIGUSR2, "old"}),
    case_name<SignalCase>);

INSTANTIATE_TEST_SUITE_P(
    EachPoint, SaveSignal,
    ::testing::Values(
        SignalCase{"before the data", "out.bmp", false, "fchmod", SIGTERM, "old"},
        SignalCase{"at the flush", "out.bmp", false, "fsync", SIGTERM, "old"},
        SignalCase{"at the rename", "out.bmp", false, "renameat", SIGTERM, "new"},
        SignalCase{"new file at the rename", "new.bmp", false, "renameat2", SIGINT, "new"},
        SignalCase{"new file at the data", "new.bmp", false, "write", SIGINT, "none"},
        SignalCase{"new file at the flush", "new.bmp", false, "fsync", SIGINT, "none"},
        SignalCase{"in place at the reservation", "out.bmp", true, "fallocate", SIGTERM, "old"},
        SignalCase{"in place at the data", "out.bmp", true, "write", SIGTERM, "new"},
        SignalCase{"in place at the cut", "out.bmp", true, "ftruncate", SIGHUP, "new"}),
    case_name<SignalCase>);

} // namespace

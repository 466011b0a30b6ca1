// The save step, run as a whole program: a failed save gives its true
// reason and leaves every file as it was; a successful one replaces the
// output whole, keeps its owner, group, mode, ACL, extended attributes
// and any symbolic link to it, writes in place what a rename cannot
// replace faithfully, and follows names only as the kernel does. Inputs
// are made with netpbm at test time; outputs are read back with netpbm.
// Cases that need root (other users' files, devices, mounts) run as root
// and are skipped, with the reason, where the machine refuses them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "netpbm.h"
#include "tool_run.h"

namespace {

// `name` quoted for the shell.
std::string quoted(const std::string &name) { return "'" + name + "'"; }

// The netpbm command that turns a PPM on standard input into a 24-bit
// file of the type named by `ext`.
std::string converter_for(const std::string &ext)
{
    if (ext == "pcx")
        return "ppmtopcx -24bit";
    if (ext == "tga")
        return "pamtotga -rgb -norle";
    return "ppmtobmp -bpp 24";
}

std::string extension_of(const std::string &name)
{
    return name.substr(name.rfind('.') + 1);
}

// Writes `image` as `path` through netpbm, the type chosen by the path's
// (lower-case) extension.
void make_image(const std::string &path, const Image &image)
{
    write_file(path + ".ppm", ppm_of(image));
    RunResult r = run_shell(converter_for(extension_of(path)) + " < " +
                            quoted(path + ".ppm") + " > " + quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::remove((path + ".ppm").c_str()), 0);
}

// An image of uniform rows: each row's colour survives the filter
// exactly (the weights total 12), and red, blue and a mixed row show a
// red/blue swap, a flipped row order or a lost row.
const Pixel row_colours[] = {{255, 0, 0}, {0, 0, 255}, {10, 120, 230}};

Image striped_rows(int width)
{
    Image image;
    image.width = width;
    image.height = 3;
    for (const Pixel &c : row_colours)
        image.pixels.insert(image.pixels.end(), static_cast<size_t>(width), c);
    return image;
}

// Expects `path` to hold the narrowed striped_rows(6): 2 by 3 pixels.
void expect_narrowed_rows(const std::string &path)
{
    Image out;
    ASSERT_TRUE(read_with_netpbm(path, out)) << path;
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(out.at(x, y), row_colours[y]) << "pixel " << x << "," << y;
        }
    }
}

// Every name in a folder with the content of each file (empty for a
// folder), to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : folder_entries(folder))
        files[name] = read_file(folder + "/" + name);
    return files;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string link_text(const std::string &path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------
// Saves that fail before anything is written.

struct FailedSave {
    const char *input;     // made from striped rows of this width
    int input_width;
    const char *output;
    const char *existing;  // bytes already under the output name, or null
    const char *message;   // the exact standard error
};

const FailedSave failed_saves[] = {
    {"in.bmp", 6, "out.lbm", nullptr,
     "Could not save bitmap out.lbm: Operation not supported\n"},
    {"in.bmp", 6, "OUT.LBM", "an old file",
     "Could not save bitmap OUT.LBM: Operation not supported\n"},
    {"in.bmp", 6, "out.gif", nullptr,
     "Could not save bitmap out.gif: Operation not supported\n"},
    {"in.bmp", 6, "out", "an old file",
     "Could not save bitmap out: Operation not supported\n"},
    {"in.bmp", 6, "missing/out.bmp", nullptr,
     "Could not save bitmap missing/out.bmp: No such file or directory\n"},
    {"in.bmp", 6, "in.bmp/out.bmp", nullptr,
     "Could not save bitmap in.bmp/out.bmp: Not a directory\n"},
    {"one.bmp", 1, "out.bmp", nullptr,
     "Could not save bitmap out.bmp: Invalid argument\n"},
    {"two.bmp", 2, "out.tga", "an old file",
     "Could not save bitmap out.tga: Invalid argument\n"},
    {"two.pcx", 2, "two.pcx", nullptr,
     "Could not save bitmap two.pcx: Invalid argument\n"},
};

TEST(SaveFailure, GivesTheReasonAndTouchesNoFile)
{
    for (const FailedSave &c : failed_saves) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        TempDir dir;
        make_image(dir.file(c.input), striped_rows(c.input_width));
        if (c.existing)
            write_file(dir.file(c.output), c.existing);
        const auto before = snapshot(dir.path);

        RunResult r = run_tool({c.input, c.output}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST(SaveFailure, OutputNamingAFolder)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    ASSERT_EQ(mkdir(dir.file("dir.bmp").c_str(), 0755), 0);
    RunResult r = run_tool({"in.bmp", "dir.bmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save bitmap dir.bmp: Is a directory\n");
    EXPECT_EQ(folder_entries(dir.file("dir.bmp")), std::vector<std::string>{});
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"dir.bmp", "in.bmp"}));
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
    *os << c.ext << (c.near_end ? ", limit in the last 4 KiB" : ", limit in the middle")
        << (c.trap ? ", SIGXFSZ ignored by the shell" : "");
}

class SizeLimit : public ::testing::TestWithParam<LimitCase> {};

// A noisy colour image of 1200 by 100 pixels, whose output (400 by 100)
// is larger than any write buffer the tool might use.
void make_noise_image(const std::string &path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    RunResult r = run_shell(
        "pgmnoise -randomseed 1 1200 100 > r.pgm && "
        "pgmnoise -randomseed 2 1200 100 > g.pgm && "
        "pgmnoise -randomseed 3 1200 100 > b.pgm && "
        "rgb3toppm r.pgm g.pgm b.pgm | " + converter_for(extension_of(path)) +
            " > " + quoted(path) + " && rm r.pgm g.pgm b.pgm",
        folder);
    ASSERT_EQ(r.status, 0) << r.err;
}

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
    EXPECT_EQ(folder_entries(dir.path), std::vector<std::string>{name});
}

std::string limit_case_name(const ::testing::TestParamInfo<LimitCase> &info)
{
    return std::string(info.param.ext) + (info.param.near_end ? "_near_end" : "_middle") +
           (info.param.trap ? "_trapped" : "_untrapped");
}

INSTANTIATE_TEST_SUITE_P(
    EachType, SizeLimit,
    ::testing::Values(LimitCase{"bmp", false, true}, LimitCase{"bmp", true, true},
                      LimitCase{"pcx", false, true}, LimitCase{"pcx", true, true},
                      LimitCase{"tga", false, true}, LimitCase{"tga", true, true},
                      LimitCase{"bmp", false, false}, LimitCase{"bmp", true, false},
                      LimitCase{"pcx", false, false}, LimitCase{"pcx", true, false},
                      LimitCase{"tga", false, false}, LimitCase{"tga", true, false}),
    limit_case_name);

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
        EXPECT_EQ(folder_entries(dir.path), names);
    }
}

// A replaced file keeps its permission bits; a new one gets 0666 less
// the umask, as if the tool had created it directly.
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
        const auto top_before = folder_entries(dir.path);
        const auto sub_before = folder_entries(dir.file("sub"));

        RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &[name, text] : c.links)
            EXPECT_EQ(link_text(dir.file(name)), text.empty() ? target : text) << name;
        expect_narrowed_rows(target);
        if (c.target_exists) {
            EXPECT_EQ(mode_of(target), 0640u);
        }
        EXPECT_EQ(folder_entries(dir.path), top_before);
        std::vector<std::string> sub_after = sub_before;
        if (!c.target_exists) {
            sub_after.push_back(c.target);
            std::sort(sub_after.begin(), sub_after.end());
        }
        EXPECT_EQ(folder_entries(dir.file("sub")), sub_after);
    }
}

// ---------------------------------------------------------------------
// Saves on other users' files, as root or as one of two spare users; the
// owner, group, mode, ACL and attributes are read back with stat, getfacl
// and getfattr.

const uid_t user_a = 12345;
const uid_t user_b = 12346;
const gid_t shared_group = 12347;

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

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

// Skips the test unless the process runs as root.
#define REQUIRE_ROOT()                                                                   \
    if (geteuid() != 0)                                                                  \
    GTEST_SKIP() << "needs root: other users' files, devices and mounts"

// The tool's path in double quotes, for a command inside single quotes.
std::string tool_in_double_quotes() { return "\"" + std::string(tool_path()) + "\""; }

// A folder for the cases below: the narrowed-rows input in.bmp and an old
// out.bmp, both root's, open to every user so that a spare user may run
// the tool in it.
void make_case_folder(const TempDir &dir)
{
    make_image(dir.file("in.bmp"), striped_rows(6));
    write_file(dir.file("out.bmp"), "old bytes");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("out.bmp").c_str(), 0644), 0);
}

struct KeepCase {
    const char *label;
    const char *setup;   // shell, as root, in the folder, after make_case_folder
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
    {"a folder's default ACL the old file did not have",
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
        make_case_folder(dir);
        RunResult setup = run_shell(c.setup, dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const std::string acl = acl_text(dir.file("out.bmp"));
        const std::string attributes = attribute_text(dir.file("out.bmp"));
        const auto names = folder_entries(dir.path);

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
        EXPECT_EQ(folder_entries(dir.path), names);
    }
}

struct InPlaceCase {
    const char *label;
    const char *setup;  // shell, as root, in the folder, after make_case_folder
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
    {"the user's writable file in root's folder", "chown 12345:12345 out.bmp", user_a,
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
        make_case_folder(dir);
        RunResult setup = run_shell(c.setup, dir.path);
        ASSERT_EQ(setup.status, 0) << setup.err;
        const struct stat before = lstat_of(dir.file(c.output));
        const auto names = folder_entries(dir.path);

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
        EXPECT_EQ(folder_entries(dir.path), names);
    }
}

// Shell text that ends the shell with status 99 where no mount namespace
// with private mounts can be made (a chroot whose root is no mount point,
// a container without the right): the tests that need one skip there.
const char private_mounts_or_99[] = "unshare -m --propagation private true || exit 99; ";

// A file bound on its name by a mount is written in place: the mounted
// file takes the new image, the file under the mount point is untouched.
// Run in a mount namespace of its own, which goes with the shell.
TEST(SaveInPlace, AFileMountedOnTheOutputName)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_folder(dir);
    write_file(dir.file("mounted.bmp"), "mounted bytes");
    RunResult r = run_shell(std::string(private_mounts_or_99) +
                            "unshare -m --propagation private sh -c '"
                            "mount --bind mounted.bmp out.bmp || exit 99; " +
                                tool_in_double_quotes() +
                                " in.bmp out.bmp; echo status $?; cat out.bmp > seen.bmp'",
                            dir.path);
    if (r.status == 99)
        GTEST_SKIP() << "a mount namespace or mount --bind refused here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 0\n");
    EXPECT_EQ(r.err, "");
    expect_narrowed_rows(dir.file("seen.bmp"));
    expect_narrowed_rows(dir.file("mounted.bmp"));
    EXPECT_EQ(read_file(dir.file("out.bmp")), "old bytes");
    EXPECT_EQ(folder_entries(dir.path),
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
    // reserve room (no fallocate), where the part past the old end is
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
    RunResult full = run_shell(
        std::string(private_mounts_or_99) +
        "mkdir small && unshare -m --propagation private sh -c '"
        "mount -t tmpfs -o size=200k,mode=755 none small || exit 99; "
        "head -c 102400 /dev/urandom > small/out.bmp; ln small/out.bmp small/other.bmp; "
        "cp small/out.bmp old.bin; head -c 90000 /dev/zero > small/fill; " +
            tool + try_save + no_fallocate + try_save + "'",
        dir.path);
    if (full.status == 99)
        GTEST_SKIP() << "a mount namespace or a tmpfs mount refused here: " << full.err;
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
        EXPECT_EQ(folder_entries(dir.path),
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
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"got.bmp", "in.bmp", "out.bmp"}));
}

TEST(SaveDevices, AFifoWithoutAReaderIsRefusedAtOnce)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    ASSERT_EQ(mkfifo(dir.file("out.bmp").c_str(), 0644), 0);
    RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save bitmap out.bmp: No such device or address\n");
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("out.bmp")).st_mode));
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// A link to a character device (the null device, made in the test folder)
// leaves both the link and the device as they were. Run by a spare user:
// root writes only into regular files and FIFOs.
TEST(SaveDevices, ALinkToACharacterDeviceWritesIntoTheDevice)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_folder(dir);
    ASSERT_EQ(unlink(dir.file("out.bmp").c_str()), 0);
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod refused here";
    ASSERT_EQ(chmod(dir.file("null").c_str(), 0666), 0);
    ASSERT_EQ(symlink("null", dir.file("out.bmp").c_str()), 0);
    RunResult r = run_process(tool_as(user_a, "", {"in.bmp", "out.bmp"}), dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(link_text(dir.file("out.bmp")), "null");
    const struct stat st = lstat_of(dir.file("null"));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"in.bmp", "null", "out.bmp"}));
}

// A link to a block device (a loop device over a file of zeros, its node
// made in the test folder and given to a spare user, who runs the tool:
// root writes only into regular files and FIFOs) puts the image at the
// device's start.
TEST(SaveDevices, ALinkToABlockDeviceWritesIntoTheDevice)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_folder(dir);
    ASSERT_EQ(unlink(dir.file("out.bmp").c_str()), 0);
    write_file(dir.file("disk"), std::string(64 * 1024, '\0'));
    RunResult loop = run_shell("losetup --find --show disk", dir.path);
    if (loop.status != 0)
        GTEST_SKIP() << "no loop device here: " << loop.err;
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    struct stat dev {};
    ASSERT_EQ(stat(device.c_str(), &dev), 0);
    const bool made = mknod(dir.file("blk").c_str(), S_IFBLK | 0600, dev.st_rdev) == 0;
    if (made) {
        EXPECT_EQ(chown(dir.file("blk").c_str(), user_a, user_a), 0);
        ASSERT_EQ(symlink("blk", dir.file("out.bmp").c_str()), 0);
        RunResult r = run_process(tool_as(user_a, "", {"in.bmp", "out.bmp"}), dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    ASSERT_EQ(run_shell("losetup -d " + device).status, 0);
    if (!made)
        GTEST_SKIP() << "mknod refused here";
    write_file(dir.file("got.bmp"), read_file(dir.file("disk")).substr(0, 78));
    expect_narrowed_rows(dir.file("got.bmp"));
    EXPECT_EQ(link_text(dir.file("out.bmp")), "blk");
    EXPECT_TRUE(S_ISBLK(lstat_of(dir.file("blk")).st_mode));
}

// ---------------------------------------------------------------------
// Names are followed only as the kernel follows them.

// Sets a kernel setting under /proc/sys for the guard's life, and puts
// the old value back. `set` is false where the machine refuses.
struct KernelSetting {
    std::string path;
    std::string before;
    bool set = false;
    KernelSetting(const std::string &setting, const std::string &value) : path(setting)
    {
        std::ifstream in(path);
        std::getline(in, before);
        if (before.empty())
            return;
        if (before == value) {
            set = true;
            return;
        }
        std::ofstream out(path);
        out << value << "\n";
        out.close();
        set = out.good();
    }
    ~KernelSetting()
    {
        if (set && !before.empty()) {
            std::ofstream out(path);
            out << before << "\n";
        }
    }
    KernelSetting(const KernelSetting &) = delete;
    KernelSetting &operator=(const KernelSetting &) = delete;
};

// Another user's link in a sticky world-writable folder (as in /tmp) to a
// root-only file, or to a name that does not exist yet: root's save is
// refused, as the shell's ">" is, and nothing is written anywhere.
TEST(SaveFollowsLinksAsTheKernel, RefusesAnotherUsersLinkInAStickyFolder)
{
    REQUIRE_ROOT();
    KernelSetting guard("/proc/sys/fs/protected_symlinks", "1");
    if (!guard.set)
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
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
        EXPECT_EQ(folder_entries(dir.file("tmp")), std::vector<std::string>{"out.bmp"});
    }
}

// Another user's writable file in a sticky world-writable folder: written
// in place where the kernel lets a plain save open it, and refused, as the
// shell's ">>" is, where fs.protected_regular forbids that. Both halves in
// one test, since the setting is the whole machine's.
TEST(SaveFollowsLinksAsTheKernel, AnotherUsersFileInAStickyFolder)
{
    REQUIRE_ROOT();
    for (const bool protect : {false, true}) {
        SCOPED_TRACE(protect ? "fs.protected_regular=1" : "fs.protected_regular=0");
        KernelSetting guard("/proc/sys/fs/protected_regular", protect ? "1" : "0");
        if (!guard.set)
            GTEST_SKIP() << "fs.protected_regular cannot be set here";
        TempDir dir;
        make_case_folder(dir);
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
        EXPECT_EQ(folder_entries(dir.file("sticky")), std::vector<std::string>{"out.bmp"});
    }
}

// A folder that may be written and searched but not read (a drop box):
// a new file is made and flushed there, and a failed save leaves nothing.
TEST(SaveFollowsLinksAsTheKernel, AFolderThatMayNotBeRead)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_folder(dir);
    make_noise_image(dir.file("big.bmp"));
    ASSERT_EQ(mkdir(dir.file("drop").c_str(), 0), 0);
    ASSERT_EQ(chown(dir.file("drop").c_str(), user_a, user_a), 0);
    ASSERT_EQ(chmod(dir.file("drop").c_str(), 0333), 0);
    // The limit is set by root's shell and inherited; the tool is started
    // by setpriv itself, as in the other cases, which works where the
    // binary's own folder is closed to the spare user.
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
    EXPECT_EQ(folder_entries(dir.file("drop")), std::vector<std::string>{"new.bmp"});
}

// Whatever name the kernel opens works: 4091 characters with a short last
// name (a new file, and an existing one), and a chain of 20 relative
// links. The test folder's full paths are longer than PATH_MAX, so names
// are used relative to it and the folder is removed by rm.
TEST(SaveFollowsLinksAsTheKernel, AnyNameTheKernelOpens)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    std::string folder;
    while (folder.size() + 251 < 4091 - 6)
        folder += std::string(250, 'd') + "/";
    folder += std::string(4091 - 6 - folder.size(), 'e');
    const std::string name = folder + "/o.bmp";
    ASSERT_EQ(name.size(), 4091u);
    ASSERT_EQ(run_shell("mkdir -p " + folder, dir.path).status, 0);
    for (const char *round : {"new", "existing"}) {
        SCOPED_TRACE(round);
        RunResult r = run_tool({"in.bmp", name}, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        RunResult listed = run_shell("ls -A " + folder + " && cp " + name + " got.bmp", dir.path);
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
        EXPECT_EQ(folder_entries(dir.file("chain")).size(), 21u);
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
    const auto names = folder_entries(dir.path);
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
    EXPECT_EQ(folder_entries(dir.path), expected);
}

std::string signal_case_name(const ::testing::TestParamInfo<SignalCase> &info)
{
    std::string name = info.param.label;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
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
    signal_case_name);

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
    signal_case_name);

// ---------------------------------------------------------------------
// The order of the system calls of a replacing save, as strace sees them
// (-y names each descriptor's file): the temporary file is made 0600 and
// gets its owner, then its mode, before the first byte of data; it is
// flushed before the rename; the folder is flushed after the rename.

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

TEST(SaveOrder, TemporaryFileClosedUntilItIsTheOldFileAndFolderFlushedLast)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_case_folder(dir);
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
    // After the rename: the folder's flush (the next fsync), and nothing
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

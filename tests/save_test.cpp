// The save step, run as a whole program: a failed save gives its true
// reason and leaves every file as it was; a successful one replaces the
// output whole, keeps its permission bits and any symbolic link to it.
// Inputs are made with netpbm at test time; outputs are read back with
// netpbm.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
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

} // namespace

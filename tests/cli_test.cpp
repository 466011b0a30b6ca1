// The whole program run as a process: the argument scan, help and error
// texts, exit status, and which files exist afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "netpbm.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

const std::string usage = usage_text;

struct CliCase {
    const char *what;
    std::vector<std::string> args; // run in a directory holding in.bmp only
    int status;
    std::string out;
    std::string err;          // exact, or the start of it when err_is_prefix
    bool err_is_prefix;
    std::vector<std::string> made; // files that must exist afterwards besides in.bmp
};

void PrintTo(const CliCase &c, std::ostream *os) { *os << c.what; }

class Cli : public ::testing::TestWithParam<CliCase> {};

// A 9x1 black row with its middle column white, as a netpbm-made BMP.
void make_input(const TempDir &dir)
{
    write_file(dir.file("in.ppm"), "P3 9 1 255\n"
                                   "0 0 0  0 0 0  0 0 0  0 0 0  255 255 255\n"
                                   "0 0 0  0 0 0  0 0 0  0 0 0\n");
    ASSERT_EQ(run_shell("ppmtobmp in.ppm > in.bmp 2>/dev/null && rm in.ppm", dir.path).status, 0);
}

TEST_P(Cli, ExitStatusStreamsAndFiles)
{
    const CliCase &c = GetParam();
    TempDir dir;
    make_input(dir);
    const std::string before = read_file(dir.file("in.bmp"));

    RunResult r = run_tool(c.args, dir.path);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err_is_prefix)
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    else
        EXPECT_EQ(r.err, c.err);
    if (c.err_is_prefix) {
        // One perror line: prefix, name, ": ", a reason, newline.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_GT(r.err.size(), c.err.size() + 1) << r.err;
    }

    std::vector<std::string> expected = c.made;
    expected.push_back("in.bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(directory_entries(dir.path), expected);
    EXPECT_EQ(read_file(dir.file("in.bmp")), before) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(
    TooFewArguments, Cli,
    ::testing::Values(
        CliCase{"no arguments", {}, 1, "", usage, false, {}},
        CliCase{"one name", {"in.bmp"}, 1, "", usage, false, {}},
        CliCase{"a lone -b", {"-b"}, 1, "", usage, false, {}},
        CliCase{"a lone -? is refused", {"-?"}, 1, "", usage, false, {}},
        CliCase{"a lone --help is refused", {"--help"}, 1, "", usage, false, {}},
        CliCase{"-b and one name", {"-b", "in.bmp"}, 1, "", usage, false, {}},
        CliCase{"one name and -b", {"in.bmp", "-b"}, 1, "", usage, false, {}}),
    case_name<CliCase>);

INSTANTIATE_TEST_SUITE_P(
    Help, Cli,
    ::testing::Values(
        CliCase{"-? with a name", {"-?", "in.bmp"}, 0, usage, "", false, {}},
        CliCase{"--help after both names: nothing written",
                {"in.bmp", "out.bmp", "--help"}, 0, usage, "", false, {}},
        CliCase{"help before a bad option is honoured",
                {"-?", "-B", "in.bmp"}, 0, usage, "", false, {}},
        CliCase{"help before a third name is honoured",
                {"in.bmp", "out.bmp", "-?", "third.bmp"}, 0, usage, "", false, {}},
        CliCase{"help after a bad option is not examined",
                {"-B", "-?"}, 1, "", "Unrecognized option: -B\n" + usage, false, {}},
        CliCase{"help after a third name is not examined",
                {"in.bmp", "out.bmp", "third.bmp", "--help"}, 1, "",
                "Too many arguments\n" + usage, false, {}}),
    case_name<CliCase>);

INSTANTIATE_TEST_SUITE_P(
    BadArguments, Cli,
    ::testing::Values(
        CliCase{"-B", {"-B", "in.bmp", "out.bmp"}, 1, "", "Unrecognized option: -B\n" + usage, false, {}},
        CliCase{"--HELP", {"in.bmp", "--HELP", "out.bmp"}, 1, "",
                "Unrecognized option: --HELP\n" + usage, false, {}},
        CliCase{"-h", {"in.bmp", "out.bmp", "-h"}, 1, "", "Unrecognized option: -h\n" + usage, false, {}},
        CliCase{"a lone hyphen", {"-", "in.bmp", "out.bmp"}, 1, "",
                "Unrecognized option: -\n" + usage, false, {}},
        CliCase{"a name that begins with a hyphen", {"in.bmp", "-out.bmp"}, 1, "",
                "Unrecognized option: -out.bmp\n" + usage, false, {}},
        CliCase{"three names", {"in.bmp", "out.bmp", "third.bmp"}, 1, "",
                "Too many arguments\n" + usage, false, {}}),
    case_name<CliCase>);

INSTANTIATE_TEST_SUITE_P(
    Runs, Cli,
    ::testing::Values(
        CliCase{"success is silent", {"in.bmp", "out.bmp"}, 0, "", "", false, {"out.bmp"}},
        CliCase{"options after the names", {"in.bmp", "out.tga", "-b"}, 0, "", "", false, {"out.tga"}},
        CliCase{"a missing input", {"missing.bmp", "out.bmp"}, 1, "",
                "Could not load bitmap missing.bmp: No such file or directory\n", false, {}},
        CliCase{"an input extension with no reader", {"in.png", "out.bmp"}, 1, "",
                "Could not load bitmap in.png: ", true, {}},
        CliCase{"an input with no extension", {"in", "out.bmp"}, 1, "",
                "Could not load bitmap in: ", true, {}},
        CliCase{"an .lbm output is read-only", {"in.bmp", "out.lbm"}, 1, "",
                "Could not save bitmap out.lbm: ", true, {}},
        CliCase{"an output extension with no writer", {"in.bmp", "out.png"}, 1, "",
                "Could not save bitmap out.png: ", true, {}},
        CliCase{"an output in a missing directory", {"in.bmp", "nowhere/out.bmp"}, 1, "",
                "Could not save bitmap nowhere/out.bmp: ", true, {}}),
    case_name<CliCase>);

// Names in the load and save messages: every name keeps the form "PREFIX
// NAME: REASON", an empty one too, and a name's control bytes reach the
// terminal only as octal escapes (a name can hold escape sequences that
// clear the screen or retitle the window); every other byte is as given.
INSTANTIATE_TEST_SUITE_P(
    Names, Cli,
    ::testing::Values(
        CliCase{"an empty input name", {"", "out.bmp"}, 1, "",
                "Could not load bitmap : Operation not supported\n", false, {}},
        CliCase{"an empty output name", {"in.bmp", ""}, 1, "",
                "Could not save bitmap : Operation not supported\n", false, {}},
        CliCase{"terminal escapes in an input name",
                {"x\x1b[2J\x1b]0;owned\a.bmp", "out.bmp"}, 1, "",
                "Could not load bitmap x\\033[2J\\033]0;owned\\007.bmp: "
                "No such file or directory\n", false, {}},
        CliCase{"a newline, a tab and DEL in an output name",
                {"in.bmp", "no\nwhere\t\x7f/out.bmp"}, 1, "",
                "Could not save bitmap no\\012where\\011\\177/out.bmp: "
                "No such file or directory\n", false, {}},
        CliCase{"backslashes, blanks and UTF-8 as given",
                {"a\\033 \xc3\xa9.bmp", "out.bmp"}, 1, "",
                "Could not load bitmap a\\033 \xc3\xa9.bmp: No such file or directory\n",
                false, {}}));

// The order flag's effect on a lit middle column, wherever "-b" stands and
// however often it is given.
TEST(CliOrder, DashBAnywhereAndRepeatedMeansBgr)
{
    const std::vector<Pixel> rgb = {{0, 0, 21}, {64, 85, 64}, {21, 0, 0}};
    const std::vector<Pixel> bgr = {{21, 0, 0}, {64, 85, 64}, {0, 0, 21}};
    const struct {
        std::vector<std::string> args;
        const std::vector<Pixel> *expected;
    } cases[] = {
        {{"in.bmp", "out.bmp"}, &rgb},
        {{"-b", "in.bmp", "out.bmp"}, &bgr},
        {{"in.bmp", "-b", "out.bmp"}, &bgr},
        {{"in.bmp", "out.bmp", "-b"}, &bgr},
        {{"-b", "in.bmp", "-b", "out.bmp", "-b"}, &bgr},
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        TempDir dir;
        make_input(dir);
        RunResult r = run_tool(c.args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        Image out;
        ASSERT_TRUE(read_with_netpbm(dir.file("out.bmp"), out));
        ASSERT_EQ(out.width, 3);
        ASSERT_EQ(out.height, 1);
        EXPECT_EQ(out.pixels, *c.expected);
    }
}

// A help that could not be written is a failure: standard output full or
// closed gives status 1 and one line with the reason on standard error.
TEST(CliHelp, AHelpThatCannotBeWrittenFails)
{
    const struct {
        const char *command; // after the tool's path
        const char *err;
    } cases[] = {
        {" -? x > /dev/full", "Could not write the help text: No space left on device\n"},
        {" --help x > /dev/full", "Could not write the help text: No space left on device\n"},
        {" -? x >&-", "Could not write the help text: Bad file descriptor\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        RunResult r = run_shell("'" + std::string(tool_path()) + "'" + c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Control: the same shell line with a working standard output.
    RunResult r = run_shell("'" + std::string(tool_path()) + "' -? x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
}

} // namespace

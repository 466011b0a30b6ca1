// The README's recipes for converting a whole tree, taken from the README
// as a user would copy them, run on trees of images made by ImageMagick;
// every output must be byte for byte what a single run on its input
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "readme.h"
#include "tool_run.h"

namespace {

std::string output_name(const std::string &input)
{
    return input.substr(0, input.size() - 4) + "-lcd.bmp";
}

// Each input's output in the tree is what lumitrio writes for it alone.
void expect_outputs_as_single_runs(const std::string &root,
                                   const std::vector<std::string> &inputs)
{
    TempDir single;
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const RunResult r = run_tool({root + "/" + input, single.file("out.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(file_exists(root + "/" + output_name(input)));
        EXPECT_TRUE(read_file(root + "/" + output_name(input)) ==
                    read_file(single.file("out.bmp")));
    }
}

int regular_files_under(const std::string &root)
{
    const RunResult r = run_shell("find . -type f -printf x", root);
    return static_cast<int>(r.out.size());
}

// A temporary directory with the tree in tree/, where the recipes run with
// the built lumitrio on the PATH.
class Batch : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    void SetUp() override { ASSERT_EQ(mkdir(tree.c_str(), 0755), 0); }
    RunResult run_in_tree(const std::string &command) { return run_as_user(command, tree); }
};

// The recipes as the README gives them.
std::string xargs_recipe()
{
    return readme_block("All cores at once");
}
std::string makefile_recipe()
{
    return readme_block("The same as a Makefile");
}
std::string make_command()
{
    return readme_block("Run it on all cores");
}

// Blanks, a newline, a leading dash, nested directories, a directory named
// like an image, extensions in any case; earlier outputs (in any case) and
// a file of another type stay as they are, and a second run makes no new
// file.
TEST_F(Batch, XargsRecipeConvertsEveryBmpOfTheTreeBesideIt)
{
    const std::string recipe = xargs_recipe();
    ASSERT_NE(recipe.find("xargs -0"), std::string::npos) << recipe;
    const std::vector<std::string> inputs = {
        "plain.bmp", "with space.bmp", "new\nline.bmp", "-dash.bmp",
        "nested/deeper/inner.bmp", "sp ace dir/also.bmp", "directory.bmp/in.bmp",
        "UPPER.BMP", "nested/Mixed.Bmp"};
    ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, inputs));
    const std::string earlier = read_file(tree + "/plain.bmp");
    write_file(tree + "/old-lcd.bmp", earlier);
    write_file(tree + "/OLD-LCD.BMP", earlier);
    write_file(tree + "/notes.txt", "not an image\n");

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult r = run_in_tree(recipe);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        expect_outputs_as_single_runs(tree, inputs);
        EXPECT_TRUE(read_file(tree + "/old-lcd.bmp") == earlier);
        EXPECT_TRUE(read_file(tree + "/OLD-LCD.BMP") == earlier);
        EXPECT_EQ(read_file(tree + "/notes.txt"), "not an image\n");
        EXPECT_EQ(regular_files_under(tree), 2 * static_cast<int>(inputs.size()) + 3);
    }
}

// A file that cannot be read stops neither the other runs nor their
// outputs; the failure names its file and the status says it happened.
TEST_F(Batch, XargsRecipeGoesOnPastABadFile)
{
    const std::vector<std::string> inputs = {"a.bmp", "b.bmp", "c/d.bmp"};
    ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, inputs));
    write_file(tree + "/bad.bmp", "not an image\n");
    const RunResult r = run_in_tree(xargs_recipe());
    EXPECT_EQ(r.status, 123);
    EXPECT_EQ(r.err, "Could not load bitmap ./bad.bmp: Invalid argument\n");
    expect_outputs_as_single_runs(tree, inputs);
    EXPECT_FALSE(file_exists(tree + "/bad-lcd.bmp"));
}

void set_mtime(const std::string &path, long seconds)
{
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The Makefile, run by the README's command, converts everything once
// (extensions in any case), then only an input newer than its output.
TEST_F(Batch, MakefileConvertsTheTreeThenOnlyWhatChanged)
{
    const std::string makefile = makefile_recipe();
    ASSERT_NE(makefile.find("inputs :="), std::string::npos) << makefile;
    const std::string make = make_command();
    ASSERT_EQ(make, "make -k -j\"$(nproc)\"\n");
    const std::vector<std::string> inputs = {"plain.bmp", "-dash.bmp",
                                             "nested/deeper/inner.bmp", "sub/b.bmp",
                                             "UPPER.BMP", "sub/Mixed.Bmp"};
    ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, inputs));
    write_file(tree + "/Makefile", makefile);
    for (const std::string &input : inputs)
        ASSERT_NO_FATAL_FAILURE(set_mtime(tree + "/" + input, 1000000000));

    const RunResult first = run_in_tree(make);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    expect_outputs_as_single_runs(tree, inputs);

    for (const std::string &input : inputs)
        ASSERT_NO_FATAL_FAILURE(set_mtime(tree + "/" + output_name(input), 1500000000));
    write_file(tree + "/sub/b.bmp", read_file(tree + "/plain.bmp"));
    const RunResult second = run_in_tree(make);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "lumitrio ./sub/b.bmp ./sub/b-lcd.bmp\n");
    expect_outputs_as_single_runs(tree, inputs);
}

// make -k converts every other file, then fails, naming the bad one.
TEST_F(Batch, MakefileGoesOnPastABadFile)
{
    const std::vector<std::string> inputs = {"a.bmp", "b.BMP", "c/d.bmp"};
    ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, inputs));
    write_file(tree + "/bad.bmp", "not an image\n");
    write_file(tree + "/Makefile", makefile_recipe());
    const RunResult r = run_in_tree(make_command());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Could not load bitmap ./bad.bmp: Invalid argument\n"),
              std::string::npos)
        << r.err;
    expect_outputs_as_single_runs(tree, inputs);
    EXPECT_FALSE(file_exists(tree + "/bad-lcd.bmp"));
}

} // namespace

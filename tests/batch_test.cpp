// The README's recipes for converting a whole tree, taken from the README
// as a user would copy them, run on trees of images made by ImageMagick;
// every output must be byte for byte what a single run on its input
// writes. As root, the per-owner recipe runs over a tree of several users'
// folders (users made for the test and removed after it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace {

// The indented block that follows the first README line beginning with
// `marker`, its indentation removed; empty if there is none.
std::string readme_block(const std::string &marker)
{
    std::istringstream in(read_file(README_FILE));
    std::string line, block;
    bool found = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.rfind(marker, 0) == 0;
        } else if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            break;
        }
    }
    return block;
}

// A tree under `root`: each input a different size, so that outputs given
// to the wrong name show.
void make_inputs(const std::string &root, const std::vector<std::string> &inputs)
{
    TempDir made;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const std::string size = std::to_string(6 + 3 * k) + "x" + std::to_string(2 + k);
        const RunResult r = run_process({"convert", "-size", size, "gradient:red-blue",
                                         "-type", "TrueColor", "BMP3:" + made.file("in.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string path = root + "/" + inputs[k];
        for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        write_file(path, read_file(made.file("in.bmp")));
    }
}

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

// A temporary folder with the tree in tree/ and the built lumitrio on the
// PATH, as an installed one would be.
class Batch : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    const std::string bin = tmp.file("bin");
    void SetUp() override
    {
        ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(symlink(tool_path(), (bin + "/lumitrio").c_str()), 0);
    }
    RunResult run_in_tree(const std::string &command)
    {
        return run_process(
            {"env", "PATH=" + bin + ":" + std::getenv("PATH"), "bash", "-c", command},
            tree);
    }
};

// Blanks, a newline, a leading dash, nested folders, a folder named like an
// image; an earlier output and a file of another type stay as they are.
TEST_F(Batch, XargsRecipeConvertsEveryBmpOfTheTreeBesideIt)
{
    const std::string recipe = readme_block("All cores at once");
    ASSERT_NE(recipe.find("xargs -0"), std::string::npos) << recipe;
    const std::vector<std::string> inputs = {
        "plain.bmp", "with space.bmp", "new\nline.bmp", "-dash.bmp",
        "nested/deeper/inner.bmp", "sp ace dir/also.bmp", "folder.bmp/in.bmp"};
    ASSERT_NO_FATAL_FAILURE(make_inputs(tree, inputs));
    const std::string earlier = read_file(tree + "/plain.bmp");
    write_file(tree + "/old-lcd.bmp", earlier);
    write_file(tree + "/notes.txt", "not an image\n");

    const RunResult r = run_in_tree(recipe);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    expect_outputs_as_single_runs(tree, inputs);
    EXPECT_TRUE(read_file(tree + "/old-lcd.bmp") == earlier);
    EXPECT_EQ(read_file(tree + "/notes.txt"), "not an image\n");
    EXPECT_EQ(regular_files_under(tree), 2 * static_cast<int>(inputs.size()) + 2);
}

void set_mtime(const std::string &path, long seconds)
{
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The Makefile converts everything once, then only an input newer than
// its output.
TEST_F(Batch, MakefileConvertsTheTreeThenOnlyWhatChanged)
{
    const std::string makefile = readme_block("The same as a pattern rule");
    ASSERT_NE(makefile.find("%-lcd.bmp: %.bmp"), std::string::npos) << makefile;
    const std::vector<std::string> inputs = {"plain.bmp", "-dash.bmp",
                                             "nested/deeper/inner.bmp", "sub/b.bmp"};
    ASSERT_NO_FATAL_FAILURE(make_inputs(tree, inputs));
    write_file(tree + "/Makefile", makefile);
    for (const std::string &input : inputs)
        ASSERT_NO_FATAL_FAILURE(set_mtime(tree + "/" + input, 1000000000));

    const RunResult first = run_in_tree("make -j4");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    expect_outputs_as_single_runs(tree, inputs);

    for (const std::string &input : inputs)
        ASSERT_NO_FATAL_FAILURE(set_mtime(tree + "/" + output_name(input), 1500000000));
    write_file(tree + "/sub/b.bmp", read_file(tree + "/plain.bmp"));
    const RunResult second = run_in_tree("make -j4");
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "lumitrio ./sub/b.bmp ./sub/b-lcd.bmp\n");
    expect_outputs_as_single_runs(tree, inputs);
}

// ---------------------------------------------------------------------
// Root over other users' folders: each file run as its folder's owner.

// Two users and a group they share, in the system's user database for the
// guard's life; `made` is false where they cannot be added.
struct SpareUsers {
    bool made = false;
    SpareUsers()
    {
        made = run_shell("groupadd -g 12362 lt-walk-team && "
                         "useradd -M -N -u 12360 -g 12362 -s /usr/sbin/nologin lt-walk-eve && "
                         "useradd -M -N -u 12361 -g 12362 -s /usr/sbin/nologin lt-walk-bob && "
                         "groupadd -g 12360 lt-walk-eve && groupadd -g 12361 lt-walk-bob && "
                         "usermod -g lt-walk-eve -a -G lt-walk-team lt-walk-eve && "
                         "usermod -g lt-walk-bob -a -G lt-walk-team lt-walk-bob")
                   .status == 0;
    }
    ~SpareUsers()
    {
        run_shell("userdel lt-walk-eve; userdel lt-walk-bob; groupdel lt-walk-eve; "
                  "groupdel lt-walk-bob; groupdel lt-walk-team");
    }
    SpareUsers(const SpareUsers &) = delete;
    SpareUsers &operator=(const SpareUsers &) = delete;
};

const uid_t eve_uid = 12360, bob_uid = 12361;
const gid_t team_gid = 12362;

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// What lumitrio writes for `input` alone, run by root on a copy in a
// folder of root's.
std::string single_run(const std::string &input)
{
    TempDir single;
    write_file(single.file("in.bmp"), read_file(input));
    const RunResult r = run_tool({"in.bmp", "out.bmp"}, single.path);
    return r.status == 0 ? read_file(single.file("out.bmp")) : "failed: " + r.err;
}

// The tree, like /home:
//   eve/        eve's: a.bmp, "c d.bmp", sub/b.bmp; x.bmp whose output
//               name is her link to keep/x-lcd.bmp; sneak.bmp whose output
//               name is her link to bob's b.bmp; steal.bmp, which she swaps
//               for a link to root's secret image as her run starts;
//               hard.bmp, root's secret image hard-linked there
//   bob/        bob's: b.bmp, private.bmp (0600)
//   team/       eve's, shared with the team (2775): bob's m.bmp, readable
//               by the group only
//   secret/     root's (0700): s.bmp (0600), which root converts itself
TEST_F(Batch, PerOwnerRecipeRunsEachFileAsItsFoldersOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the recipe is root's over other users' folders";
    const std::string recipe = readme_block("As root over other users' folders");
    ASSERT_NE(recipe.find("runuser"), std::string::npos) << recipe;
    SpareUsers users;
    if (!users.made)
        GTEST_SKIP() << "users cannot be added here";
    ASSERT_NO_FATAL_FAILURE(make_inputs(tree, {"eve/a.bmp", "eve/c d.bmp", "eve/sub/b.bmp",
                                               "eve/x.bmp", "eve/sneak.bmp", "eve/steal.bmp",
                                               "bob/b.bmp", "bob/private.bmp", "team/m.bmp",
                                               "secret/s.bmp"}));
    const std::string log = tmp.file("log");
    const RunResult setup = run_shell(
        "chmod 755 " + tmp.path + " && mkdir -m 1777 " + log + " && "
        "mkdir eve/keep && ln -s keep/x-lcd.bmp eve/x-lcd.bmp && "
        "ln -s ../bob/b.bmp eve/sneak-lcd.bmp && ln secret/s.bmp eve/hard.bmp && "
        "chown -hR lt-walk-eve:lt-walk-eve eve && chown -R lt-walk-bob:lt-walk-bob bob && "
        "chmod 600 bob/private.bmp && chown lt-walk-eve:lt-walk-team team && chmod 2775 team && "
        "chown lt-walk-bob:lt-walk-team team/m.bmp && chmod 640 team/m.bmp && "
        "chmod 700 secret && chmod 600 secret/s.bmp && chown root:root eve/hard.bmp",
        tree);
    ASSERT_EQ(setup.status, 0) << setup.err;
    const std::string bobs_b = read_file(tree + "/bob/b.bmp");
    const std::string secret = read_file(tree + "/secret/s.bmp");

    // On the PATH in the tool's place: notes who runs, its descriptors and
    // whether it has a terminal, and swaps steal.bmp (as eve would at the
    // worst moment), then runs the tool.
    ASSERT_EQ(unlink((bin + "/lumitrio").c_str()), 0);
    write_file(bin + "/lumitrio",
               "#!/bin/sh\n"
               "fds=$(ls -l /proc/$$/fd | sed -n 's/.* \\([0-9]*\\) -> /\\1 /p')\n"
               "if (: </dev/tty) 2>/dev/null; then tty=yes; else tty=no; fi\n"
               "printf 'uid %s\\ngroups %s\\ntty %s\\n%s\\n' \"$(id -u)\" \"$(id -G)\" "
               "\"$tty\" \"$fds\" > " + log + "/$$\n"
               "case \"$1\" in *steal.bmp) ln -sf ../secret/s.bmp \"$1\" ;; esac\n"
               "exec '" + std::string(tool_path()) + "' \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/lumitrio").c_str(), 0755), 0);
    // Root's shell holds its log open on a descriptor besides its
    // terminal (a pseudo-terminal that script makes).
    write_file(tmp.file("run.sh"), "exec 7>>" + tmp.file("root.log") + "\n" + recipe +
                                       "echo \"status $?\"\n");
    const std::map<std::string, uid_t> outputs = {
        {"eve/a-lcd.bmp", eve_uid},       {"eve/c d-lcd.bmp", eve_uid},
        {"eve/sub/b-lcd.bmp", eve_uid},   {"eve/keep/x-lcd.bmp", eve_uid},
        {"bob/b-lcd.bmp", bob_uid},       {"bob/private-lcd.bmp", bob_uid},
        {"team/m-lcd.bmp", eve_uid},      {"secret/s-lcd.bmp", 0}};
    const std::map<std::string, std::string> inputs_of = {
        {"eve/a-lcd.bmp", "eve/a.bmp"},         {"eve/c d-lcd.bmp", "eve/c d.bmp"},
        {"eve/sub/b-lcd.bmp", "eve/sub/b.bmp"}, {"eve/keep/x-lcd.bmp", "eve/x.bmp"},
        {"bob/b-lcd.bmp", "bob/b.bmp"},         {"bob/private-lcd.bmp", "bob/private.bmp"},
        {"team/m-lcd.bmp", "team/m.bmp"},       {"secret/s-lcd.bmp", "secret/s.bmp"}};

    for (const char *round : {"first run", "re-run over the outputs"}) {
        SCOPED_TRACE(round);
        const RunResult r = run_in_tree("script -qec 'bash " + tmp.file("run.sh") + "' /dev/null");
        EXPECT_NE(r.out.find("status 123"), std::string::npos) << r.out << r.err;
        for (const char *refused : {"eve/sneak-lcd.bmp: Permission denied",
                                    "eve/steal.bmp: Permission denied",
                                    "eve/hard.bmp: Permission denied"})
            EXPECT_NE(r.out.find(refused), std::string::npos) << r.out;
        for (const auto &o : outputs) {
            SCOPED_TRACE(o.first);
            const struct stat st = lstat_of(tree + "/" + o.first);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, o.second);
            EXPECT_TRUE(read_file(tree + "/" + o.first) ==
                        single_run(tree + "/" + inputs_of.at(o.first)));
        }
        EXPECT_EQ(lstat_of(tree + "/team/m-lcd.bmp").st_gid, team_gid);
        EXPECT_TRUE(read_file(tree + "/bob/b.bmp") == bobs_b) << "bob's file changed";
        EXPECT_TRUE(read_file(tree + "/secret/s.bmp") == secret) << "root's file changed";
        for (const char *none : {"eve/steal-lcd.bmp", "eve/hard-lcd.bmp", "eve/keep/x-lcd-lcd.bmp",
                                 "eve/a-lcd-lcd.bmp"})
            EXPECT_FALSE(file_exists(tree + "/" + none)) << none;
        EXPECT_EQ(read_file(tmp.file("root.log")), "");
        // Every run: as its folder's owner with her groups, no terminal,
        // /dev/null as input, nothing of root's log.
        const std::vector<std::string> notes = folder_entries(log);
        EXPECT_EQ(notes.size(), 11u);
        for (const std::string &note : notes) {
            const std::string text = read_file(log + "/" + note);
            SCOPED_TRACE(text);
            EXPECT_TRUE(text.rfind("uid 12360\ngroups 12360 12362\n", 0) == 0 ||
                        text.rfind("uid 12361\ngroups 12361 12362\n", 0) == 0 ||
                        text.rfind("uid 0\n", 0) == 0);
            EXPECT_NE(text.find("\ntty no\n0 /dev/null\n"), std::string::npos);
            EXPECT_EQ(text.find("root.log"), std::string::npos);
            EXPECT_EQ(text.find("/dev/pts"), std::string::npos);
            ASSERT_EQ(unlink((log + "/" + note).c_str()), 0);
        }
        // Put back what eve's swap replaced, for the next round.
        ASSERT_EQ(run_shell("rm eve/steal.bmp && cp eve/a.bmp eve/steal.bmp && "
                            "chown lt-walk-eve:lt-walk-eve eve/steal.bmp",
                            tree)
                      .status,
                  0);
    }
}

} // namespace

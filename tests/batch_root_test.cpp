// The README's recipe for root over other users' folders, taken from the
// README as a user would copy it and run as root over a tree of several
// users' folders (users made for the test and removed after it, so the
// test holds the machine lock): every output is right and belongs to its
// folder's owner, every run has her groups, no terminal, /dev/null as
// input and no descriptor of root's, and no planted link, swapped input or
// hard link reaches anything its owner could not reach herself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "readme.h"
#include "tool_run.h"

namespace {

std::string quoted(const std::string &text)
{
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A temporary folder with the tree in tree/ and, in bin/, what the recipe
// finds as lumitrio on the PATH.
class BatchAsRoot : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    const std::string bin = tmp.file("bin");
    void SetUp() override { ASSERT_EQ(mkdir(tree.c_str(), 0755), 0); }
};

// Two users and a group they share, in the system's user database for the
// guard's life.
const char add_eve_and_bob[] =
    "groupadd -g 12362 lt-walk-team && "
    "useradd -M -N -u 12360 -g 12362 -s /usr/sbin/nologin lt-walk-eve && "
    "useradd -M -N -u 12361 -g 12362 -s /usr/sbin/nologin lt-walk-bob && "
    "groupadd -g 12360 lt-walk-eve && groupadd -g 12361 lt-walk-bob && "
    "usermod -g lt-walk-eve -a -G lt-walk-team lt-walk-eve && "
    "usermod -g lt-walk-bob -a -G lt-walk-team lt-walk-bob";
const char remove_eve_and_bob[] =
    "userdel lt-walk-eve; userdel lt-walk-bob; groupdel lt-walk-eve; "
    "groupdel lt-walk-bob; groupdel lt-walk-team";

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
TEST_F(BatchAsRoot, PerOwnerRecipeRunsEachFileAsItsFoldersOwner)
{
    REQUIRE_ROOT();
    const std::string recipe = readme_block("As root over other users' folders");
    ASSERT_NE(recipe.find("runuser"), std::string::npos) << recipe;
    SpareUsers users(add_eve_and_bob, remove_eve_and_bob);
    if (!users.made)
        ROOT_TEST_CANNOT_RUN("users cannot be added here");
    ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, {"eve/a.bmp", "eve/c d.bmp", "eve/sub/b.bmp",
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
    // worst moment), then runs the tool. The users reach it, its notes and
    // the tool by names relative to the tree, where the recipe runs, since
    // the build folder above may be closed to them (a clone in a 0700
    // folder).
    const std::string tool_from_tree = std::filesystem::relative(tool_path(), tree).string();
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    write_file(bin + "/lumitrio",
               "#!/bin/sh\n"
               "fds=$(ls -l /proc/$$/fd | sed -n 's/.* \\([0-9]*\\) -> /\\1 /p')\n"
               "if (: </dev/tty) 2>/dev/null; then tty=yes; else tty=no; fi\n"
               "printf 'uid %s\\ngroups %s\\ntty %s\\n%s\\n' \"$(id -u)\" \"$(id -G)\" "
               "\"$tty\" \"$fds\" > ../log/$$\n"
               "case \"$1\" in *steal.bmp) ln -sf ../secret/s.bmp \"$1\" ;; esac\n"
               "exec '" + tool_from_tree + "' \"$@\"\n");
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
        const RunResult r =
            run_process({"env", "PATH=../bin:" + std::string(std::getenv("PATH")), "script", "-qec",
                         "bash " + quoted(tmp.file("run.sh")), "/dev/null"},
                        tree);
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

// lumitrio-batch, root's batch over its users' directories, run as root
// over a tree of two users made for the test (removed after it, even when
// the test is killed): every image converted as the owner root named for
// its directory, and what that owner can do to her own runs (swap a
// directory for a link to the other user's, stop a run, write lines that
// look like another file's or root's, read her run's environment) gets her
// nothing of root's or of the other user's.
//
// A stand-in in the tool's place (LUMITRIO) acts as the owner would for
// some names, then runs the tool: it swaps, stops itself or writes lines
// as its owner's process would, with no timing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "netpbm.h"
#include "readme.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

const char batch_script[] = BATCH_SCRIPT;
const uid_t alice_uid = 12370, bob_uid = 12371;
const gid_t team_gid = 12372;
const char run_environment[] = "PATH=/usr/local/bin:/usr/bin:/bin\0LANG=C\0";

// A name as the batch's log shows it: a backslash doubled, a newline and
// the other control bytes that C names as C writes them, every other byte
// outside printable ASCII and every colon in octal.
std::string escaped(const std::string &name)
{
    std::string e;
    for (unsigned char c : name) {
        const char *named = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\t' ? "\\t"
                          : c == '\r' ? "\\r" : c == '\a' ? "\\a" : c == '\b' ? "\\b"
                          : c == '\f' ? "\\f" : c == '\v' ? "\\v" : nullptr;
        if (named) {
            e += named;
        } else if (c < 0x20 || c >= 0x7f || c == ':') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            e += octal;
        } else {
            e += static_cast<char>(c);
        }
    }
    return e;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The output lumitrio writes for `input` when root runs it on a copy in a
// directory of its own, as netpbm reads it.
bool direct_run(const std::string &input, Image &image)
{
    TempDir single;
    write_file(single.file("in.bmp"), read_file(input));
    return run_tool({"in.bmp", "out.bmp"}, single.path).status == 0 &&
           read_with_netpbm(single.file("out.bmp"), image);
}

// The lines of the batch's log that begin with `prefix` and a colon and a
// blank, without that beginning.
std::vector<std::string> lines_from(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(log))
        if (line.rfind(prefix + ": ", 0) == 0)
            found.push_back(line.substr(prefix.size() + 2));
    return found;
}

// Ends, at the end of the test, the processes of alice's whose pids her
// runs wrote to these files (one that left its run, and the stopped run,
// should the batch have left it): the users cannot go while they run.
struct AlicesProcesses {
    std::vector<std::string> pid_files;
    ~AlicesProcesses()
    {
        for (const std::string &file : pid_files) {
            const pid_t pid = static_cast<pid_t>(std::atol(read_file(file).c_str()));
            struct stat st {};
            if (pid > 0 && stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 &&
                st.st_uid == alice_uid)
                kill(pid, SIGKILL);
        }
    }
};

// tree/alice and tree/bob, each its owner's (0755), in a directory the
// users may pass through, with the users alice (in the group team too) and
// bob for the test's life; bin/lumitrio, the stand-in.
class BatchScript : public ::testing::Test {
protected:
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    const std::string alice = tree + "/alice";
    const std::string bob = tree + "/bob";
    const std::string stand_in = tmp.file("bin/lumitrio");
    SpareUsers users{
        "groupadd -g 12370 lt-batch-alice && groupadd -g 12371 lt-batch-bob && "
        "groupadd -g 12372 lt-batch-team && "
        "useradd -M -N -u 12370 -g 12370 -G 12372 -s /usr/sbin/nologin lt-batch-alice && "
        "useradd -M -N -u 12371 -g 12371 -s /usr/sbin/nologin lt-batch-bob",
        // -f: a process of hers that a killed test left does not keep her.
        "userdel -f lt-batch-alice; userdel -f lt-batch-bob; groupdel lt-batch-alice; "
        "groupdel lt-batch-bob; groupdel lt-batch-team"};

    void SetUp() override
    {
        REQUIRE_ROOT();
        if (!users.made)
            ROOT_TEST_CANNOT_RUN("users cannot be added here");
        ASSERT_EQ(run_shell("chmod 755 . && mkdir -m 755 tree tree/alice tree/bob bin", tmp.path)
                      .status,
                  0);
        // The runs are the users' processes: they must reach the tool and
        // the tree by name from /.
        const RunResult reach = run_process(
            {"setpriv", "--reuid=12370", "--regid=12370", "--clear-groups", "sh", "-c",
             "test -x \"$1\" && test -x \"$2\"", "sh", tool_path(), tree});
        if (reach.status != 0)
            ROOT_TEST_CANNOT_RUN("the build directory is closed to other users");
        write_file(stand_in,
                   "#!/bin/sh\n"
                   "in=$1 base=${1%.*}\n"
                   "case $in in\n"
                   "*/pics/p.bmp) mv \"${in%/*}\" \"${in%/*}.old\" && ln -s '" + bob +
                       "' \"${in%/*}\" ;;\n"
                   "*/stop.bmp) setsid sleep 20 & echo $! > \"$base.escaped\"\n"
                   "    echo $$ > \"$base.pid\"; kill -STOP $$ ;;\n"
                   "*/forge*.bmp) printf '%s\\n' 'lumitrio-batch: " + escaped(bob + "/b.bmp") +
                       ": killed at the time limit (2 s)' '" + escaped(bob + "/b.bmp") +
                       ": lumitrio: forged'\n"
                   "    printf 'bell\\a\\033[1A\\rover\\n'; printf '%3000s' | tr ' ' y\n"
                   "    printf 'no line end' ;;\n"
                   "*/env.bmp) cat /proc/$$/environ > \"$base.environ\"\n"
                   "    id -u > \"$base.note\"; id -G >> \"$base.note\"\n"
                   "    cut -d' ' -f1,6,7 /proc/$$/stat >> \"$base.note\"\n"
                   "    readlink /proc/$$/cwd >> \"$base.note\"\n"
                   "    ls -l /proc/$$/fd | sed -n 's/.* \\([0-9]*\\) -> /\\1 /p' >> \"$base.note\" ;;\n"
                   "esac\n"
                   "exec '" + std::string(tool_path()) + "' \"$@\"\n");
        ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
    }

    // Inputs made as for the README's recipes, each then given to its
    // directory's owner.
    void make_inputs(const std::vector<std::string> &names)
    {
        ASSERT_NO_FATAL_FAILURE(make_recipe_inputs(tree, names));
        ASSERT_EQ(run_shell("chown -hR lt-batch-alice:lt-batch-alice alice && "
                            "chown -hR lt-batch-bob:lt-batch-bob bob",
                            tree)
                      .status,
                  0);
    }

    // Runs the batch with these arguments, its tool `tool`, from a shell
    // of root's that holds its own log open on descriptor 7 and has a
    // token in its environment; bounded, so that a batch that waits forever
    // fails the test instead of hanging it.
    RunResult batch(const std::vector<std::string> &args, const std::string &tool)
    {
        std::vector<std::string> argv = {
            "env", "LUMITRIO=" + tool, "ROOT_TOKEN=root-secret", "sh", "-c",
            "exec 7>>\"$0\" && exec timeout -s KILL 60 \"$@\"", tmp.file("root.log"),
            batch_script};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_process(argv, tmp.path);
        EXPECT_NE(r.status, 137) << "the batch did not end";
        return r;
    }
};

// Both users' images, names of every kind among them, converted as their
// owners, pixel for pixel as a direct run writes them; then a second
// batch, from a list file of root's, converts the same again and never an
// output.
TEST_F(BatchScript, ConvertsEachDirectoryAsItsOwner)
{
    const std::vector<std::string> inputs = {"alice/a.bmp", "alice/c d.bmp", "alice/-lead.BMP",
                                             "alice/new\nline.bmp", "alice/sub/deep.bmp",
                                             "bob/b.bmp", "bob/private.bmp"};
    ASSERT_NO_FATAL_FAILURE(make_inputs(inputs));
    ASSERT_EQ(chmod((bob + "/private.bmp").c_str(), 0600), 0);
    // A comment, a blank line, an owner by number, a directory with a
    // slash at its end, and no line end after the last.
    write_file(tmp.file("homes"), "# owners\nlt-batch-alice " + alice + "\n\n12371  " + bob + "/");
    ASSERT_EQ(chmod(tmp.file("homes").c_str(), 0644), 0);

    const std::vector<std::vector<std::string>> rounds = {
        {"lt-batch-alice", alice, "lt-batch-bob", bob}, {"-j", "2", "-f", tmp.file("homes")}};
    for (const auto &args : rounds) {
        SCOPED_TRACE(args[0]);
        const RunResult r = batch(args, tool_path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(tmp.file("root.log")), "");
        for (const std::string &in : inputs) {
            const std::string input = tree + "/" + in;
            const std::string output = input.substr(0, input.rfind('.')) + "-lcd.bmp";
            SCOPED_TRACE(output);
            const struct stat st = lstat_of(output);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, in.rfind("alice/", 0) == 0 ? alice_uid : bob_uid);
            Image got, want;
            ASSERT_TRUE(read_with_netpbm(output, got));
            ASSERT_TRUE(direct_run(input, want));
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.pixels == want.pixels);
        }
        const RunResult twice = run_shell("find . -iname '*-lcd-lcd.bmp'", tree);
        EXPECT_EQ(twice.out, "");
    }
}

// Alice's run swaps the directory it is in for a link to bob's, where an
// image of the same name is bob's alone (0600); another directory of hers
// is such a link from the start. Her run reads the link as she would, so
// bob's image is refused to it, and nothing appears in bob's directory.
TEST_F(BatchScript, ADirectorySwappedForALinkReachesOnlyWhatItsOwnerCould)
{
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/pics/p.bmp", "alice/a.bmp", "bob/p.bmp",
                                         "bob/b.bmp"}));
    ASSERT_EQ(chmod((bob + "/p.bmp").c_str(), 0600), 0);
    ASSERT_EQ(symlink(bob.c_str(), (alice + "/link").c_str()), 0);
    ASSERT_EQ(lchown((alice + "/link").c_str(), alice_uid, alice_uid), 0);
    const std::string bobs_p = read_file(bob + "/p.bmp");

    const RunResult r = batch({"lt-batch-alice", alice}, stand_in);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> swapped = lines_from(r.err, escaped(alice + "/pics/p.bmp"));
    ASSERT_EQ(swapped.size(), 1u) << r.err;
    EXPECT_NE(swapped[0].find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("/link/"), std::string::npos) << r.err;
    EXPECT_TRUE(file_exists(alice + "/a-lcd.bmp"));
    EXPECT_EQ(directory_entries(bob), (std::vector<std::string>{"b.bmp", "p.bmp"}));
    EXPECT_TRUE(read_file(bob + "/p.bmp") == bobs_p);
    EXPECT_EQ(lstat_of(bob + "/p.bmp").st_mode & 07777, 0600u);
}

// A run of alice's stops itself, after starting a process that leaves its
// session holding the run's output: the batch ends at the limit and a
// little more, names the file, fails, and converts the other files; the
// stopped run is killed.
TEST_F(BatchScript, AStoppedRunIsKilledAtTheLimitAndNamed)
{
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/a.bmp", "alice/stop.bmp", "bob/b.bmp"}));
    AlicesProcesses left_behind{{alice + "/stop.escaped", alice + "/stop.pid"}};

    const RunResult r = batch({"-t", "2", "lt-batch-alice", alice, "lt-batch-bob", bob}, stand_in);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines_from(r.err, "lumitrio-batch"),
              (std::vector<std::string>{escaped(alice + "/stop.bmp") +
                                        ": killed at the time limit (2 s)"}))
        << r.err;
    EXPECT_TRUE(file_exists(alice + "/a-lcd.bmp"));
    EXPECT_TRUE(file_exists(bob + "/b-lcd.bmp"));
    EXPECT_FALSE(file_exists(alice + "/stop-lcd.bmp"));

    // SIGKILL ends a stopped process too, though not at once: it is gone,
    // or dead and not yet reaped, within moments.
    const std::string pid = lines_of(read_file(alice + "/stop.pid")).at(0);
    std::string state;
    for (int tries = 0; tries < 50; ++tries) {
        const std::string stat = read_file("/proc/" + pid + "/stat");
        state = stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
        if (state != "T")
            break;
        usleep(100 * 1000);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

// Alice's runs write lines that look like root's and like bob's, control
// bytes, a line far longer than a piece and one with no line end; one of
// her files has a newline in its name followed by what would read as a
// line of bob's. Every line reaches root's log with her file's own name
// in front, the long one in pieces; bob's silent run has no line.
TEST_F(BatchScript, EveryLineOfARunIsPrefixedWithItsOwnFile)
{
    const std::string tricky = "forge\nlumitrio-batch: forged too.bmp";
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/forge.bmp", "alice/" + tricky, "bob/b.bmp"}));

    const RunResult r = batch({"lt-batch-alice", alice, "lt-batch-bob", bob}, stand_in);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = {
        "lumitrio-batch: " + escaped(bob + "/b.bmp") + ": killed at the time limit (2 s)",
        escaped(bob + "/b.bmp") + ": lumitrio: forged", "bell^G^[[1A^Mover"};
    const std::string long_line = std::string(3000, 'y') + "no line end";
    for (size_t at = 0; at < long_line.size(); at += 512)
        want.push_back(long_line.substr(at, 512));
    size_t lines = 0;
    for (const std::string &name : {std::string("forge.bmp"), tricky}) {
        SCOPED_TRACE(escaped(name));
        EXPECT_EQ(lines_from(r.err, escaped(alice + "/" + name)), want) << r.err;
        lines += want.size();
    }
    EXPECT_EQ(lines_of(r.err).size(), lines) << r.err;
    EXPECT_TRUE(file_exists(bob + "/b-lcd.bmp"));
    EXPECT_TRUE(file_exists(alice + "/forge-lcd.bmp"));
}

// The run's environment holds PATH and LANG alone (not root's token), it
// has alice's user and groups, a session of its own and no terminal, /
// as its directory, and no descriptor of root's: /dev/null as input and
// the one pipe its output goes through.
TEST_F(BatchScript, ARunHasItsOwnersCredentialsAndNothingOfRoots)
{
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/env.bmp"}));

    const RunResult r = batch({"lt-batch-alice", alice}, stand_in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(alice + "/env.environ"),
              std::string(run_environment, sizeof run_environment - 1));
    const std::vector<std::string> note = lines_of(read_file(alice + "/env.note"));
    ASSERT_GE(note.size(), 4u);
    EXPECT_EQ(note[0], "12370");
    EXPECT_EQ(note[1], "12370 12372");
    const std::string pid = note[2].substr(0, note[2].find(' '));
    EXPECT_EQ(note[2], pid + " " + pid + " 0") << "pid, session, terminal";
    EXPECT_EQ(note[3], "/");
    std::vector<std::string> fds(note.begin() + 4, note.end());
    std::sort(fds.begin(), fds.end(), [](const std::string &a, const std::string &b) {
        return std::stoi(a) < std::stoi(b);
    });
    ASSERT_GE(fds.size(), 3u);
    EXPECT_EQ(fds[0], "0 /dev/null");
    EXPECT_EQ(fds[1].substr(0, 8), "1 pipe:[");
    EXPECT_EQ(fds[2], "2" + fds[1].substr(1));
    // The shell holds this script open, once.
    for (size_t k = 3; k < fds.size(); ++k)
        EXPECT_NE(fds[k].find(" " + stand_in), std::string::npos) << fds[k];
    EXPECT_LE(fds.size(), 4u);
    EXPECT_TRUE(file_exists(alice + "/env-lcd.bmp"));
}

struct Refusal {
    const char *name;
    std::vector<std::string> args;  // "ALICE...": alice's directory...; "LIST...": the list...
    const char *list_owner;         // chown of the list
    mode_t list_mode;
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class BatchScriptRefuses : public BatchScript, public ::testing::WithParamInterface<Refusal> {};

// A command line or list the batch cannot trust or read, or a directory
// that does not exist: refused with a line of the batch's own, exit
// status 1, nothing converted.
TEST_P(BatchScriptRefuses, ItsCommandLineOrList)
{
    const Refusal &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/a.bmp"}));
    write_file(tmp.file("list"), "lt-batch-alice " + alice + "\n");
    ASSERT_EQ(run_shell(std::string("chown ") + c.list_owner + " list", tmp.path).status, 0);
    ASSERT_EQ(chmod(tmp.file("list").c_str(), c.list_mode), 0);
    std::vector<std::string> args;
    for (const std::string &arg : c.args)
        args.push_back(arg.rfind("ALICE", 0) == 0 ? alice + arg.substr(5)
                       : arg.rfind("LIST", 0) == 0 ? tmp.file("list") + arg.substr(4) : arg);

    const RunResult r = batch(args, tool_path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines_from(r.err, "lumitrio-batch").size(), 1u) << r.err;
    EXPECT_FALSE(file_exists(alice + "/a-lcd.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchScriptRefuses,
    ::testing::Values(
        Refusal{"no_pair", {}, "root", 0644},
        Refusal{"an_owner_without_directory", {"lt-batch-alice"}, "root", 0644},
        Refusal{"a_relative_directory", {"lt-batch-alice", "tree/alice"}, "root", 0644},
        Refusal{"an_unknown_owner", {"lt-batch-nobody", "ALICE"}, "root", 0644},
        Refusal{"a_directory_that_does_not_exist", {"lt-batch-alice", "ALICE/none"}, "root", 0644},
        Refusal{"a_list_of_alices", {"-f", "LIST"}, "lt-batch-alice", 0644},
        Refusal{"a_list_others_may_write", {"-f", "LIST"}, "root", 0664},
        Refusal{"a_list_that_does_not_exist", {"-f", "LIST.none"}, "root", 0644},
        Refusal{"a_time_limit_of_zero", {"-t", "0", "lt-batch-alice", "ALICE"}, "root", 0644}),
    case_name<Refusal>);

// Run by anyone but root, the batch refuses to start.
TEST_F(BatchScript, RunsForRootAlone)
{
    ASSERT_NO_FATAL_FAILURE(make_inputs({"alice/a.bmp"}));
    const RunResult r = run_process({"setpriv", "--reuid=12370", "--regid=12370", "--clear-groups",
                                     "env", "LUMITRIO=" + std::string(tool_path()), batch_script,
                                     "lt-batch-alice", alice});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("lumitrio-batch: ", 0), 0u) << r.err;
    EXPECT_FALSE(file_exists(alice + "/a-lcd.bmp"));
}

} // namespace

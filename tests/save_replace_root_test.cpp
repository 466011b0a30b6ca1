// The save against what happens around it, for what only root may set
// up: a link swapped for one to another user's file while root saves
// through it, an append-only directory, a disk with space for one copy only
// (small tmpfs mounts through PrivateMount), and the mode of a new file
// root makes. Races are made deterministic with strace: the tool is
// stopped (SIGSTOP) at a chosen system call while the test changes the
// directory, or a call is made to fail. Outputs are read back with netpbm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "save_cases.h"
#include "tool_run.h"
#include "traced_runs.h"

namespace {

const uid_t user_a = 12345;
const uid_t user_b = 12346;

// ---------------------------------------------------------------------
// A dangling link swapped, while root saves through it, for a link to
// another user's file, on a save that then fails (the file size limit).
// The tool used to take the other file for one it had created (its
// "created" came from an earlier stat, not from its own open) and remove
// it on the failure. Now it removes only what its own exclusive create
// made. The tool is stopped by strace in turn at every system call that
// names the link or the directory; while it is stopped the test swaps the
// links (renameat2 RENAME_EXCHANGE), then lets it go on.

// Exchanges two names as one step, as an attacker's loop does.
bool swap_names(const std::string &a, const std::string &b)
{
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

TEST(SaveRace, ALinkSwappedAtAnyCallNeverLosesAnotherUsersFile)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    ASSERT_EQ(mkdir(dir.file("victim").c_str(), 0755), 0);
    const std::string victim = dir.file("victim/file.bmp");
    const std::string link = dir.file("out.bmp");
    // The set-up before each run: out.bmp leads nowhere, swap.bmp to the
    // other user's file.
    const auto reset = [&] {
        write_file(victim, "another user's bytes");
        ASSERT_EQ(chown(victim.c_str(), user_b, user_b), 0);
        unlink(link.c_str());
        unlink(dir.file("swap.bmp").c_str());
        unlink(dir.file("nowhere.bmp").c_str());
        ASSERT_EQ(symlink("nowhere.bmp", link.c_str()), 0);
        ASSERT_EQ(symlink("victim/file.bmp", dir.file("swap.bmp").c_str()), 0);
    };
    // Every run fails at the size limit (the tool's, not strace's) once
    // the image is being written.
    const std::string limited = "exec strace -qq -P " + quoted(link) + " -P " +
                                ::quoted(dir.path) + " ";
    const std::string run =
        " prlimit --fsize=1024 " + quoted(tool_path()) + " big.bmp " + quoted(link);

    reset();
    // The listing run fails at the limit as every held run does.
    RunResult listed = run_shell(limited + "-o calls.txt" + run, dir.path);
    ASSERT_EQ(listed.status, 1) << listed.err;
    const std::vector<CallPoint> points = call_points(read_file(dir.file("calls.txt")), "");
    ASSERT_GE(points.size(), 3u) << read_file(dir.file("calls.txt"));

    int held = 0;
    for (const CallPoint &p : points) {
        SCOPED_TRACE("stopped after " + p.line);
        reset();
        const std::string trace = dir.file("held.txt");
        unlink(trace.c_str());
        const pid_t shell = start_shell(limited + "-o held.txt -e trace=" + p.call +
                                            " -e inject=" + p.call +
                                            ":signal=SIGSTOP:when=" + std::to_string(p.nth) + run,
                                        dir.path);
        ASSERT_GT(shell, 0);
        // Until strace reports the stop, or the run ends without one.
        int status = 0;
        bool ended = false;
        while (read_file(trace).find("--- stopped by SIGSTOP ---") == std::string::npos) {
            if (waitpid(shell, &status, WNOHANG) == shell) {
                ended = true;
                break;
            }
            usleep(1000);
        }
        if (!ended) {
            ++held;
            EXPECT_TRUE(swap_names(link, dir.file("swap.bmp")));
            const pid_t tool = child_of(shell);
            ASSERT_GT(tool, 0);
            kill(tool, SIGCONT);
            ASSERT_EQ(waitpid(shell, &status, 0), shell);
        }
        EXPECT_EQ(read_file(victim), "another user's bytes") << read_file(trace);
        EXPECT_EQ(lstat_of(victim).st_uid, user_b);
        // The failed save leaves nothing of its own.
        EXPECT_EQ(directory_entries(dir.path),
                  (std::vector<std::string>{"big.bmp", "calls.txt", "held.txt", "out.bmp",
                                            "swap.bmp", "victim"}));
        EXPECT_EQ(directory_entries(dir.file("victim")), std::vector<std::string>{"file.bmp"});
    }
    EXPECT_EQ(held, static_cast<int>(points.size())) << "a stop was never reached";
    std::printf("%d hold points\n", held);
}

// ---------------------------------------------------------------------
// The cases below run on a small tmpfs mounted on dir/m by a
// PrivateMount, in the test's own mount namespace, which no other process
// sees and which goes with the test however it ends.
// ---------------------------------------------------------------------
// An append-only directory (chattr +a) lets files be made but no name be
// renamed or removed. A save there that reports success leaves no file
// behind: an existing output is written in place, a new one is made at
// its own name. Where the directory's flags cannot be read (FS_IOC_GETFLAGS
// made to fail), the replace finds out only when its rename is refused;
// its temporary file then cannot be removed, and the save reports that
// instead of success, the old file untouched.

struct AppendOnlyCase {
    const char *label;
    const char *output;  // in m/: out.bmp exists, new.bmp does not
    bool flags_hidden;   // FS_IOC_GETFLAGS fails
    const char *result;  // "status N" then, for status 0, whether out.bmp kept its inode
};

TEST(SaveAppendOnlyDirectory, NoSuccessLeavesAFileBehind)
{
    REQUIRE_ROOT();
    const AppendOnlyCase cases[] = {
        {"an existing output", "out.bmp", false, "status 0 same"},
        {"a new output", "new.bmp", false, "status 0 same"},
        {"an existing output, the directory's flags unread", "out.bmp", true, "status 1"},
        {"a new output, the directory's flags unread", "new.bmp", true, "status 1"},
    };
    for (const AppendOnlyCase &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(mkdir(dir.file("m").c_str(), 0755), 0);
        const PrivateMount disk("none", dir.file("m"), "tmpfs", false, "size=1m");
        if (!disk.error.empty())
            ROOT_TEST_CANNOT_RUN(disk.error);
        const std::string output = std::string("m/") + c.output;
        const std::string hide =
            c.flags_hidden ? "strace -qq -o /dev/null -e trace=ioctl "
                             "-e inject=ioctl:error=ENOTTY:when=1 "
                           : "";
        RunResult r = run_shell(
            "echo old bytes > m/out.bmp; chattr +a m || exit 98; ls -i m/out.bmp > inode.before; " +
                hide + quoted(tool_path()) + " in.bmp " + output +
                "; s=$?; echo status $s; ls -A m > names; "
                "if [ $s = 0 ]; then cp " + output + " got.bmp; ls -i m/out.bmp | cmp -s - "
                "inode.before && echo same || echo new; else cp m/out.bmp kept; fi; "
                "lsattr -d m | cut -c1-22 > directory.flags; chattr -a m",
            dir.path);
        if (r.status == 98)
            ROOT_TEST_CANNOT_RUN("this tmpfs takes no chattr +a: " + r.err);
        std::string out = r.out;
        std::replace(out.begin(), out.end(), '\n', ' ');
        EXPECT_EQ(out, std::string(c.result) + " ") << r.err;
        EXPECT_NE(read_file(dir.file("directory.flags")).find('a'), std::string::npos);
        std::vector<std::string> names = lines_of(read_file(dir.file("names")));
        if (std::string(c.result) == "status 1") {
            EXPECT_EQ(r.err, "Could not save bitmap " + output + ": Operation not permitted\n");
            EXPECT_EQ(read_file(dir.file("kept")), "old bytes\n");
        } else {
            EXPECT_EQ(r.err, "");
            expect_narrowed_rows(dir.file("got.bmp"));
            std::vector<std::string> expected{"out.bmp"};
            if (std::string(c.output) != "out.bmp")
                expected.insert(expected.begin(), c.output);
            EXPECT_EQ(names, expected);
        }
    }
}

// ---------------------------------------------------------------------
// Space for the image in place but not for a second copy: the replace
// falls back to the in-place write, which reserves its space first.

TEST(SaveSpace, AReplaceThatDoesNotFitIsWrittenInPlace)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    const std::string fresh = fresh_save(dir.file("big.bmp"));
    write_file(dir.file("fresh.bmp"), fresh);
    // On a 256 KiB tmpfs: an old file of 150000 bytes leaves space for the
    // new 120054 in its own pages only; 100000 bytes and 140 KiB of other
    // data leave space for neither.
    struct SpaceCase {
        const char *label;
        const char *setup;
        const char *expected_out;
    };
    const SpaceCase cases[] = {
        {"space in place only", "head -c 150000 /dev/urandom > m/out.bmp",
         "status 0\nsame inode\nnew image\nout.bmp\n"},
        {"space for neither",
         "head -c 100000 /dev/urandom > m/out.bmp; head -c 143360 /dev/zero > m/fill",
         "status 1\nsame inode\nold image\nfill\nout.bmp\n"},
    };
    for (const SpaceCase &c : cases) {
        SCOPED_TRACE(c.label);
        mkdir(dir.file("m").c_str(), 0755); // the first case makes it
        const PrivateMount disk("none", dir.file("m"), "tmpfs", false, "size=256k");
        if (!disk.error.empty())
            ROOT_TEST_CANNOT_RUN(disk.error);
        RunResult r = run_shell(
            std::string(c.setup) + "; cp m/out.bmp old.bin; ls -i m/out.bmp > inode.before; " +
                quoted(tool_path()) +
                " big.bmp m/out.bmp; echo status $?; ls -i m/out.bmp | cmp -s - inode.before "
                "&& echo same inode; cmp -s m/out.bmp fresh.bmp && echo new image; "
                "cmp -s m/out.bmp old.bin && echo old image; ls -A m",
            dir.path);
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err, std::string(c.expected_out).compare(0, 8, "status 0") == 0
                             ? ""
                             : "Could not save bitmap m/out.bmp: No space left on device\n");
    }

    // The same on any file system: the new file's first write fails for
    // space (ENOSPC injected on it).
    write_file(dir.file("out.bmp"), std::string(200000, 'x'));
    const ino_t inode = lstat_of(dir.file("out.bmp")).st_ino;
    RunResult r = run_process({"strace", "-qq", "-y", "-o", dir.file("trace"), "-e", "trace=write",
                               "-e", "inject=write:error=ENOSPC:when=1", tool_path(), "big.bmp",
                               "out.bmp"},
                              dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string trace = read_file(dir.file("trace"));
    EXPECT_NE(trace.find(".lumitrio-"), std::string::npos) << trace;
    EXPECT_NE(trace.find("ENOSPC (No space left on device) (INJECTED)"), std::string::npos)
        << trace;
    EXPECT_TRUE(read_file(dir.file("out.bmp")) == fresh) << "not the image a fresh save makes";
    EXPECT_EQ(lstat_of(dir.file("out.bmp")).st_ino, inode);
    EXPECT_EQ(directory_entries(dir.path),
              (std::vector<std::string>{"big.bmp", "fresh.bmp", "inode.before", "m", "old.bin",
                                        "out.bmp", "trace"}));
}

// ---------------------------------------------------------------------
// A new output gets its input's permission bits (no set-id bits) less the
// umask, as cp gives a copy, for root and for any user; its group's bits
// only where it has the input's group (a set-group-ID directory gives it
// the directory's). A replaced file keeps its own mode.

TEST(SaveNewMode, TheInputsPermissionsLessTheUmaskAndTheGroupsOnlyInItsGroup)
{
    REQUIRE_ROOT();
    const gid_t shared_group = 12347;
    struct ModeCase {
        uid_t runner; // 0: root
        mode_t input;
        const char *umask;
        bool setgid_directory; // the directory: group 12347, set-group-ID
        gid_t input_group;     // 0: the runner's
        mode_t expected;
    };
    std::vector<ModeCase> cases;
    const struct {
        mode_t input;
        mode_t with_022, with_077;
    } bits[] = {{0600, 0600, 0600}, {0640, 0640, 0600}, {0644, 0644, 0600}, {0755, 0755, 0700}};
    for (const uid_t runner : {uid_t{0}, user_a})
        for (const auto &b : bits) {
            cases.push_back({runner, b.input, "022", false, 0, b.with_022});
            cases.push_back({runner, b.input, "077", false, 0, b.with_077});
        }
    cases.push_back({0, 04755, "000", false, 0, 0755});
    cases.push_back({0, 02750, "002", false, 0, 0750});
    cases.push_back({user_a, 0664, "002", false, 0, 0664});
    // The directory's group is not the input's: it gets no group bits.
    cases.push_back({0, 0640, "022", true, 0, 0600});
    cases.push_back({user_a, 0660, "002", true, 0, 0600});
    // Root's new file has root's group, the input another: no group bits.
    cases.push_back({0, 0640, "022", false, user_b, 0600});
    // The input has the directory's group: its group bits stay.
    cases.push_back({0, 0640, "022", true, shared_group, 0640});
    for (const ModeCase &c : cases) {
        SCOPED_TRACE("runner " + std::to_string(c.runner) + ", input " +
                     std::to_string(c.input) + ", umask " + c.umask +
                     (c.setgid_directory ? ", a set-group-ID directory" : ""));
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(chown(dir.path.c_str(), c.runner, c.setgid_directory ? shared_group : c.runner), 0);
        if (c.setgid_directory) {
            ASSERT_EQ(chmod(dir.path.c_str(), 02755), 0);
        }
        const gid_t input_group = c.input_group != 0 ? c.input_group : c.runner;
        ASSERT_EQ(chown(dir.file("in.bmp").c_str(), c.runner, input_group), 0);
        ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), c.input), 0);
        std::string command = std::string("umask ") + c.umask + "; exec ";
        if (c.runner != 0)
            command += "setpriv --reuid=" + std::to_string(c.runner) +
                       " --regid=" + std::to_string(c.runner) + " --clear-groups ";
        RunResult r = run_shell(command + quoted(tool_path()) + " in.bmp new.bmp", dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        const struct stat st = lstat_of(dir.file("new.bmp"));
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(st.st_uid, c.runner);
        EXPECT_EQ(st.st_gid, c.setgid_directory ? shared_group : c.runner);
        expect_narrowed_rows(dir.file("new.bmp"));
    }
}

} // namespace

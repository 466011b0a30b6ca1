// The save against what happens around it, run as a whole program: a
// link swapped while the tool runs, a kill -9 at any system call, a folder
// that fails to reach the disk, an append-only folder, file flags, a read
// lease held by another process, a disk with room for one copy only, and
// the mode of a new file when root makes it. Races are made deterministic
// with strace: the tool is stopped (SIGSTOP) or killed (SIGKILL) at a
// chosen system call, or that call is made to fail. Outputs are read back
// with netpbm and lsattr.
//
// The cases that need root (other users' files, mounts) say so and are
// skipped, with the reason, where the machine refuses them; mounts are
// made in a mount namespace of their own, which goes with the shell that
// made it, however the test ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "netpbm.h"
#include "tool_run.h"

namespace {

const uid_t user_a = 12345;
const uid_t user_b = 12346;

#define REQUIRE_ROOT()                                                                   \
    if (geteuid() != 0)                                                                  \
    GTEST_SKIP() << "needs root: other users' files and mounts"

std::string shell_quoted(const std::string &name) { return "'" + name + "'"; }

// Writes `image` as the 24-bit BMP `path` through netpbm.
void make_image(const std::string &path, const Image &image)
{
    write_file(path + ".ppm", ppm_of(image));
    RunResult r = run_shell("ppmtobmp -bpp 24 < " + shell_quoted(path + ".ppm") + " > " + shell_quoted(path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::remove((path + ".ppm").c_str()), 0);
}

// Rows of red, blue and a mix: each survives the filter exactly, and a
// red/blue swap, a flipped row order or a lost row shows.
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

// A noisy 1200 by 100 BMP, whose output (120054 bytes) is larger than any
// write buffer, so that a cut-short copy shows.
void make_noise_image(const std::string &path)
{
    RunResult r = run_shell("pgmnoise -randomseed 1 1200 100 > r.pgm && "
                            "pgmnoise -randomseed 2 1200 100 > g.pgm && "
                            "rgb3toppm r.pgm g.pgm r.pgm | ppmtobmp -bpp 24 > " +
                                shell_quoted(path) + " && rm r.pgm g.pgm",
                            path.substr(0, path.rfind('/')));
    ASSERT_EQ(r.status, 0) << r.err;
}

// The bytes a save of `input` makes, from a fresh save into a folder of
// its own.
std::string fresh_save(const std::string &input)
{
    TempDir probe;
    RunResult r = run_tool({input, probe.file("fresh.bmp")});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(probe.file("fresh.bmp"));
}

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// The lines of a trace, in order.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A system call of the tool as strace can pick it again: its name and
// which call of that name it is (strace's when=).
struct CallPoint {
    std::string call;
    int nth;
    std::string line; // as traced, for the messages
};

// Every system call line of `trace` from the first that begins with
// `from` on (all when empty), each with its count among the calls of its
// name from the trace's start.
std::vector<CallPoint> call_points(const std::string &trace, const std::string &from)
{
    std::vector<CallPoint> points;
    std::map<std::string, int> seen;
    bool on = from.empty();
    for (const std::string &line : lines_of(trace)) {
        const std::size_t paren = line.find('(');
        if (line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0 ||
            paren == std::string::npos)
            continue;
        const std::string call = line.substr(0, paren);
        const int nth = ++seen[call];
        if (!on && line.compare(0, from.size(), from) == 0)
            on = true;
        if (on)
            points.push_back({call, nth, line});
    }
    return points;
}

// Starts a shell command in `cwd` with no input and no output; the pid.
pid_t start_shell(const std::string &command, const std::string &cwd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The first child of process `pid`, or 0.
pid_t child_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
    long child = 0;
    in >> child;
    return static_cast<pid_t>(child);
}

// ---------------------------------------------------------------------
// A dangling link swapped, while root saves through it, for a link to
// another user's file, on a save that then fails (the file size limit).
// The tool used to take the other file for one it had created (its
// "created" came from an earlier stat, not from its own open) and remove
// it on the failure. Now it removes only what its own exclusive create
// made. The tool is stopped by strace in turn at every system call that
// names the link or the folder; while it is stopped the test swaps the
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
    const std::string limited = "exec strace -qq -P " + shell_quoted(link) + " -P " +
                                shell_quoted(dir.path) + " ";
    const std::string run =
        " prlimit --fsize=1024 " + shell_quoted(tool_path()) + " big.bmp " + shell_quoted(link);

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
        EXPECT_EQ(folder_entries(dir.path),
                  (std::vector<std::string>{"big.bmp", "calls.txt", "held.txt", "out.bmp",
                                            "swap.bmp", "victim"}));
        EXPECT_EQ(folder_entries(dir.file("victim")), std::vector<std::string>{"file.bmp"});
    }
    EXPECT_EQ(held, static_cast<int>(points.size())) << "a stop was never reached";
    std::printf("%d hold points\n", held);
}

// ---------------------------------------------------------------------
// kill -9 at every system call of a new save, from the moment the stop
// signals are caught: the output name never holds an empty or partial
// file, and nothing is left whose name a batch run would take for an
// image (only a hidden ".lumitrio-XXXXXX.tmp" may stay).

bool has_image_extension(const std::string &name)
{
    std::string ext = name.substr(name.rfind('.') + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find('.') != std::string::npos &&
           (ext == "bmp" || ext == "pcx" || ext == "tga" || ext == "lbm");
}

bool is_temporary_name(const std::string &name)
{
    return name.size() == 20 && name.compare(0, 10, ".lumitrio-") == 0 &&
           name.compare(16, 4, ".tmp") == 0;
}

TEST(SaveKilled, ANewOutputIsWholeOrAbsentAtEveryCall)
{
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    const std::string fresh = fresh_save(dir.file("big.bmp"));
    const std::string run = " " + shell_quoted(tool_path()) + " big.bmp new.bmp";
    RunResult listed = run_shell("strace -qq -o calls.txt" + run, dir.path);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(unlink(dir.file("new.bmp").c_str()), 0);
    const std::vector<CallPoint> points =
        call_points(read_file(dir.file("calls.txt")), "rt_sigaction(SIGINT");
    ASSERT_GE(points.size(), 5u) << read_file(dir.file("calls.txt"));

    int whole = 0, absent = 0, temporary_left = 0;
    for (const CallPoint &p : points) {
        SCOPED_TRACE("killed at " + p.line);
        RunResult r = run_shell("strace -qq -o /dev/null -e trace=" + p.call + " -e inject=" +
                                    p.call + ":signal=SIGKILL:when=" + std::to_string(p.nth) +
                                    run + "; echo $?",
                                dir.path);
        EXPECT_EQ(r.out, "137\n") << r.err;
        if (file_exists(dir.file("new.bmp"))) {
            ++whole;
            EXPECT_TRUE(read_file(dir.file("new.bmp")) == fresh) << "an incomplete output";
            ASSERT_EQ(unlink(dir.file("new.bmp").c_str()), 0);
        } else {
            ++absent;
        }
        for (const std::string &name : folder_entries(dir.path)) {
            if (name == "big.bmp" || name == "calls.txt")
                continue;
            EXPECT_FALSE(has_image_extension(name)) << name;
            EXPECT_TRUE(is_temporary_name(name)) << name;
            temporary_left += is_temporary_name(name);
            unlink(dir.file(name).c_str());
        }
    }
    // Both outcomes occur: the sweep reaches past the rename.
    EXPECT_GT(whole, 0);
    EXPECT_GT(absent, 0);
    std::printf("%zu kill points: output whole %d, absent %d, temporary files left %d\n",
                points.size(), whole, absent, temporary_left);
}

// ---------------------------------------------------------------------
// The folder's flush fails after the rename (EIO injected on the fsync of
// the folder's descriptor): the failure is reported, and the new image,
// which already has the output's name, stays there.

TEST(SaveFolderFlush, FailingAfterTheRenameIsReportedAndRemovesNothing)
{
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing output" : "a new output");
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        if (existing)
            write_file(dir.file("out.bmp"), "old bytes");
        RunResult r = run_process({"strace", "-qq", "-y", "-o", dir.file("trace"), "-P", dir.path,
                                   "-e", "trace=fsync", "-e", "inject=fsync:error=EIO",
                                   tool_path(), "in.bmp", "out.bmp"},
                                  dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not save bitmap out.bmp: Input/output error\n");
        const std::string trace = read_file(dir.file("trace"));
        const auto lines = lines_of(trace);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.compare(0, 6, "fsync(") == 0 &&
                   line.find("<" + dir.path + ">)") != std::string::npos &&
                   line.find("EIO (Input/output error) (INJECTED)") != std::string::npos;
        })) << trace;
        expect_narrowed_rows(dir.file("out.bmp"));
        EXPECT_EQ(folder_entries(dir.path),
                  (std::vector<std::string>{"in.bmp", "out.bmp", "trace"}));
    }
}

// ---------------------------------------------------------------------
// Mounts for the cases below, in a mount namespace of their own.

// Runs `script` under sh in `dir`, in a private mount namespace, after a
// tmpfs of `size` is mounted on dir/m. Status 99: no namespace or no
// tmpfs can be had here.
RunResult run_on_private_tmpfs(const TempDir &dir, const std::string &size,
                               const std::string &script)
{
    mkdir(dir.file("m").c_str(), 0755);
    return run_shell("unshare -m --propagation private true || exit 99; "
                     "exec unshare -m --propagation private sh -c " +
                         shell_quoted("mount -t tmpfs -o size=" + size + " none m || exit 99; " +
                                script),
                     dir.path);
}

// ---------------------------------------------------------------------
// An append-only folder (chattr +a) lets files be made but no name be
// renamed or removed. A save there that reports success leaves no file
// behind: an existing output is written in place, a new one is made at
// its own name. Where the folder's flags cannot be read (FS_IOC_GETFLAGS
// made to fail), the replace finds out only when its rename is refused;
// its temporary file then cannot be removed, and the save reports that
// instead of success, the old file untouched.

struct AppendOnlyCase {
    const char *label;
    const char *output;  // in m/: out.bmp exists, new.bmp does not
    bool flags_hidden;   // FS_IOC_GETFLAGS fails
    const char *result;  // "status N" then, for status 0, whether out.bmp kept its inode
};

TEST(SaveAppendOnlyFolder, NoSuccessLeavesAFileBehind)
{
    REQUIRE_ROOT();
    const AppendOnlyCase cases[] = {
        {"an existing output", "out.bmp", false, "status 0 same"},
        {"a new output", "new.bmp", false, "status 0 same"},
        {"an existing output, the folder's flags unread", "out.bmp", true, "status 1"},
        {"a new output, the folder's flags unread", "new.bmp", true, "status 1"},
    };
    for (const AppendOnlyCase &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        const std::string output = std::string("m/") + c.output;
        const std::string hide =
            c.flags_hidden ? "strace -qq -o /dev/null -e trace=ioctl "
                             "-e inject=ioctl:error=ENOTTY:when=1 "
                           : "";
        RunResult r = run_on_private_tmpfs(
            dir, "1m",
            "echo old bytes > m/out.bmp; chattr +a m || exit 98; ls -i m/out.bmp > inode.before; " +
                hide + shell_quoted(tool_path()) + " in.bmp " + output +
                "; s=$?; echo status $s; ls -A m > names; "
                "if [ $s = 0 ]; then cp " + output + " got.bmp; ls -i m/out.bmp | cmp -s - "
                "inode.before && echo same || echo new; else cp m/out.bmp kept; fi; "
                "lsattr -d m | cut -c1-22 > folder.flags; chattr -a m");
        if (r.status == 99)
            GTEST_SKIP() << "no private mount namespace or tmpfs here: " << r.err;
        if (r.status == 98)
            GTEST_SKIP() << "this tmpfs takes no chattr +a: " << r.err;
        std::string out = r.out;
        std::replace(out.begin(), out.end(), '\n', ' ');
        EXPECT_EQ(out, std::string(c.result) + " ") << r.err;
        EXPECT_NE(read_file(dir.file("folder.flags")).find('a'), std::string::npos);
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
// File flags (chattr +d, +A, ...) go with a replace; where the new file
// cannot be given them (FS_IOC_SETFLAGS made to fail) the file is written
// in place, which keeps them. lsattr reads them back.

std::string flags_of(const std::string &path)
{
    RunResult r = run_shell("lsattr " + shell_quoted(path) + " | cut -d' ' -f1");
    return r.status == 0 ? r.out : "(lsattr failed: " + r.err + ")";
}

TEST(SaveFileFlags, KeptByTheReplaceOrWrittenInPlace)
{
    struct FlagCase {
        const char *flags;       // for chattr
        bool setflags_refused;
        bool same_inode;         // written in place
    };
    const FlagCase cases[] = {
        {"+d", false, false},   {"+A", false, false},  {"+dA", false, false},
        {"+S", false, false},   {"+d", true, true},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(std::string(c.flags) + (c.setflags_refused ? ", FS_IOC_SETFLAGS refused" : ""));
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        write_file(dir.file("out.bmp"), "old bytes");
        RunResult set = run_shell(std::string("chattr ") + c.flags + " out.bmp", dir.path);
        if (set.status != 0)
            GTEST_SKIP() << "this file system takes no chattr " << c.flags << ": " << set.err;
        const std::string flags = flags_of(dir.file("out.bmp"));
        const ino_t inode = lstat_of(dir.file("out.bmp")).st_ino;
        std::vector<std::string> argv{tool_path(), "in.bmp", "out.bmp"};
        if (c.setflags_refused) {
            // The calls: the folder's flags, the old file's, the new
            // file's, then the new file's FS_IOC_SETFLAGS.
            argv.insert(argv.begin(), {"strace", "-qq", "-o", dir.file("trace"), "-e",
                                       "trace=ioctl", "-e", "inject=ioctl:error=EPERM:when=4"});
        }
        RunResult r = run_process(argv, dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.setflags_refused) {
            const std::string trace = read_file(dir.file("trace"));
            EXPECT_NE(trace.find("FS_IOC_SETFLAGS"), std::string::npos) << trace;
            EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
            unlink(dir.file("trace").c_str());
        }
        expect_narrowed_rows(dir.file("out.bmp"));
        EXPECT_EQ(flags_of(dir.file("out.bmp")), flags);
        EXPECT_EQ(lstat_of(dir.file("out.bmp")).st_ino == inode, c.same_inode);
        EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

// ---------------------------------------------------------------------
// A read lease held by another process (fcntl F_SETLEASE): the save waits
// for the holder to give it up, as the shell's > does, and succeeds. The
// holder sees the old bytes still in place when the lease breaks, so the
// tool did wait for it.

TEST(SaveLease, WaitsForAReadLeaseToBreak)
{
    TempDir dir;
    make_image(dir.file("in.bmp"), striped_rows(6));
    write_file(dir.file("out.bmp"), "old bytes");
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        sigprocmask(SIG_BLOCK, &io, nullptr);
        const int fd = open(dir.file("out.bmp").c_str(), O_RDONLY);
        const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1 || ok != 'y')
            _exit(1);
        int sig = 0;
        sigwait(&io, &sig);
        const std::string seen = read_file(dir.file("out.bmp"));
        fcntl(fd, F_SETLEASE, F_UNLCK);
        _exit(write(report[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size())
                  ? 0
                  : 1);
    }
    close(ready[1]);
    close(report[1]);
    char ok = 'n';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    if (ok != 'y') {
        waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "no lease can be taken here";
    }
    RunResult r = run_tool({"in.bmp", "out.bmp"}, dir.path);
    // A holder still waiting means the tool never asked for the file.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    char seen[64] = {};
    const ssize_t n = read(report[0], seen, sizeof seen);
    close(ready[0]);
    close(report[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(WIFEXITED(status)) << "the lease was never broken";
    EXPECT_EQ(std::string(seen, n > 0 ? static_cast<size_t>(n) : 0), "old bytes");
    expect_narrowed_rows(dir.file("out.bmp"));
}

// ---------------------------------------------------------------------
// Room for the image in place but not for a second copy: the replace
// falls back to the in-place write, which reserves its room first.

TEST(SaveRoom, AReplaceThatDoesNotFitIsWrittenInPlace)
{
    REQUIRE_ROOT();
    TempDir dir;
    make_noise_image(dir.file("big.bmp"));
    const std::string fresh = fresh_save(dir.file("big.bmp"));
    write_file(dir.file("fresh.bmp"), fresh);
    // On a 256 KiB tmpfs: an old file of 150000 bytes leaves room for the
    // new 120054 in its own pages only; 100000 bytes and 140 KiB of other
    // data leave room for neither.
    struct RoomCase {
        const char *label;
        const char *setup;
        const char *expected_out;
    };
    const RoomCase cases[] = {
        {"room in place only", "head -c 150000 /dev/urandom > m/out.bmp",
         "status 0\nsame inode\nnew image\nout.bmp\n"},
        {"room for neither",
         "head -c 100000 /dev/urandom > m/out.bmp; head -c 143360 /dev/zero > m/fill",
         "status 1\nsame inode\nold image\nfill\nout.bmp\n"},
    };
    for (const RoomCase &c : cases) {
        SCOPED_TRACE(c.label);
        RunResult r = run_on_private_tmpfs(
            dir, "256k",
            std::string(c.setup) + "; cp m/out.bmp old.bin; ls -i m/out.bmp > inode.before; " +
                shell_quoted(tool_path()) +
                " big.bmp m/out.bmp; echo status $?; ls -i m/out.bmp | cmp -s - inode.before "
                "&& echo same inode; cmp -s m/out.bmp fresh.bmp && echo new image; "
                "cmp -s m/out.bmp old.bin && echo old image; ls -A m");
        if (r.status == 99)
            GTEST_SKIP() << "no private mount namespace or tmpfs here: " << r.err;
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err, std::string(c.expected_out).compare(0, 8, "status 0") == 0
                             ? ""
                             : "Could not save bitmap m/out.bmp: No space left on device\n");
    }

    // The same on any file system: the new file's first write fails for
    // room (ENOSPC injected on it).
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
    EXPECT_EQ(folder_entries(dir.path),
              (std::vector<std::string>{"big.bmp", "fresh.bmp", "inode.before", "m", "old.bin",
                                        "out.bmp", "trace"}));
}

// ---------------------------------------------------------------------
// A new output of a privileged run (root) gets no permission its input
// lacks, and the umask, as cp gives its copies; an unprivileged run gets
// 0666 less the umask, as before. A replaced file keeps its own mode.

TEST(SaveNewMode, APrivilegedRunGivesNoMoreThanTheInputHas)
{
    REQUIRE_ROOT();
    struct ModeCase {
        uid_t runner; // 0: root
        mode_t input;
        const char *umask;
        mode_t expected;
    };
    const ModeCase cases[] = {
        {0, 0600, "022", 0600},      {0, 0640, "027", 0640},      {0, 0644, "077", 0600},
        {0, 0755, "022", 0644},      {0, 04755, "000", 0644},     {0, 0666, "002", 0664},
        {0, 0400, "022", 0400},      {user_a, 0600, "022", 0644}, {user_a, 0640, "002", 0664},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE("runner " + std::to_string(c.runner) + ", input " +
                     std::to_string(c.input) + ", umask " + c.umask);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        ASSERT_EQ(chown(dir.path.c_str(), c.runner, c.runner), 0);
        ASSERT_EQ(chown(dir.file("in.bmp").c_str(), c.runner, c.runner), 0);
        ASSERT_EQ(chmod(dir.file("in.bmp").c_str(), c.input), 0);
        std::string command = std::string("umask ") + c.umask + "; exec ";
        if (c.runner != 0)
            command += "setpriv --reuid=" + std::to_string(c.runner) +
                       " --regid=" + std::to_string(c.runner) + " --clear-groups ";
        RunResult r = run_shell(command + shell_quoted(tool_path()) + " in.bmp new.bmp", dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lstat_of(dir.file("new.bmp")).st_mode & 07777, c.expected);
        EXPECT_EQ(lstat_of(dir.file("new.bmp")).st_uid, c.runner);
        expect_narrowed_rows(dir.file("new.bmp"));
    }
}

} // namespace

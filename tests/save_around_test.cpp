// The save against what happens around it, run as a whole program: a
// kill -9 at any system call, a directory that fails to reach the disk, a
// replace whose new file cannot be made or made the same as the old one,
// file flags, a read lease held by another process. Runs are made
// deterministic with strace: the tool is killed at a chosen system call,
// or that call is made to fail. Outputs are read back with netpbm and
// lsattr. The cases that need root are in save_replace_root_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "save_cases.h"
#include "tool_run.h"
#include "traced_runs.h"

namespace {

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
    const std::string run = " " + quoted(tool_path()) + " big.bmp new.bmp";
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
        for (const std::string &name : directory_entries(dir.path)) {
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
// The directory's flush fails after the rename (EIO injected on the fsync
// of the directory's descriptor): the failure is reported, and the new
// image, which already has the output's name, stays there.

TEST(SaveDirectoryFlush, FailingAfterTheRenameIsReportedAndRemovesNothing)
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
        EXPECT_EQ(directory_entries(dir.path),
                  (std::vector<std::string>{"in.bmp", "out.bmp", "trace"}));
    }
}

// ---------------------------------------------------------------------
// A new output gets its name only if the name is still free: a name taken
// meanwhile (renameat2 made to say EEXIST) fails with "File exists" and
// leaves nothing; where the file system cannot rename without replacing
// (EINVAL), the name is given as a link and the temporary name goes.

TEST(SaveNewName, GivenOnlyIfStillFree)
{
    struct NameCase {
        const char *error;    // injected into renameat2
        const char *message;  // the exact standard error
        bool made;
    };
    const NameCase cases[] = {
        {"EEXIST", "Could not save bitmap new.bmp: File exists\n", false},
        {"EINVAL", "", true},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        make_image(dir.file("in.bmp"), striped_rows(6));
        RunResult r = run_process({"strace", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
                                   "-e", std::string("inject=renameat2:error=") + c.error,
                                   tool_path(), "in.bmp", "new.bmp"},
                                  dir.path);
        EXPECT_EQ(r.status, c.made ? 0 : 1);
        EXPECT_EQ(r.err, c.message);
        std::vector<std::string> names{"in.bmp"};
        if (c.made) {
            expect_narrowed_rows(dir.file("new.bmp"));
            EXPECT_EQ(lstat_of(dir.file("new.bmp")).st_nlink, 1u);
            names.push_back("new.bmp");
        }
        EXPECT_EQ(directory_entries(dir.path), names);
    }
}

// ---------------------------------------------------------------------
// A replace that cannot make its temporary file, or cannot give it what
// the old file has, writes in place only where the refusal says so (the
// directory takes no new file, the copy is refused); any other failure
// there (an I/O error from the ACL copy or the mode, no descriptor left)
// fails the save with that reason and leaves the old file as it was. Each
// case makes one call of a replace fail: the first call of its name whose
// traced line (strace -y) names the temporary file or the access ACL.

TEST(SaveReplaceRefused, OnlyARefusalWritesInPlaceAndAFailureIsReported)
{
    struct RefusalCase {
        const char *call;
        const char *marker; // in the traced line of the call made to fail
        const char *error;
        const char *message; // the exact standard error; "": written in place
    };
    const RefusalCase cases[] = {
        {"fsetxattr", "system.posix_acl_access", "EIO",
         "Could not save bitmap out.bmp: Input/output error\n"},
        {"fsetxattr", "system.posix_acl_access", "ENOMEM",
         "Could not save bitmap out.bmp: Cannot allocate memory\n"},
        {"fsetxattr", "system.posix_acl_access", "EPERM", ""},
        {"fchmod", ".lumitrio-", "EIO", "Could not save bitmap out.bmp: Input/output error\n"},
        {"fchmod", ".lumitrio-", "EPERM", ""},
        {"openat", ".lumitrio-", "EMFILE", "Could not save bitmap out.bmp: Too many open files\n"},
        {"openat", ".lumitrio-", "EACCES", ""},
    };
    TempDir dir;
    const std::string work = dir.file("w");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    make_image(work + "/in.bmp", striped_rows(6));
    write_file(work + "/out.bmp", "old bytes");
    const std::vector<std::string> tool{tool_path(), "in.bmp", "out.bmp"};
    std::vector<std::string> argv{"strace", "-qq", "-y", "-o", dir.file("calls.txt")};
    argv.insert(argv.end(), tool.begin(), tool.end());
    ASSERT_EQ(run_process(argv, work).status, 0);
    const std::vector<CallPoint> points = call_points(read_file(dir.file("calls.txt")), "");

    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " on " + c.marker + " fails with " + c.error);
        const auto point = std::find_if(points.begin(), points.end(), [&](const CallPoint &p) {
            return p.call == c.call && p.line.find(c.marker) != std::string::npos;
        });
        ASSERT_NE(point, points.end()) << read_file(dir.file("calls.txt"));
        write_file(work + "/out.bmp", "old bytes");
        const ino_t inode = lstat_of(work + "/out.bmp").st_ino;
        argv = {"strace", "-qq", "-y", "-o", dir.file("trace"), "-e",
                std::string("trace=") + c.call, "-e",
                std::string("inject=") + c.call + ":error=" + c.error +
                    ":when=" + std::to_string(point->nth)};
        argv.insert(argv.end(), tool.begin(), tool.end());
        RunResult r = run_process(argv, work);

        const std::vector<std::string> lines = lines_of(read_file(dir.file("trace")));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find(c.marker) != std::string::npos &&
                   line.find("(INJECTED)") != std::string::npos;
        })) << read_file(dir.file("trace"));
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(lstat_of(work + "/out.bmp").st_ino, inode);
        if (*c.message == '\0') {
            EXPECT_EQ(r.status, 0);
            expect_narrowed_rows(work + "/out.bmp");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(work + "/out.bmp"), "old bytes");
        }
        EXPECT_EQ(directory_entries(work), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
}

// ---------------------------------------------------------------------
// File flags (chattr +d, +A, ...) go with a replace; where the new file
// cannot be given them (FS_IOC_SETFLAGS made to fail) the file is written
// in place, which keeps them. lsattr reads them back.

std::string flags_of(const std::string &path)
{
    RunResult r = run_shell("lsattr " + quoted(path) + " | cut -d' ' -f1");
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
            // The calls: the directory's flags, the old file's, the new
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
        EXPECT_EQ(directory_entries(dir.path), (std::vector<std::string>{"in.bmp", "out.bmp"}));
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

} // namespace

/*
 * Runs a program as a child process and hands back its exit status or signal with everything it
 * wrote. The other runners only build an argument list and pass it to run_process, which forks,
 * redirects the three standard streams, waits, and then reads the two in-memory files. Because
 * those files have no reader to wait for, a child with much output can't block as it could on a
 * full pipe.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

const char *tool_path()
{
    // A variable that is set but empty counts as unset.
    const char *other = std::getenv("LUMITRIO_UNDER_TEST");
    return other && other[0] ? other : LUMITRIO_PATH;
}

const char usage_text[] =
    "Performs misregistration anti-aliasing (commonly called ClearType)\n"
    "with 3x horizontal reduction on an image file.\n"
    "usage: lumitrio [options] infile outfile\n"
    "\n"
    "options:\n"
    "  -b            Use BGR instead of RGB\n"
    "  -?            Display this help\n"
    "\n"
    "infile can be *.bmp, *.pcx, *.lbm, *.tga\n"
    "outfile is a 24-bit bitmap and can be *.bmp, *.pcx, *.tga\n";

namespace {

std::string slurp_fd(int fd)
{
    std::string s;
    // The child's descriptors share this file offset, so its writes leave it at the end; without
    // the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(got));
    return s;
}

// A file in memory for a stream of the child: nothing on any file system
// to leave behind.
int scratch_file() { return memfd_create("lumitrio-test-output", MFD_CLOEXEC); }

} // namespace

RunResult run_process(const std::vector<std::string> &argv, const std::string &cwd)
{
    RunResult result;
    int out_fd = scratch_file();
    int err_fd = scratch_file();
    if (out_fd < 0 || err_fd < 0)
        return result;
    // Taken before the fork so that the child can tell whether it has already been given a new
    // parent.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Killed when the test ends, however it ends (it may have ended
        // before this line).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // The copies made by dup2 lack the close-on-exec flag, so they outlive execvp while the
        // originals close.
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // The directory changes before execvp, so a relative argv[0] containing a slash is looked
        // up from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        if (WIFEXITED(wstatus)) {
            result.status = WEXITSTATUS(wstatus);
        } else if (WIFSIGNALED(wstatus)) {
            result.signal = WTERMSIG(wstatus);
        }
    }
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

RunResult run_tool(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> argv{tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd);
}

RunResult run_shell(const std::string &command, const std::string &cwd)
{
    return run_process({"/bin/sh", "-c", command}, cwd);
}

RunResult run_as_user(const std::string &command, const std::string &cwd)
{
    // Cuts the file name: "/b/lumitrio" gives "/b".
    std::string directory = tool_path();
    directory.erase(directory.rfind('/'));
    const char *path = std::getenv("PATH");
    return run_process({"env", "PATH=" + directory + ":" + (path ? path : "/usr/bin:/bin"),
                        "bash", "-c", command},
                       cwd);
}

std::string missing_program(const std::vector<std::string> &programs)
{
    // The name travels as $1, not as part of the script, so the shell never parses it.
    for (const std::string &program : programs)
        if (run_process({"sh", "-c", "command -v \"$1\"", "sh", program}).status != 0)
            return program;
    return "";
}

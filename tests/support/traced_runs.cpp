/*
 * Parses strace text into counted calls, starts a shell in the background, finds a process's child
 * through /proc and makes reference output with run_tool. Unlike run_process, start_shell returns
 * at once, so its caller can act on the process while it runs.
 */
#include "traced_runs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "files.h"
#include "tool_run.h"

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
        // Counted before the `from` test, so earlier calls count too: if the second openat line is
        // the first to match, its point has nth 2.
        const int nth = ++seen[call];
        if (!on && line.compare(0, from.size(), from) == 0)
            on = true;
        if (on)
            points.push_back({call, nth, line});
    }
    return points;
}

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

pid_t child_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                     "/children");
    // Stays 0 when the file cannot be opened or lists no child.
    long child = 0;
    in >> child;
    return static_cast<pid_t>(child);
}

std::string fresh_save(const std::string &input)
{
    TempDir probe;
    RunResult r = run_tool({input, probe.file("fresh.bmp")});
    // ASSERT_EQ would not compile here, as it needs a function returning void.
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(probe.file("fresh.bmp"));
}

// Running programs as processes for the tests: the built tool, netpbm's
// converters, a shell; both output streams captured.
#ifndef LUMITRIO_TESTS_TOOL_RUN_H
#define LUMITRIO_TESTS_TOOL_RUN_H

#include <string>
#include <vector>

// Path of the lumitrio binary under test: the build's, or the program
// that LUMITRIO_UNDER_TEST names (tests/windows/lumitrio-under-wine runs
// the Windows build's under Wine).
const char *tool_path();

// The help text, byte for byte as the tool must print it.
extern const char usage_text[];

struct RunResult {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, else 0
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

// Runs argv[0] with the given arguments in directory `cwd` (empty: the
// current one), no standard input, and captures both streams. The process
// is killed if the test ends first (it keeps that only while it runs with
// the test's user and group).
RunResult run_process(const std::vector<std::string> &argv,
                      const std::string &cwd = "");

// Runs lumitrio with these arguments.
RunResult run_tool(const std::vector<std::string> &args,
                   const std::string &cwd = "");

// Runs a shell command line with /bin/sh -c.
RunResult run_shell(const std::string &command, const std::string &cwd = "");

// Runs a command line as a user would type it into bash, with the built
// lumitrio first on the PATH as an installed one would be.
RunResult run_as_user(const std::string &command, const std::string &cwd = "");

// The first of these programs that is not on the PATH; empty when all are.
std::string missing_program(const std::vector<std::string> &programs);

#endif

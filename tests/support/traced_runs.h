// Runs of the tool made deterministic with strace: the system calls of a
// run, each named so that strace can pick it again (name and count, its
// when=), and the reference a stopped, killed or failed run is held to.
#ifndef LUMITRIO_TESTS_TRACED_RUNS_H
#define LUMITRIO_TESTS_TRACED_RUNS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "files.h" // lines_of


// One system call of a traced run: its name and which call of that name it
// was (strace's -e inject=CALL:...:when=NTH picks it again), with the line
// as traced, for messages.
struct CallPoint {
    std::string call;
    int nth;
    std::string line;
};

// The system calls of a strace output (-o), from the first line that
// begins with `from` on (all of them when `from` is empty); each counted
// among the calls of its name from the trace's start. Signal and exit
// lines are not calls.
std::vector<CallPoint> call_points(const std::string &trace, const std::string &from);

// Starts `command` under /bin/sh in `cwd`, with /dev/null for its input and
// both outputs; returns its pid, to be waited for by the caller.
pid_t start_shell(const std::string &command, const std::string &cwd);

// The first child of process `pid` (a tracer's tracee), or 0.
pid_t child_of(pid_t pid);

// The bytes a plain save of `input` makes as a new file in a directory of
// its own: what any complete output must hold.
std::string fresh_save(const std::string &input);

#endif

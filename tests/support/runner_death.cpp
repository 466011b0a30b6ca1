// Linked into every test program: the program ends when the process that
// started it (ctest) does, so that a runner stopped alone leaves no test
// running on. SIGTERM, as a runner's own stop would send; the programs
// the test started die with it (see run_process).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace {

struct EndWithTheRunner {
    EndWithTheRunner()
    {
        const pid_t runner = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The runner may have gone before the line above.
        if (getppid() != runner)
            _exit(1);
    }
};

const EndWithTheRunner end_with_the_runner;

} // namespace

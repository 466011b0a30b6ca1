// The stop-signal record with POSIX signals: a handler for each stop
// signal that removes the recorded file (only async-signal-safe calls),
// and sigprocmask to block them.
#include "save_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "posix_save.h"

namespace {

const int stop_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                            SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
static_assert(sizeof stop_signals / sizeof stop_signals[0] == CaughtStops::count,
              "one saved action per stop signal");

// The file the handler removes: a name in a directory, and the file it
// must still name.
struct Watched {
    int directory_fd;         // -1: nothing to remove
    char name[NAME_MAX + 1];
    dev_t dev;
    ino_t ino;
};
Watched watched = {-1, {}, 0, 0};

// Only async-signal-safe calls: the handler uses it too.
int remove_if_same(const Watched &w)
{
    struct stat st;
    if (w.directory_fd < 0 || fstatat(w.directory_fd, w.name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != w.dev || st.st_ino != w.ino)
        return 0;
    return unlinkat(w.directory_fd, w.name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes the save's file, then ends the process by the same signal, so
// that whoever started it sees that signal. The signal is blocked while
// this runs (sa_mask), so the raise takes effect, with the default action,
// on return.
void stop_save(int sig)
{
    remove_if_same(watched);
    signal(sig, SIG_DFL);
    raise(sig);
}

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

} // namespace

CaughtStops::CaughtStops()
{
    struct sigaction act {};
    act.sa_handler = stop_save;
    act.sa_mask = stop_set();
    for (int i = 0; i < count; ++i) {
        replaced[i] = false;
        if (sigaction(stop_signals[i], nullptr, &old[i]) != 0 || old[i].sa_handler == SIG_IGN)
            continue;
        replaced[i] = sigaction(stop_signals[i], &act, nullptr) == 0;
    }
}

CaughtStops::~CaughtStops()
{
    {
        const BlockedStops blocked;
        watched.directory_fd = -1;
    }
    for (int i = 0; i < count; ++i) {
        if (replaced[i])
            sigaction(stop_signals[i], &old[i], nullptr);
    }
}

BlockedStops::BlockedStops()
{
    const sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, &before);
}

BlockedStops::~BlockedStops() { sigprocmask(SIG_SETMASK, &before, nullptr); }

void watch_temporary(int directory_fd, const char *name, dev_t dev, ino_t ino)
{
    const std::size_t length = std::strlen(name);
    if (length >= sizeof watched.name)
        return;
    std::memcpy(watched.name, name, length + 1);
    watched.dev = dev;
    watched.ino = ino;
    watched.directory_fd = directory_fd;
}

void forget_temporary() { watched.directory_fd = -1; }

int remove_watched()
{
    const BlockedStops blocked;
    const int reason = remove_if_same(watched);
    watched.directory_fd = -1;
    return reason;
}

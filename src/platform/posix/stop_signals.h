// The stop signals during a save: the signals a user, a terminal or the
// system sends to end a job (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2). While a CaughtStopSignals lives, one of them
// removes the save's temporary file, if its name still names the file this
// save made, then ends the process by that same signal (a shell sees
// 128+n). A signal the caller chose to ignore (nohup, a background job)
// stays ignored.
//
// This unit alone owns the record the handler reads, the one variable of
// the program outside its functions: a signal handler can learn nothing
// any other way. The record is changed only with the signals held, so the
// handler never sees it half-written.
//
// What can fail returns 0 or an errno value; results through
// out-parameters. Catching, holding and letting go of the signals cannot
// fail with these fixed signals (sigaction and sigprocmask refuse only an
// unknown signal or an unknown `how`), so the guards have nothing to report.
#ifndef LUMITRIO_STOP_SIGNALS_H
#define LUMITRIO_STOP_SIGNALS_H

#include <signal.h>
#include <sys/types.h>

// How many stop signals there are (the list above).
const int stop_signal_count = 8;

// Catches the stop signals for its life; on its end forgets the record and
// puts the old actions back.
struct CaughtStopSignals {
    CaughtStopSignals();
    ~CaughtStopSignals();
    CaughtStopSignals(const CaughtStopSignals &) = delete;
    CaughtStopSignals &operator=(const CaughtStopSignals &) = delete;

    struct sigaction old[stop_signal_count];
    bool replaced[stop_signal_count]; // old[i] is to be put back
};

// Holds (blocks) the stop signals for its life: one that comes meanwhile
// waits, and takes effect when they are let go (the old mask put back).
struct HeldStopSignals {
    HeldStopSignals();
    ~HeldStopSignals();
    HeldStopSignals(const HeldStopSignals &) = delete;
    HeldStopSignals &operator=(const HeldStopSignals &) = delete;

    sigset_t before;
};

// Records `name` in the folder `folder_fd` as the file (device, inode) this
// save made, for the handler to remove. Call with a HeldStopSignals in
// scope, right after the exclusive create, so that no signal comes between
// the file's birth and its record. A name too long to record is not
// recorded (no name the kernel accepts is).
void watch_temporary(int folder_fd, const char *name, dev_t dev, ino_t ino);

// Forgets the record: the file has become the output, and nothing may
// remove it now. Call with a HeldStopSignals in scope.
void forget_temporary();

// Removes the recorded file if its name still names it, then forgets it.
// Returns 0 (also when nothing is recorded or the name is gone), or the
// reason the name could not be removed (an append-only folder: EPERM).
int remove_temporary();

#endif

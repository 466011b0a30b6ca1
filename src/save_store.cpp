#include "save_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform.h"
#include "save_in_place.h"
#include "save_plan.h"
#include "save_replace.h"
#include "stop_signals.h"

namespace {

// Opens the output the walk found for writing, from its descriptor, with
// no O_TRUNC: the old bytes stay until the new image is complete. Only a
// FIFO is opened non-blocking, so that one without a reader fails (ENXIO)
// instead of hanging; anything else waits as a plain open does (for a
// lease to be broken, say). A new output is not opened here: it is made
// under a temporary name and put in place whole.
int open_output(const char *name, Output &out)
{
    WalkedName walked;
    int reason = walk_name(name, WalkFor::output, walked);
    if (reason != 0)
        return reason;
    const bool found = walked_found(walked);
    if (found && S_ISDIR(walked.st.st_mode))
        reason = EISDIR;
    if (found && reason == 0)
        reason = open_refusal(walked.folder_fd, walked.st);
    const bool fifo = S_ISFIFO(walked.st.st_mode);
    if (found && reason == 0)
        reason = reopen_walked(walked, O_WRONLY | (fifo ? O_NONBLOCK : 0), out.fd);
    // The folder stays open for the save; the reopen may have needed it.
    out.folder_fd = walked.folder_fd;
    out.base = walked.base;
    walked.folder_fd = -1;
    close_walked(walked);
    if (!found || reason != 0)
        return reason;
    if (reason == 0 && fstat(out.fd, &out.st) != 0)
        reason = errno;
    if (reason == 0 && fifo) {
        const int flags = fcntl(out.fd, F_GETFL);
        if (flags < 0 || fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            reason = errno;
    }
    if (reason == 0 && S_ISREG(out.st.st_mode) && out.folder_fd >= 0) {
        struct stat there;
        if (fstatat(out.folder_fd, out.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(there, out.st)) {
            close(out.folder_fd);
            out.folder_fd = -1;
        }
    }
    return reason;
}

// The mode a new output is created with (less the umask): 0666, or, for a
// privileged run (running_privileged: one that may pass the permission
// checks of files it does not own), no permission its input lacks, as cp
// gives its copies.
mode_t new_output_mode(mode_t input_mode)
{
    return running_privileged() ? (0666 & input_mode) : 0666;
}

int place_image(Output &out, const char *name, mode_t input_mode, const MemoryWriter &image)
{
    const bool keeps_names = folder_keeps_every_name(out.folder_fd);
    if (out.fd < 0)
        return create_output(out.folder_fd, out.base, new_output_mode(input_mode), keeps_names,
                             image);
    const OutputFacts facts{out.st.st_mode, out.st.st_nlink, is_mount_root(out.fd),
                            out.folder_fd >= 0, keeps_names};
    if (choose_placement(facts) == Placement::replace) {
        const ReplaceOutcome replaced = replace_output(out, name, image);
        if (!replaced.in_place_instead)
            return replaced.reason;
    }
    return write_in_place(out.fd, out.st, image);
}

void close_output(Output &out)
{
    if (out.fd >= 0)
        close(out.fd);
    if (out.folder_fd >= 0)
        close(out.folder_fd);
}

} // namespace

int store_output(const char *output_name, mode_t input_mode, const MemoryWriter &image)
{
    const CaughtStopSignals caught;
    Output out;
    int reason = open_output(output_name, out);
    if (reason == 0)
        reason = place_image(out, output_name, input_mode, image);
    close_output(out);
    return reason;
}

#include "save_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "fd_io.h"
#include "platform.h"
#include "save_plan.h"
#include "stop_signals.h"

namespace {

// Six letters or digits that differ from run to run and attempt to attempt.
std::string random_tag(unsigned attempt)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 32) ^
                           (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += letters[v % 62];
        v /= 62;
    }
    return tag;
}

// Creates `name` in the folder exclusively, never through a link, with
// `mode` (less the umask), and records it for the stop-signal handler in
// the same held instant. Returns 0 with the descriptor in `fd`.
int create_watched(int folder_fd, const std::string &name, mode_t mode, int &fd)
{
    HeldStopSignals held;
    fd = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) == 0)
        watch_temporary(folder_fd, name.c_str(), st.st_dev, st.st_ino);
    return 0;
}

// Creates ".lumitrio-XXXXXX.tmp" beside the output: 0600 for a file that
// is to get an old file's owner and permissions, so that only its maker can
// open it until then.
int create_temporary(int folder_fd, mode_t mode, std::string &temp_name, int &fd)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_name = ".lumitrio-" + random_tag(attempt) + ".tmp";
        const int reason = create_watched(folder_fd, temp_name, mode, fd);
        if (reason != EEXIST)
            return reason;
    }
    return EEXIST;
}

// Gives the new file all the old one has besides its bytes, in an order
// that never lets anyone read it whom the old file would not: owner and
// group first, then the ACL and extended attributes, then the mode with
// its set-id bits (which a change of owner would clear), then the file
// flags, before any byte (a flag such as +C takes only on an empty file).
// Returns 0, or the reason of the first step that failed (a user may not
// give a file away, a file system without ACLs, a label only the system
// may set, an I/O error, ...); EPERM where the kernel took the owner,
// group or mode but kept back part of it (a set-group-id bit for a group
// the user is not in).
int copy_identity(const Output &out, int temp_fd, const char *name)
{
    struct stat now;
    if (fstat(temp_fd, &now) != 0)
        return errno;
    if ((now.st_uid != out.st.st_uid || now.st_gid != out.st.st_gid) &&
        fchown(temp_fd, out.st.st_uid, out.st.st_gid) != 0)
        return errno;
    if (const int reason = copy_acl_and_attributes(out.fd, temp_fd, name))
        return reason;
    const mode_t mode = out.st.st_mode & 07777;
    if (fchmod(temp_fd, mode) != 0 || fstat(temp_fd, &now) != 0)
        return errno;
    if (now.st_uid != out.st.st_uid || now.st_gid != out.st.st_gid ||
        (now.st_mode & 07777) != mode)
        return EPERM;
    return copy_file_flags(out.fd, temp_fd);
}

// Writes the image into the new file and flushes it.
int fill(int temp_fd, const MemoryWriter &image)
{
    const int reason = write_all(temp_fd, image.data, image.size);
    if (reason != 0)
        return reason;
    return fsync(temp_fd) != 0 ? errno : 0;
}

// The outcome of a step the save may leave for the in-place write: a
// refusal that `goes_in_place` becomes that, any other reason stays a
// failure.
ReplaceOutcome refused(int reason, bool goes_in_place)
{
    return goes_in_place ? ReplaceOutcome{0, true} : ReplaceOutcome{reason, false};
}

// Renames the new file over the output once the output's name still leads
// to the file that was opened, then flushes the folder; the stop signals
// wait meanwhile. In place instead when the name changed, or the folder
// refuses the rename while the file itself may be written.
ReplaceOutcome commit(const Output &out, const std::string &temp_name)
{
    HeldStopSignals held;
    struct stat there;
    if (fstatat(out.folder_fd, out.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(there, out.st))
        return {0, true};
    if (renameat(out.folder_fd, temp_name.c_str(), out.folder_fd, out.base.c_str()) != 0) {
        const int reason = errno;
        return refused(reason, rename_refusal_goes_in_place(reason));
    }
    // The new image has the output's name: nothing is removed from here
    // on, even if the folder fails to reach the disk.
    forget_temporary();
    return {flush_folder(out.folder_fd, out.fd), false};
}

// The new file made the same as the old one, then filled and flushed.
ReplaceOutcome make_copy(const Output &out, int temp_fd, const char *name,
                         const MemoryWriter &image)
{
    int reason = copy_identity(out, temp_fd, name);
    if (reason != 0)
        return refused(reason, identity_refusal_goes_in_place(reason));
    reason = fill(temp_fd, image);
    return refused(reason, room_refusal_goes_in_place(reason));
}

// The new file at its own name, in a folder that keeps every name.
int create_at_name(int folder_fd, const std::string &base, mode_t mode,
                   const MemoryWriter &image)
{
    int fd = -1;
    int reason = create_watched(folder_fd, base, mode, fd);
    if (reason != 0)
        return reason;
    reason = fill(fd, image);
    if (reason == 0) {
        HeldStopSignals held;
        forget_temporary();
        reason = flush_folder(folder_fd, fd);
    }
    if (close(fd) != 0 && reason == 0)
        reason = errno;
    const int left = remove_temporary();
    return reason != 0 ? reason : left;
}

} // namespace

ReplaceOutcome replace_output(const Output &out, const char *name, const MemoryWriter &image)
{
    std::string temp_name;
    int temp_fd = -1;
    const int made = create_temporary(out.folder_fd, 0600, temp_name, temp_fd);
    if (made != 0)
        return refused(made, temporary_refusal_goes_in_place(made));
    ReplaceOutcome outcome = make_copy(out, temp_fd, name, image);
    if (close(temp_fd) != 0 && !outcome.in_place_instead && outcome.reason == 0)
        outcome.reason = errno;
    if (!outcome.in_place_instead && outcome.reason == 0)
        outcome = commit(out, temp_name);
    const int left = remove_temporary();
    if (left != 0) {
        // A file of this save's would stay behind: never report success,
        // nor write in place over an old file that is still whole.
        return {outcome.reason != 0 ? outcome.reason : left, false};
    }
    return outcome;
}

int create_output(int folder_fd, const std::string &base, mode_t mode, bool keeps_names,
                  const MemoryWriter &image)
{
    if (keeps_names)
        return create_at_name(folder_fd, base, mode, image);
    std::string temp_name;
    int temp_fd = -1;
    int reason = create_temporary(folder_fd, mode, temp_name, temp_fd);
    if (reason != 0)
        return reason;
    reason = fill(temp_fd, image);
    if (reason == 0) {
        HeldStopSignals held;
        reason = put_in_place(folder_fd, temp_name, base);
        if (reason == 0) {
            // The new image has the output's name: nothing is removed from
            // here on, even if the folder fails to reach the disk.
            forget_temporary();
            reason = flush_folder(folder_fd, temp_fd);
        }
    }
    if (close(temp_fd) != 0 && reason == 0)
        reason = errno;
    const int left = remove_temporary();
    return reason != 0 ? reason : left;
}

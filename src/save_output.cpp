#include "save_output.h"

#include <allegro.h>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "fd_io.h"
#include "image_format.h"
#include "packfile_io.h"
#include "path_walk.h"
#include "save_plan.h"

namespace {

// The signals a user, a terminal or the system sends to end a job.
const int stop_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                            SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
const int stop_signal_count = sizeof stop_signals / sizeof stop_signals[0];

// A name in the output's folder that this save made, and that a stop
// signal removes if it still names the same file.
struct MadeName {
    char name[NAME_MAX + 1]; // empty: none
    dev_t dev;
    ino_t ino;
};

// What the stop-signal handler removes before the process ends. The one
// variable outside the save's own: a signal handler can learn nothing any
// other way. It is changed only with the stop signals blocked, so the
// handler never sees it half-written.
struct Cleanup {
    int folder_fd; // -1: nothing to remove
    MadeName temporary;
};
Cleanup cleanup = {-1, {}};

void remove_if_same(int folder_fd, const MadeName &made)
{
    struct stat st;
    if (made.name[0] && fstatat(folder_fd, made.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == made.dev && st.st_ino == made.ino)
        unlinkat(folder_fd, made.name, 0);
}

// Removes what the save made, then ends the process by the same signal,
// so that whoever started it sees that signal (a shell: status 128+n).
// Only async-signal-safe calls. The signal is blocked while this runs, so
// the raise takes effect, with the default action, on return.
void stop_save(int sig)
{
    if (cleanup.folder_fd >= 0)
        remove_if_same(cleanup.folder_fd, cleanup.temporary);
    signal(sig, SIG_DFL);
    raise(sig);
}

void remember(MadeName &made, const std::string &name, const struct stat &st)
{
    if (name.size() >= sizeof made.name)
        return;
    std::memcpy(made.name, name.c_str(), name.size() + 1);
    made.dev = st.st_dev;
    made.ino = st.st_ino;
}

void forget(MadeName &made) { made.name[0] = '\0'; }

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

void hold_stop_signals(sigset_t &before)
{
    const sigset_t set = stop_set();
    sigprocmask(SIG_BLOCK, &set, &before);
}

void release_stop_signals(const sigset_t &before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

// The stop signals' actions before the save, to be put back after it.
struct SignalActions {
    struct sigaction old[stop_signal_count];
    bool replaced[stop_signal_count];
};

// A signal the caller chose to ignore (nohup, a background job) stays
// ignored.
void catch_stop_signals(SignalActions &saved)
{
    struct sigaction act {};
    act.sa_handler = stop_save;
    act.sa_mask = stop_set();
    for (int i = 0; i < stop_signal_count; ++i) {
        saved.replaced[i] = false;
        if (sigaction(stop_signals[i], nullptr, &saved.old[i]) != 0 ||
            saved.old[i].sa_handler == SIG_IGN)
            continue;
        saved.replaced[i] = sigaction(stop_signals[i], &act, nullptr) == 0;
    }
}

void restore_stop_signals(const SignalActions &saved)
{
    for (int i = 0; i < stop_signal_count; ++i) {
        if (saved.replaced[i])
            sigaction(stop_signals[i], &saved.old[i], nullptr);
    }
}

// The text after the last '.' of the name's last component; empty when
// there is none. The library's own save_bitmap uses the same rule.
std::string extension_of(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    const char *dot = std::strrchr(base, '.');
    return dot ? std::string(dot + 1) : std::string();
}

// Encodes the whole image into memory. Returns 0 or the reason.
int encode(Encoder writer, BITMAP *image, MemoryWriter &encoded)
{
    PACKFILE *f = nullptr;
    if (const int reason = open_memory_writer(encoded, f))
        return reason;
    // The writer says only "failed"; its reason is in errno unless growing
    // the buffer failed, whose reason the sink keeps.
    const int written = writer(f, image, nullptr);
    const int reason = written != 0 ? errno : 0;
    pack_fclose(f);
    if (encoded.error)
        return encoded.error;
    if (written != 0)
        return reason ? reason : EIO;
    return 0;
}

// The opened output, and where it lives.
struct Output {
    int fd = -1;          // open for writing; -1 for a new output
    struct stat st {};
    int folder_fd = -1;   // the folder holding the file, or -1 when unknown
    std::string base;     // the file's name in that folder
};

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The value of a kernel setting under /proc/sys/fs, or `otherwise` when it
// cannot be read.
int fs_setting(const char *name, int otherwise)
{
    const std::string path = std::string("/proc/sys/fs/") + name;
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return otherwise;
    int value = otherwise;
    if (std::fscanf(f, "%d", &value) != 1)
        value = otherwise;
    std::fclose(f);
    return value;
}

// The kernel refuses to open with O_CREAT another user's file or FIFO in
// a sticky folder that others may write, where fs.protected_regular or
// fs.protected_fifos asks it to (as the shell's > meets it). The output is
// opened from its descriptor, where the kernel does not ask, so the same
// rule is applied here.
int sticky_folder_refusal(const Output &out, const struct stat &file)
{
    if (out.folder_fd < 0)
        return 0;
    struct stat folder;
    if (fstat(out.folder_fd, &folder) != 0)
        return errno;
    const int level = S_ISREG(file.st_mode)    ? fs_setting("protected_regular", 1)
                      : S_ISFIFO(file.st_mode) ? fs_setting("protected_fifos", 1)
                                               : 0;
    if (!(folder.st_mode & S_ISVTX) || level == 0 || folder.st_uid == file.st_uid ||
        file.st_uid == geteuid())
        return 0;
    if ((folder.st_mode & S_IWOTH) || (level >= 2 && (folder.st_mode & S_IWGRP)))
        return EACCES;
    return 0;
}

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
    out.folder_fd = walked.folder_fd;
    out.base = walked.base;
    walked.folder_fd = -1;
    if (walked.fd < 0)
        return 0;
    if (S_ISDIR(walked.st.st_mode)) {
        close_walked(walked);
        return EISDIR;
    }
    reason = sticky_folder_refusal(out, walked.st);
    const bool fifo = S_ISFIFO(walked.st.st_mode);
    if (reason == 0)
        reason = reopen_walked(walked, O_WRONLY | (fifo ? O_NONBLOCK : 0), out.fd);
    close_walked(walked);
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

// Whether the opened file is itself the root of a mount (a file bound on
// its name), which no rename may replace.
bool is_mount_root(int fd)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0)
        return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}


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

// Creates ".lumitrio-XXXXXX.tmp" in the output's folder, exclusively, with
// `mode` (less the umask): 0600 for a file that is to get an old file's
// owner and permissions, so that only its maker can open it until then.
// Its name ends in no image extension, so that a batch run never takes one
// left by a power cut for an input. Known to the stop-signal handler from
// the moment it exists. Returns the descriptor, or -1 with errno set.
int create_temporary(const Output &out, mode_t mode, std::string &temp_name)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_name = ".lumitrio-" + random_tag(attempt) + ".tmp";
        sigset_t before;
        hold_stop_signals(before);
        const int fd = openat(out.folder_fd, temp_name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        const int reason = errno;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) {
            cleanup.folder_fd = out.folder_fd;
            remember(cleanup.temporary, temp_name, st);
        }
        release_stop_signals(before);
        if (fd >= 0)
            return fd;
        if (reason != EEXIST) {
            errno = reason;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

void remove_temporary(const Output &out)
{
    sigset_t before;
    hold_stop_signals(before);
    remove_if_same(out.folder_fd, cleanup.temporary);
    forget(cleanup.temporary);
    release_stop_signals(before);
}

// Gives the new file all the old one has besides its bytes, in an order
// that never lets anyone read it whom the old file would not: owner and
// group first, then the ACL and extended attributes, then the mode with
// its set-id bits (which a change of owner would clear). False when any of
// it cannot be given (a user may not give a file away, a file system
// without ACLs, a label only the system may set, ...).
bool copy_identity(const Output &out, int temp_fd, const char *name)
{
    struct stat now;
    if (fstat(temp_fd, &now) != 0)
        return false;
    if ((now.st_uid != out.st.st_uid || now.st_gid != out.st.st_gid) &&
        fchown(temp_fd, out.st.st_uid, out.st.st_gid) != 0)
        return false;
    if (perm_copy_fd(name, out.fd, name, temp_fd, nullptr) != 0 ||
        attr_copy_fd(name, out.fd, name, temp_fd, nullptr, nullptr) != 0)
        return false;
    const mode_t mode = out.st.st_mode & 07777;
    if (fchmod(temp_fd, mode) != 0 || fstat(temp_fd, &now) != 0)
        return false;
    return now.st_uid == out.st.st_uid && now.st_gid == out.st.st_gid &&
           (now.st_mode & 07777) == mode;
}

// Flushes the output's folder to disk, so that its new name is there. A
// folder that may not be read cannot be opened to be flushed: then its
// whole file system is, through `file_fd`, a file open on it.
int flush_folder(const Output &out, int file_fd)
{
    const int dir = openat(out.folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno == EACCES ? (syncfs(file_fd) != 0 ? errno : 0) : errno;
    const int reason = fsync(dir) != 0 ? errno : 0;
    close(dir);
    return reason;
}

// Renames the new file over the output once the output's name still leads
// to the file that was opened, then flushes the folder, so that success is
// reported only once the new name is on disk. The stop signals wait
// meanwhile. Sets `overwrite` when the name changed, or the folder refuses
// the rename while the file itself may be written.
int commit(Output &out, const std::string &temp_name, bool &overwrite)
{
    sigset_t before;
    hold_stop_signals(before);
    int reason = 0;
    struct stat there;
    if (fstatat(out.folder_fd, out.base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(there, out.st)) {
        overwrite = true;
    } else if (renameat(out.folder_fd, temp_name.c_str(), out.folder_fd,
                        out.base.c_str()) != 0) {
        reason = errno;
        overwrite = rename_refusal_overwrites(reason);
    } else {
        // The new image has the output's name: nothing is removed from
        // here on, even if the folder fails to reach the disk.
        forget(cleanup.temporary);
        reason = flush_folder(out, out.fd);
    }
    release_stop_signals(before);
    return overwrite ? 0 : reason;
}

// Puts the image in place through a new file renamed over the output.
// Sets `overwrite` (returning 0) when the new file could not be made the
// same as the old one, or the rename was refused; the new file is then
// gone.
int replace_output(Output &out, const char *name, const MemoryWriter &image, bool &overwrite)
{
    overwrite = false;
    std::string temp_name;
    const int temp_fd = create_temporary(out, 0600, temp_name);
    if (temp_fd < 0) {
        overwrite = true; // the folder takes no new file
        return 0;
    }
    int reason = 0;
    if (!copy_identity(out, temp_fd, name))
        overwrite = true;
    else
        reason = write_all(temp_fd, image.data, image.size);
    if (!overwrite && reason == 0 && fsync(temp_fd) != 0)
        reason = errno;
    if (close(temp_fd) != 0 && !overwrite && reason == 0)
        reason = errno;
    if (!overwrite && reason == 0)
        reason = commit(out, temp_name, overwrite);
    remove_temporary(out);
    return reason;
}

// Reserves room for `size` bytes in a regular file without changing its
// size or bytes, so that a full disk or the size limit fails before the
// old bytes are touched, and a process killed after it leaves the file as
// it was. A reservation that keeps the size is not held to the file size
// limit, while any later write past the limit fails, whatever the file's
// size was, so the limit is checked here first. `reserved` is false on a
// file system that cannot reserve (no fallocate).
int reserve(int fd, off_t size, bool &reserved)
{
    struct rlimit limit;
    reserved = false;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return EFBIG;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        reserved = true;
    else if (errno != EOPNOTSUPP)
        return errno;
    return 0;
}

// Where nothing could be reserved, the bytes past the old end are written
// first: a full disk then fails before any old byte is touched, and the
// file is cut back to its old size. Leaves the position at the start.
int write_tail_first(int fd, const struct stat &st, const MemoryWriter &image)
{
    const std::size_t old_size = static_cast<std::size_t>(st.st_size);
    if (old_size < image.size) {
        if (lseek(fd, st.st_size, SEEK_SET) < 0)
            return errno;
        const int reason = write_all(fd, image.data + old_size, image.size - old_size);
        if (reason != 0) {
            // Back to the old length; the old bytes were never touched.
            const int cut = ftruncate(fd, st.st_size);
            static_cast<void>(cut);
            return reason;
        }
    }
    return lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
}

// Writes the image into the opened file itself: for a regular file the
// room is reserved first (or the part past the old end written first);
// the copy runs with the stop signals held; then the file is cut to size
// and flushed. Only an I/O error in the copy can leave a damaged file.
int overwrite_output(const Output &out, const MemoryWriter &image)
{
    const OverwriteSteps steps = overwrite_steps(out.st.st_mode);
    const off_t size = static_cast<off_t>(image.size);
    bool reserved = true;
    if (steps.reserve) {
        const int reason = reserve(out.fd, size, reserved);
        if (reason != 0)
            return reason;
    }
    sigset_t before;
    if (steps.hold_signals)
        hold_stop_signals(before);
    std::size_t head = image.size;
    int reason = 0;
    if (!reserved) {
        reason = write_tail_first(out.fd, out.st, image);
        if (static_cast<std::size_t>(out.st.st_size) < head)
            head = static_cast<std::size_t>(out.st.st_size);
    }
    if (reason == 0)
        reason = write_all(out.fd, image.data, head);
    if (reason == 0 && steps.truncate && ftruncate(out.fd, size) != 0)
        reason = errno;
    if (reason == 0 && steps.sync && fsync(out.fd) != 0)
        reason = errno;
    if (steps.hold_signals)
        release_stop_signals(before);
    return reason;
}

// Puts `temp_name` at the output's name only if that name is still free,
// so that a file another process made there meanwhile is never replaced.
// Where the file system cannot rename so, the new file gets the name as a
// second link and the temporary name goes. EEXIST when the name was taken.
int put_in_place(const Output &out, const std::string &temp_name)
{
    if (renameat2(out.folder_fd, temp_name.c_str(), out.folder_fd, out.base.c_str(),
                  RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (linkat(out.folder_fd, temp_name.c_str(), out.folder_fd, out.base.c_str(), 0) != 0)
        return errno;
    unlinkat(out.folder_fd, temp_name.c_str(), 0);
    return 0;
}

// A new output: the image is written whole under a temporary name made by
// this save alone, flushed, then given the output's name, which appears
// only once it holds the whole image. It gets mode 0666 less the umask
// and whatever the folder's default ACL gives, as a plain create would.
int create_output(Output &out, const MemoryWriter &image)
{
    std::string temp_name;
    const int temp_fd = create_temporary(out, 0666, temp_name);
    if (temp_fd < 0)
        return errno;
    int reason = write_all(temp_fd, image.data, image.size);
    if (reason == 0 && fsync(temp_fd) != 0)
        reason = errno;
    if (reason == 0) {
        sigset_t before;
        hold_stop_signals(before);
        reason = put_in_place(out, temp_name);
        if (reason == 0) {
            // The new image has the output's name: nothing is removed from
            // here on, even if the folder fails to reach the disk.
            forget(cleanup.temporary);
            reason = flush_folder(out, temp_fd);
        }
        release_stop_signals(before);
    }
    if (close(temp_fd) != 0 && reason == 0)
        reason = errno;
    remove_temporary(out);
    return reason;
}

int place_image(Output &out, const char *name, const MemoryWriter &image)
{
    if (out.fd < 0)
        return create_output(out, image);
    const OutputFacts facts{out.st.st_mode, out.st.st_nlink, is_mount_root(out.fd),
                            out.folder_fd >= 0};
    if (choose_placement(facts) == Placement::replace) {
        bool overwrite = false;
        const int reason = replace_output(out, name, image, overwrite);
        if (!overwrite)
            return reason;
    }
    return overwrite_output(out, image);
}

// Closes the output and forgets what the stop-signal handler would remove.
void close_output(Output &out)
{
    sigset_t before;
    hold_stop_signals(before);
    forget(cleanup.temporary);
    cleanup.folder_fd = -1;
    release_stop_signals(before);
    if (out.fd >= 0)
        close(out.fd);
    if (out.folder_fd >= 0)
        close(out.folder_fd);
}

} // namespace

int save_output(const char *output_name, BITMAP *image)
{
    const std::string ext = extension_of(output_name);
    ImageFormat format;
    Encoder writer = nullptr;
    if (format_of_name(output_name, format) != 0 || format_encoder(format, writer) != 0)
        return ENOTSUP;
    if (image->w <= 0 || image->h <= 0)
        return EINVAL;

    MemoryWriter encoded;
    int reason = encode(writer, image, encoded);
    if (reason == 0) {
        SignalActions saved;
        catch_stop_signals(saved);
        Output out;
        reason = open_output(output_name, out);
        if (reason == 0)
            reason = place_image(out, output_name, encoded);
        close_output(out);
        restore_stop_signals(saved);
    }
    free_memory_writer(encoded);
    return reason;
}

// save_calls.h's primitives on descriptors, for Linux and plain POSIX
// alike: the output opened from the walk, the new file made with openat
// O_EXCL in the output's directory, owner and mode by fchown and fchmod,
// the replace by renameat once fstatat shows the name still leads to the
// opened file. Where the two differ (the sticky-directory rule, mount
// points, append-only directories, ACLs and xattrs, file flags, a name
// given only if free, reserving space, flushing a directory) posix_save.h
// names the call, each system's save_calls.cpp makes it.
#include "save_calls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "fd_io.h"
#include "platform.h"
#include "posix_save.h"
#include "walk.h"

namespace {

// Whether `base` in the directory still names the file `st` is.
bool still_names(int directory_fd, const std::string &base, const struct stat &st)
{
    struct stat there;
    return fstatat(directory_fd, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(there, st);
}

// The output the walk found, opened for writing from the walk (on Linux
// its descriptor), with no O_TRUNC: the old bytes stay until the new image
// is complete. Only a FIFO is opened non-blocking, so that one without a
// reader fails (ENXIO) instead of hanging; anything else waits as a plain
// open does (for a lease to be broken, say). The directory stays open for
// the save; the reopen may have needed it.
int open_found(const char *name, OutputFile &out)
{
    WalkedName walked;
    int reason = walk_name(name, WalkFor::output, walked);
    if (reason != 0)
        return reason;
    out.found = walked_found(walked);
    if (out.found && S_ISDIR(walked.st.st_mode))
        reason = EISDIR;
    if (out.found && reason == 0)
        reason = open_refusal(walked.directory_fd, walked.st);
    const bool fifo = S_ISFIFO(walked.st.st_mode);
    if (out.found && reason == 0)
        reason = reopen_walked(walked, O_WRONLY | (fifo ? O_NONBLOCK : 0), out.fd);
    out.directory_fd = walked.directory_fd;
    out.base = walked.base;
    walked.directory_fd = -1;
    close_walked(walked);
    if (!out.found || reason != 0)
        return reason;
    if (fstat(out.fd, &out.st) != 0)
        return errno;
    if (fifo) {
        const int flags = fcntl(out.fd, F_GETFL);
        if (flags < 0 || fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return errno;
    }
    if (S_ISREG(out.st.st_mode) && out.directory_fd >= 0 &&
        !still_names(out.directory_fd, out.base, out.st)) {
        close(out.directory_fd);
        out.directory_fd = -1;
    }
    return 0;
}

} // namespace

int open_output(const char *name, OutputFile &out)
{
    const int reason = open_found(name, out);
    if (reason != 0)
        return reason;
    const bool append_only = directory_is_append_only(out.directory_fd);
    out.facts = OutputFacts{out.st.st_mode,  out.st.st_nlink, out.found && is_mount_root(out.fd),
                            out.directory_fd >= 0, append_only, true};
    out.size = out.st.st_size;
    return 0;
}

void close_output(OutputFile &out)
{
    if (out.fd >= 0)
        close(out.fd);
    if (out.directory_fd >= 0)
        close(out.directory_fd);
    out.fd = out.directory_fd = -1;
}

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

int create_recorded(const OutputFile &out, const std::string &name, mode_t mode,
                    TemporaryFile &temp)
{
    const BlockedStops blocked;
    temp.fd = openat(out.directory_fd, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (temp.fd < 0)
        return errno;
    temp.name = name;
    struct stat st;
    if (fstat(temp.fd, &st) == 0)
        watch_temporary(out.directory_fd, name.c_str(), st.st_dev, st.st_ino);
    return 0;
}

// Owner and group first, then the ACL and xattrs, then the mode with its
// set-id bits (which a change of owner would clear), then the file flags,
// before any byte (a flag such as +C takes only on an empty file). EPERM
// where the kernel took the owner, group or mode but kept back part of it
// (a set-group-id bit for a group the user is not in).
int copy_owner_mode_acl_xattrs(const OutputFile &out, TemporaryFile &temp, const char *name)
{
    struct stat now;
    if (fstat(temp.fd, &now) != 0)
        return errno;
    if ((now.st_uid != out.st.st_uid || now.st_gid != out.st.st_gid) &&
        fchown(temp.fd, out.st.st_uid, out.st.st_gid) != 0)
        return errno;
    if (const int reason = copy_acl_and_xattrs(out.fd, temp.fd, name))
        return reason;
    const mode_t mode = out.st.st_mode & 07777;
    if (fchmod(temp.fd, mode) != 0 || fstat(temp.fd, &now) != 0)
        return errno;
    if (now.st_uid != out.st.st_uid || now.st_gid != out.st.st_gid ||
        (now.st_mode & 07777) != mode)
        return EPERM;
    return copy_file_flags(out.fd, temp.fd);
}

int create_unnamed(const OutputFile &out, mode_t mode, TemporaryFile &temp)
{
    return open_unnamed(out.directory_fd, mode, temp.fd);
}

int name_unnamed(const OutputFile &out, TemporaryFile &temp)
{
    return link_unnamed(temp.fd, out.directory_fd, out.base);
}

int give_group_bits(TemporaryFile &temp, const struct stat &input)
{
    struct stat now;
    if (fstat(temp.fd, &now) != 0)
        return errno;
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t bits = new_output_group_bits(input.st_mode, mask, now.st_gid == input.st_gid);
    if (bits == 0)
        return 0;
    return fchmod(temp.fd, (now.st_mode & 07777) | bits) != 0 ? errno : 0;
}

int write_temporary(TemporaryFile &temp, const unsigned char *data, std::size_t size)
{
    return write_all(temp.fd, data, size);
}

int finish_temporary(TemporaryFile &temp) { return fsync(temp.fd) != 0 ? errno : 0; }

int close_temporary(TemporaryFile &temp)
{
    if (temp.fd < 0)
        return 0;
    const int reason = close(temp.fd) != 0 ? errno : 0;
    temp.fd = -1;
    return reason;
}

int remove_temporary(TemporaryFile &) { return remove_watched(); }

int put_in_place(const OutputFile &out, TemporaryFile &temp)
{
    return put_at_free_name(out.directory_fd, temp.name, out.base);
}

int replace_if_same(const OutputFile &out, TemporaryFile &temp, bool &still_same, bool &named)
{
    still_same = still_names(out.directory_fd, out.base, out.st);
    if (!still_same)
        return 0;
    if (renameat(out.directory_fd, temp.name.c_str(), out.directory_fd, out.base.c_str()) != 0)
        return errno;
    named = true;
    return 0;
}

int flush_directory(const OutputFile &out, const TemporaryFile &written)
{
    return flush_directory_fd(out.directory_fd, out.fd >= 0 ? out.fd : written.fd);
}

int open_in_place(OutputFile &) { return 0; }

int storage_facts(const OutputFile &out, StorageFacts &storage)
{
    return storage_of(out.fd, storage);
}

// The margin covers the file system's own records of the new blocks (an
// extent tree, btrfs's checksums): 1 MiB and a thirty-second of the size.
int check_free_space(const OutputFile &out, off_t size)
{
    struct statvfs fs;
    if (fstatvfs(out.fd >= 0 ? out.fd : out.directory_fd, &fs) != 0)
        return errno;
    const unsigned long long free_bytes =
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    const unsigned long long wanted = static_cast<unsigned long long>(size);
    return free_bytes >= wanted + wanted / 32 + (1u << 20) ? 0 : ENOSPC;
}

// A reservation that keeps the size is not bound by the file size limit,
// while any later write past the limit fails, whatever the file's size
// was, so the limit is checked here first.
int reserve_space(OutputFile &out, off_t size)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return EFBIG;
    return reserve_file_space(out.fd, out.st.st_size, size);
}

int seek_output(OutputFile &out, off_t offset)
{
    return lseek(out.fd, offset, SEEK_SET) < 0 ? errno : 0;
}

int write_output(OutputFile &out, const unsigned char *data, std::size_t size)
{
    return write_all(out.fd, data, size);
}

int truncate_output(OutputFile &out, off_t size)
{
    return ftruncate(out.fd, size) != 0 ? errno : 0;
}

int sync_output(OutputFile &out) { return fsync(out.fd) != 0 ? errno : 0; }

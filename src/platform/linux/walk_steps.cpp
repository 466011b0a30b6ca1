// The walk's system calls on Linux (walk_steps.h): O_PATH descriptors,
// which hold a directory or an entry without opening it (so a device is
// never acted on and a directory needs no read permission), and /proc for
// the name of what a descriptor holds. The mount check is mounts.cpp's.
// Where /proc is not mounted (a chroot without it) a directory's ACL is
// read from the directory opened for reading, and a walked entry is
// reopened by its directory and name, and must be the file looked at.
#include "walk_steps.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "acl_writers.h"
#include "platform.h"
#include "proc_fd.h"
#include "save_plan.h"

namespace {

// The descriptor's own name under /proc, through which the kernel reopens
// the very file it holds.
std::string own_name(int fd)
{
    char path[fd_path_size];
    fd_path(fd, path);
    return path;
}

int opened(int fd, int &out)
{
    out = fd;
    return fd < 0 ? errno : 0;
}

// The whole of a small kernel text (a user namespace's id map); false
// where it cannot be read.
bool read_small_text(const char *path, std::string &text)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char buf[4096];
    const ssize_t got = read(fd, buf, sizeof buf);
    close(fd);
    if (got < 0)
        return false;
    text.assign(buf, static_cast<std::size_t>(got));
    return true;
}

// Whether the run's user namespace maps one user and one group alone, its
// effective ones (maps_one_id_not_root); false where the maps cannot be
// read.
bool in_single_user_namespace()
{
    std::string uids, gids;
    return read_small_text("/proc/self/uid_map", uids) && maps_one_id_not_root(uids, geteuid()) &&
           read_small_text("/proc/self/gid_map", gids) && maps_one_id_not_root(gids, getegid());
}

// The ACL of the directory held as `fd`, read from the directory opened
// for reading, where /proc cannot name the descriptor.
acl_t acl_without_proc(int fd)
{
    const int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return nullptr;
    acl_t acl = acl_get_fd(dir);
    const int reason = errno;
    close(dir);
    errno = reason;
    return acl;
}

// The walked entry opened again where /proc cannot name its descriptor:
// a directory the walk ended at through its descriptor, anything else by
// its directory and name, not following a link there; a file other than
// the one the walk looked at gives EACCES.
int reopen_by_name(const WalkedName &walked, int flags, int &fd)
{
    if (walked.directory_fd >= 0)
        fd = openat(walked.directory_fd, walked.base.c_str(), flags | O_NOFOLLOW);
    else if (walked.fd >= 0 && S_ISDIR(walked.st.st_mode))
        fd = openat(walked.fd, ".", flags);
    else
        return ENOENT;
    if (fd < 0)
        return errno;
    struct stat st;
    const int reason = fstat(fd, &st) != 0 ? errno : same_file(st, walked.st) ? 0 : EACCES;
    if (reason != 0) {
        close(fd);
        fd = -1;
    }
    return reason;
}

} // namespace

const bool opening_directory_needs_read = false;

int open_directory_path(int dir, const char *path, int &fd)
{
    return opened(openat(dir, path, O_PATH | O_DIRECTORY | O_CLOEXEC), fd);
}

// With one component and O_NOFOLLOW the kernel resolves no link at all,
// magic or not, so openat2's RESOLVE_NO_MAGICLINKS would add nothing here.
int open_directory_component(int dir, const char *name, int &fd)
{
    return opened(openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), fd);
}

int hold_entry(int dir, const char *name, int &fd)
{
    return opened(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC), fd);
}

// The link is always held (O_PATH|O_NOFOLLOW): its text is read through
// the descriptor, so it is the link that was looked at.
int read_entry_link(int dir, const char *name, int fd, std::string &text)
{
    static_cast<void>(dir);
    static_cast<void>(name);
    char buf[PATH_MAX];
    const ssize_t len = readlinkat(fd, "", buf, sizeof buf);
    if (len < 0)
        return errno;
    if (len == static_cast<ssize_t>(sizeof buf))
        return ENAMETOOLONG;
    text.assign(buf, static_cast<std::size_t>(len));
    return 0;
}

int kernel_follows(int dir, const char *name, int &fd)
{
    return opened(openat(dir, name, O_PATH | O_CLOEXEC), fd);
}

// From the kernel's own path for the descriptor; false when that path
// names no directory entry that is the file (a pipe, a file renamed
// meanwhile, a path longer than the kernel reports).
bool find_directory_of(int fd, const struct stat &st, WalkedName &walked)
{
    char path[PATH_MAX];
    const ssize_t len = readlink(own_name(fd).c_str(), path, sizeof path);
    if (len <= 0 || len == static_cast<ssize_t>(sizeof path) || path[0] != '/')
        return false;
    std::string directory, base;
    bool must_be_directory;
    split_name(std::string(path, static_cast<std::size_t>(len)), directory, base,
               must_be_directory);
    const int dir = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat there;
    if (base.empty() || fstatat(dir, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(there, st)) {
        close(dir);
        return false;
    }
    walked.directory_fd = dir;
    walked.base = base;
    return true;
}

// Read through the descriptor's /proc name: an O_PATH descriptor has no
// ACL call of its own. A file system without ACLs has none beyond its
// mode bits.
int directory_acl_writers(int fd, const struct stat &st, std::vector<AclWriter> &writers)
{
    acl_t acl = acl_get_file(own_name(fd).c_str(), ACL_TYPE_ACCESS);
    if (!acl && errno == ENOENT && proc_missing())
        acl = acl_without_proc(fd);
    if (!acl)
        return errno == ENOTSUP || errno == ENODATA ? 0 : errno;
    collect_acl_writers(acl, st.st_gid, writers);
    acl_free(acl);
    return 0;
}

bool running_privileged()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    std::uint64_t effective = ~std::uint64_t{0}; // unknown: assume the worst
    if (syscall(SYS_capget, &header, data) == 0)
        effective = data[0].effective | (std::uint64_t{data[1].effective} << 32);
    return privileged_by(geteuid(), effective) && !in_single_user_namespace();
}

int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    fd = open(own_name(walked.fd).c_str(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && proc_missing())
        return reopen_by_name(walked, flags | O_NOCTTY | O_CLOEXEC, fd);
    return fd < 0 ? errno : 0;
}

bool proc_missing()
{
    static const bool missing = access("/proc/self/fd", F_OK) != 0 && errno == ENOENT;
    return missing;
}

int held_mount_id(int dir, const char *name, std::uint64_t &id)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (name[0] ? 0 : AT_EMPTY_PATH);
    struct statx stx;
    if (statx(dir, name, flags, STATX_MNT_ID, &stx) != 0)
        return errno;
    if (!(stx.stx_mask & STATX_MNT_ID))
        return ENOTSUP;
    id = stx.stx_mnt_id;
    return 0;
}

// The walk's system calls in plain POSIX (walk_steps.h): no descriptor can
// hold an entry without opening it, so an entry is looked at (fstatat) by
// its directory and name, and opened later by them (reopen_walked). An
// ordinary run opens its directories for reading (there is no O_PATH), so
// its input is only looked at by its name; a privileged run opens them
// for search alone where the system has O_SEARCH. Plain POSIX has no call
// that tells a mount a user made.
#include "walk_steps.h"

#if LUMITRIO_POSIX_ACL
#include "acl_writers.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// Root may read any directory; O_SEARCH, where the system has it, needs
// only search permission.
#ifdef O_SEARCH
const int search_access = O_SEARCH;
#else
const int search_access = O_RDONLY;
#endif

int opened(int fd, int &out)
{
    out = fd;
    return fd < 0 ? errno : 0;
}

} // namespace

const bool opening_directory_needs_read = true;

int open_directory_path(int dir, const char *path, int &fd)
{
    return opened(openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), fd);
}

int open_directory_component(int dir, const char *name, int &fd)
{
    return opened(openat(dir, name, search_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), fd);
}

int hold_entry(int dir, const char *name, int &fd)
{
    static_cast<void>(dir);
    static_cast<void>(name);
    fd = -1;
    return 0;
}

int read_entry_link(int dir, const char *name, int fd, std::string &text)
{
    static_cast<void>(fd);
    char buf[PATH_MAX];
    const ssize_t len = readlinkat(dir, name, buf, sizeof buf);
    if (len < 0)
        return errno;
    if (len == static_cast<ssize_t>(sizeof buf))
        return ENAMETOOLONG;
    text.assign(buf, static_cast<std::size_t>(len));
    return 0;
}

// The kernel follows the link once, with its rules (a link that
// fs.protected_symlinks forbids gives EACCES); what it leads to cannot be
// held, so the walk goes on by the link's text.
int kernel_follows(int dir, const char *name, int &fd)
{
    fd = -1;
    struct stat target;
    return fstatat(dir, name, &target, 0) != 0 ? errno : 0;
}

bool find_directory_of(int fd, const struct stat &st, WalkedName &walked)
{
    static_cast<void>(fd);
    static_cast<void>(st);
    static_cast<void>(walked);
    return false;
}

// None where the system has no POSIX.1e ACLs or the file system keeps none
// beyond its mode bits (ENOTSUP, ENOSYS; macOS says ENOENT).
int directory_acl_writers(int fd, const struct stat &st, std::vector<AclWriter> &writers)
{
#if LUMITRIO_POSIX_ACL
    acl_t acl = acl_get_fd(fd);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS || errno == ENOENT ? 0 : errno;
    collect_acl_writers(acl, st.st_gid, writers);
    acl_free(acl);
#else
    static_cast<void>(fd);
    static_cast<void>(st);
    static_cast<void>(writers);
#endif
    return 0;
}

int mount_refusal(int fd, uid_t euid, bool &on_proc)
{
    static_cast<void>(fd);
    static_cast<void>(euid);
    on_proc = false;
    return 0;
}

bool running_privileged()
{
    return geteuid() == 0;
}

int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    if (walked.directory_fd >= 0)
        fd = openat(walked.directory_fd, walked.base.c_str(),
                    flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    else
        fd = open(walked.base.c_str(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        // A privileged walk's entry that is gone is not opened by its name
        // again (the load would): what the walk did not check is refused.
        return reason == ENOENT && running_privileged() ? EACCES : reason;
    }
    // A privileged walk checked this very file: another one at its name
    // now is refused.
    struct stat st;
    if (running_privileged() && walked_found(walked) &&
        (fstat(fd, &st) != 0 || !same_file(st, walked.st))) {
        close(fd);
        return EACCES;
    }
    return 0;
}

bool proc_missing() { return false; }

int held_mount_id(int dir, const char *name, std::uint64_t &id)
{
    static_cast<void>(dir);
    static_cast<void>(name);
    id = 0;
    return ENOTSUP;
}

// What a name stands for, with plain POSIX calls: no descriptor can hold an
// entry without opening it, so an entry is looked at (fstatat) and opened
// later by its folder and name. An ordinary run's input is looked at by its
// name and opened by it, and an output's folder is opened (O_RDONLY: there
// is no O_PATH) with the links at its last entry followed by hand, so that
// a replace happens beside the file a link names and the link keeps
// pointing there; the kernel's own rules apply to the names it opens. A
// privileged run walks every component itself on folder descriptors and
// refuses what another user could change (path_trust's rules; the mounts
// a user made cannot be told through plain POSIX).
#include "platform.h"
#include "trust.h"
#include "save_plan.h"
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

namespace {

int open_folder(int at, const std::string &path, int &fd)
{
    fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

// The text of the link `name` in `dir`.
int read_link(int dir, const std::string &name, std::string &text)
{
    char buf[PATH_MAX];
    const ssize_t len = readlinkat(dir, name.c_str(), buf, sizeof buf);
    if (len < 0)
        return errno;
    if (len == static_cast<ssize_t>(sizeof buf))
        return ENAMETOOLONG;
    text.assign(buf, static_cast<std::size_t>(len));
    return 0;
}

// An input is looked at, following links as the kernel does; its name is
// kept for the open.
int input_walk(const char *name, WalkedName &walked)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return errno;
    walked.base = name;
    walked.st = st;
    return 0;
}

int output_walk(const char *name, WalkedName &walked)
{
    std::string folder, base;
    bool must_be_folder;
    split_name(name, folder, base, must_be_folder);
    int folder_fd = -1;
    if (const int reason = open_folder(AT_FDCWD, folder, folder_fd))
        return reason;
    if (base.empty()) { // the root folder itself
        const int reason = fstat(folder_fd, &walked.st) != 0 ? errno : 0;
        close_fd(folder_fd);
        return reason;
    }
    for (int links = 0;; ++links) {
        struct stat st;
        if (fstatat(folder_fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int reason = errno;
            if (reason != ENOENT || must_be_folder) {
                close_fd(folder_fd);
                return reason != ENOENT ? reason : EISDIR;
            }
            walked.folder_fd = folder_fd;
            walked.base = base;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (must_be_folder && !S_ISDIR(st.st_mode)) {
                close_fd(folder_fd);
                return ENOTDIR;
            }
            walked.folder_fd = folder_fd;
            walked.base = base;
            walked.st = st;
            return 0;
        }
        // A link: the kernel follows it once, with its rules (a link that
        // fs.protected_symlinks forbids gives EACCES), then it is
        // followed by hand to the folder and name it leads to.
        struct stat target;
        if (fstatat(folder_fd, base.c_str(), &target, 0) != 0 && errno != ENOENT) {
            const int reason = errno;
            close_fd(folder_fd);
            return reason;
        }
        std::string text;
        int reason = links >= max_walk_links ? ELOOP : read_link(folder_fd, base, text);
        if (reason == 0 && text.empty())
            reason = ENOENT;
        if (reason != 0) {
            close_fd(folder_fd);
            return reason;
        }
        bool next_must_be_folder;
        split_name(text, folder, base, next_must_be_folder);
        int next_fd = -1;
        reason = open_folder(folder_fd, folder, next_fd);
        close_fd(folder_fd);
        if (reason != 0)
            return reason;
        folder_fd = next_fd;
        must_be_folder = must_be_folder || next_must_be_folder;
        if (base.empty()) {
            close_fd(folder_fd);
            return EISDIR;
        }
    }
}


// ---------------------------------------------------------------------
// The walk of a privileged run: one component at a time on folder
// descriptors, through folders and links that no untrusted user can
// change.

// Root may read any folder; O_SEARCH, where the system has it, needs only
// search permission.
#ifdef O_SEARCH
const int folder_access = O_SEARCH;
#else
const int folder_access = O_RDONLY;
#endif

// Opens the folder `name` of `dir`, not following a link there.
int open_component_folder(int dir, const char *name)
{
    return openat(dir, name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entries of the folder's access ACL that grant write (the owner's
// aside); none where the system has no POSIX.1e ACLs or the file system
// keeps none beyond its mode bits (ENOTSUP, ENOSYS; macOS says ENOENT).
int acl_writers(int fd, const struct stat &st, std::vector<AclWriter> &writers)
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

int check_folder(int fd, uid_t euid, struct stat &st)
{
    return folder_checks(fd, euid, acl_writers, st);
}

// The walk's steps on folder descriptors (trusted_walk.h): no descriptor
// can hold an entry unopened, so an entry is only looked at (fstatat), and
// a folder entered is opened by its name and must be the one looked at.

int look_at(int dir, const char *name, uid_t euid, WalkEntry &entry)
{
    static_cast<void>(euid);
    return fstatat(dir, name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
}

int read_entry_link(int dir, const char *name, const WalkEntry &entry, std::string &text)
{
    static_cast<void>(entry);
    return read_link(dir, name, text);
}

const WalkCalls walk_calls = {open_component_folder, check_folder, look_at, read_entry_link};

} // namespace

bool running_privileged()
{
    return geteuid() == 0;
}

int walk_name(const char *name, WalkFor purpose, WalkedName &walked)
{
    walked = WalkedName();
    if (!name[0])
        return ENOENT;
    if (running_privileged())
        return trusted_walk(name, purpose, geteuid(), walk_calls, walked);
    return purpose == WalkFor::input ? input_walk(name, walked) : output_walk(name, walked);
}

void close_walked(WalkedName &walked)
{
    close_fd(walked.fd);
    close_fd(walked.folder_fd);
    walked.base.clear();
}

int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    if (walked.folder_fd >= 0)
        fd = openat(walked.folder_fd, walked.base.c_str(),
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
        close_fd(fd);
        return EACCES;
    }
    return 0;
}

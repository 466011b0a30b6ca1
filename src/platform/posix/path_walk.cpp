// What a name stands for, with plain POSIX calls: no descriptor can hold an
// entry without opening it, so an input is only looked at (stat) and then
// opened by its name, and an output's folder is opened (O_RDONLY: there is
// no O_PATH) with the links at its last entry followed by hand, so that a
// replace happens beside the file a link names and the link keeps
// pointing there. Every run, root's too, meets only the kernel's own rules
// for the names it opens.
#include "platform.h"
#include "save_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

// As many links as the Linux kernel follows in one name (POSIX asks for
// at least 8).
const int max_links = 40;

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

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
        int reason = links >= max_links ? ELOOP : read_link(folder_fd, base, text);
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
    return fd < 0 ? errno : 0;
}

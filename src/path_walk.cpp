#include "path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// As many links as the kernel follows in one name.
const int max_links = 40;

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Splits `path` into its folder part and its last entry, dropping any
// trailing '/' (then `must_be_folder` is set). "a/b" gives "a" and "b",
// "b" gives "." and "b", "/b" gives "/" and "b"; "/" gives "/" and "".
void split_name(const std::string &path, std::string &folder, std::string &base,
                bool &must_be_folder)
{
    std::string p = path;
    must_be_folder = false;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
        must_be_folder = true;
    }
    if (p == "/") {
        folder = "/";
        base.clear();
        return;
    }
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = p;
        return;
    }
    folder = slash == 0 ? std::string("/") : p.substr(0, slash);
    base = p.substr(slash + 1);
}

// The descriptor's own name under /proc, through which the kernel reopens
// the very file it holds.
std::string fd_path(int fd)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
}

// The text of the link that `fd` (O_PATH|O_NOFOLLOW) holds.
int read_link(int fd, std::string &text)
{
    char buf[PATH_MAX];
    const ssize_t len = readlinkat(fd, "", buf, sizeof buf);
    if (len < 0)
        return errno;
    if (len == static_cast<ssize_t>(sizeof buf))
        return ENAMETOOLONG;
    text.assign(buf, static_cast<std::size_t>(len));
    return 0;
}

// The folder that holds the file `fd` names, and its name there, from the
// kernel's own path for the descriptor; false when that path names no
// folder entry that is the file (a pipe, a file renamed meanwhile, a path
// longer than the kernel reports).
bool find_folder_of(int fd, const struct stat &st, WalkedName &walked)
{
    char path[PATH_MAX];
    const ssize_t len = readlink(fd_path(fd).c_str(), path, sizeof path);
    if (len <= 0 || len == static_cast<ssize_t>(sizeof path) || path[0] != '/')
        return false;
    std::string folder, base;
    bool must_be_folder;
    split_name(std::string(path, static_cast<std::size_t>(len)), folder, base, must_be_folder);
    const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat there;
    if (base.empty() || fstatat(dir, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(there, st)) {
        close(dir);
        return false;
    }
    walked.folder_fd = dir;
    walked.base = base;
    return true;
}

// The entry `base` in `folder_fd` exists and is not a link: it is the end.
int end_at(int folder_fd, const std::string &base, int fd, bool must_be_folder,
           WalkedName &walked)
{
    if (fstat(fd, &walked.st) != 0) {
        const int reason = errno;
        close(fd);
        return reason;
    }
    if (must_be_folder && !S_ISDIR(walked.st.st_mode)) {
        close(fd);
        return ENOTDIR;
    }
    walked.folder_fd = folder_fd;
    walked.base = base;
    walked.fd = fd;
    return 0;
}

} // namespace

int walk_name(const char *name, WalkFor purpose, WalkedName &walked)
{
    walked = WalkedName();
    if (!name[0])
        return ENOENT;
    std::string folder, base;
    bool must_be_folder;
    split_name(name, folder, base, must_be_folder);
    int folder_fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0)
        return errno;
    if (base.empty()) // the root folder itself
        return end_at(-1, "", folder_fd, true, walked);

    for (int links = 0;; ++links) {
        int fd = openat(folder_fd, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int reason = errno;
            if (reason != ENOENT) {
                close_fd(folder_fd);
                return reason;
            }
            if (must_be_folder) {
                close_fd(folder_fd);
                return purpose == WalkFor::output ? EISDIR : ENOENT;
            }
            walked.folder_fd = folder_fd;
            walked.base = base;
            return 0;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            const int reason = errno;
            close_fd(fd);
            close_fd(folder_fd);
            return reason;
        }
        if (!S_ISLNK(st.st_mode))
            return end_at(folder_fd, base, fd, must_be_folder, walked);

        // A link: the kernel follows it, with its rules, to tell whether it
        // leads anywhere.
        int target = openat(folder_fd, base.c_str(), O_PATH | O_CLOEXEC);
        if (target >= 0) {
            close_fd(fd);
            close_fd(folder_fd);
            if (fstat(target, &walked.st) != 0) {
                const int reason = errno;
                close_fd(target);
                return reason;
            }
            if (must_be_folder && !S_ISDIR(walked.st.st_mode)) {
                close_fd(target);
                return ENOTDIR;
            }
            walked.fd = target;
            find_folder_of(target, walked.st, walked);
            return 0;
        }
        const int reason = errno;
        if (reason != ENOENT || links >= max_links) {
            close_fd(fd);
            close_fd(folder_fd);
            return reason != ENOENT ? reason : ELOOP;
        }
        // It leads nowhere: follow its text by hand, to where a file made
        // through it would be.
        std::string text;
        const int read_reason = read_link(fd, text);
        close_fd(fd);
        if (read_reason != 0 || text.empty()) {
            close_fd(folder_fd);
            return read_reason != 0 ? read_reason : ENOENT;
        }
        std::string next_folder, next_base;
        bool next_must_be_folder;
        split_name(text, next_folder, next_base, next_must_be_folder);
        const int next_fd =
            openat(folder_fd, next_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int open_reason = errno;
        close_fd(folder_fd);
        if (next_fd < 0)
            return open_reason;
        folder_fd = next_fd;
        base = next_base;
        must_be_folder = must_be_folder || next_must_be_folder;
        if (base.empty()) {
            close_fd(folder_fd);
            return EISDIR;
        }
    }
}

void close_walked(WalkedName &walked)
{
    close_fd(walked.fd);
    close_fd(walked.folder_fd);
    walked.base.clear();
}

int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    fd = open(fd_path(walked.fd).c_str(), flags | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

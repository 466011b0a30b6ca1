#include "walk_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "trust.h"

namespace {

// Opens `name` of `dir` and checks it.
int open_checked(int dir, const char *name, uid_t euid, const WalkCalls &calls,
                 WalkFolder &folder)
{
    const int fd = calls.open_folder(dir, name);
    if (fd < 0)
        return errno;
    const int reason = calls.check_folder(fd, euid, folder.st);
    if (reason != 0) {
        close(fd);
        return reason;
    }
    folder.fd = fd;
    return 0;
}

// Opens and checks `name` of `dir`; on success the walk stands there.
int move_to(int dir, const char *name, uid_t euid, const WalkCalls &calls, WalkFolder &at)
{
    WalkFolder next;
    const int reason = open_checked(dir, name, euid, calls, next);
    if (reason != 0)
        return reason;
    close_fd(at.fd);
    at = next;
    return 0;
}

// Goes into the folder `entry`, named `name` in `dir`: the descriptor the
// look held, or the folder opened by its name, which must be the one
// looked at.
int enter(int dir, const char *name, WalkEntry &entry, uid_t euid, const WalkCalls &calls,
          WalkFolder &folder)
{
    if (entry.fd >= 0) {
        const int reason = calls.check_folder(entry.fd, euid, folder.st);
        if (reason == 0) {
            folder.fd = entry.fd;
            entry.fd = -1;
        }
        return reason;
    }
    const int reason = open_checked(dir, name, euid, calls, folder);
    if (reason == 0 && !same_file(folder.st, entry.st)) {
        close_fd(folder.fd);
        return EACCES; // another folder than the one looked at
    }
    return reason;
}

// Starts at the current folder: it and every folder above it, up to the
// root (by ".." on descriptors, until ".." is the folder itself), must
// pass.
int start_at_current(uid_t euid, const WalkCalls &calls, WalkFolder &at)
{
    int reason = move_to(AT_FDCWD, ".", euid, calls, at);
    if (reason != 0)
        return reason;
    WalkFolder up{dup(at.fd), at.st};
    if (up.fd < 0)
        reason = errno;
    while (reason == 0) {
        WalkFolder parent;
        reason = open_checked(up.fd, "..", euid, calls, parent);
        close_fd(up.fd);
        if (reason == 0 && same_file(parent.st, up.st)) {
            close_fd(parent.fd);
            break;
        }
        up = parent;
    }
    close_fd(up.fd);
    if (reason != 0)
        close_fd(at.fd);
    return reason;
}

// Follows the link `entry` (named `part` in `at`): its text comes before
// the rest of the name, from the root when it is absolute.
int follow_link(const WalkFolder &at, const std::string &part, const WalkEntry &entry,
                uid_t euid, const WalkCalls &calls, int &links, std::string &todo,
                bool &from_root)
{
    std::string text;
    int reason = ++links > max_walk_links ? ELOOP
                                          : calls.read_link(at.fd, part.c_str(), entry, text);
    if (reason == 0)
        reason = text.empty() ? ENOENT : link_verdict(entry.st.st_uid, text, entry.on_proc, euid);
    if (reason == 0) {
        todo = text + todo;
        from_root = text[0] == '/';
    }
    return reason;
}

} // namespace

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

int folder_checks(int fd, uid_t euid,
                  int (*acl_writers)(int fd, const struct stat &st, std::vector<AclWriter> &writers),
                  struct stat &st)
{
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    FolderFacts facts{st.st_uid, st.st_gid, st.st_mode, {}};
    const int reason = acl_writers(fd, st, facts.acl_writers);
    if (reason != 0)
        return unchecked_verdict(reason);
    return folder_verdict(facts, euid);
}

int trusted_walk(const char *name, WalkFor purpose, uid_t euid, const WalkCalls &calls,
                 WalkedName &walked)
{
    WalkFolder at;
    int reason = name[0] == '/' ? move_to(AT_FDCWD, "/", euid, calls, at)
                                : start_at_current(euid, calls, at);
    std::string todo = name;
    int links = 0;
    while (reason == 0) {
        bool last, slash_after;
        const std::string part = next_component(todo, last, slash_after);
        if (part.empty()) { // the name ends at a folder: "/", ".", "a/.."
            walked.fd = at.fd;
            walked.st = at.st;
            return 0;
        }
        if (part == ".")
            continue;
        if (part == "..") {
            reason = move_to(at.fd, "..", euid, calls, at);
            continue;
        }
        WalkEntry entry;
        reason = calls.look_at(at.fd, part.c_str(), euid, entry);
        if (reason == ENOENT && last && purpose == WalkFor::output) {
            if (slash_after) {
                reason = EISDIR;
                break;
            }
            walked.folder_fd = at.fd;
            walked.base = part;
            return 0;
        }
        if (reason != 0)
            break;
        const struct stat &st = entry.st;
        reason = entry_verdict(at.st.st_mode,
                               EntryFacts{st.st_uid, st.st_nlink, S_ISDIR(st.st_mode)}, euid);
        if (reason == 0 && S_ISLNK(st.st_mode)) {
            bool from_root = false;
            reason = follow_link(at, part, entry, euid, calls, links, todo, from_root);
            close_fd(entry.fd);
            if (reason == 0 && from_root)
                reason = move_to(AT_FDCWD, "/", euid, calls, at);
            continue;
        }
        if (reason == 0 && S_ISDIR(st.st_mode) && !last) {
            WalkFolder next;
            reason = enter(at.fd, part.c_str(), entry, euid, calls, next);
            if (reason == 0) {
                close_fd(at.fd);
                at = next;
                continue;
            }
        } else if (reason == 0 && !S_ISDIR(st.st_mode) && slash_after) {
            reason = ENOTDIR;
        } else if (reason == 0 && purpose == WalkFor::output) {
            reason = output_kind_verdict(st.st_mode);
        }
        if (reason != 0) {
            close_fd(entry.fd);
            break;
        }
        walked.folder_fd = at.fd;
        walked.base = part;
        walked.fd = entry.fd;
        walked.st = st;
        return 0;
    }
    close_fd(at.fd);
    return reason;
}

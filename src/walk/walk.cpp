// The one walk from a name to its entry (walk.h), on directory
// descriptors, over the system calls of walk_steps.h.
//
// One loop takes the name's components in turn. A privileged run takes
// them one by one and applies trust.h's verdict at each step: a directory
// is opened without following a link and checked (its mount first, then
// owner, mode and ACL) before the walk stands in it; an entry is held (or
// looked at) without following it, its mount checked before its status is
// asked; a link is followed by its text, never by the kernel, and each
// name is looked at once: a directory entered is the one looked at. An
// ordinary run lets the kernel open every directory of the name at once,
// with its own rules, and takes only the last entry itself, so that a
// link there is followed by the kernel too (fs.protected_symlinks) and
// only a link that leads nowhere is followed by hand, to where a file
// made through it would lie. Either run follows a dangling link the same
// way (follow_text): its text comes before the rest of the name.
//
// A privileged run follows a link on /proc by its text only when that
// text, walked with the same checks, leads to the object the kernel
// opens through the link: a magic link (another namespace's root or
// current directory, a descriptor) need not name what it leads to. Where
// /proc is missing the mount table cannot be read: only the root
// directory's own mount is walked on.
#include "walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform.h"
#include "save_plan.h"
#include "trust.h"
#include "walk_steps.h"

namespace {

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Who walks, for what, and how many links were followed by hand.
struct Walk {
    bool privileged;
    uid_t euid;
    WalkFor purpose;
    int links;
    bool mount_table = true;     // /proc is there to read the mounts' facts
    std::uint64_t root_mount = 0; // without it, the root directory's mount id
};

// A directory the walk holds (or AT_FDCWD before an ordinary run's first
// step), and, for a privileged run, its status.
struct Place {
    int fd = -1;
    struct stat st {};
};

// An entry looked at: its status and, where the system can hold one
// unopened, its descriptor (else -1).
struct Entry {
    int fd = -1;
    struct stat st {};
    bool on_proc = false; // it lies on /proc, whose links may name no path
};

int walk_from(Walk &w, Place &at, std::string todo, WalkedName &walked);

// A privileged run's mount check of the object held as `fd`: the mount
// table's verdict, or, without /proc, whether it lies on the root
// directory's own mount.
int check_mount(const Walk &w, int fd, bool &on_proc)
{
    if (w.mount_table)
        return mount_refusal(fd, w.euid, on_proc);
    std::uint64_t id = 0;
    const int reason = held_mount_id(fd, "", id);
    return reason != 0 ? unchecked_verdict(reason) : root_mount_verdict(id, w.root_mount);
}

// A privileged run's checks of the directory `fd`, with its status in
// `st`: its mount, before its file system is asked anything, then its
// type, owner, mode bits and the ACL entries that grant write.
int check_directory(const Walk &w, int fd, struct stat &st)
{
    bool on_proc = false;
    int reason = check_mount(w, fd, on_proc);
    if (reason != 0)
        return reason;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    DirectoryFacts facts{st.st_uid, st.st_gid, st.st_mode, {}};
    reason = directory_acl_writers(fd, st, facts.acl_writers);
    if (reason != 0)
        return unchecked_verdict(reason);
    return directory_verdict(facts, w.euid);
}

// Opens the component `name` of `dir` and checks it.
int open_checked(const Walk &w, int dir, const char *name, Place &place)
{
    int fd = -1;
    int reason = open_directory_component(dir, name, fd);
    if (reason == 0)
        reason = check_directory(w, fd, place.st);
    if (reason != 0) {
        close_fd(fd);
        return reason;
    }
    place.fd = fd;
    return 0;
}

// Opens and checks `name` of `dir`; on success the walk stands there.
int move_to(const Walk &w, int dir, const char *name, Place &at)
{
    Place next;
    const int reason = open_checked(w, dir, name, next);
    if (reason != 0)
        return reason;
    close_fd(at.fd);
    at = next;
    return 0;
}

// Goes into the directory `entry`, named `name` in `dir`: the descriptor
// the look held, or the directory opened by its name, which must be the
// one looked at.
int enter(const Walk &w, int dir, const char *name, Entry &entry, Place &place)
{
    if (entry.fd >= 0) {
        const int reason = check_directory(w, entry.fd, place.st);
        if (reason == 0) {
            place.fd = entry.fd;
            entry.fd = -1;
        }
        return reason;
    }
    const int reason = open_checked(w, dir, name, place);
    if (reason == 0 && !same_file(place.st, entry.st)) {
        close_fd(place.fd);
        return EACCES; // another directory than the one looked at
    }
    return reason;
}

// A privileged run's start at the current directory: it and every
// directory above it, up to the root (by ".." on descriptors, until ".."
// is the directory itself), must pass.
int start_at_current(const Walk &w, Place &at)
{
    int reason = move_to(w, AT_FDCWD, ".", at);
    if (reason != 0)
        return reason;
    Place up{dup(at.fd), at.st};
    if (up.fd < 0)
        reason = errno;
    while (reason == 0) {
        Place parent;
        reason = open_checked(w, up.fd, "..", parent);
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

// An ordinary run's step: the kernel opens, from `at`, every directory of
// `todo` but its last entry, which becomes `part`; `todo` keeps only the
// '/' that may end it. `part` is empty for the root directory itself.
int kernel_step(Place &at, std::string &todo, std::string &part, bool &slash_after)
{
    std::string directories;
    split_name(todo, directories, part, slash_after);
    int fd = -1;
    const int reason = open_directory_path(at.fd, directories.c_str(), fd);
    if (reason != 0)
        return reason;
    close_fd(at.fd);
    at.fd = fd;
    todo = slash_after ? "/" : "";
    return 0;
}

// Holds or looks at the entry `name` of `dir` without following it; a
// privileged run checks its mount before its file system is asked
// anything.
int look_at(const Walk &w, int dir, const char *name, Entry &entry)
{
    int reason = hold_entry(dir, name, entry.fd);
    if (reason == 0 && w.privileged)
        reason = check_mount(w, entry.fd, entry.on_proc);
    if (reason == 0) {
        const int got = entry.fd >= 0 ? fstat(entry.fd, &entry.st)
                                      : fstatat(dir, name, &entry.st, AT_SYMLINK_NOFOLLOW);
        reason = got != 0 ? errno : 0;
    }
    if (reason != 0)
        close_fd(entry.fd);
    return reason;
}

// Whether the link `part` of `dir`, on /proc, leads where its `text`
// does: the kernel opens what the link leads to; the text is walked
// from `dir` (or the root), with every check, to its end.
int check_proc_link(Walk &w, int dir, const std::string &part, const std::string &text)
{
    int fd = -1;
    struct stat by_kernel {};
    int kernel_reason = kernel_follows(dir, part.c_str(), fd);
    if (kernel_reason == 0 && fstat(fd, &by_kernel) != 0)
        kernel_reason = errno;
    close_fd(fd);
    if (kernel_reason != 0)
        return proc_link_verdict(kernel_reason, 0, false);
    Walk by_text = w;
    by_text.purpose = WalkFor::input;
    Place from;
    int text_reason = 0;
    if (text[0] == '/') {
        text_reason = move_to(by_text, AT_FDCWD, "/", from);
    } else {
        from.fd = dup(dir);
        text_reason = from.fd < 0 || fstat(from.fd, &from.st) != 0 ? errno : 0;
    }
    WalkedName end;
    if (text_reason == 0)
        text_reason = walk_from(by_text, from, text, end);
    close_fd(from.fd);
    w.links = by_text.links;
    const bool same = text_reason == 0 && same_file(end.st, by_kernel);
    close_walked(end);
    return proc_link_verdict(0, text_reason, same);
}

// Follows the link `entry`, named `part` in `dir`, by hand: its text
// comes before the rest of the name. A privileged run follows only a
// link trust.h lets through.
int follow_text(Walk &w, int dir, const std::string &part, const Entry &entry,
                std::string &todo)
{
    std::string text;
    int reason = ++w.links > max_walk_links
                     ? ELOOP
                     : read_entry_link(dir, part.c_str(), entry.fd, text);
    if (reason == 0 && text.empty())
        reason = ENOENT;
    if (reason == 0 && w.privileged)
        reason = link_verdict(entry.st.st_uid, text, entry.on_proc, w.euid);
    if (reason == 0 && w.privileged && entry.on_proc)
        reason = check_proc_link(w, dir, part, text);
    if (reason == 0)
        todo = text + todo;
    return reason;
}

// An ordinary run's last link, followed by the kernel: 0 with the end in
// `walked` where the system holds what it leads to; ENOENT to follow it
// by hand (it leads nowhere, or the system cannot hold its end); else the
// kernel's refusal.
int end_at_link(int dir, const std::string &part, bool must_be_directory,
                WalkedName &walked)
{
    int fd = -1;
    int reason = kernel_follows(dir, part.c_str(), fd);
    if (reason != 0 || fd < 0)
        return reason != 0 ? reason : ENOENT;
    struct stat st;
    if (fstat(fd, &st) != 0)
        reason = errno;
    else if (must_be_directory && !S_ISDIR(st.st_mode))
        reason = ENOTDIR;
    if (reason != 0) {
        close_fd(fd);
        return reason;
    }
    walked.fd = fd;
    walked.st = st;
    find_directory_of(fd, st, walked);
    return 0;
}

// An ordinary run's input where a directory cannot be held without
// reading it: looked at by its name, which is kept for the open.
int look_at_name(const char *name, WalkedName &walked)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return errno;
    walked.base = name;
    walked.st = st;
    return 0;
}

// The name ends at the directory the walk stands in ("/", ".", "a/.."),
// which `walked` takes.
int end_at_directory(const Walk &w, Place &at, WalkedName &walked)
{
    if (!w.privileged && fstat(at.fd, &at.st) != 0)
        return errno;
    walked.fd = at.fd;
    walked.st = at.st;
    at.fd = -1;
    return 0;
}

// The name ends at the entry `part` of the directory the walk stands in
// (`entry` absent, or looked at), which `walked` takes with the entry.
void end_at_entry(Place &at, const std::string &part, Entry &entry, WalkedName &walked)
{
    walked.directory_fd = at.fd;
    walked.base = part;
    walked.fd = entry.fd;
    walked.st = entry.st;
    at.fd = -1;
    entry.fd = -1;
}

// The component a step takes: its name, whether nothing but slashes
// follows it (`last`) and whether at least one does.
struct Component {
    std::string part; // empty: the step took no entry ("." or "..", or the name ended)
    bool last = true;
    bool slash_after = false;
    bool ends = false; // the name ends at the directory the walk stands in
};

// Takes the next component of `todo`: a privileged run's next one, going
// up for "..", or an ordinary run's last, the kernel taking every
// directory before it.
int next_component_of(const Walk &w, bool first, Place &at, std::string &todo, Component &c)
{
    if (w.privileged) {
        c.part = next_component(todo, c.last, c.slash_after);
        c.ends = c.part.empty();
        if (c.part == "." || c.part == "..") {
            const bool up = c.part == "..";
            c.part.clear();
            return up ? move_to(w, at.fd, "..", at) : 0;
        }
        return 0;
    }
    const int reason = kernel_step(at, todo, c.part, c.slash_after);
    if (reason != 0 || !c.part.empty())
        return reason;
    if (!first)
        return EISDIR; // a dangling link to the root directory
    c.ends = true;
    return 0;
}

// Goes on through the link `entry`, named `c.part` where the walk stands:
// an ordinary run's kernel follows it to its end (`done`) where it can;
// else, or when it leads nowhere, its text comes before the rest of the
// name. A privileged run's text from the root starts at the root again.
int through_link(Walk &w, Place &at, const Component &c, const Entry &entry,
                 std::string &todo, WalkedName &walked, bool &done)
{
    if (!w.privileged) {
        const int reason = end_at_link(at.fd, c.part, c.slash_after, walked);
        done = reason == 0;
        return reason == ENOENT ? follow_text(w, at.fd, c.part, entry, todo) : reason;
    }
    const int reason = follow_text(w, at.fd, c.part, entry, todo);
    return reason == 0 && todo[0] == '/' ? move_to(w, AT_FDCWD, "/", at) : reason;
}

// One entry of the name, `c.part` where the walk stands: the end
// (`done`, the walk's descriptors then in `walked`), a directory entered
// or a link followed, or a refusal.
int take_entry(Walk &w, Place &at, const Component &c, std::string &todo, WalkedName &walked,
               bool &done)
{
    Entry entry;
    int reason = look_at(w, at.fd, c.part.c_str(), entry);
    if (reason == ENOENT && c.last && (w.purpose == WalkFor::output || !w.privileged)) {
        if (c.slash_after)
            return w.purpose == WalkFor::output ? EISDIR : ENOENT;
        end_at_entry(at, c.part, entry, walked);
        done = true;
        return 0;
    }
    const struct stat &st = entry.st;
    if (reason == 0 && w.privileged)
        reason = entry_verdict(at.st.st_mode,
                               EntryFacts{st.st_uid, st.st_nlink, S_ISDIR(st.st_mode)}, w.euid);
    if (reason == 0 && S_ISLNK(st.st_mode)) {
        reason = through_link(w, at, c, entry, todo, walked, done);
    } else if (reason == 0 && S_ISDIR(st.st_mode) && !c.last) {
        Place next;
        reason = enter(w, at.fd, c.part.c_str(), entry, next);
        if (reason == 0) {
            close_fd(at.fd);
            at = next;
        }
    } else if (reason == 0 && !S_ISDIR(st.st_mode) && c.slash_after) {
        reason = ENOTDIR;
    } else if (reason == 0 && w.privileged && w.purpose == WalkFor::output) {
        reason = output_kind_verdict(st.st_mode);
    }
    if (reason == 0 && !S_ISLNK(st.st_mode) && (S_ISDIR(st.st_mode) ? c.last : true)) {
        end_at_entry(at, c.part, entry, walked);
        done = true;
    }
    close_fd(entry.fd);
    return reason;
}

} // namespace

int walk_name(const char *name, WalkFor purpose, WalkedName &walked)
{
    walked = WalkedName();
    if (!name[0])
        return ENOENT;
    Walk w{running_privileged(), geteuid(), purpose, 0};
    if (!w.privileged && purpose == WalkFor::input && opening_directory_needs_read)
        return look_at_name(name, walked);
    int reason = 0;
    if (w.privileged && proc_missing()) {
        w.mount_table = false;
        reason = held_mount_id(AT_FDCWD, "/", w.root_mount);
        if (reason != 0)
            return unchecked_verdict(reason);
    }
    Place at;
    at.fd = AT_FDCWD;
    if (w.privileged)
        reason = name[0] == '/' ? move_to(w, AT_FDCWD, "/", at) : start_at_current(w, at);
    if (reason != 0)
        return reason;
    return walk_from(w, at, name, walked);
}

namespace {

// Walks `todo` from `at`, whose descriptor it takes, to its end, which
// `walked` takes.
int walk_from(Walk &w, Place &at, std::string todo, WalkedName &walked)
{
    int reason = 0;
    bool done = false;
    for (bool first = true; reason == 0 && !done; first = false) {
        Component c;
        reason = next_component_of(w, first, at, todo, c);
        if (reason == 0 && c.ends) {
            reason = end_at_directory(w, at, walked);
            done = true;
        } else if (reason == 0 && !c.part.empty()) {
            reason = take_entry(w, at, c, todo, walked, done);
        }
    }
    close_fd(at.fd);
    return reason;
}

} // namespace

void close_walked(WalkedName &walked)
{
    close_fd(walked.fd);
    close_fd(walked.directory_fd);
    walked.base.clear();
}

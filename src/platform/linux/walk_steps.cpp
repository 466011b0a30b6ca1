#include "platform.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "acl_writers.h"
#include "trust.h"
#include "proc_fd.h"
#include "save_plan.h"
#include "walk_steps.h"

namespace {

// The descriptor's own name under /proc, through which the kernel reopens
// the very file it holds.
std::string own_name(int fd)
{
    char path[fd_path_size];
    fd_path(fd, path);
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
    const ssize_t len = readlink(own_name(fd).c_str(), path, sizeof path);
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

// Walks `name` as the kernel opens it, for a run that may not pass over
// file permissions: the kernel's own rules then keep it to what its user
// may reach.
int kernel_walk(const char *name, WalkFor purpose, WalkedName &walked)
{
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
        if (reason != ENOENT || links >= max_walk_links) {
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

// ---------------------------------------------------------------------
// The walk of a privileged run: one component at a time on descriptors,
// through folders, links and mounts that no untrusted user can change.

// The whole text of a small kernel file. Returns 0 or the failed open's
// or read's reason.
int read_text(const std::string &path, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    text.clear();
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(got));
    const int reason = got < 0 ? errno : 0;
    close(fd);
    return reason;
}

// Opens one component `name` of `dir` as O_PATH without following it: a
// last component that is a link gives the link itself. With one component
// and O_NOFOLLOW the kernel resolves no link at all, magic or not, so
// openat2's RESOLVE_NO_MAGICLINKS would add nothing here.
int open_component(int dir, const char *name, int flags)
{
    return openat(dir, name, flags | O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The mount id of the descriptor `fd`, from /proc/self/fdinfo. Returns 0
// or the reason it cannot be told.
int mount_id_of(int fd, int &id)
{
    std::string info;
    const int reason = read_text("/proc/self/fdinfo/" + std::to_string(fd), info);
    if (reason != 0)
        return reason;
    return parse_fdinfo_mount_id(info, id) ? 0 : EACCES;
}

// The mount id of this process's root folder. In a chroot, mountinfo
// lists only the mounts whose mount point lies inside the new root, so the
// mount the root folder itself lies on is missing there; it is the root's
// own choice, not a user's mount. Returns 0 or the reason.
int root_folders_mount_id(int &id)
{
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return errno;
    const int reason = mount_id_of(root, id);
    close(root);
    return reason;
}

// The mount that `fd` lies on, found from the descriptor's mount id alone,
// so that its file system (a FUSE daemon that never answers, say) is asked
// nothing. Returns 0 or the reason it cannot be told.
int mount_of(int fd, MountEntry &mount)
{
    std::string table;
    int id = -1;
    int reason = mount_id_of(fd, id);
    if (reason == 0)
        reason = read_text("/proc/self/mountinfo", table);
    if (reason != 0)
        return reason;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);)
        if (parse_mountinfo_line(line, mount) && mount.id == id)
            return 0;
    int root_id = -1;
    if (const int root_reason = root_folders_mount_id(root_id))
        return root_reason;
    if (root_id != id)
        return EACCES;
    mount = MountEntry();
    mount.id = id;
    return 0;
}

// The options mount(8) recorded in /run/mount/utab for this mount (none
// where there is no utab). Returns 0 or the reason it cannot be read.
int utab_options(const MountEntry &mount, std::string &options)
{
    std::string table;
    options.clear();
    const int reason = read_text("/run/mount/utab", table);
    if (reason != 0)
        return reason == ENOENT ? 0 : reason;
    std::istringstream lines(table);
    UtabEntry entry;
    for (std::string line; std::getline(lines, line);)
        if (parse_utab_line(line, entry) && utab_names(entry, mount))
            options = entry.options;
    return 0;
}

// Whether the mount's device is a loop device (or a partition of one);
// if so, the file it reads from, known only when the file at the name the
// device reports is the one the device holds open. Returns 0 or the
// reason it cannot be told.
int loop_backing(const MountEntry &mount, bool &loop, BackingFile &backing)
{
    loop = false;
    backing = BackingFile{false, 0, 0, 0};
    if (mount.major == 0) // no device: tmpfs, /proc, ...
        return 0;
    std::string disk = "/sys/dev/block/" + std::to_string(mount.major) + ":" +
                       std::to_string(mount.minor);
    std::string text;
    int reason = read_text(disk + "/dev", text); // every block device has it
    if (reason != 0)
        return reason;
    reason = read_text(disk + "/partition", text);
    if (reason == 0)
        disk += "/..";
    else if (reason != ENOENT)
        return reason;
    std::string file;
    reason = read_text(disk + "/loop/backing_file", file);
    if (reason != 0) // ENOENT: no loop device, or no such block device
        return reason == ENOENT ? 0 : reason;
    loop = true;
    if (!file.empty() && file.back() == '\n')
        file.pop_back();
    std::string uevent, name;
    reason = read_text(disk + "/uevent", uevent);
    if (reason != 0)
        return reason;
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 8, "DEVNAME=") == 0)
            name = line.substr(8);
    const int dev = name.empty() ? -1 : open(("/dev/" + name).c_str(),
                                            O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (dev < 0)
        return name.empty() ? 0 : errno;
    struct loop_info64 info {};
    const bool got = ioctl(dev, LOOP_GET_STATUS64, &info) == 0;
    close(dev);
    struct stat st;
    // The device number comes in the kernel's own 32-bit encoding.
    const unsigned long long d = info.lo_device;
    const unsigned held_major = static_cast<unsigned>((d & 0xfff00) >> 8);
    const unsigned held_minor = static_cast<unsigned>((d & 0xff) | ((d >> 12) & 0xfff00));
    if (got && stat(file.c_str(), &st) == 0 && st.st_ino == info.lo_inode &&
        major(st.st_dev) == held_major && minor(st.st_dev) == held_minor)
        backing = BackingFile{true, st.st_uid, st.st_gid, st.st_mode};
    return 0;
}

// 0 unless `fd` lies on a mount that a user made (EACCES), or its kind
// cannot be told; `on_proc` tells whether it is /proc, whose links may
// name no path.
int mount_refusal(int fd, uid_t euid, bool &on_proc)
{
    MountFacts facts;
    int reason = mount_of(fd, facts.mount);
    if (reason == 0)
        reason = utab_options(facts.mount, facts.utab_options);
    if (reason == 0)
        reason = loop_backing(facts.mount, facts.loop, facts.backing);
    if (reason != 0)
        return unchecked_verdict(reason);
    on_proc = facts.mount.fstype == "proc";
    return mount_verdict(facts, euid);
}

// The entries of the folder's access ACL that grant write (the owner's
// aside). A file system without ACLs has none beyond its mode bits.
int acl_writers(int fd, const struct stat &st, std::vector<AclWriter> &writers)
{
    acl_t acl = acl_get_file(own_name(fd).c_str(), ACL_TYPE_ACCESS);
    if (!acl)
        return errno == ENOTSUP || errno == ENODATA ? 0 : errno;
    collect_acl_writers(acl, st.st_gid, writers);
    acl_free(acl);
    return 0;
}

// 0 when the folder `fd` may be walked through, with its status in `st`:
// its mount first, before its file system is asked anything, then its
// owner, mode bits and ACL.
int folder_refusal(int fd, uid_t euid, struct stat &st)
{
    bool on_proc = false;
    const int reason = mount_refusal(fd, euid, on_proc);
    return reason != 0 ? reason : folder_checks(fd, euid, acl_writers, st);
}

// The walk's steps on O_PATH descriptors (trusted_walk.h).

int open_folder(int dir, const char *name)
{
    return open_component(dir, name, O_DIRECTORY);
}

// The entry is held open: its mount is checked before its file system is
// asked anything.
int look_at(int dir, const char *name, uid_t euid, WalkEntry &entry)
{
    entry.fd = open_component(dir, name, 0);
    if (entry.fd < 0)
        return errno;
    int reason = mount_refusal(entry.fd, euid, entry.on_proc);
    if (reason == 0 && fstat(entry.fd, &entry.st) != 0)
        reason = errno;
    if (reason != 0)
        close_fd(entry.fd);
    return reason;
}

int read_entry_link(int dir, const char *name, const WalkEntry &entry, std::string &text)
{
    static_cast<void>(dir);
    static_cast<void>(name);
    return read_link(entry.fd, text);
}

const WalkCalls walk_calls = {open_folder, folder_refusal, look_at, read_entry_link};

} // namespace

bool running_privileged()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    std::uint64_t effective = ~std::uint64_t{0}; // unknown: assume the worst
    if (syscall(SYS_capget, &header, data) == 0)
        effective = data[0].effective | (std::uint64_t{data[1].effective} << 32);
    return privileged_by(geteuid(), effective);
}

int walk_name(const char *name, WalkFor purpose, WalkedName &walked)
{
    walked = WalkedName();
    if (!name[0])
        return ENOENT;
    return running_privileged() ? trusted_walk(name, purpose, geteuid(), walk_calls, walked)
                                : kernel_walk(name, purpose, walked);
}

void close_walked(WalkedName &walked)
{
    close_fd(walked.fd);
    close_fd(walked.folder_fd);
    walked.base.clear();
}

int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    fd = open(own_name(walked.fd).c_str(), flags | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

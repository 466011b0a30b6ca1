// The mount check of a privileged run's walk on Linux (walk_steps.h's
// mount_refusal): which mount a descriptor lies on, told from its mount id
// alone (/proc/self/fdinfo), so that its file system (a FUSE daemon that
// never answers, say) is asked nothing; and whether a user made it, or
// could have written the image a loop device reads.
//
// The facts come from three kernel texts that do not change during a run:
// the mount table (/proc/self/mountinfo), what mount(8) recorded for users
// (/run/mount/utab) and the block devices (/sys/dev/block). Each is read
// at most once per run, on first need, and kept in this unit's one record
// of the run's mounts, looked up by mount id: a walk asks of every
// directory it passes, and a host may have thousands of mounts. A text
// that could not be read is read again when next asked (the reason may be
// the run's own shortage of descriptors or memory, which passes).
#include "walk_steps.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// What a block device's mount stands on: a loop device, and its file.
struct BlockFacts {
    bool loop;
    BackingFile backing;
};

// A mount's verdict, once told.
struct MountVerdict {
    int reason;
    bool on_proc;
};

// The run's mounts: each text read once, each mount's verdict told once.
struct RunMounts {
    int table_fd = -1;                               // /proc/self/mountinfo, while read
    bool table_done = false;                         // read to its end
    std::string table;                               // what was read of it
    std::size_t indexed = 0;                         // the lines of `table` indexed
    std::unordered_map<int, std::size_t> line_of_id; // where each mount's line starts
    bool utab_read = false;
    std::vector<UtabEntry> utab;
    bool root_id_known = false;
    int root_id = -1;
    std::map<std::pair<unsigned, unsigned>, BlockFacts> blocks; // by major, minor
    std::unordered_map<int, MountVerdict> verdicts;             // by mount id
};

RunMounts &run_mounts()
{
    static RunMounts mounts;
    return mounts;
}

// The whole text of a small kernel file. Returns 0 or the failed open's
// or read's reason.
int read_text(const std::string &path, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    text.clear();
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(got));
    const int reason = got < 0 ? errno : 0;
    close(fd);
    return reason;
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

// Indexes the whole lines of the table read so far: where each mount
// id's line starts (its first field; a line is parsed whole only when
// asked for).
void index_lines(RunMounts &m)
{
    for (std::size_t end; (end = m.table.find('\n', m.indexed)) != std::string::npos;) {
        char *after = nullptr;
        const long id = std::strtol(m.table.c_str() + m.indexed, &after, 10);
        if (after != m.table.c_str() + m.indexed && id >= 0)
            m.line_of_id.emplace(static_cast<int>(id), m.indexed);
        m.indexed = end + 1;
    }
}

// Reads the mount table on, from where it was left, until the line of
// mount `id` is in or the table ends. The table is opened once and read
// in one pass over the run: the kernel writes it out line by line as it
// is read, and a host with thousands of mounts pays for each line
// written, so the reading stops where the mounts a walk needs are found
// (those made first, /, /home, /tmp, come first). Its descriptor stays
// open until the end is read. Returns 0 or the failed open's or read's
// reason (the table is then read again from the start when next asked).
int read_table_until(RunMounts &m, int id)
{
    if (m.table_done || m.line_of_id.count(id))
        return 0;
    if (m.table_fd < 0) {
        m.table_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (m.table_fd < 0)
            return errno;
    }
    char buf[65536];
    for (;;) {
        const ssize_t got = read(m.table_fd, buf, sizeof buf);
        if (got <= 0) {
            const int reason = got < 0 ? errno : 0;
            close(m.table_fd);
            m.table_fd = -1;
            if (reason != 0) {
                m.table.clear();
                m.line_of_id.clear();
                m.indexed = 0;
                return reason;
            }
            if (!m.table.empty() && m.table.back() != '\n')
                m.table += '\n';
            index_lines(m);
            m.table_done = true;
            return 0;
        }
        m.table.append(buf, static_cast<std::size_t>(got));
        index_lines(m);
        if (m.line_of_id.count(id))
            return 0;
    }
}

// The mount id of this process's root directory. In a chroot, mountinfo
// lists only the mounts whose mount point lies inside the new root, so the
// mount the root directory itself lies on is missing there; it is the
// root's own choice, not a user's mount. Returns 0 or the reason.
int root_directory_mount_id(RunMounts &m, int &id)
{
    if (!m.root_id_known) {
        const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return errno;
        const int reason = mount_id_of(root, m.root_id);
        close(root);
        if (reason != 0)
            return reason;
        m.root_id_known = true;
    }
    id = m.root_id;
    return 0;
}

// The mount with the id `id`. Returns 0 or the reason it cannot be told.
int mount_by_id(RunMounts &m, int id, MountEntry &mount)
{
    if (const int reason = read_table_until(m, id))
        return reason;
    const auto found = m.line_of_id.find(id);
    if (found != m.line_of_id.end()) {
        const std::size_t end = m.table.find('\n', found->second);
        const std::string line = m.table.substr(found->second, end - found->second);
        if (parse_mountinfo_line(line, mount) && mount.id == id)
            return 0;
    }
    int root_id = -1;
    if (const int reason = root_directory_mount_id(m, root_id))
        return reason;
    if (root_id != id)
        return EACCES;
    mount = MountEntry();
    mount.id = id;
    return 0;
}

// The options mount(8) recorded in /run/mount/utab for this mount (none
// where there is no utab). Returns 0 or the reason it cannot be read.
int utab_options(RunMounts &m, const MountEntry &mount, std::string &options)
{
    if (!m.utab_read) {
        std::string table;
        const int reason = read_text("/run/mount/utab", table);
        if (reason != 0 && reason != ENOENT)
            return reason;
        std::istringstream lines(table);
        UtabEntry entry;
        for (std::string line; std::getline(lines, line);)
            if (parse_utab_line(line, entry))
                m.utab.push_back(entry);
        m.utab_read = true;
    }
    options.clear();
    for (const UtabEntry &entry : m.utab)
        if (utab_names(entry, mount))
            options = entry.options;
    return 0;
}

// Notes the verdict on the mount that `fd` lies on in `backing.mounts`,
// whose first refusal is kept. Returns 0 or the run's own shortage.
int note_mount(int fd, uid_t euid, BackingFile &backing)
{
    bool on_proc = false;
    const int verdict = mount_refusal(fd, euid, on_proc);
    if (backing.mounts == 0)
        backing.mounts = verdict;
    return verdict == EACCES ? 0 : verdict;
}

// The directory held as `fd` onto the way to a loop device's file: its
// mount, owner, mode and ACL.
int note_directory(int fd, uid_t euid, BackingFile &backing)
{
    int reason = note_mount(fd, euid, backing);
    struct stat st;
    if (reason == 0 && fstat(fd, &st) != 0)
        reason = errno;
    if (reason != 0)
        return reason;
    DirectoryFacts facts{st.st_uid, st.st_gid, st.st_mode, {}};
    reason = directory_acl_writers(fd, st, facts.acl_writers);
    if (reason == 0)
        backing.directories.push_back(facts);
    return reason;
}

// The loop device's file itself, held as `fd`, with its status `st`.
int note_file(int fd, const struct stat &st, uid_t euid, BackingFile &backing)
{
    const int reason = note_mount(fd, euid, backing);
    if (reason != 0)
        return reason;
    backing.file = FileFacts{st.st_uid, st.st_gid, st.st_mode, st.st_nlink, {}};
    return directory_acl_writers(fd, st, backing.file.acl_writers);
}

// The facts of the file at `path` (a loop device's, by the name the
// device reports), walked to from the root directory one component at a
// time without following a link, as a privileged walk would. `known`
// stays false where the name has a link, "." or "..", or is not there,
// or holds another file than the device's (`held`, `inode`). Returns 0 or
// the reason the facts cannot be told.
int walk_to_backing(const std::string &path, uid_t euid, dev_t held, ino_t inode,
                    BackingFile &backing)
{
    backing = BackingFile();
    if (path.empty() || path[0] != '/')
        return 0;
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno;
    std::string todo = path.substr(1);
    int reason = 0;
    for (;;) {
        reason = note_directory(dir, euid, backing);
        bool last = true, slash_after = false;
        const std::string part = reason == 0 ? next_component(todo, last, slash_after) : "";
        if (part.empty() || part == "." || part == "..")
            break;
        struct stat st;
        const int next = openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 || fstat(next, &st) != 0) {
            reason = next < 0 ? errno : 0;
            if (next >= 0)
                close(next);
            break;
        }
        close(dir);
        dir = next;
        if (S_ISDIR(st.st_mode) && !last)
            continue;
        if (last && !slash_after && S_ISREG(st.st_mode) && st.st_dev == held &&
            st.st_ino == inode) {
            reason = note_file(dir, st, euid, backing);
            backing.known = reason == 0;
        }
        break;
    }
    close(dir);
    return reason == EACCES || reason == ENOENT ? 0 : reason;
}

// Whether the block device `major`:`minor` is a loop device (or a
// partition of one); if so, the facts of the file it reads from, known
// only when the file at the name the device reports is the one the
// device holds. Returns 0 or the reason it cannot be told.
int read_block_facts(unsigned major_number, unsigned minor_number, uid_t euid,
                     BlockFacts &facts)
{
    facts = BlockFacts{false, BackingFile()};
    std::string disk = "/sys/dev/block/" + std::to_string(major_number) + ":" +
                       std::to_string(minor_number);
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
    facts.loop = true;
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
    if (!got)
        return 0;
    // The device number comes in the kernel's own 32-bit encoding.
    const unsigned long long d = info.lo_device;
    const unsigned held_major = static_cast<unsigned>((d & 0xfff00) >> 8);
    const unsigned held_minor = static_cast<unsigned>((d & 0xff) | ((d >> 12) & 0xfff00));
    return walk_to_backing(file, euid, makedev(held_major, held_minor),
                           static_cast<ino_t>(info.lo_inode), facts.backing);
}

// The mount's loop device and its file, once per device (a run has one
// effective user).
int loop_backing(RunMounts &m, const MountEntry &mount, uid_t euid, bool &loop,
                 BackingFile &backing)
{
    loop = false;
    backing = BackingFile();
    if (mount.major == 0) // no device: tmpfs, /proc, ...
        return 0;
    const std::pair<unsigned, unsigned> device{mount.major, mount.minor};
    auto known = m.blocks.find(device);
    if (known == m.blocks.end()) {
        BlockFacts facts;
        if (const int reason = read_block_facts(mount.major, mount.minor, euid, facts))
            return reason;
        known = m.blocks.emplace(device, facts).first;
    }
    loop = known->second.loop;
    backing = known->second.backing;
    return 0;
}

} // namespace

// A run has one effective user, so a mount's verdict is told once.
int mount_refusal(int fd, uid_t euid, bool &on_proc)
{
    RunMounts &m = run_mounts();
    int id = -1;
    if (const int reason = mount_id_of(fd, id))
        return unchecked_verdict(reason);
    const auto told = m.verdicts.find(id);
    if (told != m.verdicts.end()) {
        on_proc = told->second.on_proc;
        return told->second.reason;
    }
    // Refused while told: the way to a loop device's file asks for the
    // mounts it passes, and one that led back here would be a cycle.
    m.verdicts[id] = MountVerdict{EACCES, false};
    MountFacts facts;
    int reason = mount_by_id(m, id, facts.mount);
    if (reason == 0)
        reason = utab_options(m, facts.mount, facts.utab_options);
    if (reason == 0)
        reason = loop_backing(m, facts.mount, euid, facts.loop, facts.backing);
    if (reason != 0) {
        m.verdicts.erase(id);
        return unchecked_verdict(reason);
    }
    on_proc = facts.mount.fstype == "proc";
    const int verdict = mount_verdict(facts, euid);
    m.verdicts[id] = MountVerdict{verdict, on_proc};
    return verdict;
}

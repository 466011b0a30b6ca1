#include "machine_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char lock_path[] = "/run/lock/lumitrio-tests.lock";

// The process's one descriptor of the lock file and how many guards hold
// it: flock locks an open file, so a second open in the same process
// would wait for the first.
int lock_fd = -1;
int lock_holders = 0;

// The first line of a file, without its newline; empty if unreadable.
std::string first_line(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return "";
    std::string line(buf, static_cast<size_t>(n));
    return line.substr(0, line.find('\n'));
}

bool write_setting(const std::string &path, const std::string &value)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string line = value + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && ok;
}

// Puts `before` back where the setting still holds `ours`: a value that
// someone else wrote since is theirs.
void restore_if_ours(const std::string &path, const std::string &ours, const std::string &before)
{
    if (first_line(path) == ours)
        write_setting(path, before);
}

// Starts the watchdog of a change to the machine: a child out of the
// test's session and process group (a Ctrl-C to the suite's group does
// not reach it), deaf to stop signals, holding no descriptor but its pipe
// and the lock, which runs `undo` once the pipe reports end of file: the
// test is then over, however it ended. Gives the child's pid and the
// pipe's write end, which the test holds; false where no watchdog can be
// had.
template <typename Undo>
bool start_watchdog(Undo undo, pid_t *pid, int *write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
            signal(sig, SIG_IGN);
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null_fd, fd);
        const long max_fd = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) {
            if (fd != fds[0] && fd != lock_fd)
                close(fd);
        }
        for (;;) {
            char byte;
            const ssize_t n = read(fds[0], &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
        undo();
        _exit(0);
    }
    close(fds[0]);
    if (child < 0) {
        close(fds[1]);
        return false;
    }
    *pid = child;
    *write_end = fds[1];
    return true;
}

// Ends a watchdog's wait, and waits until it has undone its change: the
// machine lock, which it holds too, is free only then.
void end_watchdog(pid_t pid, int write_end)
{
    close(write_end);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs the program at argv[0] with standard input and output on
// /dev/null; gives its exit status (-1 if it did not exit) and what it
// wrote to standard error.
int run_program(const std::vector<std::string> &argv, std::string *err)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(fds[1], 2);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n > 0)
            err->append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `command` with /bin/sh, its output discarded; true when it exits 0.
bool shell_succeeds(const std::string &command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null_fd, fd);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0)
        return false;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool root_tests_required()
{
    const char *required = std::getenv("LUMITRIO_ROOT_TESTS");
    return required && std::strcmp(required, "1") == 0;
}

MachineLock::MachineLock()
{
    if (lock_holders == 0) {
        mkdir("/run/lock", 01777);
        // An existing lock is opened without O_CREAT: /run/lock is sticky,
        // and where a user's test run made the file, fs.protected_regular
        // (which tests set) refuses root an O_CREAT open of it.
        lock_fd = open(lock_path, O_RDONLY | O_CLOEXEC);
        if (lock_fd < 0 && errno == ENOENT)
            lock_fd = open(lock_path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (lock_fd < 0)
            return;
        while (flock(lock_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(lock_fd);
                lock_fd = -1;
                return;
            }
        }
    }
    ++lock_holders;
    held = true;
}

MachineLock::~MachineLock()
{
    if (held && --lock_holders == 0) {
        close(lock_fd);
        lock_fd = -1;
    }
}

KernelSetting::KernelSetting(const std::string &name, const std::string &wanted)
    : path("/proc/sys/" + name), value(wanted)
{
    if (!lock.held)
        return;
    before = first_line(path);
    if (before.empty())
        return;
    if (before == value) {
        set = true;
        return;
    }
    // The watchdog first: from the moment the value is written, an end of
    // the test puts it back.
    const std::string setting = path, ours = value, old = before;
    if (!start_watchdog([=] { restore_if_ours(setting, ours, old); }, &watchdog,
                        &watchdog_pipe))
        return;
    set = write_setting(path, value);
}

KernelSetting::~KernelSetting()
{
    if (watchdog_pipe < 0)
        return;
    restore_if_ours(path, value, before);
    end_watchdog(watchdog, watchdog_pipe);
}

SpareUsers::SpareUsers(const std::string &add, const std::string &remove)
{
    if (!lock.held)
        return;
    // Whatever a killed run of this test left goes first; then the
    // watchdog, so that from the first user added an end of the test
    // removes them.
    shell_succeeds(remove);
    if (!start_watchdog([remove] { shell_succeeds(remove); }, &watchdog, &watchdog_pipe))
        return;
    made = shell_succeeds(add);
}

SpareUsers::~SpareUsers()
{
    if (watchdog_pipe >= 0)
        end_watchdog(watchdog, watchdog_pipe);
}

namespace {

// Enters, once per process, a mount namespace of its own whose mounts are
// all private: "" once in, else why not.
const std::string &enter_private_mounts()
{
    static const std::string error = [] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no mount namespace with private mounts: ") + std::strerror(errno);
        return std::string();
    }();
    return error;
}

} // namespace

LoopDevice::LoopDevice(const std::string &file)
{
    if (!lock.held) {
        error = "the machine lock cannot be taken";
        return;
    }
    // The file is opened from the namespace its mounts will be made in:
    // the kernel names a loop device's file from the root of the process
    // that reads the name, and in a chroot, from another namespace, that
    // name would be the one outside it, which a root run cannot check.
    enter_private_mounts();
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (control < 0 || backing < 0) {
        error = std::string(control < 0 ? "/dev/loop-control: " : file + ": ") +
                std::strerror(errno);
    }
    // Another process may take the free device first: then ask again.
    for (int attempt = 0; error.empty() && attempt < 20; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            error = device + ": " + std::strerror(errno);
            break;
        }
        struct loop_config config {};
        config.fd = static_cast<unsigned>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            struct stat st;
            if (fstat(fd, &st) == 0)
                rdev = st.st_rdev;
            break;
        }
        const int reason = errno;
        close(fd);
        fd = -1;
        if (reason != EBUSY)
            error = "LOOP_CONFIGURE on " + device + ": " + std::strerror(reason);
    }
    if (fd < 0 && error.empty())
        error = "every free loop device was taken by another process";
    if (control >= 0)
        close(control);
    if (backing >= 0)
        close(backing);
}

LoopDevice::~LoopDevice()
{
    if (fd < 0)
        return;
    ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
}

PrivateMount::PrivateMount(const std::string &source, const std::string &where,
                           const std::string &type, bool bind, const std::string &options)
    : target(where)
{
    error = enter_private_mounts();
    if (!error.empty())
        return;
    if (mount(source.c_str(), target.c_str(), type.empty() ? nullptr : type.c_str(),
              bind ? MS_BIND : 0, options.empty() ? nullptr : options.c_str()) != 0)
        error = "mount on " + target + ": " + std::strerror(errno);
}

PrivateMount::~PrivateMount()
{
    if (error.empty())
        umount2(target.c_str(), MNT_DETACH);
}

namespace {

// A user namespace with `map` as its uid_map and gid_map, held open as a
// descriptor: a child makes it and waits until the parent has written
// its maps and opened it, then ends (the descriptor keeps it). Returns the
// descriptor, or -1 with `error` set, and `refused` where the kernel lets
// this process make no user namespace (in a chroot, or where they are
// turned off).
int user_namespace(const std::string &map, std::string &error, bool &refused)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[1]);
        char byte;
        if (unshare(CLONE_NEWUSER) != 0)
            _exit(errno == EPERM || errno == EINVAL || errno == ENOSPC ? 2 : 1);
        // Wait for the parent to close its end: then the maps are written.
        while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[0]);
    if (child < 0) {
        close(ready[1]);
        error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    const std::string proc = "/proc/" + std::to_string(child) + "/";
    int ns = -1;
    // The child unshares soon after the fork: until it has, its namespace
    // is still the test's own.
    for (int attempt = 0; attempt < 1000 && ns < 0; ++attempt) {
        const int probe = open((proc + "ns/user").c_str(), O_RDONLY | O_CLOEXEC);
        const int own = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
        struct stat a, b;
        const bool moved = probe >= 0 && own >= 0 && fstat(probe, &a) == 0 &&
                           fstat(own, &b) == 0 && a.st_ino != b.st_ino;
        if (own >= 0)
            close(own);
        if (moved)
            ns = probe;
        else if (probe >= 0)
            close(probe);
        if (!moved)
            usleep(1000);
    }
    if (ns < 0)
        error = "the child made no user namespace";
    else if (!write_setting(proc + "uid_map", map) || !write_setting(proc + "setgroups", "deny") ||
             !write_setting(proc + "gid_map", map)) {
        error = "the user namespace's maps cannot be written: " + std::string(std::strerror(errno));
        close(ns);
        ns = -1;
    }
    close(ready[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (ns < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        refused = true;
        error = "no user namespace may be made here (a chroot, or user namespaces turned off)";
    }
    return ns;
}

} // namespace

IdmappedMount::IdmappedMount(const std::string &source, const std::string &where,
                             unsigned shown_id, unsigned disk_id, unsigned count)
    : target(where)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("no mount namespace with private mounts: ") + std::strerror(errno);
        return;
    }
    // An idmapped mount takes the ids on the disk down through the
    // namespace's maps, as if they were the namespace's own ids: a line
    // reads "disk shown count".
    const int ns = user_namespace(std::to_string(disk_id) + " " + std::to_string(shown_id) +
                                      " " + std::to_string(count),
                                  error, refused);
    if (ns < 0)
        return;
    const int tree = open_tree(AT_FDCWD, source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    struct mount_attr attr {};
    attr.attr_set = MOUNT_ATTR_IDMAP;
    attr.userns_fd = static_cast<unsigned>(ns);
    if (tree < 0) {
        error = "open_tree " + source + ": " + std::strerror(errno);
    } else if (mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr) != 0) {
        refused = errno == EINVAL || errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP;
        error = "an idmapped mount of " + source + ": " + std::strerror(errno);
    } else if (move_mount(tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        error = "move_mount to " + target + ": " + std::strerror(errno);
    }
    if (tree >= 0)
        close(tree);
    close(ns);
}

IdmappedMount::~IdmappedMount()
{
    if (error.empty())
        umount2(target.c_str(), MNT_DETACH);
}

namespace {

// Where sudo keeps what it knows of a user between runs: the time of the
// last password, and that the lecture was shown.
const char *const sudo_records[] = {"/run/sudo/ts/", "/var/lib/sudo/lectured/"};

} // namespace

SpareUser::SpareUser(const std::string &user, const std::string &groups,
                     const std::string &sudoers)
    : name(user)
{
    if (!lock.held) {
        error = "the machine lock cannot be taken";
        return;
    }
    const std::string drop_in = "/etc/sudoers.d/" + name;
    const std::string unchecked = "/etc/sudoers.d/." + name + ".new";  // skipped by sudo
    if (getpwnam(name.c_str()) || getgrnam(name.c_str()) || access(drop_in.c_str(), F_OK) == 0 ||
        access(unchecked.c_str(), F_OK) == 0) {
        error = "the name " + name + " is taken already (a user, group or sudoers file)";
        return;
    }
    const std::string who = name;
    const auto undo = [who, drop_in, unchecked] {
        unlink(unchecked.c_str());
        unlink(drop_in.c_str());
        std::string ignored;
        run_program({"/usr/sbin/userdel", "-f", who}, &ignored);
        for (const char *records : sudo_records)
            unlink((records + who).c_str());
    };
    if (!start_watchdog(undo, &watchdog, &watchdog_pipe)) {
        error = std::string("no watchdog: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> useradd = {"/usr/sbin/useradd", "-r", "-M", "-U", "-s", "/bin/sh"};
    if (!groups.empty())
        useradd.insert(useradd.end(), {"-G", groups});
    useradd.push_back(name);
    std::string err;
    if (run_program(useradd, &err) != 0) {
        error = "useradd " + name + ": " + err;
        return;
    }
    const struct passwd *pw = getpwnam(name.c_str());
    if (!pw) {
        error = "useradd made no user " + name;
        return;
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    if (sudoers.empty())
        return;
    const int fd = open(unchecked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0440);
    const std::string line = sudoers + "\n";
    const bool written =
        fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd < 0 || close(fd) != 0 || !written) {
        error = unchecked + ": " + std::strerror(errno);
        return;
    }
    err.clear();
    if (run_program({"/usr/sbin/visudo", "-c", "-q", "-f", unchecked}, &err) != 0) {
        error = "visudo refuses \"" + sudoers + "\": " + err;
        return;
    }
    if (rename(unchecked.c_str(), drop_in.c_str()) != 0)
        error = drop_in + ": " + std::strerror(errno);
}

SpareUser::~SpareUser()
{
    if (watchdog_pipe >= 0)
        end_watchdog(watchdog, watchdog_pipe);
}

bool others_may_reach(const std::string &path)
{
    std::string at = path;
    for (;;) {
        struct stat st {};
        if (stat(at.empty() ? "/" : at.c_str(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH))
            return false;
        const std::size_t slash = at.find_last_of('/');
        if (at.empty() || slash == std::string::npos)
            return true;
        at.erase(slash);
    }
}

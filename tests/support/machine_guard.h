// What the root-only tests need: a way to say that one cannot run here,
// and guards for what they change beyond their own directory. Every guard
// records the old state and undoes it in its destructor, and is built so
// that nothing stays changed when the test is killed instead (SIGINT,
// SIGTERM, a ctest timeout, SIGKILL): the kernel setting by a watchdog
// process, the loop device by autoclear, the mount by living in a mount
// namespace of the test's own, a user by a watchdog too. The kernel
// setting, the loop device and the user are the whole machine's, so their
// guards hold the machine lock.
#ifndef LUMITRIO_TESTS_MACHINE_GUARD_H
#define LUMITRIO_TESTS_MACHINE_GUARD_H

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <string>

// True when LUMITRIO_ROOT_TESTS=1 (CI sets it): every root-only test must
// then run, and one that cannot fails instead of skipping.
bool root_tests_required();

// Ends a root-only test that cannot run here with `reason` (a string): a
// skip, or a failure when root tests are required.
#define ROOT_TEST_CANNOT_RUN(reason)                                                     \
    do {                                                                                 \
        if (root_tests_required())                                                       \
            FAIL() << "LUMITRIO_ROOT_TESTS=1, but this test cannot run: " << (reason);   \
        GTEST_SKIP() << (reason);                                                        \
    } while (0)

// Whether every user may reach `path` by its name: each directory from /
// down to it lets others search it. A checkout in /root keeps the tests'
// files from the users some tests run programs as.
bool others_may_reach(const std::string &path);

// Ends the test unless it runs as root.
#define REQUIRE_ROOT()                                                                   \
    do {                                                                                 \
        if (geteuid() != 0)                                                              \
            ROOT_TEST_CANNOT_RUN("needs root: other users' files, devices, mounts and "  \
                                 "kernel settings");                                     \
    } while (0)

// The lock of every test that changes the machine: an exclusive flock on
// /run/lock/lumitrio-tests.lock, so that such tests never overlap, also
// between suites of different build trees. The constructor waits for it;
// a second holder in the same process only counts. `held` is false where
// the lock file cannot be opened (not root).
struct MachineLock {
    bool held = false;
    MachineLock();
    ~MachineLock();
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;
};

// Sets a kernel setting, named as under /proc/sys ("fs/protected_regular"),
// for the guard's life. `set` is true when the setting holds `value` (it
// may have held it already, and is then left alone), false where the
// machine refuses. Only a value this guard wrote is put back, and only
// while it is still there: by the destructor, or, when the test is killed,
// by a watchdog: a child in a session of its own that ignores stop signals,
// holds the old value and the machine lock, and waits on a pipe whose only
// write end the test holds; the kernel closes it when the test ends,
// however it ends.
struct KernelSetting {
    MachineLock lock;
    std::string path;
    std::string before;
    std::string value;
    bool set = false;
    pid_t watchdog = -1;
    int watchdog_pipe = -1;  // the write end
    KernelSetting(const std::string &name, const std::string &value);
    ~KernelSetting();
    KernelSetting(const KernelSetting &) = delete;
    KernelSetting &operator=(const KernelSetting &) = delete;
};

// Users and groups in the system's user database for the guard's life:
// added by the shell command `add`, removed by `remove`, which must also
// remove what a failed or partial `add` made (it runs first too, for what
// a test killed before its watchdog could start left). The removal runs in
// a watchdog like KernelSetting's once the test ends, by the destructor or
// by being killed; the guard holds the machine lock, and the watchdog too
// until the users are gone. `made` is false where `add` fails.
struct SpareUsers {
    MachineLock lock;
    bool made = false;
    pid_t watchdog = -1;
    int watchdog_pipe = -1;  // the write end
    SpareUsers(const std::string &add, const std::string &remove);
    ~SpareUsers();
    SpareUsers(const SpareUsers &) = delete;
    SpareUsers &operator=(const SpareUsers &) = delete;
};

// A loop device over `file` for the guard's life, attached with autoclear
// and held open by the guard only: the kernel detaches it when the last
// descriptor of it closes, so a killed test cannot leave it bound. `rdev`
// is its device number, 0 where no loop device can be had (`error` says
// why).
struct LoopDevice {
    MachineLock lock;
    int fd = -1;
    dev_t rdev = 0;
    std::string device;
    std::string error;
    explicit LoopDevice(const std::string &file);
    ~LoopDevice();
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
};

// A mount (as mount(2) takes it: a bind mount with `type` empty and
// `bind` true) for the guard's life, made in a mount namespace of the test
// process's own, with private mounts, which the process enters on first
// use. The kernel removes that namespace with its last process, so the
// machine's mounts never change. Programs the test runs afterwards see the
// mount. `error` is empty once mounted.
struct PrivateMount {
    std::string target;
    std::string error;
    PrivateMount(const std::string &source, const std::string &target, const std::string &type,
                 bool bind, const std::string &options = "");
    ~PrivateMount();
    PrivateMount(const PrivateMount &) = delete;
    PrivateMount &operator=(const PrivateMount &) = delete;
};

// An idmapped bind mount of the directory `source` on `target` for the
// guard's life, in the test process's own mount namespace as
// PrivateMount's: owners and groups `disk_id` .. `disk_id` + `count` - 1 on
// the disk show as `shown_id` onwards (uid_map's and gid_map's one line, in
// a user namespace that lives only while the mount is made); any other id
// shows as the overflow id. `error` is empty once mounted; `refused` tells
// that the kernel or the file system does not make idmapped mounts.
struct IdmappedMount {
    std::string target;
    std::string error;
    bool refused = false;
    IdmappedMount(const std::string &source, const std::string &target, unsigned shown_id,
                  unsigned disk_id, unsigned count);
    ~IdmappedMount();
    IdmappedMount(const IdmappedMount &) = delete;
    IdmappedMount &operator=(const IdmappedMount &) = delete;
};

// A user made for the test, in the system's user database for the guard's
// life: a system account (useradd -r) without a home, with a group of its
// own and, besides, the groups in `groups` (comma-separated, may be
// empty); and, where `sudoers` is not empty, that line in a drop-in file
// of the user's name under /etc/sudoers.d (checked by visudo under a name
// sudo skips, then renamed into place). The name must be free, as user,
// group and drop-in: whatever has it at the end is then the guard's. A
// watchdog as KernelSetting's, started before anything is made, removes
// the user (userdel -f, so that a process of the user's that outlives a
// killed test does not keep it), the drop-in and sudo's records of the
// user, when the guard goes or its test ends however it ends; the guard
// waits for it. `error` is empty once made; `uid` and `gid` are then the
// user's.
struct SpareUser {
    MachineLock lock;
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string error;
    pid_t watchdog = -1;
    int watchdog_pipe = -1;  // the write end
    SpareUser(const std::string &name, const std::string &groups, const std::string &sudoers);
    ~SpareUser();
    SpareUser(const SpareUser &) = delete;
    SpareUser &operator=(const SpareUser &) = delete;
};

#endif

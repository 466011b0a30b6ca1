// The guards of machine_guard.h, as the root-only tests rely on them: the
// machine is as before when the test that held a guard ends, by its end or
// by SIGKILL, and the machine lock keeps the tests that change it apart.
// A guard is held by a forked child that reports and then waits to be
// killed; the kill needs no timing, and the parent waits for the machine
// lock, which a watchdog holds until it is done, before it looks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "files.h"
#include "machine_guard.h"

namespace {

const char symlinks_setting[] = "/proc/sys/fs/protected_symlinks";

std::string first_line(const std::string &path)
{
    const std::string text = read_file(path);
    return text.substr(0, text.find('\n'));
}

// A child of the test that runs `hold` (which takes a guard and returns a
// line of report), writes the report to the parent, then waits to be
// killed. Killed and reaped when the object goes, if not before.
struct Holder {
    pid_t pid = -1;
    std::string report;

    template <typename Hold>
    explicit Holder(Hold hold)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string line = hold() + "\n";
            if (write(fds[1], line.data(), line.size()) < 0)
                _exit(1);
            for (;;)
                pause();
        }
        close(fds[1]);
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            report += c;
        close(fds[0]);
    }

    void kill_now()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    ~Holder() { kill_now(); }
};

TEST(KernelSettingGuard, PutsTheOldValueBackWhenItsTestIsKilled)
{
    REQUIRE_ROOT();
    const std::string before = first_line(symlinks_setting);
    const std::string other = before == "1" ? "0" : "1";
    Holder holder([&] {
        static KernelSetting setting("fs/protected_symlinks", other);
        return std::string(setting.set && setting.watchdog > 0 ? "set" : "refused");
    });
    if (holder.report != "set")
        ROOT_TEST_CANNOT_RUN("fs.protected_symlinks cannot be set here");
    EXPECT_EQ(first_line(symlinks_setting), other);
    holder.kill_now();
    MachineLock lock;  // held by the watchdog until it has put the value back
    EXPECT_EQ(first_line(symlinks_setting), before);
}

TEST(KernelSettingGuard, PutsTheOldValueBackAtItsEndAndLeavesAValueItDidNotChange)
{
    REQUIRE_ROOT();
    const std::string before = first_line(symlinks_setting);
    const std::string other = before == "1" ? "0" : "1";
    {
        KernelSetting setting("fs/protected_symlinks", other);
        if (!setting.set)
            ROOT_TEST_CANNOT_RUN("fs.protected_symlinks cannot be set here");
        EXPECT_EQ(first_line(symlinks_setting), other);
    }
    EXPECT_EQ(first_line(symlinks_setting), before);
    {
        KernelSetting same("fs/protected_symlinks", before);
        EXPECT_TRUE(same.set);
        EXPECT_EQ(same.watchdog, -1) << "a setting already as asked needs no watchdog";
    }
    EXPECT_EQ(first_line(symlinks_setting), before);
}

bool user_exists(const char *name) { return getpwnam(name) != nullptr; }

TEST(SpareUsersGuard, RemovesItsUsersWhenItsTestIsKilledOrEnds)
{
    REQUIRE_ROOT();
    const std::string add = "useradd -M -N -u 12380 -s /usr/sbin/nologin lt-guard-user";
    const std::string remove = "userdel -f lt-guard-user";
    ASSERT_FALSE(user_exists("lt-guard-user"));
    Holder holder([&] {
        static SpareUsers users(add, remove);
        return std::string(users.made && users.watchdog > 0 ? "made" : "refused");
    });
    if (holder.report != "made")
        ROOT_TEST_CANNOT_RUN("users cannot be added here");
    EXPECT_TRUE(user_exists("lt-guard-user"));
    holder.kill_now();
    {
        MachineLock lock;  // held by the watchdog until the user is gone
        EXPECT_FALSE(user_exists("lt-guard-user"));
    }

    {
        SpareUsers users(add, remove);
        ASSERT_TRUE(users.made);
        EXPECT_TRUE(user_exists("lt-guard-user"));
    }
    EXPECT_FALSE(user_exists("lt-guard-user"));
}

// The device's sysfs directory shows its backing file while it is bound.
bool loop_bound(const std::string &device)
{
    return file_exists("/sys/block/" + device.substr(device.rfind('/') + 1) +
                       "/loop/backing_file");
}

TEST(LoopDeviceGuard, DetachedWhenItsTestIsKilledOrEnds)
{
    REQUIRE_ROOT();
    TempDir dir;
    write_file(dir.file("disk"), std::string(64 * 1024, '\0'));
    Holder holder([&] {
        static LoopDevice loop(dir.file("disk"));
        return loop.error.empty() ? loop.device : "error " + loop.error;
    });
    if (holder.report.compare(0, 9, "/dev/loop") != 0)
        ROOT_TEST_CANNOT_RUN("no loop device here: " + holder.report);
    EXPECT_TRUE(loop_bound(holder.report)) << holder.report;
    holder.kill_now();
    EXPECT_FALSE(loop_bound(holder.report)) << holder.report << " still bound";

    std::string device;
    {
        LoopDevice loop(dir.file("disk"));
        ASSERT_EQ(loop.error, "");
        device = loop.device;
        EXPECT_TRUE(loop_bound(device));
    }
    EXPECT_FALSE(loop_bound(device)) << device << " still bound";
}

TEST(PrivateMountGuard, TheMachinesMountsNeverShowIt)
{
    REQUIRE_ROOT();
    TempDir dir;
    const std::string target = dir.file("mounted");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    Holder holder([&] {
        static PrivateMount mounted("none", target, "tmpfs", false, "size=64k");
        if (!mounted.error.empty())
            return "error " + mounted.error;
        const bool seen = read_file("/proc/self/mountinfo").find(" " + target + " ") !=
                          std::string::npos;
        return std::string(seen ? "mounted" : "not seen by its own process");
    });
    if (holder.report.compare(0, 6, "error ") == 0)
        ROOT_TEST_CANNOT_RUN(holder.report);
    EXPECT_EQ(holder.report, "mounted");
    EXPECT_EQ(read_file("/proc/self/mountinfo").find(" " + target + " "), std::string::npos);
}

// The user's entries in the user and group databases, and its drop-in.
bool user_left(const std::string &name)
{
    const std::string entry = "\n" + name + ":";
    return ("\n" + read_file("/etc/passwd")).find(entry) != std::string::npos ||
           ("\n" + read_file("/etc/group")).find(entry) != std::string::npos ||
           file_exists("/etc/sudoers.d/" + name);
}

TEST(SpareUserGuard, RemovedWithItsSudoersLineWhenItsTestIsKilledOrEnds)
{
    REQUIRE_ROOT();
    if (!file_exists("/etc/sudoers.d"))
        ROOT_TEST_CANNOT_RUN("sudo is not installed (scripts/install-deps --test installs it)");
    const std::string name = "lt-guard-eve";
    const std::string line = name + " ALL=(ALL:ALL) NOPASSWD: ALL";
    Holder holder([&] {
        static SpareUser user(name, "", line);
        return user.error.empty() ? std::to_string(user.uid) : "error " + user.error;
    });
    if (holder.report.compare(0, 6, "error ") == 0)
        ROOT_TEST_CANNOT_RUN(holder.report);
    ASSERT_FALSE(holder.report.empty());
    ASSERT_EQ(holder.report.find_first_not_of("0123456789"), std::string::npos) << holder.report;
    EXPECT_EQ(read_file("/etc/sudoers.d/" + name), line + "\n");
    EXPECT_TRUE(user_left(name));
    holder.kill_now();
    {
        MachineLock lock;  // held by the watchdog until the user is gone
        EXPECT_FALSE(user_left(name)) << name << " outlived its killed test";
    }

    {
        SpareUser user(name, "", "");
        ASSERT_EQ(user.error, "");
        EXPECT_TRUE(user_left(name));
        EXPECT_FALSE(file_exists("/etc/sudoers.d/" + name)) << "a drop-in nobody asked for";
        // A name that is taken is refused, and left to its owner.
        SpareUser twin(name, "", "");
        EXPECT_NE(twin.error, "");
    }
    EXPECT_FALSE(user_left(name)) << name << " outlived its guard";
}

TEST(MachineLock, KeepsOthersOutUntilItsHolderEnds)
{
    REQUIRE_ROOT();
    Holder holder([] {
        static MachineLock lock;
        return std::string(lock.held ? "held" : "not held");
    });
    if (holder.report != "held")
        ROOT_TEST_CANNOT_RUN("the machine lock cannot be taken here");
    const int fd = open("/run/lock/lumitrio-tests.lock", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    holder.kill_now();
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    close(fd);
}

} // namespace

// scripts/install-deps run by users made for the test, through the
// machine's own sudo and sudoers, with no terminal: a user in group sudo
// with a password-less line installs at once; users whom sudo would ask
// for a password install nothing, and the line they are given, run by
// root as it is, installs the packages. dpkg-query is a stand-in on the
// user's PATH that reports two packages missing; apt-get is a stand-in
// bound over /usr/bin/apt-get in the test's own mount namespace (sudo
// finds programs on its own secure PATH), logging who runs it and with
// which debconf front end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

struct SudoCase {
    const char *name;
    const char *groups;  // besides the user's own
    bool password_less;  // a NOPASSWD line for the user in /etc/sudoers.d
    int status;
    const char *log;     // apt-get's calls: uid, arguments, front end
    const char *err;
};

void PrintTo(const SudoCase &c, std::ostream *os) { *os << c.name; }

class InstallDepsThroughSudo : public ::testing::TestWithParam<SudoCase> {};

void write_script(const std::string &path, const std::string &body)
{
    write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

#define PACKAGES "lintian bash-completion"

TEST_P(InstallDepsThroughSudo, InstallsWithoutAskingOrPrintsALineThatInstalls)
{
    const SudoCase &c = GetParam();
    REQUIRE_ROOT();
    if (!file_exists("/usr/bin/sudo") || !file_exists("/etc/sudoers"))
        ROOT_TEST_CANNOT_RUN("sudo is not installed (scripts/install-deps --test installs it)");
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);  // the user runs the stand-ins
    const std::string bin = tmp.file("bin"), log = tmp.file("log");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(write_script(
        bin + "/dpkg-query", "for p; do :; done\n"
                             "case ' " PACKAGES " ' in *\" $p \"*) exit 1 ;; esac\n"
                             "echo 'install ok installed'\n"));
    ASSERT_NO_FATAL_FAILURE(write_script(
        tmp.file("apt-get"), "echo \"$(id -u) apt-get $* [${DEBIAN_FRONTEND:-}]\" >>'" + log +
                                 "'\n"));
    PrivateMount apt_get(tmp.file("apt-get"), "/usr/bin/apt-get", "", true);
    if (!apt_get.error.empty())
        ROOT_TEST_CANNOT_RUN(apt_get.error);

    // The user runs a copy: the checkout's scripts/ may be closed to her
    // where the tests' directory is not.
    const std::string script = tmp.file("install-deps");
    // Its own directory is opened to them below, not those above it.
    if (!others_may_reach(tmp.path.substr(0, tmp.path.rfind('/'))))
        ROOT_TEST_CANNOT_RUN("the build directory is closed to other users");
    ASSERT_NO_FATAL_FAILURE(write_file(script, read_file(INSTALL_DEPS)));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    const std::string name = std::string("lt-deps-") + c.name;
    SpareUser user(name, c.groups, c.password_less ? name + " ALL=(ALL:ALL) NOPASSWD: ALL" : "");
    if (!user.error.empty())
        ROOT_TEST_CANNOT_RUN(user.error);
    // A session of its own has no terminal.
    const std::vector<std::string> env = {
        "/usr/bin/env", "-i", "PATH=" + bin + ":/usr/bin:/bin", "HOME=/", "LC_ALL=C.UTF-8"};
    std::vector<std::string> argv = {"/usr/bin/setsid", "-w", "/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid), "--init-groups"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"/bin/sh", script, "--test"});
    const RunResult r = run_process(argv, "/");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_exists(log) ? read_file(log) : "", c.log);
    if (r.status == 0)
        return;

    // The line to paste, run by root's shell as it is.
    std::string line;
    for (const std::string &l : lines_of(r.err)) {
        if (l.compare(0, 4, "    ") == 0)
            line = l;
    }
    argv = {"/usr/bin/setsid", "-w"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", line});
    const RunResult pasted = run_process(argv, "/");
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_EQ(read_file(log), "0 apt-get update []\n"
                              "0 apt-get install -y --no-install-recommends " PACKAGES " []\n")
        << line;
}

#define REFUSED                                                                              \
    "install-deps: missing packages: " PACKAGES " (sudo: a password is required, and there" \
    " is no terminal to ask for it at)\n"                                                    \
    "install-deps: at a terminal, or as root, run:\n"                                        \
    "    sudo apt-get update && sudo apt-get install -y --no-install-recommends " PACKAGES "\n"

INSTANTIATE_TEST_SUITE_P(
    Users, InstallDepsThroughSudo,
    ::testing::Values(
        // Group sudo's line asks for a password, the user's own does not:
        // sudo -v would ask (every line must be password-less), sudo -n
        // true does not.
        SudoCase{"sam", "sudo", true, 0,
                 "0 apt-get -qq update [noninteractive]\n"
                 "0 apt-get -qq install -y --no-install-recommends " PACKAGES " [noninteractive]\n",
                 ""},
        // Made with no password: sudo would ask, and there is no terminal.
        SudoCase{"ann", "sudo", false, 1, "", REFUSED},
        // Not in sudoers at all: sudo asks first, and refuses after.
        SudoCase{"bob", "", false, 1, "", REFUSED}),
    case_name<SudoCase>);

#undef REFUSED
#undef PACKAGES

} // namespace

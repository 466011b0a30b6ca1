// scripts/install-deps as root, as a user with sudo, and as a user
// without it, run against stand-ins for id, dpkg-query, apt-get and sudo
// that log how they are called, on a PATH holding nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files.h"
#include "tool_run.h"

namespace {

struct DepsCase {
    const char *name;
    const char *uid;     // what `id -u` answers
    bool sudo;           // whether sudo is on the PATH
    const char *missing; // the packages dpkg-query reports missing
    int status;
    const char *log;     // the stand-ins' calls, in order
    const char *err;
    const char *option = "--test";
};

void PrintTo(const DepsCase &c, std::ostream *os) { *os << c.name; }

class InstallDeps : public ::testing::TestWithParam<DepsCase> {};

void write_script(const std::string &path, const std::string &body)
{
    write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Appends the stand-in's name and arguments to $LOG.
const char log_call[] = "echo \"${0##*/} $*\" >>\"$LOG\"\n";

TEST_P(InstallDeps, InstallsTheMissingPackagesAsRootOrThroughSudo)
{
    const DepsCase &c = GetParam();
    TempDir tmp;
    const std::string bin = tmp.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/bin/grep", (bin + "/grep").c_str()), 0);
    // id and dpkg-query answer without logging: only installs are of
    // interest. dpkg-query's last argument is the package.
    ASSERT_NO_FATAL_FAILURE(write_script(bin + "/id", "echo \"$FAKE_UID\"\n"));
    ASSERT_NO_FATAL_FAILURE(write_script(
        bin + "/dpkg-query", "for p; do :; done\n"
                             "case \" $MISSING \" in *\" $p \"*) exit 1 ;; esac\n"
                             "echo 'install ok installed'\n"));
    ASSERT_NO_FATAL_FAILURE(write_script(bin + "/apt-get", log_call));
    if (c.sudo) {
        ASSERT_NO_FATAL_FAILURE(
            write_script(bin + "/sudo", std::string(log_call) + "exec \"$@\"\n"));
    }

    const RunResult r = run_process(
        {"/usr/bin/env", "-i", "PATH=" + bin, "LOG=" + tmp.file("log"),
         std::string("FAKE_UID=") + c.uid, std::string("MISSING=") + c.missing,
         "/bin/sh", INSTALL_DEPS, c.option});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_exists(tmp.file("log")) ? read_file(tmp.file("log")) : "",
              c.log);
}

#define APT "apt-get install -y --no-install-recommends lintian bash-completion\n"
const char root_log[] = "apt-get update\n" APT;
const char sudo_log[] = "sudo apt-get update\napt-get update\nsudo " APT APT;
#undef APT
#define WINDOWS "mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64 wine64-preloader"
const char windows_log[] =
    "apt-get update\napt-get install -y --no-install-recommends " WINDOWS "\n";

INSTANTIATE_TEST_SUITE_P(
    Users, InstallDeps,
    ::testing::Values(
        DepsCase{"root", "0", false, "lintian bash-completion", 0, root_log, ""},
        DepsCase{"root_with_sudo", "0", true, "lintian bash-completion", 0,
                 root_log, ""},
        DepsCase{"user_with_sudo", "1000", true, "lintian bash-completion", 0,
                 sudo_log, ""},
        DepsCase{"user_without_sudo", "1000", false, "lintian bash-completion", 1, "",
                 "install-deps: missing packages: lintian bash-completion"
                 " (run as root to install them)\n"},
        DepsCase{"nothing_missing", "1000", false, "", 0, "", ""},
        // The Windows build's cross compilers and Wine come with
        // --windows, and only then.
        DepsCase{"windows", "0", false, WINDOWS, 0, windows_log, "", "--windows"},
        DepsCase{"test_without_windows", "0", false, "lintian bash-completion " WINDOWS, 0,
                 root_log, ""}),
    [](const ::testing::TestParamInfo<DepsCase> &info) {
        return std::string(info.param.name);
    });
#undef WINDOWS

} // namespace

// scripts/install-deps as root, as a user with sudo, as a user whom sudo
// refuses and as a user without it, run against stand-ins for id,
// dpkg-query, apt-get and sudo that log how they are called, on a PATH
// holding nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

enum class Sudo { none, grants, refuses };

struct DepsCase {
    const char *name;
    const char *uid;     // what `id -u` answers
    Sudo sudo;           // whether sudo is on the PATH, and what it does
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

const char root_log[] = "apt-get update\n"
                        "apt-get install -y --no-install-recommends lintian bash-completion\n";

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
    // sudo -v asks for the user's password; a refusing sudo says why, as
    // sudo does when it cannot ask.
    if (c.sudo != Sudo::none) {
        const std::string validate =
            c.sudo == Sudo::grants
                ? "exit 0"
                : "echo 'sudo: a password is required' >&2; exit 1";
        ASSERT_NO_FATAL_FAILURE(write_script(
            bin + "/sudo", std::string(log_call) + "[ \"$1\" != -v ] || { " +
                               validate + "; }\nexec \"$@\"\n"));
    }
    const std::vector<std::string> env = {
        "/usr/bin/env", "-i", "PATH=" + bin, "LOG=" + tmp.file("log"),
        std::string("FAKE_UID=") + c.uid, std::string("MISSING=") + c.missing};

    std::vector<std::string> argv = env;
    argv.insert(argv.end(), {"/bin/sh", INSTALL_DEPS, c.option});
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(file_exists(tmp.file("log")) ? read_file(tmp.file("log")) : "",
              c.log);

    // The command it names, run as root, installs what was missing.
    const std::string lead = "install-deps: as root, run: ";
    const size_t at = r.err.find(lead);
    if (at == std::string::npos)
        return;
    const std::string command =
        r.err.substr(at + lead.size(), r.err.find('\n', at) - at - lead.size());
    unlink(tmp.file("log").c_str());
    argv = env;
    argv.insert(argv.end(), {"/bin/sh", "-c", command});
    const RunResult named = run_process(argv);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(read_file(tmp.file("log")), root_log) << command;
}

#define APT "apt-get install -y --no-install-recommends lintian bash-completion\n"
const char sudo_log[] = "sudo -v\nsudo apt-get update\napt-get update\nsudo " APT APT;
#undef APT
#define NAMED "install-deps: as root, run: apt-get update && apt-get install -y" \
              " --no-install-recommends lintian bash-completion\n"
#define WINDOWS "mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64 wine64-preloader zip unzip"
const char windows_log[] =
    "apt-get update\napt-get install -y --no-install-recommends " WINDOWS "\n";

INSTANTIATE_TEST_SUITE_P(
    Users, InstallDeps,
    ::testing::Values(
        DepsCase{"root", "0", Sudo::none, "lintian bash-completion", 0, root_log, ""},
        DepsCase{"root_with_sudo", "0", Sudo::grants, "lintian bash-completion", 0,
                 root_log, ""},
        DepsCase{"user_with_sudo", "1000", Sudo::grants, "lintian bash-completion", 0,
                 sudo_log, ""},
        DepsCase{"user_whom_sudo_refuses", "1000", Sudo::refuses,
                 "lintian bash-completion", 1, "sudo -v\n",
                 "sudo: a password is required\n"
                 "install-deps: missing packages: lintian bash-completion"
                 " (sudo refused; run as root to install them)\n" NAMED},
        DepsCase{"user_without_sudo", "1000", Sudo::none, "lintian bash-completion", 1,
                 "",
                 "install-deps: missing packages: lintian bash-completion"
                 " (run as root to install them)\n" NAMED},
        DepsCase{"nothing_missing", "1000", Sudo::none, "", 0, "", ""},
        // The Windows build's cross compilers and Wine come with
        // --windows, and only then.
        DepsCase{"windows", "0", Sudo::none, WINDOWS, 0, windows_log, "", "--windows"},
        DepsCase{"test_without_windows", "0", Sudo::none, "lintian bash-completion " WINDOWS,
                 0, root_log, ""}),
    case_name<DepsCase>);
#undef NAMED
#undef WINDOWS

} // namespace

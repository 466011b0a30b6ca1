// scripts/install-deps as root, as a user with password-less sudo, as a
// user whom sudo asks for a password (at a terminal and without one) and
// as a user without sudo, run against stand-ins for id, dpkg-query,
// apt-get and sudo that log how they are called, on a PATH holding nothing
// else. install_deps_root_test runs it through the real sudo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

enum class Sudo { none, grants, asks };

struct DepsCase {
    const char *name;
    const char *uid;     // what `id -u` answers
    Sudo sudo;           // whether sudo is on the PATH, and what it does
    bool terminal;       // whether the run has a terminal (sudo may ask there)
    const char *missing; // the packages dpkg-query reports missing
    int status;
    const char *log;     // the stand-ins' calls, in order
    const char *err;
    const char *pasted = ""; // the calls of the line it prints, run as root
    const char *option = "--test";
};

void PrintTo(const DepsCase &c, std::ostream *os) { *os << c.name; }

class InstallDeps : public ::testing::TestWithParam<DepsCase> {};

void write_script(const std::string &path, const std::string &body)
{
    write_file(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The lines of `text` that begin with four spaces (what is to be pasted),
// without those spaces.
std::vector<std::string> indented_lines(const std::string &text)
{
    std::vector<std::string> found;
    for (const std::string &line : lines_of(text)) {
        if (line.compare(0, 4, "    ") == 0)
            found.push_back(line.substr(4));
    }
    return found;
}

// Appends the stand-in's name and arguments to $LOG; apt-get adds the
// debconf front end it was given.
const char log_call[] = "echo \"${0##*/} $*\" >>\"$LOG\"\n";
const char log_apt_get[] = "echo \"apt-get $* [${DEBIAN_FRONTEND:-}]\" >>\"$LOG\"\n";

TEST_P(InstallDeps, InstallsTheMissingPackagesAsRootOrThroughSudo)
{
    const DepsCase &c = GetParam();
    TempDir tmp;
    const std::string bin = tmp.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *program : {"/bin/grep", "/usr/bin/env"}) {
        const std::string name = std::string(program).substr(std::string(program).rfind('/'));
        ASSERT_EQ(symlink(program, (bin + name).c_str()), 0);
    }
    // id and dpkg-query answer without logging: only installs are of
    // interest. dpkg-query's last argument is the package.
    ASSERT_NO_FATAL_FAILURE(write_script(bin + "/id", "echo \"$FAKE_UID\"\n"));
    ASSERT_NO_FATAL_FAILURE(write_script(
        bin + "/dpkg-query", "for p; do :; done\n"
                             "case \" $MISSING \" in *\" $p \"*) exit 1 ;; esac\n"
                             "echo 'install ok installed'\n"));
    ASSERT_NO_FATAL_FAILURE(write_script(bin + "/apt-get", log_apt_get));
    // sudo -n fails where sudo would ask for a password, saying so as
    // sudo does; asked at a terminal, this one lets the user through.
    if (c.sudo != Sudo::none) {
        const std::string no_prompt =
            c.sudo == Sudo::grants
                ? "exit 0"
                : "echo 'sudo: a password is required' >&2; exit 1";
        ASSERT_NO_FATAL_FAILURE(write_script(
            bin + "/sudo", std::string(log_call) + "[ \"$1\" != -n ] || { " + no_prompt +
                               "; }\nexec \"$@\"\n"));
    }
    const std::vector<std::string> env = {
        "/usr/bin/env", "-i", "PATH=" + bin, "LOG=" + tmp.file("log"),
        std::string("FAKE_UID=") + c.uid, std::string("MISSING=") + c.missing};

    // Without a terminal: a session of its own, which has none. With one:
    // script's pseudo-terminal, where both streams arrive as its output.
    std::vector<std::string> argv = env;
    argv.insert(argv.end(), {"/bin/sh", INSTALL_DEPS, c.option});
    if (c.terminal) {
        std::string command;
        for (const std::string &word : argv)
            command += "'" + word + "' ";
        argv = {"/usr/bin/script", "-qec", command, "/dev/null"};
    } else {
        argv.insert(argv.begin(), {"/usr/bin/setsid", "-w"});
    }
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, c.status);
    if (c.terminal) {
        std::string shown = r.out + r.err;
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
        EXPECT_EQ(shown, c.err);
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(file_exists(tmp.file("log")) ? read_file(tmp.file("log")) : "",
              c.log);

    // The one line it names, pasted as it is and run as root, installs
    // what was missing.
    const std::vector<std::string> lines = indented_lines(r.err);
    EXPECT_EQ(lines.size(), *c.pasted ? 1u : 0u) << r.err;
    if (lines.size() != 1)
        return;
    unlink(tmp.file("log").c_str());
    argv = env;
    argv[4] = "FAKE_UID=0";
    argv.insert(argv.end(), {"/bin/sh", "-c", lines[0]});
    const RunResult pasted = run_process(argv);
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    EXPECT_EQ(read_file(tmp.file("log")), c.pasted) << lines[0];
}

#define PACKAGES "lintian bash-completion"
#define UPDATE "apt-get -qq update [noninteractive]\n"
#define INSTALL "apt-get -qq install -y --no-install-recommends " PACKAGES " [noninteractive]\n"
const char root_log[] = UPDATE INSTALL;
// Also at a terminal where sudo -n fails: sudo asks there.
const char sudo_log[] = "sudo -n true\n"
                        "sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq update\n" UPDATE
                        "sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y"
                        " --no-install-recommends " PACKAGES "\n" INSTALL;
const char pasted_as_root[] = "apt-get update []\n"
                              "apt-get install -y --no-install-recommends " PACKAGES " []\n";
const char pasted_through_sudo[] = "sudo apt-get update\napt-get update []\n"
                                   "sudo apt-get install -y --no-install-recommends " PACKAGES "\n"
                                   "apt-get install -y --no-install-recommends " PACKAGES " []\n";
#undef UPDATE
#undef INSTALL
#define WINDOWS "mingw-w64 g++-mingw-w64-x86-64-posix googletest wine64 wine64-preloader zip unzip"
const char windows_log[] = "apt-get -qq update [noninteractive]\n"
                           "apt-get -qq install -y --no-install-recommends " WINDOWS
                           " [noninteractive]\n";

INSTANTIATE_TEST_SUITE_P(
    Users, InstallDeps,
    ::testing::Values(
        DepsCase{"root", "0", Sudo::none, false, PACKAGES, 0, root_log, ""},
        DepsCase{"root_with_sudo", "0", Sudo::grants, false, PACKAGES, 0, root_log, ""},
        DepsCase{"user_with_sudo", "1000", Sudo::grants, false, PACKAGES, 0, sudo_log, ""},
        DepsCase{"user_whom_sudo_asks_at_a_terminal", "1000", Sudo::asks, true, PACKAGES, 0,
                 sudo_log, ""},
        DepsCase{"user_whom_sudo_asks_without_a_terminal", "1000", Sudo::asks, false,
                 PACKAGES, 1, "sudo -n true\n",
                 "install-deps: missing packages: " PACKAGES " (sudo: a password is required,"
                 " and there is no terminal to ask for it at)\n"
                 "install-deps: at a terminal, or as root, run:\n"
                 "    sudo apt-get update && sudo apt-get install -y --no-install-recommends "
                 PACKAGES "\n",
                 pasted_through_sudo},
        DepsCase{"user_without_sudo", "1000", Sudo::none, false, PACKAGES, 1, "",
                 "install-deps: missing packages: " PACKAGES
                 " (not root, and sudo is not installed)\n"
                 "install-deps: as root, run:\n"
                 "    apt-get update && apt-get install -y --no-install-recommends " PACKAGES "\n",
                 pasted_as_root},
        DepsCase{"nothing_missing", "1000", Sudo::none, false, "", 0, "", ""},
        // The Windows build's cross compilers and Wine come with
        // --windows, and only then.
        DepsCase{"windows", "0", Sudo::none, false, WINDOWS, 0, windows_log, "", "", "--windows"},
        DepsCase{"test_without_windows", "0", Sudo::none, false, PACKAGES " " WINDOWS, 0,
                 root_log, ""}),
    case_name<DepsCase>);
#undef PACKAGES
#undef WINDOWS

} // namespace

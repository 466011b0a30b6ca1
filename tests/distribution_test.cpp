// What a user gets besides the binary in the build directory: the files
// that `cmake --install` puts under a prefix (and under DESTDIR), the
// manual page, the licence and changelog, the bash completion, and the
// Debian package made by CPack. Each installed or packaged binary is run,
// since a file in the right place that does not start is no install at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "machine_guard.h"
#include "readme.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

const char man_page_source[] = MAN_PAGE_SOURCE;
const char batch_man_page_source[] = BATCH_MAN_PAGE_SOURCE;
// Every manual page the project installs.
const char *const man_page_sources[] = {man_page_source, batch_man_page_source};
const char changelog_source[] = CHANGELOG_SOURCE;
const char licence_file[] = LICENSE_FILE;

// Single-quotes a word for /bin/sh.
std::string shell_word(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every regular file under `root`, as paths relative to it, sorted.
std::vector<std::string> files_under(const std::string &root)
{
    const RunResult r = run_shell("find . -type f | LC_ALL=C sort", root);
    return lines_of(r.out);
}

// Both help requests that the tool honours print the help on standard
// output and nothing else.
void expect_help_works(const std::string &binary)
{
    const std::vector<std::vector<std::string>> requests = {
        {binary, "-?", "x"}, {binary, "--help", "a", "b"}};
    for (const auto &argv : requests) {
        SCOPED_TRACE(argv[1]);
        const RunResult r = run_process(argv);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.err, "");
    }
}

// The installed manual page is the source page, gzipped.
void expect_man_page_is_source(const std::string &gz, const char *source = man_page_source)
{
    const RunResult r = run_shell("gzip -dc " + shell_word(gz));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(source));
}

// The installed batch script is the source's, and (run as root) runs the
// lumitrio installed beside it: a directory of nobody's with one image
// gets its output, made by nobody. Nobody must reach `bin` by its name.
void expect_batch_script_installed(const std::string &bin)
{
    EXPECT_EQ(read_file(bin + "/lumitrio-batch"), read_file(BATCH_SCRIPT_SOURCE));
    EXPECT_EQ(access((bin + "/lumitrio-batch").c_str(), X_OK), 0);
    if (geteuid() != 0)
        return;
    TempDir dir;
    // Its own directory is opened to them below, not those above it.
    if (!others_may_reach(dir.path.substr(0, dir.path.rfind('/'))))
        ROOT_TEST_CANNOT_RUN("the build directory is closed to other users");
    write_file(dir.file("in.bmp"), read_file(fixture_path("formats/bmp24.bmp")));
    ASSERT_EQ(run_shell("chmod 755 . && chown -R nobody .", dir.path).status, 0);
    const RunResult r =
        run_process({"env", "-u", "LUMITRIO", bin + "/lumitrio-batch", "nobody", dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat st {};
    EXPECT_EQ(stat(dir.file("in-lcd.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// bash-completion, looking in the share/ directory of `root` as it looks in
// /usr/share, finds the completion and binds it to the command.
void expect_bash_completion_finds_it(const std::string &root)
{
    const RunResult r = run_shell(
        "XDG_DATA_DIRS=" + shell_word(root + "/share") +
        " bash -c '. /usr/share/bash-completion/bash_completion &&"
        " __load_completion lumitrio && complete -p lumitrio'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _lumitrio lumitrio\n");
}

struct InstallCase {
    const char *name;
    bool destdir;          // install under DESTDIR=<tmp>/stage, else --prefix <tmp>/p
};

void PrintTo(const InstallCase &c, std::ostream *os) { *os << c.name; }

class Install : public ::testing::TestWithParam<InstallCase> {};

TEST_P(Install, PutsTheWorkingBinaryAndItsFilesUnderThePrefix)
{
    const InstallCase &c = GetParam();
    TempDir tmp;
    const std::string prefix = c.destdir ? "/opt/lumitrio" : tmp.file("p");
    const std::string root = c.destdir ? tmp.file("stage") + prefix : prefix;
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);  // for the batch script's runs
    std::string command = shell_word(CMAKE_COMMAND) + " --install " +
                          shell_word(BUILD_DIR) + " --prefix " + shell_word(prefix);
    if (c.destdir)
        command = "DESTDIR=" + shell_word(tmp.file("stage")) + " " + command;

    const RunResult install = run_shell(command);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::vector<std::string> expected = {
        "./bin/lumitrio", "./bin/lumitrio-batch", "./share/bash-completion/completions/lumitrio",
        "./share/doc/lumitrio/changelog.gz", "./share/doc/lumitrio/copyright",
        "./share/man/man1/lumitrio-batch.1.gz", "./share/man/man1/lumitrio.1.gz"};
    EXPECT_EQ(files_under(root), expected);
    expect_help_works(root + "/bin/lumitrio");
    expect_man_page_is_source(root + "/share/man/man1/lumitrio.1.gz");
    expect_man_page_is_source(root + "/share/man/man1/lumitrio-batch.1.gz",
                              batch_man_page_source);
    expect_batch_script_installed(root + "/bin");
    expect_bash_completion_finds_it(root);
}

INSTANTIATE_TEST_SUITE_P(
    PrefixAndDestdir, Install,
    ::testing::Values(InstallCase{"prefix", false}, InstallCase{"destdir", true}),
    case_name<InstallCase>);

// groff with every warning enabled, on the terminal device a reader's man
// uses: any output at all is a fault in the page.
TEST(ManPage, GroffFindsNothingToWarnAbout)
{
    for (const char *page : man_page_sources)
        for (const char *device : {"utf8", "ascii"}) {
            SCOPED_TRACE(std::string(page) + " " + device);
            const RunResult r = run_shell(std::string("groff -man -ww -z -T") + device + " " +
                                          shell_word(page));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
}

// The page's title line names the version being built, so a version bump
// that forgets the page shows here.
TEST(ManPage, NamesTheProjectVersion)
{
    for (const char *page : man_page_sources) {
        std::string title;
        for (const std::string &line : lines_of(read_file(page)))
            if (line.rfind(".TH ", 0) == 0)
                title = line;
        EXPECT_NE(title.find(" \"lumitrio " PROJECT_VERSION "\" "), std::string::npos)
            << page << ": " << title;
    }
}

// The page quotes the help text; rendered, those lines must read exactly
// as the tool prints them, at one indentation.
TEST(ManPage, ShowsTheToolsOwnHelpText)
{
    const RunResult help = run_tool({"-?", "x"});
    ASSERT_EQ(help.status, 0);
    ASSERT_EQ(help.out, usage_text);
    const RunResult page = run_shell("groff -man -Tascii -P-cbou " +
                                     shell_word(man_page_source));
    ASSERT_EQ(page.status, 0) << page.err;

    const std::vector<std::string> want = lines_of(help.out);
    const std::vector<std::string> got = lines_of(page.out);
    size_t start = 0;
    std::string indent;
    for (; start < got.size(); ++start) {
        const size_t at = got[start].find(want[0]);
        if (at != std::string::npos &&
            got[start].find_first_not_of(' ') == at) {
            indent = got[start].substr(0, at);
            break;
        }
    }
    ASSERT_LT(start, got.size()) << "first help line not in the page";
    ASSERT_LE(start + want.size(), got.size());
    for (size_t k = 0; k < want.size(); ++k) {
        SCOPED_TRACE(want[k]);
        EXPECT_EQ(got[start + k], want[k].empty() ? "" : indent + want[k]);
    }
}

// The history's newest entry is the version being built.
TEST(Changelog, NamesTheProjectVersion)
{
    const RunResult r = run_process(
        {"dpkg-parsechangelog", "-l", changelog_source, "-S", "Version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, PROJECT_VERSION "\n");
}

// cpack -G DEB with the build's own configuration, writing into
// `directory`; `deb` is the package's path.
void make_deb(const TempDir &directory, std::string &deb)
{
    const RunResult pack =
        run_shell(shell_word(CPACK_COMMAND) + " -G DEB -B " + shell_word(directory.path) +
                      " --config CPackConfig.cmake",
                  BUILD_DIR);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    const RunResult found = run_shell("ls *.deb", directory.path);
    const std::vector<std::string> debs = lines_of(found.out);
    ASSERT_EQ(debs.size(), 1u) << found.out << found.err;
    deb = directory.file(debs[0]);
}

// The copyright file in Debian's machine-readable format holds LICENSE:
// its copyright line, and its text from "Permission" on, indented, with
// blank lines as " .".
void expect_copyright_holds_licence(const std::string &copyright)
{
    const std::string licence = read_file(licence_file);
    const size_t holder = licence.find("Copyright (c) ");
    ASSERT_NE(holder, std::string::npos);
    const std::string line = licence.substr(holder + 14, licence.find('\n', holder) - holder - 14);
    std::string text;
    for (const std::string &l : lines_of(licence.substr(licence.find("Permission"))))
        text += l.empty() ? " .\n" : " " + l + "\n";

    const std::string got = read_file(copyright);
    EXPECT_NE(got.find("\nFiles: *\nCopyright: " + line + "\nLicense: Expat\n"),
              std::string::npos) << got;
    EXPECT_NE(got.find("\n\nLicense: Expat\n" + text), std::string::npos) << got;
}

// Read back with dpkg-deb: the control fields, the files, and the unpacked
// binary, manual page, licence and changelog; and the package's name is
// the one the README's command installs.
TEST(Package, DebHoldsBinaryDocumentationAndCompletionAndDependsOnAllegro)
{
    TempDir tmp;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_deb(tmp, deb));
    // The README's command installs the file cpack makes in the build
    // directory.
    const std::string command = readme_block("As a Debian package");
    const std::string made = "./build/" + deb.substr(deb.rfind('/') + 1);
    EXPECT_NE(command.find("cpack -G DEB"), std::string::npos) << command;
    EXPECT_NE(command.find(" " + made + "\n"), std::string::npos) << made << "\n" << command;

    // dpkg-deb -I shows the control fields indented by one blank.
    const RunResult info = run_shell("dpkg-deb -I " + shell_word(deb));
    ASSERT_EQ(info.status, 0) << info.err;
    std::string package, depends, maintainer;
    for (const std::string &line : lines_of(info.out)) {
        if (line.rfind(" Package: ", 0) == 0)
            package = line.substr(10);
        if (line.rfind(" Depends: ", 0) == 0)
            depends = line.substr(10);
        if (line.rfind(" Maintainer: ", 0) == 0)
            maintainer = line.substr(13);
    }
    EXPECT_EQ(package, "lumitrio") << info.out;
    EXPECT_EQ(maintainer, PACKAGE_CONTACT) << info.out;
    // The runtime library's package, with a version, not the -dev one.
    EXPECT_NE((", " + depends).find(", liballegro4.4 (>= "), std::string::npos)
        << info.out;
    EXPECT_EQ(depends.find("-dev"), std::string::npos) << info.out;

    const RunResult contents = run_shell(
        "dpkg-deb -c " + shell_word(deb) + " | awk '{print $1, $NF}'");
    ASSERT_EQ(contents.status, 0) << contents.err;
    const std::string &c = contents.out;
    for (const char *file :
         {"-rwxr-xr-x ./usr/bin/lumitrio\n", "-rwxr-xr-x ./usr/bin/lumitrio-batch\n",
          "-rw-r--r-- ./usr/share/man/man1/lumitrio.1.gz\n",
          "-rw-r--r-- ./usr/share/man/man1/lumitrio-batch.1.gz\n",
          "-rw-r--r-- ./usr/share/doc/lumitrio/copyright\n",
          "-rw-r--r-- ./usr/share/doc/lumitrio/changelog.gz\n",
          "-rw-r--r-- ./usr/share/bash-completion/completions/lumitrio\n"})
        EXPECT_NE(c.find(file), std::string::npos) << file << c;

    const std::string root = tmp.file("root");
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);  // for the batch script's runs
    const RunResult unpack =
        run_shell("dpkg-deb -x " + shell_word(deb) + " " + shell_word(root));
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    expect_help_works(root + "/usr/bin/lumitrio");
    expect_man_page_is_source(root + "/usr/share/man/man1/lumitrio.1.gz");
    expect_man_page_is_source(root + "/usr/share/man/man1/lumitrio-batch.1.gz",
                              batch_man_page_source);
    expect_batch_script_installed(root + "/usr/bin");
    expect_copyright_holds_licence(root + "/usr/share/doc/lumitrio/copyright");
    const RunResult changelog =
        run_shell("gzip -dc " + shell_word(root + "/usr/share/doc/lumitrio/changelog.gz"));
    EXPECT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_EQ(changelog.out, read_file(changelog_source));

    // Stripped, the compilers' notes included.
    const RunResult sections =
        run_process({"objdump", "-h", root + "/usr/bin/lumitrio"});
    ASSERT_EQ(sections.status, 0) << sections.err;
    EXPECT_NE(sections.out.find(" .text "), std::string::npos) << sections.out;
    EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << sections.out;
    EXPECT_EQ(sections.out.find(" .debug_info "), std::string::npos) << sections.out;
}

// Where dpkg-shlibdeps is missing, CPack on its own makes a package with
// no Depends line; the build must refuse instead, saying why, and leave no
// package. The program is hidden in a mount namespace of the test's own
// (an empty, non-executable file bound over it), so nothing else on the
// machine sees it gone and nothing is left to undo.
TEST(Package, RefusedWithAClearMessageWithoutDpkgShlibdeps)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "binding a file over dpkg-shlibdeps needs root";
    const RunResult where = run_shell("command -v dpkg-shlibdeps");
    ASSERT_EQ(where.status, 0) << "dpkg-shlibdeps is not installed";
    const std::string program = where.out.substr(0, where.out.size() - 1);
    const RunResult ns = run_shell("unshare -m --propagation private true");
    if (ns.status != 0)
        GTEST_SKIP() << "the machine refuses a private mount namespace: " << ns.err;
    TempDir tmp;
    write_file(tmp.file("empty"), "");
    const std::string out = tmp.file("out");
    const RunResult pack = run_process(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount --bind \"$1\" \"$2\" || exit 99; test ! -x \"$2\" || exit 98;"
         " exec \"$3\" -G DEB -B \"$4\" --config CPackConfig.cmake",
         "sh", tmp.file("empty"), program, CPACK_COMMAND, out},
        BUILD_DIR);
    ASSERT_NE(pack.status, 99) << "could not bind over dpkg-shlibdeps: " << pack.err;
    ASSERT_NE(pack.status, 98) << "dpkg-shlibdeps still looks executable";
    EXPECT_EQ(pack.status, 1) << pack.out << pack.err;
    // CMake wraps the message; its words are what counts.
    std::string words;
    std::istringstream in(pack.err);
    for (std::string word; in >> word;)
        words += word + " ";
    EXPECT_NE(words.find("dpkg-shlibdeps not found: the package's dependencies cannot"
                         " be computed. Install dpkg-dev"),
              std::string::npos)
        << pack.err;
    EXPECT_EQ(run_shell("find . -name '*.deb'", out).out, "");
}

// The files the package is made from, copied from the sources under test
// into `to`, every file time set to `mtime` (seconds since 1970).
void copy_package_sources(const std::string &to, long long mtime)
{
    const RunResult copy = run_shell(
        "mkdir -p " + shell_word(to) + " && tar -C " + shell_word(SOURCE_DIR) +
        " -cf - CMakeLists.txt LICENSE cmake src doc completion batch | tar -C " +
        shell_word(to) + " -xf - && find " + shell_word(to) + " -exec touch -h -d @" +
        std::to_string(mtime) + " {} +");
    ASSERT_EQ(copy.status, 0) << copy.err;
}

// `directory` made a git checkout of its own: one commit of every file in
// it, made at `commit_time`.
void commit_sources(const std::string &directory, long long commit_time)
{
    const std::string date = "@" + std::to_string(commit_time) + " +0000";
    const RunResult git = run_shell(
        "export GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' && "
        "git init -q . && git add -A && git -c user.name=builder"
        " -c user.email=builder@example.invalid commit -q -m sources",
        directory);
    ASSERT_EQ(git.status, 0) << git.out << git.err;
}

// The README's build and package commands run in `directory`, without the
// tests, with SOURCE_DATE_EPOCH set only where `environment` (NAME=VALUE
// words, or none) sets it; `deb` is the package's path.
void build_package(const std::string &directory, const std::string &environment,
                   std::string &deb)
{
    const std::string cmake = shell_word(CMAKE_COMMAND);
    const RunResult build = run_shell(
        "unset SOURCE_DATE_EPOCH; " +
            (environment.empty() ? std::string() : "export " + environment + "; ") + cmake +
            " -S . -B build -DBUILD_TESTING=OFF >build.log 2>&1 && " + cmake +
            " --build build -j3 >>build.log 2>&1 && cd build && " + shell_word(CPACK_COMMAND) +
            " -G DEB >>../build.log 2>&1 || { cat ../build.log build.log; exit 1; }",
        directory);
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    deb = directory + "/build/lumitrio_" PROJECT_VERSION "_amd64.deb";
    ASSERT_TRUE(file_exists(deb)) << deb;
}

// The modification time of every member of `deb`: its ar members, and
// every file and directory in control.tar and data.tar, as "seconds name"
// lines; the archives are unpacked into `into`, keeping their times.
// `gzips` gets the paths of the gzip files among them, outer and inner.
void deb_member_times(const std::string &deb, const std::string &into,
                      std::vector<std::string> &times, std::vector<std::string> &gzips)
{
    const RunResult unpack = run_shell(
        "cd " + shell_word(into) + " && mkdir ar control data && cd ar && ar xo " +
        shell_word(deb) + " && tar -xf control.tar.* -C ../control &&"
        " tar -xf data.tar.* -C ../data");
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    const RunResult listed = run_shell(
        "find ar control data -mindepth 1 -exec stat -c '%Y %n' {} + | LC_ALL=C sort -k2", into);
    ASSERT_EQ(listed.status, 0) << listed.err;
    times = lines_of(listed.out);
    const RunResult found = run_shell("find ar data -name '*.gz' | LC_ALL=C sort", into);
    ASSERT_EQ(found.status, 0) << found.err;
    for (const std::string &name : lines_of(found.out))
        gzips.push_back(into + "/" + name);
}

// The four bytes of a gzip file's MTIME field (RFC 1952), which is zero
// when no time is recorded.
std::string gzip_mtime_field(const std::string &path)
{
    const std::string bytes = read_file(path);
    return bytes.size() >= 8 ? bytes.substr(4, 4) : "short";
}

struct ReproducibleCase {
    const char *name;
    const char *environment; // words for env(1)
    bool git_checkout;       // the sources a checkout of their own
    bool from_changelog;     // the epoch is the changelog's newest date
    long long epoch;         // else the epoch the package's times carry
};

void PrintTo(const ReproducibleCase &c, std::ostream *os) { *os << c.name; }

class Reproducible : public ::testing::TestWithParam<ReproducibleCase> {};

const long long commit_time = 1700000000;

// Two copies of the sources, in directories of different names and depths,
// with different file times, built one after the other, make the same
// .deb byte for byte, and every time in it is the epoch: the
// environment's SOURCE_DATE_EPOCH, else the last commit's time, else the
// changelog's date. No gzip header in it records a time.
TEST_P(Reproducible, TwoCopiesInTwoDirectoriesMakeTheSameDebDatedByTheEpoch)
{
    const ReproducibleCase &c = GetParam();
    long long epoch = c.epoch;
    if (c.from_changelog) {
        const RunResult r = run_process(
            {"dpkg-parsechangelog", "-l", changelog_source, "-S", "Timestamp"});
        ASSERT_EQ(r.status, 0) << r.err;
        epoch = std::stoll(r.out);
    }
    TempDir tmp;
    const std::vector<std::string> directories = {tmp.file("a"),
                                              tmp.file("second/copy-of-the-sources")};
    const long long mtimes[] = {978307200, 1293840000}; // 2001 and 2011
    std::vector<std::string> debs(2);
    for (size_t k = 0; k < 2; ++k) {
        ASSERT_NO_FATAL_FAILURE(copy_package_sources(directories[k], mtimes[k]));
        if (c.git_checkout) {
            ASSERT_NO_FATAL_FAILURE(commit_sources(directories[k], commit_time));
        }
        if (k == 1)
            sleep(1); // the second build a second later than the first
        ASSERT_NO_FATAL_FAILURE(build_package(directories[k], c.environment, debs[k]));
    }
    EXPECT_TRUE(read_file(debs[0]) == read_file(debs[1]))
        << run_shell("cmp " + shell_word(debs[0]) + " " + shell_word(debs[1])).out;

    std::vector<std::string> times, gzips;
    ASSERT_EQ(mkdir(tmp.file("unpacked").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(deb_member_times(debs[0], tmp.file("unpacked"), times, gzips));
    ASSERT_GT(times.size(), 10u);
    for (const std::string &line : times)
        EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(epoch)) << line;
    // data.tar's and control.tar's compression, the two manual pages and
    // the changelog.
    ASSERT_EQ(gzips.size(), 5u);
    for (const std::string &gz : gzips)
        EXPECT_EQ(gzip_mtime_field(gz), std::string(4, '\0')) << gz;
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, Reproducible,
    ::testing::Values(
        ReproducibleCase{"last_commit", "", true, false, commit_time},
        ReproducibleCase{"environment", "SOURCE_DATE_EPOCH=1234567890", true, false,
                         1234567890},
        ReproducibleCase{"changelog_without_git", "", false, true, 0}),
    case_name<ReproducibleCase>);

// A commit made after configuring dates the next package: cpack's build
// step configures again, and the package takes the new commit's time.
TEST(Package, DatedByTheCommitMadeSinceConfiguring)
{
    TempDir tmp;
    const std::string directory = tmp.file("sources");
    ASSERT_NO_FATAL_FAILURE(copy_package_sources(directory, 1293840000));
    ASSERT_NO_FATAL_FAILURE(commit_sources(directory, commit_time));
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(build_package(directory, "", deb));
    const long long later = commit_time + 86400;
    const std::string date = "@" + std::to_string(later) + " +0000";
    const RunResult again = run_shell(
        "unset SOURCE_DATE_EPOCH; export GIT_COMMITTER_DATE='" + date + "' && git -c"
        " user.name=builder -c user.email=builder@example.invalid commit -q --allow-empty"
        " -m later && cd build && " + shell_word(CPACK_COMMAND) + " -G DEB",
        directory);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    std::vector<std::string> times, gzips;
    ASSERT_EQ(mkdir(tmp.file("unpacked").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(deb_member_times(deb, tmp.file("unpacked"), times, gzips));
    ASSERT_GT(times.size(), 10u);
    for (const std::string &line : times)
        EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(later)) << line;
}

// Whoever packages under a restrictive umask makes the same package as
// under the usual one: its directories rwxr-xr-x, its ar members rw-r--r--.
TEST(Package, TheSameWhateverTheUmask)
{
    TempDir tmp;
    const std::string directory = tmp.file("sources");
    ASSERT_NO_FATAL_FAILURE(copy_package_sources(directory, 1293840000));
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(build_package(directory, "", deb));
    std::vector<std::string> packages;
    for (const char *umask : {"022", "077"}) {
        const RunResult pack = run_shell(
            "cd build && rm -rf _CPack_Packages ./*.deb && umask " + std::string(umask) +
                " && " + shell_word(CPACK_COMMAND) + " -G DEB",
            directory);
        ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
        packages.push_back(read_file(deb));
    }
    EXPECT_TRUE(packages[0] == packages[1]);
    const RunResult modes = run_shell(
        "ar tv " + shell_word(deb) + " | awk '{print $1, $NF}' && dpkg-deb -c " +
        shell_word(deb) + " | awk '$1 ~ /^d/ {print $1, $NF}'");
    ASSERT_EQ(modes.status, 0) << modes.err;
    const std::vector<std::string> lines = lines_of(modes.out);
    ASSERT_GT(lines.size(), 8u) << modes.out;
    for (size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].substr(0, 10), k < 3 ? "rw-r--r-- " : "drwxr-xr-x") << lines[k];
}

// Debian's own checker, every tag shown down to the pedantic ones, finds
// nothing to say. (As root it asks for --allow-root to stay quiet about
// being root.) A build that does not optimise has no checked libc
// functions (this test is compiled with the tool's options, so the macro
// tells), nor one built by clang, for which glibc has no checked printf
// family in C++ (the one checked call clang may leave, memcpy's, lintian
// does not count).
TEST(Package, LintianFindsNothing)
{
    TempDir tmp;
    std::string deb;
    ASSERT_NO_FATAL_FAILURE(make_deb(tmp, deb));
    // Its temporary files (mldbm-*) go into the test's own directory, which
    // goes with the test, not into /tmp, where they would stay.
    std::vector<std::string> argv = {"env", "TMPDIR=" + tmp.path, "lintian", "-I", "-E",
                                     "--pedantic"};
    if (geteuid() == 0)
        argv.push_back("--allow-root");
#if !defined(_FORTIFY_SOURCE) || defined(__clang__)
    argv.insert(argv.end(), {"--suppress-tags", "hardening-no-fortify-functions"});
#endif
    argv.push_back(deb);
    const RunResult r = run_process(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

} // namespace

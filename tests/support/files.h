// Files for the tests: the committed fixtures, whole files read and
// written, directory listings and temporary directories. Needs neither the
// tool nor any other program.
#ifndef LUMITRIO_TESTS_FILES_H
#define LUMITRIO_TESTS_FILES_H

#include <string>
#include <vector>

// The path of a committed fixture, named from tests/fixtures/ on
// ("checks/nb24.bmp").
std::string fixture_path(const std::string &name);

// The file's bytes; empty if it cannot be read.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);

// True when anything, even a dangling symbolic link, has this name.
bool file_exists(const std::string &path);

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

// The names in a directory, without "." and "..", sorted; empty if the
// directory cannot be read.
std::vector<std::string> directory_entries(const std::string &path);

// A fresh directory under the build tree's test-tmp/ (not /tmp: a test that
// is killed leaves its directory where the next run finds it), removed with
// all its contents when the object goes. Its name begins with the test
// process's id; the first TempDir of a process removes the directories of
// processes that no longer run.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

// Removes `path` and everything below it, however deep (names are taken
// relative to their directory, so paths past PATH_MAX go too), opening
// directories that the test closed to itself. Symbolic links are removed,
// never followed.
void remove_tree(const std::string &path);

#endif

// Files for the tests: the committed fixtures, whole files read and
// written, folder listings and temporary folders. Needs neither the tool
// nor any other program.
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

// The names in a folder, without "." and "..", sorted; empty if the
// folder cannot be read.
std::vector<std::string> folder_entries(const std::string &path);

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

#endif

#include "files.h"

#include <dirent.h>
// file_exists, TempDir and remove_tree stand on POSIX calls; the Windows
// build, whose unit tests only read fixtures, goes without them.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

std::string fixture_path(const std::string &name)
{
    return std::string(FIXTURE_DIR) + "/" + name;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifndef _WIN32
bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
#endif

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> directory_entries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (const struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
namespace {

// Removes the entry `name` of the open directory `dir`, and all below it.
void remove_at(int dir, const char *name)
{
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT)
        return;
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && fchmodat(dir, name, 0700, 0) == 0)
        fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // A directory it may read but not change (mode 0555, say) is opened up.
    fchmod(fd, 0700);
    if (DIR *directory = fdopendir(fd)) {
        std::vector<std::string> names;
        while (const struct dirent *e = readdir(directory)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        for (const std::string &n : names)
            remove_at(fd, n.c_str());
        closedir(directory);
    } else {
        close(fd);
    }
    unlinkat(dir, name, AT_REMOVEDIR);
}

// The directories of test processes that no longer run: named "PID-...".
void remove_stale_directories(const std::string &root)
{
    for (const std::string &name : directory_entries(root)) {
        char *end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '-')
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_tree(root + "/" + name);
    }
}

} // namespace

void remove_tree(const std::string &path)
{
    remove_at(AT_FDCWD, path.c_str());
}

TempDir::TempDir()
{
    static bool cleared = false;
    const std::string root = TEST_TMP_DIR;
    // Open to every user, for the cases that run the tool as another one.
    if (mkdir(root.c_str(), 0755) == 0)
        chmod(root.c_str(), 0755);
    if (!cleared) {
        remove_stale_directories(root);
        cleared = true;
    }
    std::string name = root + "/" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(&name[0]))
        path = name;
}

TempDir::~TempDir()
{
    if (!path.empty())
        remove_tree(path);
}
#endif

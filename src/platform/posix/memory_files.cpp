// The LBM loader's private copy with plain POSIX calls: a file in a
// directory of its own. The input's copy is in malloc'd memory
// (heap_memory.cpp).
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fd_io.h"

// mkdtemp makes the directory 0700 and the file is made 0600, exclusively
// and never through a link, so only this user (and root) could change it
// while the loader reads it. A kill that cannot be caught during the load
// leaves the directory behind (lumitrio-XXXXXX in the temporary directory).
int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/lumitrio-XXXXXX";
    std::vector<char> directory(pattern.begin(), pattern.end());
    directory.push_back('\0');
    if (!mkdtemp(directory.data()))
        return errno;
    copy.directory = directory.data();
    copy.name = copy.directory + "/input.lbm";
    copy.fd = open(copy.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int reason = copy.fd < 0 ? errno : write_all(copy.fd, data, size);
    if (reason != 0) {
        if (copy.fd < 0)
            copy.name.clear();
        close_private_copy(copy);
    }
    return reason;
}

void close_private_copy(PrivateCopy &copy)
{
    if (!copy.name.empty())
        unlink(copy.name.c_str());
    if (!copy.directory.empty())
        rmdir(copy.directory.c_str());
    if (copy.fd >= 0)
        close(copy.fd);
    copy = PrivateCopy();
}

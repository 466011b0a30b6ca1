// The LBM loader's private copy with plain POSIX calls: a file in a folder
// of its own. The input's copy is in malloc'd memory (heap_room.cpp).
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fd_io.h"

// mkdtemp makes the folder 0700 and the file is made 0600, exclusively
// and never through a link, so only this user (and root) could change it
// while the loader reads it. A kill that cannot be caught during the load
// leaves the folder behind (lumitrio-XXXXXX in the temporary folder).
int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/lumitrio-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (!mkdtemp(folder.data()))
        return errno;
    copy.folder = folder.data();
    copy.name = copy.folder + "/input.lbm";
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
    if (!copy.folder.empty())
        rmdir(copy.folder.c_str());
    if (copy.fd >= 0)
        close(copy.fd);
    copy = PrivateCopy();
}

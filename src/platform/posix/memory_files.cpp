// The load's memory with plain POSIX calls: the input's copy in malloc'd
// memory, and the LBM loader's private copy as a file in a folder of its
// own.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "fd_io.h"

int hold_input_room(std::size_t size, unsigned char *&bytes)
{
    void *room = std::malloc(size > 0 ? size : 1);
    if (!room)
        return ENOMEM;
    bytes = static_cast<unsigned char *>(room);
    return 0;
}

int grow_input_room(unsigned char *&bytes, std::size_t size, std::size_t new_size)
{
    static_cast<void>(size);
    void *room = std::realloc(bytes, new_size > 0 ? new_size : 1);
    if (!room)
        return ENOMEM;
    bytes = static_cast<unsigned char *>(room);
    return 0;
}

void free_input_room(unsigned char *bytes, std::size_t size)
{
    static_cast<void>(size);
    std::free(bytes);
}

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

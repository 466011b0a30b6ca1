#include "fd_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

void fd_path(int fd, char (&path)[fd_path_size])
{
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

int read_exactly(int fd, unsigned char *into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, into + done, size - done);
        if (got > 0)
            done += static_cast<std::size_t>(got);
        else if (got == 0)
            return EINVAL;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

int write_all(int fd, const unsigned char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

int open_sealed_copy(const unsigned char *data, std::size_t size, int &fd,
                     char (&name)[fd_path_size])
{
    const int memfd = memfd_create("lumitrio-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0)
        return errno == ENOSYS || errno == EINVAL ? ENOTSUP : errno; // no memfd, no sealing
    int reason = write_all(memfd, data, size);
    const int seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (reason == 0 && fcntl(memfd, F_ADD_SEALS, seals) != 0)
        reason = ENOTSUP;
    fd_path(memfd, name);
    if (reason == 0 && access(name, R_OK) != 0)
        reason = ENOTSUP; // no /proc: the loader could not open it
    if (reason != 0) {
        close(memfd);
        return reason;
    }
    fd = memfd;
    return 0;
}

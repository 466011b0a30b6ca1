#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// At most this much per call: Windows' C library takes an unsigned int
// count (and refuses one past INT_MAX), Linux moves at most about 2 GiB
// a call anyway.
const std::size_t most_per_call = std::size_t(1) << 30;

std::size_t next_part(std::size_t left) { return left < most_per_call ? left : most_per_call; }

} // namespace

int read_exactly(int fd, unsigned char *into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, into + done, next_part(size - done));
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
        const ssize_t n = write(fd, data + done, next_part(size - done));
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            return EIO;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// The load's memory on Linux: the input's copy in an anonymous mapping,
// and the sealed in-memory file for the LBM loader.
#include "platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fd_io.h"
#include "proc_fd.h"

namespace {

// A sealed in-memory file (memfd) holding `size` bytes of `data`, which no
// process can write, shrink or grow; its descriptor in `fd` and its name
// under /proc/self/fd in `name`. ENOTSUP where the system offers no sealed
// in-memory file or no /proc/self/fd, else the failing call's errno.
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

} // namespace

void fd_path(int fd, char (&path)[fd_path_size])
{
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

int reserve_input_memory(std::size_t size, unsigned char *&bytes)
{
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED)
        return errno;
    bytes = static_cast<unsigned char *>(mapping);
    return 0;
}

int grow_input_memory(unsigned char *&bytes, std::size_t size, std::size_t new_size)
{
    void *mapping = mremap(bytes, size, new_size, MREMAP_MAYMOVE);
    if (mapping == MAP_FAILED)
        return errno;
    bytes = static_cast<unsigned char *>(mapping);
    return 0;
}

void free_input_memory(unsigned char *bytes, std::size_t size)
{
    munmap(bytes, size);
}

int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy)
{
    char name[fd_path_size];
    int fd = -1;
    const int reason = open_sealed_copy(data, size, fd, name);
    if (reason != 0)
        return reason;
    copy.fd = fd;
    copy.name = name;
    return 0;
}

void close_private_copy(PrivateCopy &copy)
{
    if (copy.fd >= 0)
        close(copy.fd);
    copy.fd = -1;
}

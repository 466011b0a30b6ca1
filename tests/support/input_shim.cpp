// A preload library for the load tests (LD_PRELOAD): it watches the read()
// calls that return bytes of one file, named by LUMITRIO_SHIM_INPUT and
// known by its device and inode whatever descriptor reads it, and right
// after the Nth of them (LUMITRIO_SHIM_AT, 1 if unset) changes the file as
// LUMITRIO_SHIM_ACTION says:
//   rewrite:OFFSET:COUNT  COUNT bytes from OFFSET overwritten with 0xff
//   truncate:SIZE         cut to SIZE bytes
//   append:COUNT          COUNT bytes of 0xff added at its end
//   rename:PATH           the file at PATH renamed over it (the name now
//                         names another file; the reader's descriptor
//                         still reads the old one)
// With LUMITRIO_SHIM_LOG set, writes "READS BYTES\n" to that file at exit:
// how many reads of the file returned bytes, and how many they returned.
// A preload library keeps its state between calls, hence the statics.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void *, size_t);

struct Watch {
    bool ready = false;
    dev_t device = 0;
    ino_t inode = 0;
    long reads = 0;
    long long bytes = 0;
};

Watch &watch()
{
    static Watch w;
    return w;
}

bool is_input(int fd)
{
    Watch &w = watch();
    const char *name = std::getenv("LUMITRIO_SHIM_INPUT");
    if (!name)
        return false;
    if (!w.ready) {
        struct stat st;
        if (stat(name, &st) != 0)
            return false;
        w.device = st.st_dev;
        w.inode = st.st_ino;
        w.ready = true;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == w.device && st.st_ino == w.inode;
}

void fill(int fd, off_t offset, long long count)
{
    const std::string ff(static_cast<std::size_t>(count), '\xff');
    if (pwrite(fd, ff.data(), ff.size(), offset) != static_cast<ssize_t>(ff.size()))
        std::perror("input_shim: write");
}

// Carries out LUMITRIO_SHIM_ACTION on the file, through a descriptor of
// its own.
void change_input()
{
    const char *name = std::getenv("LUMITRIO_SHIM_INPUT");
    const char *action = std::getenv("LUMITRIO_SHIM_ACTION");
    if (!action)
        return;
    if (std::strncmp(action, "rename:", 7) == 0) {
        if (rename(action + 7, name) != 0)
            std::perror("input_shim: rename");
        return;
    }
    long long a = 0, b = 0;
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("input_shim: open");
        return;
    }
    if (std::sscanf(action, "rewrite:%lld:%lld", &a, &b) == 2) {
        fill(fd, static_cast<off_t>(a), b);
    } else if (std::sscanf(action, "truncate:%lld", &a) == 1) {
        if (ftruncate(fd, static_cast<off_t>(a)) != 0)
            std::perror("input_shim: truncate");
    } else if (std::sscanf(action, "append:%lld", &a) == 1) {
        struct stat st;
        if (fstat(fd, &st) == 0)
            fill(fd, st.st_size, a);
    }
    close(fd);
}

// Counts a read of the file and changes the file after the chosen one.
void after_read(int fd, ssize_t got)
{
    if (got <= 0 || !is_input(fd))
        return;
    Watch &w = watch();
    w.bytes += got;
    const char *at = std::getenv("LUMITRIO_SHIM_AT");
    if (++w.reads == (at ? std::atol(at) : 1))
        change_input();
}

ssize_t real_read(int fd, void *buf, size_t count)
{
    static ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    return next(fd, buf, count);
}

__attribute__((destructor)) void write_log()
{
    const char *log = std::getenv("LUMITRIO_SHIM_LOG");
    if (!log)
        return;
    if (FILE *f = std::fopen(log, "w")) {
        std::fprintf(f, "%ld %lld\n", watch().reads, watch().bytes);
        std::fclose(f);
    }
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count)
{
    const ssize_t got = real_read(fd, buf, count);
    const int saved = errno;
    after_read(fd, got);
    errno = saved;
    return got;
}

extern "C" ssize_t __read_chk(int fd, void *buf, size_t count, size_t)
{
    return read(fd, buf, count);
}

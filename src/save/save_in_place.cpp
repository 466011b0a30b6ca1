#include "save_in_place.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "fd_io.h"
#include "platform.h"
#include "save_plan.h"
#include "stop_signals.h"

namespace {

// Reserves room for `size` bytes in a regular file now `old_size` long
// without changing its bytes (on Linux, nor its size), so that a full disk
// or the size limit fails before the old bytes are touched, and a process
// killed after it leaves the old bytes as they were. A reservation that
// keeps the size is not held to the file size limit, while any later write
// past the limit fails, whatever the file's size was, so the limit is
// checked here first. Returns 0, EOPNOTSUPP on a file system that cannot
// reserve (the caller writes the tail first instead), or the reason.
int reserve(int fd, off_t old_size, off_t size)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur)
        return EFBIG;
    return reserve_file_room(fd, old_size, size);
}

// Where nothing could be reserved, the bytes past the old end are written
// first: a full disk then fails before any old byte is touched, and the
// file is cut back to its old size. Leaves the position at the start.
int write_tail_first(int fd, const struct stat &st, const MemoryWriter &image)
{
    const std::size_t old_size = static_cast<std::size_t>(st.st_size);
    if (old_size < image.size) {
        if (lseek(fd, st.st_size, SEEK_SET) < 0)
            return errno;
        const int reason = write_all(fd, image.data + old_size, image.size - old_size);
        if (reason != 0) {
            // Back to the old length; the old bytes were never touched.
            const int cut = ftruncate(fd, st.st_size);
            static_cast<void>(cut);
            return reason;
        }
    }
    return lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
}

// The copy itself, once the room is known: with `tail_first`, nothing
// could be reserved.
int copy_in(int fd, const struct stat &st, const MemoryWriter &image, const InPlaceSteps &steps,
            bool tail_first)
{
    std::size_t head = image.size;
    if (tail_first) {
        const int reason = write_tail_first(fd, st, image);
        if (reason != 0)
            return reason;
        if (static_cast<std::size_t>(st.st_size) < head)
            head = static_cast<std::size_t>(st.st_size);
    }
    if (const int reason = write_all(fd, image.data, head))
        return reason;
    if (steps.truncate && ftruncate(fd, static_cast<off_t>(image.size)) != 0)
        return errno;
    if (steps.sync && fsync(fd) != 0)
        return errno;
    return 0;
}

} // namespace

int write_in_place(int fd, const struct stat &st, const MemoryWriter &image)
{
    const InPlaceSteps steps = in_place_steps(st.st_mode);
    bool tail_first = false;
    if (steps.reserve) {
        const int reason = reserve(fd, st.st_size, static_cast<off_t>(image.size));
        if (reason != 0 && reason != EOPNOTSUPP)
            return reason;
        tail_first = reason == EOPNOTSUPP;
    }
    if (!steps.hold_signals)
        return copy_in(fd, st, image, steps, tail_first);
    HeldStopSignals held;
    return copy_in(fd, st, image, steps, tail_first);
}

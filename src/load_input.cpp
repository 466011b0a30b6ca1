#include "load_input.h"

#include <allegro.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "input_check.h"
#include "packfile_io.h"
#include "path_walk.h"

namespace {

// The format named by the extension: the text after the last dot of the
// last path component, in any case.
bool format_of_name(const char *name, ImageFormat &format)
{
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    const char *dot = std::strrchr(base, '.');
    if (!dot)
        return false;
    const char *ext = dot + 1;
    const struct {
        const char *ext;
        ImageFormat format;
    } formats[] = {{"bmp", ImageFormat::bmp},
                   {"lbm", ImageFormat::lbm},
                   {"pcx", ImageFormat::pcx},
                   {"tga", ImageFormat::tga}};
    for (const auto &f : formats) {
        if (strcasecmp(ext, f.ext) == 0) {
            format = f.format;
            return true;
        }
    }
    return false;
}

// The first read of every file: enough for any header a raw pixel offset
// or the size bound is found in.
const std::size_t first_read_size = 64 * 1024;

// The input as read: `held` bytes of the file at the start of `bytes`, an
// anonymous mapping of this process's own of `room` bytes, whose untouched
// pages cost nothing. `size` is the file's size when opened, or the
// header's bound (input_size_bound) when that is less: no byte past it is
// ever read, and the check and the decoder take the file to end there. For
// an uncompressed BMP or TGA the copy holds the file up to its pixel data
// (or the first read, if longer), the rest being left to stream from the
// descriptor; any other file it holds up to `size`.
struct InputCopy {
    unsigned char *bytes;
    std::size_t room;
    std::size_t size;
    std::size_t held;
    BmpClassic bmp; // BMP only: the form the library's reader is given
};

// Reads `size` bytes into `into`: 0, the errno of a failed read, or EINVAL
// for a file that ends before them (it was truncated).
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

// How many of the file's first bytes the copy is to hold, given the
// `first` bytes already read.
std::size_t bytes_to_hold(ImageFormat format, const InputCopy &copy, std::size_t first)
{
    const std::size_t offset = raw_pixel_offset(format, copy.bytes, first);
    if (offset == 0 || offset >= copy.size)
        return copy.size;
    return offset > first ? offset : first;
}

// The open file `fd` as a regular, non-empty file, read into `copy`: the
// first read, then, once its header has given the file's bound, the rest
// up to what the copy is to hold. The file is read, never mapped: a file
// that shrinks or fails to read gives a reason, not a signal, and what is
// checked and decoded is this copy, which no other process can change.
int read_input(int fd, ImageFormat format, InputCopy &copy)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return ENOTSUP; // FIFO, device, socket: no size to check against
    if (st.st_size == 0)
        return EINVAL;
    const std::size_t file_size = static_cast<std::size_t>(st.st_size);
    const std::size_t first = file_size < first_read_size ? file_size : first_read_size;
    void *room = mmap(nullptr, first, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return errno;
    copy.bytes = static_cast<unsigned char *>(room);
    copy.room = first;
    if (const int reason = read_exactly(fd, copy.bytes, first))
        return reason;
    const std::size_t bound = input_size_bound(format, copy.bytes, first);
    copy.size = file_size < bound ? file_size : bound;
    copy.held = bytes_to_hold(format, copy, first);
    if (copy.held > first) {
        room = mremap(copy.bytes, copy.room, copy.held, MREMAP_MAYMOVE);
        if (room == MAP_FAILED)
            return errno;
        copy.bytes = static_cast<unsigned char *>(room);
        copy.room = copy.held;
    }
    return read_exactly(fd, copy.bytes + first, copy.held - first);
}

// The reason for a loader's failure when no read failed: memory, or a file
// the loader could not decode.
int decode_failure()
{
    return errno == ENOMEM ? ENOMEM : EINVAL;
}

// The library's LBM loader has no PACKFILE form and opens the file by
// name: it is given a sealed in-memory file of the checked bytes. Where
// the system has none, the file is refused rather than read again. The
// copy is released first: the in-memory file holds the bytes. A failed
// step's own reason is kept (EMFILE when the loader cannot open that
// file, ENOMEM), except that the loader's packfiles report every read
// error as EFAULT, whose likely truth is EIO; a failure that leaves no
// reason is a file the loader could not decode.
BITMAP *decode_lbm(InputCopy &copy, RGB *palette, int &reason)
{
    char name[32];
    const int fd = open_sealed_copy(copy.bytes, copy.held, name, reason);
    munmap(copy.bytes, copy.room);
    copy.bytes = nullptr;
    if (fd < 0)
        return nullptr;
    errno = 0;
    BITMAP *bitmap = load_lbm(name, palette);
    if (!bitmap)
        reason = errno == EFAULT ? EIO : errno ? errno : EINVAL;
    close(fd);
    return bitmap;
}

// BMP, PCX and TGA through a PACKFILE over the copy (a BMP in its classic
// form), then any raw pixels left in the file, read from the descriptor's
// position up to the size that was checked. The copy's pages are handed
// back as the loader passes them.
BITMAP *decode_stream(int fd, ImageFormat format, const InputCopy &copy, RGB *palette,
                      int &reason)
{
    const std::size_t start = copy.bmp.head_size ? copy.bmp.data_offset : 0;
    const InputSource source{copy.bmp.head, copy.bmp.head_size, copy.bytes + start,
                             copy.held - start, copy.bytes, fd,
                             copy.size - copy.held};
    InputReader reader;
    errno = 0;
    PACKFILE *f = open_input_reader(reader, source);
    if (!f) {
        reason = errno ? errno : ENOMEM;
        return nullptr;
    }
    errno = 0;
    BITMAP *bitmap = format == ImageFormat::bmp   ? load_bmp_pf(f, palette)
                     : format == ImageFormat::pcx ? load_pcx_pf(f, palette)
                                                  : load_tga_pf(f, palette);
    if (!bitmap)
        reason = decode_failure();
    pack_fclose(f);
    if (reader.error) {
        if (bitmap)
            destroy_bitmap(bitmap);
        bitmap = nullptr;
        reason = reader.error;
    }
    return bitmap;
}

// Opens `name` for reading if it is a regular file. It is walked to first,
// without being opened, since opening some devices for reading acts on
// them (a watchdog starts, a tape rewinds): a folder gives EISDIR, a FIFO,
// device or socket ENOTSUP (no size to check against). The file is then
// opened through the descriptor the walk holds, so it is the same file
// (without /proc, by name again; the read step checks its kind once more).
// Returns -1 with `reason` on failure.
int open_regular_file(const char *name, int &reason)
{
    WalkedName walked;
    reason = walk_name(name, WalkFor::input, walked);
    int fd = -1;
    if (reason != 0)
        return -1;
    if (walked.fd < 0) {
        reason = ENOENT;
    } else if (S_ISDIR(walked.st.st_mode)) {
        reason = EISDIR;
    } else if (!S_ISREG(walked.st.st_mode)) {
        reason = ENOTSUP;
    } else {
        reason = reopen_walked(walked, O_RDONLY, fd);
        if (reason == ENOENT) {
            fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            reason = fd < 0 ? errno : 0;
        }
    }
    close_walked(walked);
    return fd;
}

} // namespace

LoadedInput load_input(const char *name)
{
    LoadedInput loaded{nullptr, 0, false, 0};
    ImageFormat format;
    if (!format_of_name(name, format)) {
        loaded.reason = ENOTSUP;
        return loaded;
    }
    const int fd = open_regular_file(name, loaded.reason);
    if (fd < 0)
        return loaded;
    struct stat st;
    if (fstat(fd, &st) == 0)
        loaded.mode = st.st_mode & 07777;
    // Palette entries the file never sets stay black, not undefined.
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    InputCopy copy{nullptr, 0, 0, 0, {}};
    loaded.reason = read_input(fd, format, copy);
    if (loaded.reason == 0)
        loaded.reason = check_input(format, copy.bytes, copy.held, copy.size, copy.bmp);
    if (loaded.reason == 0) {
        loaded.bitmap = format == ImageFormat::lbm
                            ? decode_lbm(copy, palette, loaded.reason)
                            : decode_stream(fd, format, copy, palette, loaded.reason);
        loaded.rows_reversed = copy.bmp.rows_reversed;
    }
    if (copy.bytes)
        munmap(copy.bytes, copy.room);
    close(fd);
    return loaded;
}

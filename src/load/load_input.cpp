#include "load_input.h"

#include <allegro.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "fd_io.h"
#include "image_format.h"
#include "input_check.h"
#include "packfile_io.h"
#include "platform.h"

namespace {

// The first read of every file: enough for any header a raw pixel offset
// or the size bound is found in.
const std::size_t first_read_size = 64 * 1024;

// The input as read: `held` bytes of the file at the start of `bytes`,
// memory of this process's own of `reserved` bytes (platform.h's input
// memory: on Linux an anonymous mapping, whose untouched pages cost
// nothing). `size` is the file's size when opened, or the header's bound
// (input_size_bound) when that is less: no byte past it is ever read, and
// the check and the decoder take the file to end there. For an uncompressed
// BMP or TGA the copy holds the file up to its pixel data (or the first
// read, if longer), the rest being left to stream from the descriptor; any
// other file it holds up to `size`.
struct InputCopy {
    unsigned char *bytes;
    std::size_t reserved;
    std::size_t size;
    std::size_t held;
    ReaderForm form; // how the library's reader is given it, once checked
};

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
    if (const int reason = reserve_input_memory(first, copy.bytes))
        return reason;
    copy.reserved = first;
    if (const int reason = read_exactly(fd, copy.bytes, first))
        return reason;
    const std::size_t bound = input_size_bound(format, copy.bytes, first);
    copy.size = file_size < bound ? file_size : bound;
    copy.held = bytes_to_hold(format, copy, first);
    if (copy.held > first) {
        if (const int reason = grow_input_memory(copy.bytes, copy.reserved, copy.held))
            return reason;
        copy.reserved = copy.held;
    }
    return read_exactly(fd, copy.bytes + first, copy.held - first);
}

// The library's LBM loader has no PACKFILE form and opens the file by
// name: it is given a private copy of the checked bytes (platform.h: on
// Linux a sealed in-memory file). Where the system can make none, the file
// is refused rather than read again. The copy is freed first: the
// private copy holds the bytes. A failed
// step's own reason is kept (EMFILE when the loader cannot open that
// file, ENOMEM), except that the loader's packfiles report every read
// error as EFAULT, whose likely truth is EIO; a failure that leaves no
// reason is a file the loader could not decode. The loader says only
// "failed", so its reason is read from errno, cleared before it.
int decode_lbm(InputCopy &copy, RGB *palette, BITMAP *&bitmap)
{
    PrivateCopy held;
    const int reason = open_private_copy(copy.bytes, copy.held, held);
    free_input_memory(copy.bytes, copy.reserved);
    copy.bytes = nullptr;
    if (reason != 0)
        return reason;
    errno = 0;
    BITMAP *loaded = load_lbm(held.name.c_str(), palette);
    const int failure = errno == EFAULT ? EIO : errno ? errno : EINVAL;
    close_private_copy(held);
    if (!loaded)
        return failure;
    bitmap = loaded;
    return 0;
}

// BMP, PCX and TGA through a PACKFILE over the copy, in the form the check
// gave, then any raw pixels left in the file, read from the descriptor's
// position up to the size that was checked. The copy's pages are released
// as the loader passes them. The loader says only "failed": a failed
// read's reason is the stream's, any other is memory (in errno) or a file
// the loader could not decode.
int decode_stream(int fd, ImageFormat format, const InputCopy &copy, RGB *palette,
                  BITMAP *&bitmap)
{
    StreamDecoder decoder = nullptr;
    if (const int reason = format_stream_decoder(format, decoder))
        return reason;
    const ReaderForm &form = copy.form;
    const InputSource source{form.prefix, form.prefix_size, copy.bytes + form.skip_to,
                             copy.held - form.skip_to, copy.bytes, fd,
                             copy.size - copy.held};
    InputReader reader;
    PACKFILE *f = nullptr;
    if (const int reason = open_input_reader(reader, source, f))
        return reason;
    errno = 0;
    BITMAP *loaded = decoder(f, palette);
    const int failure = errno == ENOMEM ? ENOMEM : EINVAL;
    pack_fclose(f);
    if (reader.error) {
        if (loaded)
            destroy_bitmap(loaded);
        return reader.error;
    }
    if (!loaded)
        return failure;
    bitmap = loaded;
    return 0;
}

// A BMP whose rows run top-down was given to the library's reader as a
// bottom-up file, so the bitmap holds the image upside down: turning its
// row pointers round puts the top row first, with no copy. The library
// frees a memory bitmap's pixels through `dat`, never through line[].
void put_top_row_first(BITMAP *bitmap)
{
    for (int top = 0, bottom = bitmap->h - 1; top < bottom; ++top, --bottom)
        std::swap(bitmap->line[top], bitmap->line[bottom]);
}

// Opens `name` for reading if it is a regular file. It is walked to first,
// without being opened, since opening some devices for reading acts on
// them (a watchdog starts, a tape rewinds): a directory gives EISDIR, a
// FIFO, device or socket ENOTSUP (no size to check against). The file is
// then opened again as the walk allows (reopen_walked: on Linux through the
// descriptor the walk holds, so it is the same file); where that cannot
// be, by name again (the read step checks its kind once more).
// The descriptor in `fd`.
int open_regular_file(const char *name, int &fd)
{
    WalkedName walked;
    int reason = walk_name(name, WalkFor::input, walked);
    if (reason != 0)
        return reason;
    if (!walked_found(walked)) {
        reason = ENOENT;
    } else if (S_ISDIR(walked.st.st_mode)) {
        reason = EISDIR;
    } else if (!S_ISREG(walked.st.st_mode)) {
        reason = ENOTSUP;
    } else {
        reason = reopen_walked(walked, O_RDONLY, fd);
#ifndef _WIN32 // Windows' open takes names in the ANSI code page, not UTF-8
        if (reason == ENOENT) {
            fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            reason = fd < 0 ? errno : 0;
        }
#endif
    }
    close_walked(walked);
    return reason;
}

} // namespace

int load_input(const char *name, BITMAP *&bitmap, struct stat &file)
{
    ImageFormat format;
    if (const int reason = format_of_name(name, format))
        return reason;
    int fd = -1;
    if (const int reason = open_regular_file(name, fd))
        return reason;
    if (fstat(fd, &file) != 0)
        file = {};
    // Palette entries the file never sets stay black, not undefined.
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    InputCopy copy{nullptr, 0, 0, 0, {}};
    BITMAP *loaded = nullptr;
    int reason = read_input(fd, format, copy);
    if (reason == 0)
        reason = check_held_input(format, copy.bytes, copy.held, copy.size, copy.form);
    if (reason == 0)
        reason = format == ImageFormat::lbm ? decode_lbm(copy, palette, loaded)
                                            : decode_stream(fd, format, copy, palette, loaded);
    if (copy.bytes)
        free_input_memory(copy.bytes, copy.reserved);
    close(fd);
    if (reason != 0)
        return reason;
    if (copy.form.rows_reversed)
        put_top_row_first(loaded);
    bitmap = loaded;
    return 0;
}

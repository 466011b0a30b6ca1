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

// What the check learnt about the file, for the decoding step.
struct InputPlan {
    off_t file_size;
    BmpClassic bmp; // BMP only: the form the library's reader is given
};

// Checks the open file `fd` in `format`: a regular file, not empty, whose
// bytes pass the format's check. The file is mapped only for the check,
// which touches just the pages it reads.
int examine_file(int fd, ImageFormat format, InputPlan &plan)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return ENOTSUP; // FIFO, device, socket: cannot be read twice
    if (st.st_size == 0)
        return EINVAL;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED)
        return errno;
    const unsigned char *bytes = static_cast<const unsigned char *>(map);
    const int reason = check_input(format, bytes, size, plan.bmp);
    plan.file_size = st.st_size;
    munmap(map, size);
    return reason;
}

// The reason for a loader's failure when no read failed: memory, or a file
// the loader could not decode.
int decode_failure()
{
    return errno == ENOMEM ? ENOMEM : EINVAL;
}

// The library's LBM loader has no PACKFILE form and opens the file by
// name: give it this process's own descriptor of the checked file where
// the system offers one, so it reads the file that was checked. Its
// packfiles report every read error as EFAULT; the likely truth is EIO.
BITMAP *decode_lbm(int fd, const char *name, RGB *palette, int &reason)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    const char *path = access(own, R_OK) == 0 ? own : name;
    errno = 0;
    BITMAP *bitmap = load_lbm(path, palette);
    if (!bitmap)
        reason = errno == EFAULT ? EIO : decode_failure();
    return bitmap;
}

// BMP, PCX and TGA through a PACKFILE over the descriptor, a BMP in its
// classic form.
BITMAP *decode_stream(int fd, ImageFormat format, const InputPlan &plan, RGB *palette,
                      int &reason)
{
    FdReader reader;
    errno = 0;
    PACKFILE *f = open_fd_reader(reader, fd, static_cast<off_t>(plan.bmp.data_offset),
                                 plan.file_size, plan.bmp.head, plan.bmp.head_size);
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

} // namespace

LoadedInput load_input(const char *name)
{
    LoadedInput loaded{nullptr, 0, false};
    ImageFormat format;
    if (!format_of_name(name, format)) {
        loaded.reason = ENOTSUP;
        return loaded;
    }
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        loaded.reason = errno;
        return loaded;
    }
    // Palette entries the file never sets stay black, not undefined.
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    InputPlan plan;
    loaded.reason = examine_file(fd, format, plan);
    if (loaded.reason == 0) {
        loaded.bitmap = format == ImageFormat::lbm
                            ? decode_lbm(fd, name, palette, loaded.reason)
                            : decode_stream(fd, format, plan, palette, loaded.reason);
        loaded.rows_reversed = plan.bmp.rows_reversed;
    }
    close(fd);
    return loaded;
}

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

#include "bmp_classic.h"
#include "input_check.h"

namespace {

// The stream's read buffer: large enough that reads cost little, small
// beside the decoded image.
const std::size_t stream_buffer_size = 64 * 1024;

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

// The file as the library's loader will read it through a PACKFILE: first
// `buffer` as filled at the start (a rewritten header, or nothing), then
// the file from the descriptor's position on. Remembers the first failed
// read's errno; a file that ends before the size it had when checked
// counts as a failed read (EINVAL: it is now truncated).
struct InputStream {
    int fd;
    off_t file_pos;  // the descriptor's position
    off_t file_size; // when checked
    int error;
    std::size_t buffer_pos;
    std::size_t buffer_len;
    unsigned char buffer[stream_buffer_size];
};

bool refill(InputStream &s)
{
    if (s.error)
        return false;
    ssize_t got;
    do {
        got = read(s.fd, s.buffer, sizeof s.buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        s.error = errno;
        return false;
    }
    if (got == 0) {
        if (s.file_pos < s.file_size)
            s.error = EINVAL;
        return false;
    }
    s.file_pos += got;
    s.buffer_pos = 0;
    s.buffer_len = static_cast<std::size_t>(got);
    return true;
}

bool buffer_ready(InputStream &s)
{
    return s.buffer_pos < s.buffer_len || refill(s);
}

int stream_getc(void *userdata)
{
    InputStream &s = *static_cast<InputStream *>(userdata);
    return buffer_ready(s) ? s.buffer[s.buffer_pos++] : EOF;
}

int stream_ungetc(int c, void *userdata)
{
    InputStream &s = *static_cast<InputStream *>(userdata);
    if (s.buffer_pos == 0)
        return EOF;
    s.buffer[--s.buffer_pos] = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(c);
}

long stream_fread(void *p, long n, void *userdata)
{
    InputStream &s = *static_cast<InputStream *>(userdata);
    unsigned char *out = static_cast<unsigned char *>(p);
    long done = 0;
    while (done < n && buffer_ready(s)) {
        std::size_t part = s.buffer_len - s.buffer_pos;
        if (part > static_cast<std::size_t>(n - done))
            part = static_cast<std::size_t>(n - done);
        std::memcpy(out + done, s.buffer + s.buffer_pos, part);
        s.buffer_pos += part;
        done += static_cast<long>(part);
    }
    return done;
}

// Forward only: the stream is read once.
int stream_fseek(void *userdata, int offset)
{
    InputStream &s = *static_cast<InputStream *>(userdata);
    if (offset < 0)
        return -1;
    for (int left = offset; left > 0;) {
        if (!buffer_ready(s))
            return -1;
        std::size_t part = s.buffer_len - s.buffer_pos;
        if (part > static_cast<std::size_t>(left))
            part = static_cast<std::size_t>(left);
        s.buffer_pos += part;
        left -= static_cast<int>(part);
    }
    return 0;
}

int stream_feof(void *userdata)
{
    InputStream &s = *static_cast<InputStream *>(userdata);
    return s.buffer_pos >= s.buffer_len && (s.error || s.file_pos >= s.file_size);
}

int stream_ferror(void *userdata) { return static_cast<InputStream *>(userdata)->error != 0; }

// Read-only: writes fail, and the descriptor is closed by its owner.
int stream_putc(int, void *) { return EOF; }
long stream_fwrite(const void *, long, void *) { return 0; }
int stream_fclose(void *) { return 0; }

const PACKFILE_VTABLE input_stream_vtable = {
    stream_fclose, stream_getc,  stream_ungetc, stream_fread, stream_putc,
    stream_fwrite, stream_fseek, stream_feof,   stream_ferror,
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
    int reason = check_input(format, bytes, size);
    plan.file_size = st.st_size;
    plan.bmp.head_size = 0;
    plan.bmp.data_offset = 0;
    plan.bmp.rows_reversed = false;
    if (reason == 0 && format == ImageFormat::bmp)
        reason = bmp_classic_form(bytes, size, plan.bmp);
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
    InputStream stream;
    stream.fd = fd;
    stream.file_pos = static_cast<off_t>(plan.bmp.data_offset);
    stream.file_size = plan.file_size;
    stream.error = 0;
    stream.buffer_pos = 0;
    stream.buffer_len = plan.bmp.head_size;
    std::memcpy(stream.buffer, plan.bmp.head, plan.bmp.head_size);
    if (lseek(fd, stream.file_pos, SEEK_SET) < 0) {
        reason = errno;
        return nullptr;
    }
    PACKFILE *f = pack_fopen_vtable(&input_stream_vtable, &stream);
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
    if (stream.error) {
        if (bitmap)
            destroy_bitmap(bitmap);
        bitmap = nullptr;
        reason = stream.error;
    }
    return bitmap;
}

} // namespace

LoadedInput load_input(const char *name, RGB *palette)
{
    errno = 0;
    LoadedInput loaded{nullptr, false};
    ImageFormat format;
    if (!format_of_name(name, format)) {
        errno = ENOTSUP;
        return loaded;
    }
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return loaded;
    InputPlan plan;
    int reason = examine_file(fd, format, plan);
    if (reason == 0) {
        loaded.bitmap = format == ImageFormat::lbm
                            ? decode_lbm(fd, name, palette, reason)
                            : decode_stream(fd, format, plan, palette, reason);
        loaded.rows_reversed = plan.bmp.rows_reversed;
    }
    close(fd);
    errno = reason;
    return loaded;
}

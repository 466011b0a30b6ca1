#include "bytes_loader.h"

#if FUZZ_LOAD_INPUT
#include "load_input.h"
#endif
#include "packfile_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// BMP, PCX and TGA through lumitrio's reader stream over bytes in memory.
BITMAP *load_through_packfile(ImageFormat format, const unsigned char *data,
                              std::size_t size, RGB *palette)
{
    const InputSource source{nullptr, 0, data, size, nullptr, -1, 0};
    InputReader reader;
    PACKFILE *f = open_input_reader(reader, source);
    if (!f)
        return nullptr;
    BITMAP *image = nullptr;
    switch (format) {
    case ImageFormat::bmp: image = load_bmp_pf(f, palette); break;
    case ImageFormat::pcx: image = load_pcx_pf(f, palette); break;
    case ImageFormat::tga: image = load_tga_pf(f, palette); break;
    case ImageFormat::lbm: break;
    }
    pack_fclose(f);
    return image;
}

// LBM through lumitrio's sealed in-memory file, one for each input.
BITMAP *load_through_memfd(const unsigned char *data, std::size_t size,
                           RGB *palette)
{
    char name[32];
    int reason = 0;
    const int fd = open_sealed_copy(data, size, name, reason);
    if (fd < 0) {
        errno = reason;
        std::perror("the in-memory file");
        std::abort();
    }
    BITMAP *image = load_lbm(name, palette);
    close(fd);
    return image;
}

#if FUZZ_LOAD_INPUT
char scratch_name[256];

const char *extension_of(ImageFormat format)
{
    switch (format) {
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::pcx: return "pcx";
    case ImageFormat::lbm: return "lbm";
    case ImageFormat::tga: return "tga";
    }
    return "";
}

// Replaces the scratch file's contents; aborts if it cannot, since every
// later input would be lost.
void write_scratch(ImageFormat format, const unsigned char *data, std::size_t size)
{
    if (!scratch_name[0]) {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::snprintf(scratch_name, sizeof scratch_name, "%s/lumitrio-fuzz-%ld.%s",
                      dir ? dir : "/tmp", static_cast<long>(getpid()), extension_of(format));
    }
    const int fd = open(scratch_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) {
        std::perror(scratch_name);
        std::abort();
    }
}
#endif

} // namespace

#if FUZZ_LOAD_INPUT
BITMAP *load_through_tool(ImageFormat format, const unsigned char *data,
                          std::size_t size)
{
    write_scratch(format, data, size);
    BITMAP *image = load_input(scratch_name).bitmap;
    unlink(scratch_name);
    return image;
}
#endif

void start_library()
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(24);
}

BITMAP *load_bytes(ImageFormat format, const unsigned char *data,
                   std::size_t size)
{
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    if (format == ImageFormat::lbm)
        return load_through_memfd(data, size, palette);
    return load_through_packfile(format, data, size, palette);
}

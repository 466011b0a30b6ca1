#include "bytes_loader.h"

#include "packfile_io.h"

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

} // namespace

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

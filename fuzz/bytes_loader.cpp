/*
 * Chooses by format how bytes in memory reach a library loader: LBM bytes go into a named private
 * copy, the others through a packfile stream. The palette is a local of load_bytes, so the caller
 * gets only the image, which it must destroy.
 */
#include "bytes_loader.h"

#include "library_start.h"
#include "packfile_io.h"
#include "platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// BMP, PCX and TGA through lumitrio's reader stream over bytes in memory.
BITMAP *load_through_packfile(ImageFormat format, const unsigned char *data,
                              std::size_t size, RGB *palette)
{
    StreamDecoder decoder = nullptr;
    if (format_stream_decoder(format, decoder) != 0)
        return nullptr;
    const InputSource source{nullptr, 0, data, size, nullptr, -1, 0};
    InputReader reader;
    PACKFILE *f = nullptr;
    if (open_input_reader(reader, source, f) != 0)
        return nullptr;
    BITMAP *image = decoder(f, palette);
    // Closed whether or not the decoder gave an image, and before reader goes out of scope.
    pack_fclose(f);
    return image;
}

// LBM through lumitrio's private copy (on Linux a sealed in-memory file),
// one for each input.
BITMAP *load_through_memfd(const unsigned char *data, std::size_t size,
                           RGB *palette)
{
    PrivateCopy copy;
    if (const int reason = open_private_copy(data, size, copy)) {
        // A null return would look like a refused input, so a failed copy ends the process
        // instead.
        std::fprintf(stderr, "the private copy: %s\n", std::strerror(reason));
        std::abort();
    }
    BITMAP *image = load_lbm(copy.name.c_str(), palette);
    close_private_copy(copy);
    return image;
}

} // namespace

BITMAP *load_bytes(ImageFormat format, const unsigned char *data,
                   std::size_t size)
{
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    if (format == ImageFormat::lbm)
        return load_through_memfd(data, size, palette);
    return load_through_packfile(format, data, size, palette);
}

// input_size_bound: the most bytes of a file the check and the loader can
// need, from its header. Files in each format's least compact encoding
// fit under it exactly (or, for RLE BMP, with room), so an honest file is
// never cut; a damaged header bounds nothing past the bytes given; huge
// header fields saturate instead of wrapping to a small bound.
#include "bytes.h"
#include "files.h"
#include "input_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::size_t bound_of(ImageFormat format, const std::string &bytes)
{
    const std::size_t first = bytes.size() < 65536 ? bytes.size() : 65536;
    return input_size_bound(format, reinterpret_cast<const unsigned char *>(bytes.data()), first);
}

int check_of(ImageFormat format, const std::string &bytes)
{
    return check_input(format, reinterpret_cast<const unsigned char *>(bytes.data()),
                       bytes.size());
}

// A PCX of width x height at 8 bits in `planes` planes, every byte of every
// scan line stored as a run of one (0xC1, value), and for one plane the
// marker and 256 colours.
std::string worst_pcx(unsigned width, unsigned height, unsigned planes)
{
    const unsigned line = width + width % 2;
    std::string b = pcx_header(width, height, planes, line);
    for (unsigned i = 0; i < line * planes * height; ++i)
        b += std::string("\xc1") + static_cast<char>(i * 37 & 0xff);
    if (planes == 1)
        b += '\x0c' + std::string(768, '\x40');
    return b;
}

// An RLE true-colour TGA whose every pixel is a raw packet of its own.
std::string worst_tga(unsigned width, unsigned height)
{
    std::string b(18, '\0');
    b[2] = 10;
    b[12] = static_cast<char>(width & 0xff);
    b[13] = static_cast<char>(width >> 8);
    b[14] = static_cast<char>(height & 0xff);
    b[15] = static_cast<char>(height >> 8);
    b[16] = 24;
    for (unsigned i = 0; i < width * height; ++i)
        b += std::string(1, '\0') + static_cast<char>(i) + static_cast<char>(i * 3) +
             static_cast<char>(i * 5);
    return b;
}

void put_chunk(std::string &b, const char *id, const std::string &data)
{
    b += id;
    put_be32(b, static_cast<std::uint32_t>(data.size()));
    b += data;
}

// An 8-plane ILBM with a full palette and a CAMG chunk, its every line
// byte a ByteRun1 literal run of one (0x00, value).
std::string worst_ilbm(unsigned width, unsigned height)
{
    std::string bmhd;
    put_be16(bmhd, width);
    put_be16(bmhd, height);
    put_be32(bmhd, 0); // position
    bmhd += '\x08';    // planes
    bmhd += '\0';      // no mask
    bmhd += '\x01';    // ByteRun1
    bmhd += std::string(9, '\0');
    const unsigned line = ((width + 7) / 8 + 1) / 2 * 2;
    std::string body;
    for (unsigned i = 0; i < line * 8 * height; ++i)
        body += std::string(1, '\0') + static_cast<char>(i * 11 & 0xff);
    std::string chunks = "ILBM";
    put_chunk(chunks, "BMHD", bmhd);
    put_chunk(chunks, "CMAP", std::string(768, '\x20'));
    put_chunk(chunks, "CAMG", std::string(4, '\0'));
    put_chunk(chunks, "BODY", body);
    std::string b;
    put_chunk(b, "FORM", chunks);
    return b;
}

// An RLE8 BMP that reaches every pixel by a delta of one step, and ends
// each row with its own mark: the dearest codes that still move.
std::string worst_rle8_bmp(int width, int height)
{
    BmpBytes b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = 1;
    b.palette = std::string(8, '\0');
    b.colours_used = 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            b.pixels += std::string("\0\2\1\0", 4);
        b.pixels += std::string(2, '\0');
    }
    return b.build();
}

TEST(SizeBound, LeastCompactEncodingsFit)
{
    BmpBytes raw;
    raw.width = 5;
    raw.height = 3;
    raw.pixels = bmp_rows(5, 3, 24);
    BmpBytes h52 = raw;
    h52.info_size = 52;
    h52.bits = 16;
    h52.compression = 3;
    h52.masks = {0xf800, 0x07e0, 0x001f};
    h52.pixels = bmp_rows(5, 3, 16);
    BmpBytes h56 = h52;
    h56.info_size = 56;
    h56.masks.push_back(0);
    const struct {
        const char *what;
        ImageFormat format;
        std::string file;
        bool exact; // the bound less bytes_without_pixels is the file's size
    } cases[] = {
        {"PCX, 24 bits in 3 planes", ImageFormat::pcx, worst_pcx(301, 40, 3), true},
        {"PCX, paletted, with its palette", ImageFormat::pcx, worst_pcx(301, 40, 1), true},
        {"TGA, a packet a pixel", ImageFormat::tga, worst_tga(300, 70), true},
        {"ILBM, runs of one byte", ImageFormat::lbm, worst_ilbm(250, 90), true},
        {"BMP, uncompressed", ImageFormat::bmp, raw.build(), true},
        {"BMP, masks in a 52-byte header", ImageFormat::bmp, h52.build(), true},
        {"BMP, masks in a 56-byte header", ImageFormat::bmp, h56.build(), true},
        {"BMP, RLE8 by one-step deltas", ImageFormat::bmp, worst_rle8_bmp(200, 90), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(check_of(c.format, c.file), 0) << "not a file the check takes";
        const std::size_t need = c.file.size() + bytes_without_pixels;
        if (c.exact)
            EXPECT_EQ(bound_of(c.format, c.file), need);
        else
            EXPECT_GE(bound_of(c.format, c.file), need);
    }
}

// Every committed fixture, with room to spare: the files that tools write.
TEST(SizeBound, FixturesFitWithoutTheRoomForBytesWithoutPixels)
{
    const struct {
        const char *name;
        ImageFormat format;
    } fixtures[] = {
        {"formats/bmp8-rle.bmp", ImageFormat::bmp}, {"formats/bmp4.bmp", ImageFormat::bmp},
        {"formats/bmp16-os2.bmp", ImageFormat::bmp}, {"checks/v5-rle8-w16.bmp", ImageFormat::bmp},
        {"formats/bmp32-h52.bmp", ImageFormat::bmp}, {"formats/bmp16-565-h56.bmp", ImageFormat::bmp},
        {"checks/im-rle8-w16.bmp", ImageFormat::bmp}, {"formats/pcx8.pcx", ImageFormat::pcx},
        {"formats/pcx24.pcx", ImageFormat::pcx}, {"checks/scene-8bit.pcx", ImageFormat::pcx},
        {"formats/lbm1.lbm", ImageFormat::lbm}, {"formats/lbm8-raw.lbm", ImageFormat::lbm},
        {"checks/scene-24planes.lbm", ImageFormat::lbm}, {"formats/tga-cmap-rle.tga", ImageFormat::tga},
        {"formats/tga32-rle.tga", ImageFormat::tga}, {"checks/scene-cmap-rle.tga", ImageFormat::tga},
    };
    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.name);
        const std::string file = read_file(fixture_path(f.name));
        ASSERT_FALSE(file.empty());
        EXPECT_GE(bound_of(f.format, file) - bytes_without_pixels, file.size());
    }
}

// A header the bound cannot read gives the bytes it was given: the check
// refuses such a file on those bytes alone.
TEST(SizeBound, UnreadableHeaderBoundsTheBytesGiven)
{
    const std::string zeros(65536, '\0');
    std::string gif = "GIF89a" + zeros.substr(6);
    std::string unknown_info = "BM" + zeros.substr(2);
    unknown_info[14] = 64; // an OS/2 2.x header: refused on its size alone
    const struct {
        const char *what;
        ImageFormat format;
        std::string bytes;
    } cases[] = {
        {"BMP without its magic", ImageFormat::bmp, gif},
        {"BMP with an unknown header size", ImageFormat::bmp, unknown_info},
        {"PCX without its manufacturer byte", ImageFormat::pcx, gif},
        {"LBM without FORM", ImageFormat::lbm, gif},
        {"a short BMP", ImageFormat::bmp, "BM"},
        {"a short TGA", ImageFormat::tga, std::string(10, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(input_size_bound(c.format, reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                   c.bytes.size()),
                  c.bytes.size());
    }
}

// The largest fields each header can hold: a bound past anything a file
// system holds, not a product that wrapped around.
TEST(SizeBound, HugeFieldsSaturate)
{
    BmpBytes bmp;
    bmp.width = INT32_MAX;
    bmp.height = INT32_MAX;
    bmp.bits = 65535;
    std::string bmp_file = bmp.build();
    bmp_file.resize(65536, '\0');
    std::string rle = bmp_file;
    set_le32(rle, 30, 1); // RLE8
    std::string pcx = worst_pcx(1, 1, 1).substr(0, 128);
    pcx[4] = pcx[5] = pcx[6] = pcx[7] = 0; // window from 0,0 ...
    pcx[8] = pcx[9] = pcx[10] = pcx[11] = '\xff'; // ... to 65535,65535
    pcx[65] = '\xff';
    pcx[66] = pcx[67] = '\xff';
    std::string tga = worst_tga(1, 1).substr(0, 18);
    tga[12] = tga[13] = tga[14] = tga[15] = tga[16] = '\xff';
    const std::uint64_t pcx_data = 2ull * 255 * 65535 * 65536;
    const std::uint64_t tga_data = 65535ull * 65535 * (1 + 32);
    EXPECT_EQ(bound_of(ImageFormat::bmp, bmp_file), SIZE_MAX);
    const std::uint64_t side = INT32_MAX;
    EXPECT_EQ(bound_of(ImageFormat::bmp, rle),
              54 + 4 * (side * side + side) + 2 + bytes_without_pixels);
    EXPECT_EQ(bound_of(ImageFormat::pcx, pcx), 128 + pcx_data + bytes_without_pixels);
    EXPECT_EQ(bound_of(ImageFormat::tga, tga), 18 + tga_data + bytes_without_pixels);
}

} // namespace

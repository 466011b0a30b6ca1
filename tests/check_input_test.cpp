// check_input as the load step uses it: the decompression-bomb rule that
// every format's check ends with, the form the library's reader is to be
// given a file in, and the check of a file of which only the bytes before
// its raw pixel data are held.
#include "bytes.h"
#include "check_cases.h"
#include "fields.h"
#include "input_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

const std::size_t mib = 1024 * 1024;

// The rule's two edges: 64 MiB of decoded image, and 4096 decoded bytes
// per file byte. 4096 x 8192 pixels decode to 96 MiB, 4096 x 24576 bytes.
TEST(DecodedSize, RefusedOnlyPastBothLimits)
{
    const struct {
        const char *what;
        std::uint64_t width, height;
        std::size_t file_size;
        int expected;
    } cases[] = {
        {"64 MiB less 1 byte from 1 byte", 22369621, 1, 1, 0},
        {"64 MiB and 2 bytes from 1 byte", 22369622, 1, 1, EOVERFLOW},
        {"exactly 4096 bytes a file byte", 4096, 8192, 24576, 0},
        {"just over 4096 bytes a file byte", 4096, 8192, 24575, EOVERFLOW},
        {"the library's largest image from 1 byte", 715827882, 1, 1, EOVERFLOW},
        {"the library's largest image from 1 GiB", 715827882, 1, 1024 * mib, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_decoded_size(c.width, c.height, c.file_size), c.expected);
    }
}

int check_bytes(ImageFormat format, const std::string &bytes)
{
    return check_input(format, reinterpret_cast<const unsigned char *>(bytes.data()),
                       bytes.size());
}

// An RLE8 BMP of width x height whose data is `stream`.
std::string rle8_bmp(int width, int height, const std::string &stream)
{
    BmpBytes b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = 1;
    b.palette = std::string(8, '\0');
    b.colours_used = 2;
    b.pixels = stream;
    return b.build();
}

// The bytes of `b` before its pixels.
std::string head_of(const BmpBytes &b)
{
    return b.build().substr(0, b.build().size() - b.pixels.size());
}

// Every row filled by runs of up to `run` pixels, then its end of line.
std::string rle8_runs(int width, int height, int run)
{
    std::string row;
    for (int x = 0; x < width; x += run) {
        row += static_cast<char>(width - x < run ? width - x : run);
        row += '\x01';
    }
    row += std::string(2, '\0');
    std::string stream;
    for (int y = 0; y < height; ++y)
        stream += row;
    return stream;
}

// Rows skipped by deltas of 255 rows, then the top row's end of line: no
// pixel stored. `height` is 1 more than a multiple of 255.
std::string rle8_deltas(int height)
{
    std::string stream;
    for (int y = 1; y < height; y += 255)
        stream += std::string("\0\x02\0\xff", 4);
    return stream + std::string(2, '\0');
}

// Files whose data stores almost no pixel are refused; the densest honest
// runs of an image as large pass.
TEST(DecodedSize, BmpRleThatStoresNoPixelsIsRefused)
{
    EXPECT_EQ(check_bytes(ImageFormat::bmp, rle8_bmp(8000, 3061, rle8_runs(8000, 3061, 255))), 0);
    EXPECT_EQ(check_bytes(ImageFormat::bmp, rle8_bmp(8000, 3061, rle8_deltas(3061))), EOVERFLOW);
    EXPECT_EQ(check_bytes(ImageFormat::bmp, rle8_bmp(8000, 3061, rle8_runs(8000, 3061, 25))), 0);
    // Under 64 MiB, any ratio passes: 8000 x 256 pixels are 6 MB.
    EXPECT_EQ(check_bytes(ImageFormat::bmp, rle8_bmp(8000, 256, rle8_deltas(256))), 0);
    // End-of-line codes alone, one per row.
    EXPECT_EQ(check_bytes(ImageFormat::bmp, rle8_bmp(20000, 2000, std::string(4000, '\0'))),
              EOVERFLOW);
    // The refusal comes last: the same file cut short is damaged.
    const std::string cut = rle8_bmp(20000, 2000, std::string(3998, '\0'));
    EXPECT_EQ(check_bytes(ImageFormat::bmp, cut), EINVAL);
}

// The densest data the other formats allow, over 64 MiB decoded: an
// 8-bit PCX of runs of 63, a grey RLE TGA of runs of 128 and a one-plane
// ILBM of ByteRun1 runs of 128 bytes (1024 pixels), all of one colour.
std::string pcx_runs(unsigned width, unsigned height)
{
    std::string b = pcx_header(width, height, 1, width);
    std::string row;
    for (unsigned x = 0; x < width; x += 63) {
        row += static_cast<char>(0xC0 | (width - x < 63 ? width - x : 63));
        row += '\x05';
    }
    for (unsigned y = 0; y < height; ++y)
        b += row;
    return b + '\x0c' + std::string(768, '\0');
}

std::string tga_runs(unsigned width, unsigned height)
{
    std::string b(18, '\0');
    b[2] = 11; // grey, RLE
    b[12] = static_cast<char>(width & 0xff);
    b[13] = static_cast<char>(width >> 8);
    b[14] = static_cast<char>(height & 0xff);
    b[15] = static_cast<char>(height >> 8);
    b[16] = 8;
    std::string row;
    for (unsigned x = 0; x < width; x += 128) {
        row += static_cast<char>(0x80 | ((width - x < 128 ? width - x : 128) - 1));
        row += '\x07';
    }
    for (unsigned y = 0; y < height; ++y)
        b += row;
    return b;
}

std::string iff_chunk(const char *id, const std::string &data)
{
    std::string c = id;
    put_be32(c, data.size());
    return c + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// width a multiple of 1024.
std::string ilbm_runs(unsigned width, unsigned height)
{
    std::string bmhd;
    put_be16(bmhd, width);
    put_be16(bmhd, height);
    put_be32(bmhd, 0);
    bmhd += std::string("\x01\x00\x01\x00", 4); // 1 plane, no mask, ByteRun1
    put_be16(bmhd, 0);
    bmhd += "\x0a\x0b";
    put_be16(bmhd, width);
    put_be16(bmhd, height);
    std::string body;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; x += 1024)
            body += std::string("\x81\xff", 2); // 128 bytes of 0xff
    const std::string form = "ILBM" + iff_chunk("BMHD", bmhd) +
                             iff_chunk("CMAP", std::string(6, '\0')) + iff_chunk("BODY", body);
    std::string file = "FORM";
    put_be32(file, form.size());
    return file + form;
}

TEST(DecodedSize, DensestHonestRunsPass)
{
    const std::string pcx = pcx_runs(8190, 3000);
    const std::string tga = tga_runs(8192, 3000);
    const std::string lbm = ilbm_runs(8192, 3000);
    const std::uint64_t decoded = 8192ull * 3000 * 3;
    ASSERT_GT(decoded, 64 * mib);
    EXPECT_GT(decoded / pcx.size(), 90u);
    EXPECT_GT(decoded / tga.size(), 180u);
    EXPECT_GT(decoded / lbm.size(), 1500u);
    EXPECT_EQ(check_bytes(ImageFormat::pcx, pcx), 0);
    EXPECT_EQ(check_bytes(ImageFormat::tga, tga), 0);
    EXPECT_EQ(check_bytes(ImageFormat::lbm, lbm), 0);
}

// An RLE BMP (RLE8 at 8 bits, RLE4 at 4) of `colours` black palette
// entries whose data is `stream`, with `gap` zero bytes between the
// palette and the data and `tail` zero bytes after it: bytes the reader
// skips or never reads.
std::string rle_bmp(unsigned bits, int width, int height, const std::string &stream,
                    std::size_t gap, std::size_t tail, std::uint32_t info_size = 40,
                    unsigned colours = 2)
{
    BmpBytes b;
    b.info_size = info_size;
    b.width = width;
    b.height = height;
    b.bits = bits;
    b.compression = bits == 8 ? 1 : 2;
    b.colours_used = colours;
    b.palette = std::string(4 * colours + gap, '\0');
    b.pixels = stream + std::string(tail, '\0');
    return b.build();
}

// Zero bytes after the data, or in a gap the BMP reader skips before it,
// store no pixel and cost nothing on disk: they back no decoded byte. 64
// KiB of them would have passed every bomb here when the file's size was
// the measure (8000 x 3061 pixels need 18 KB). The data of the other
// formats reaches every pixel at no more than 1536 decoded bytes a byte,
// so none holds a bomb; their densest files, padded, still pass.
TEST(DecodedSize, BytesAfterTheDataBackNothing)
{
    const std::size_t pad = 64 * 1024;
    const std::string deltas = rle8_deltas(3061);
    const std::string runs = rle8_runs(8000, 3061, 255);
    const std::string eol_rows(2 * 8192, '\0');
    const struct {
        const char *what;
        ImageFormat format;
        std::string bytes;
        int expected;
    } cases[] = {
        {"RLE8 deltas, padded after", ImageFormat::bmp, rle_bmp(8, 8000, 3061, deltas, 0, pad),
         EOVERFLOW},
        {"RLE4 deltas, padded after", ImageFormat::bmp, rle_bmp(4, 8000, 3061, deltas, 0, pad),
         EOVERFLOW},
        {"RLE8 deltas after a gap", ImageFormat::bmp, rle_bmp(8, 8000, 3061, deltas, pad, 0),
         EOVERFLOW},
        {"RLE8 deltas after a gap, V5 header", ImageFormat::bmp,
         rle_bmp(8, 8000, 3061, deltas, pad, 0, 124), EOVERFLOW},
        {"RLE8 densest runs, padded after", ImageFormat::bmp,
         rle_bmp(8, 8000, 3061, runs, 0, pad), 0},
        {"RLE4 densest runs, padded after", ImageFormat::bmp,
         rle_bmp(4, 8000, 3061, runs, 0, pad), 0},
        {"RLE8 densest runs after a gap, V5 header", ImageFormat::bmp,
         rle_bmp(8, 8000, 3061, runs, pad, pad, 124), 0},
        // 54 + 8 + 16384 bytes read: 2741 x 8192 pixels decode to exactly
        // 4096 times as many; one palette entry fewer is too few.
        {"RLE8 at exactly 4096 decoded bytes a byte read", ImageFormat::bmp,
         rle_bmp(8, 2741, 8192, eol_rows, pad, pad), 0},
        {"RLE8 4 bytes short of that", ImageFormat::bmp,
         rle_bmp(8, 2741, 8192, eol_rows, pad, pad, 40, 1), EOVERFLOW},
        {"PCX densest runs, padded after", ImageFormat::pcx,
         pcx_runs(8190, 3000) + std::string(pad, '\0'), 0},
        {"TGA densest runs, padded after", ImageFormat::tga,
         tga_runs(8192, 3000) + std::string(pad, '\0'), 0},
        {"ILBM densest runs, padded after", ImageFormat::lbm,
         ilbm_runs(8192, 3000) + std::string(pad, '\0'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_bytes(c.format, c.bytes), c.expected);
    }
}

// Where raw pixel data starts, for each kind of file.
TEST(RawPixelOffset, UncompressedBmpAndTgaOnly)
{
    BmpBytes rgb;
    rgb.pixels = bmp_rows(4, 2, 24);
    BmpBytes paletted;
    paletted.bits = 8;
    paletted.palette = std::string(1024, '\x40');
    paletted.pixels = bmp_rows(4, 2, 8);
    BmpBytes v5 = rgb;
    v5.info_size = 124;
    BmpBytes h56 = rgb;
    h56.info_size = 56;
    h56.bits = 32;
    h56.compression = 3;
    h56.masks = {0xff0000, 0xff00, 0xff, 0xff000000};
    h56.pixels = bmp_rows(4, 2, 32);
    BmpBytes gap = rgb;
    gap.data_offset = 70;
    gap.pixels = std::string(16, '\0') + rgb.pixels;
    std::string bad_offset = rgb.build();
    set_le32(bad_offset, 10, 40);
    std::string tga_raw(18, '\0');
    tga_raw[0] = 5;  // identifier
    tga_raw[1] = 1;  // colour map: 3 entries of 24 bits
    tga_raw[2] = 1;
    tga_raw[5] = 3;
    tga_raw[7] = 24;
    std::string tga_rle = tga_raw;
    tga_rle[2] = 9;
    const struct {
        const char *what;
        ImageFormat format;
        std::string bytes;
        std::size_t expected;
    } cases[] = {
        {"24-bit BMP", ImageFormat::bmp, rgb.build(), 54},
        {"8-bit BMP: after its palette", ImageFormat::bmp, paletted.build(), 54 + 1024},
        {"V5 BMP", ImageFormat::bmp, v5.build(), 14 + 124},
        {"BMP with its masks in a 56-byte header", ImageFormat::bmp, h56.build(), 14 + 56},
        {"BMP with a gap before its pixels", ImageFormat::bmp, gap.build(), 70},
        {"BMP whose pixels would start in its header", ImageFormat::bmp, bad_offset, 0},
        {"RLE8 BMP", ImageFormat::bmp, rle8_bmp(4, 1, std::string("\x04\x01\0\x01", 4)), 0},
        {"BMP cut in its header", ImageFormat::bmp, rgb.build().substr(0, 30), 0},
        {"colour-mapped TGA: after identifier and map", ImageFormat::tga, tga_raw, 18 + 5 + 9},
        {"RLE TGA", ImageFormat::tga, tga_rle, 0},
        {"TGA cut in its header", ImageFormat::tga, tga_raw.substr(0, 17), 0},
        {"PCX", ImageFormat::pcx, pcx_runs(63, 1), 0},
        {"LBM", ImageFormat::lbm, ilbm_runs(1024, 1), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw_pixel_offset(c.format, reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                   c.bytes.size()),
                  c.expected);
    }
}

int check_held(ImageFormat format, const GuardedBytes &bytes, std::size_t held)
{
    ReaderForm form;
    return check_held_input(format, bytes.data, held, bytes.size, form);
}

// A file held up to its pixel data is checked as the whole file: its
// pixels, behind a guard, are never read, and the file's size still
// counts. Holding less, or holding part of a compressed file, is refused.
TEST(HeldInPart, CheckedUpToTheRawPixels)
{
    BmpBytes rgb;
    rgb.width = 1000;
    rgb.height = 1000;
    rgb.pixels = bmp_rows(1000, 1000, 24);
    const std::size_t pixels = rgb.pixels.size();
    const std::string head = head_of(rgb);
    const GuardedBytes whole(head, pixels);
    EXPECT_EQ(check_held(ImageFormat::bmp, whole, head.size()), 0);
    const GuardedBytes short_by_one(head, pixels - 1);
    EXPECT_EQ(check_held(ImageFormat::bmp, short_by_one, head.size()), EINVAL);
    EXPECT_EQ(check_held(ImageFormat::bmp, whole, head.size() - 1), EINVAL);

    BmpBytes top_down_v5 = rgb;
    top_down_v5.info_size = 124;
    top_down_v5.height = -1000;
    const std::string v5_head = head_of(top_down_v5);
    const GuardedBytes v5(v5_head, pixels);
    EXPECT_EQ(check_held(ImageFormat::bmp, v5, v5_head.size()), 0);

    std::string tga_head(18, '\0');
    tga_head[2] = 2;
    tga_head[12] = static_cast<char>(1000 & 0xff);
    tga_head[13] = static_cast<char>(1000 >> 8);
    tga_head[14] = tga_head[12];
    tga_head[15] = tga_head[13];
    tga_head[16] = 24;
    const GuardedBytes tga(tga_head, 1000 * 1000 * 3);
    EXPECT_EQ(check_held(ImageFormat::tga, tga, 18), 0);

    const std::string rle = rle8_bmp(4, 1, std::string("\x04\x01\0\x01", 4));
    const GuardedBytes rle_part(rle.substr(0, 62), 4);
    EXPECT_EQ(check_held(ImageFormat::bmp, rle_part, 62), EINVAL);
}

// The reader form the generic check gives: a BMP that needs a classic
// header gets it as the prefix, with its pixels from the file's own data
// offset and the row order it was written in; every other file is read as
// it is, from its first byte, bottom row last.
TEST(ReaderFormOfTheCheck, TheClassicHeadForABmpAndTheFileItselfOtherwise)
{
    BmpBytes rgb;
    rgb.width = 6;
    rgb.height = 3;
    rgb.pixels = bmp_rows(6, 3, 24);
    BmpBytes v5_top_down = rgb;
    v5_top_down.info_size = 124;
    v5_top_down.height = -3;
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 6;
    tga[14] = 3;
    tga[16] = 24;
    tga += std::string(6 * 3 * 3, '\x11');
    const struct {
        const char *what;
        ImageFormat format;
        std::string file;
        bool rewritten, reversed;
    } cases[] = {
        {"classic BMP", ImageFormat::bmp, rgb.build(), false, false},
        {"V5 top-down BMP", ImageFormat::bmp, v5_top_down.build(), true, true},
        {"TGA", ImageFormat::tga, tga, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto *data = reinterpret_cast<const unsigned char *>(c.file.data());
        ReaderForm form;
        form.prefix_size = 99; // stale values from an earlier file
        form.skip_to = 99;
        form.rows_reversed = !c.reversed;
        ASSERT_EQ(check_input(c.format, data, c.file.size(), form), 0);
        EXPECT_EQ(form.rows_reversed, c.reversed);
        if (!c.rewritten) {
            EXPECT_EQ(form.prefix_size, 0u);
            EXPECT_EQ(form.skip_to, 0u);
            continue;
        }
        BmpClassic classic;
        ASSERT_EQ(check_bmp(data, c.file.size(), classic), 0);
        ASSERT_EQ(form.prefix_size, classic.head_size);
        EXPECT_EQ(std::memcmp(form.prefix, classic.head, classic.head_size), 0);
        EXPECT_EQ(form.skip_to, 14u + 124u); // the V5 file's own pixel data
    }
}

} // namespace

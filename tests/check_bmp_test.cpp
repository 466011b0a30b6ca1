// The BMP check alone: a table of headers and streams built field by
// field, each valid or broken in one way, and the files netpbm and
// ImageMagick make.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input_check.h"
#include "tool_run.h"

namespace {

void put_le16(std::string &b, unsigned v)
{
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8 & 0xff);
}

void put_le32(std::string &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>(v >> (8 * i) & 0xff);
}

// The fields of a BMP file; `build` writes them in the file's layout.
struct Bmp {
    std::uint32_t info_size = 40;
    std::int32_t width = 4;
    std::int32_t height = 2;
    unsigned bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks; // after a 40-byte header, or in a V4/V5 one
    std::string palette;              // bytes between the header and the data
    std::string pixels;
    std::int64_t data_offset = -1;    // -1: right after the palette

    std::string build() const
    {
        std::string info;
        if (info_size == 12) {
            put_le16(info, static_cast<unsigned>(width));
            put_le16(info, static_cast<unsigned>(height));
            put_le16(info, 1);
            put_le16(info, bits);
        } else {
            put_le32(info, static_cast<std::uint32_t>(width));
            put_le32(info, static_cast<std::uint32_t>(height));
            put_le16(info, 1);
            put_le16(info, bits);
            put_le32(info, compression);
            put_le32(info, 0);          // image size
            put_le32(info, 2835);       // pixels per metre
            put_le32(info, 2835);
            put_le32(info, colours_used);
            put_le32(info, 0);          // important colours
            for (std::uint32_t m : masks)
                put_le32(info, m);
            info.resize(info_size > info.size() ? info_size - 4 : info.size(), '\0');
        }
        std::string head = "BM";
        const std::size_t offset =
            data_offset >= 0 ? static_cast<std::size_t>(data_offset)
                             : 14 + 4 + info.size() + palette.size();
        put_le32(head, static_cast<std::uint32_t>(offset + pixels.size()));
        put_le32(head, 0);
        put_le32(head, static_cast<std::uint32_t>(offset));
        put_le32(head, info_size);
        return head + info + palette + pixels;
    }
};

// Rows of `bits`-bit pixels, each padded to 4 bytes.
std::string rows(int width, int height, unsigned bits, char fill = '\x5a')
{
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    return std::string(stride * static_cast<std::size_t>(height), fill);
}

std::string palette_of(unsigned entries) { return std::string(4 * entries, '\x40'); }

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int v : list)
        s += static_cast<char>(v);
    return s;
}

int check(const std::string &file)
{
    return check_bmp(reinterpret_cast<const unsigned char *>(file.data()), file.size());
}

Bmp paletted(int width, int height, unsigned bits)
{
    Bmp b;
    b.width = width;
    b.height = height;
    b.bits = bits;
    b.palette = palette_of(1u << bits);
    b.pixels = rows(width, height, bits);
    return b;
}

Bmp rle8(int width, int height, const std::string &stream)
{
    Bmp b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = 1;
    b.palette = palette_of(256);
    b.pixels = stream;
    return b;
}

Bmp rle4(int width, int height, const std::string &stream)
{
    Bmp b = rle8(width, height, stream);
    b.bits = 4;
    b.compression = 2;
    b.palette = palette_of(16);
    return b;
}

Bmp with(Bmp b, void (*change)(Bmp &))
{
    change(b);
    return b;
}

struct Case {
    const char *what;
    std::string file;
    int expected;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class CheckBmp : public ::testing::TestWithParam<Case> {};

TEST_P(CheckBmp, GivesTheExpectedReason)
{
    EXPECT_EQ(check(GetParam().file), GetParam().expected);
}

const Bmp rgb24 = [] {
    Bmp b;
    b.width = 3; // rows of 9 bytes and 3 of padding
    b.pixels = rows(3, 2, 24);
    return b;
}();

INSTANTIATE_TEST_SUITE_P(
    Uncompressed, CheckBmp,
    ::testing::Values(
        Case{"24 bits", rgb24.build(), 0},
        Case{"24 bits, last row's padding missing: the reader reads by pixel",
             rgb24.build().substr(0, rgb24.build().size() - 3), 0},
        Case{"24 bits, one pixel byte missing",
             rgb24.build().substr(0, rgb24.build().size() - 4), EINVAL},
        Case{"24 bits, only the header", rgb24.build().substr(0, 54), EINVAL},
        Case{"1 bit", paletted(13, 3, 1).build(), 0},
        Case{"4 bits", paletted(13, 3, 4).build(), 0},
        Case{"8 bits", paletted(13, 3, 8).build(), 0},
        Case{"8 bits, last row's padding missing: the reader reads 32-bit words",
             paletted(13, 3, 8).build().substr(0, paletted(13, 3, 8).build().size() - 1), EINVAL},
        Case{"8 bits, 2 colours used", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.colours_used = 2;
                 b.palette = palette_of(2);
             }).build(), 0},
        Case{"8 bits, more colours used than 8 bits hold", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.colours_used = 257;
                 b.palette = palette_of(257);
             }).build(), EINVAL},
        Case{"8 bits, palette shorter than 256 entries", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.palette = palette_of(255);
             }).build(), EINVAL},
        Case{"16 bits", with(Bmp{}, [](Bmp &b) { b.bits = 16; b.pixels = rows(4, 2, 16); }).build(), 0},
        Case{"32 bits", with(Bmp{}, [](Bmp &b) { b.bits = 32; b.pixels = rows(4, 2, 32); }).build(), 0},
        Case{"OS/2 header, 8 bits", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.info_size = 12;
                 b.palette = std::string(3 * 256, '\x40');
             }).build(), 0},
        Case{"OS/2 header, 24 bits", with(rgb24, [](Bmp &b) { b.info_size = 12; }).build(), 0},
        Case{"OS/2 header, short palette", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.info_size = 12;
                 b.palette = std::string(3 * 255, '\x40');
             }).build(), EINVAL},
        Case{"data offset past the file's end",
             with(rgb24, [](Bmp &b) { b.data_offset = 1000; }).build(), EINVAL},
        Case{"data offset inside the header",
             with(rgb24, [](Bmp &b) { b.data_offset = 40; }).build(), EINVAL}));

INSTANTIATE_TEST_SUITE_P(
    Header, CheckBmp,
    ::testing::Values(
        Case{"empty", "", EINVAL},
        Case{"file header only", rgb24.build().substr(0, 14), EINVAL},
        Case{"cut in the 40-byte header", rgb24.build().substr(0, 40), EINVAL},
        Case{"not BM", "PK" + rgb24.build().substr(2), EINVAL},
        Case{"an OS/2 bitmap array", "BA" + rgb24.build().substr(2), ENOTSUP},
        Case{"64-byte OS/2 2 header", with(rgb24, [](Bmp &b) { b.info_size = 64; }).build(),
             ENOTSUP},
        Case{"header size the format does not define",
             with(rgb24, [](Bmp &b) { b.info_size = 44; }).build(), EINVAL},
        Case{"width 0", with(rgb24, [](Bmp &b) { b.width = 0; }).build(), EINVAL},
        Case{"width below 0", with(rgb24, [](Bmp &b) { b.width = -3; }).build(), EINVAL},
        Case{"height 0", with(rgb24, [](Bmp &b) { b.height = 0; }).build(), EINVAL},
        Case{"2 bits", with(rgb24, [](Bmp &b) { b.bits = 2; }).build(), ENOTSUP},
        Case{"0 bits (embedded JPEG or PNG)", with(rgb24, [](Bmp &b) { b.bits = 0; }).build(),
             ENOTSUP},
        Case{"7 bits", with(rgb24, [](Bmp &b) { b.bits = 7; }).build(), EINVAL},
        Case{"BI_JPEG", with(rgb24, [](Bmp &b) { b.compression = 4; }).build(), ENOTSUP},
        Case{"compression 9", with(rgb24, [](Bmp &b) { b.compression = 9; }).build(), EINVAL},
        Case{"RLE8 at 4 bits", with(rle8(4, 1, bytes({4, 0, 0, 1})), [](Bmp &b) {
                 b.bits = 4;
                 b.palette = palette_of(16);
             }).build(), EINVAL},
        Case{"RLE4 at 8 bits", with(rle4(4, 1, bytes({4, 0, 0, 1})), [](Bmp &b) {
                 b.bits = 8;
                 b.palette = palette_of(256);
             }).build(), EINVAL}));

Bmp bitfields(unsigned bits, std::vector<std::uint32_t> masks)
{
    Bmp b;
    b.bits = bits;
    b.compression = 3;
    b.masks = masks;
    b.pixels = rows(4, 2, bits);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Bitfields, CheckBmp,
    ::testing::Values(
        Case{"555", bitfields(16, {0x7c00, 0x03e0, 0x001f}).build(), 0},
        Case{"565", bitfields(16, {0xf800, 0x07e0, 0x001f}).build(), 0},
        Case{"888", bitfields(32, {0xff0000, 0x00ff00, 0x0000ff}).build(), 0},
        Case{"444 at 16 bits", bitfields(16, {0x0f00, 0x00f0, 0x000f}).build(), ENOTSUP},
        Case{"565 with a 6-bit blue", bitfields(16, {0xf800, 0x07c0, 0x003f}).build(), ENOTSUP},
        Case{"888 as RGBA at 32 bits", bitfields(32, {0xff000000, 0xff0000, 0xff00}).build(),
             ENOTSUP},
        Case{"at 24 bits", bitfields(24, {0xff0000, 0x00ff00, 0x0000ff}).build(), EINVAL},
        Case{"masks missing: pixels straight after the header",
             with(bitfields(16, {0x7c00, 0x03e0, 0x001f}), [](Bmp &b) {
                 b.masks.clear();
                 b.info_size = 40;
             }).build(), EINVAL},
        Case{"file ends in the masks",
             bitfields(16, {0x7c00, 0x03e0, 0x001f}).build().substr(0, 60), EINVAL}));

INSTANTIATE_TEST_SUITE_P(
    Sizes, CheckBmp,
    ::testing::Values(
        // At 24 bits the library allocates width * height * 3 + 1 bytes in
        // int: 2 x 357913941 is the largest 2-column image, with no data.
        Case{"24 bits at the int limit, no data",
             with(rgb24, [](Bmp &b) { b.width = 2; b.height = 357913941; }).build(), EINVAL},
        Case{"24 bits one row past the int limit",
             with(rgb24, [](Bmp &b) { b.width = 2; b.height = 357913942; }).build(), EOVERFLOW},
        Case{"8 bits whose 24-bit copy overflows", with(paletted(5, 2, 8), [](Bmp &b) {
                 b.width = 30000;
                 b.height = 30000;
             }).build(), EOVERFLOW},
        Case{"32 bits overflowing at its own depth", with(Bmp{}, [](Bmp &b) {
                 b.bits = 32;
                 b.width = 25000;
                 b.height = 25000;
             }).build(), EOVERFLOW},
        Case{"width times 3 overflows",
             with(rgb24, [](Bmp &b) { b.width = 0x7fffffff; b.height = 1; }).build(), EOVERFLOW},
        Case{"20000 x 20000 with 6 bytes of pixels",
             with(rgb24, [](Bmp &b) { b.width = 20000; b.height = 20000; }).build(), EINVAL}));

INSTANTIATE_TEST_SUITE_P(
    Rle, CheckBmp,
    ::testing::Values(
        Case{"RLE8 rows with end-of-line marks, then end of picture",
             rle8(4, 2, bytes({4, 7, 0, 0, 2, 1, 2, 2, 0, 0, 0, 1})).build(), 0},
        Case{"RLE8 without the final end of picture: the reader stops after the top row",
             rle8(4, 2, bytes({4, 7, 0, 0, 4, 1, 0, 0})).build(), 0},
        Case{"RLE8 absolute run of 3 padded to 4 bytes (the pad is not a pair)",
             rle8(4, 1, bytes({0, 3, 1, 2, 3, 5, 1, 9, 0, 0})).build(), 0},
        Case{"RLE8 delta within the image", rle8(4, 3, bytes({0, 2, 3, 1, 1, 9, 0, 0, 0, 1})).build(), 0},
        Case{"RLE8 end of picture before the top row: rest is background",
             rle8(4, 3, bytes({4, 7, 0, 1})).build(), 0},
        Case{"RLE8 run one pixel past its row", rle8(4, 2, bytes({5, 7, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 runs adding up past the row",
             rle8(4, 2, bytes({3, 7, 2, 7, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 absolute run past its row",
             rle8(4, 1, bytes({0, 5, 1, 2, 3, 4, 5, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 row of width + 1 as ImageMagick writes width 3 (padding as a pixel)",
             rle8(3, 2, bytes({2, 0, 1, 1, 1, 0, 0, 0, 4, 0, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 delta past the row's end", rle8(4, 2, bytes({0, 2, 5, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 delta above the top row", rle8(4, 2, bytes({0, 2, 0, 2, 0, 1})).build(), EINVAL},
        Case{"RLE8 data ends before the top row", rle8(4, 2, bytes({4, 7, 0, 0, 4, 7})).build(), EINVAL},
        Case{"RLE8 data ends inside a pair", rle8(4, 2, bytes({4, 7, 0})).build(), EINVAL},
        Case{"RLE8 data ends in an absolute run", rle8(4, 1, bytes({0, 4, 1, 2})).build(), EINVAL},
        Case{"RLE8 data ends before an absolute run's padding",
             rle8(4, 1, bytes({0, 3, 1, 2, 3})).build(), EINVAL},
        Case{"RLE8 data ends in a delta", rle8(4, 2, bytes({0, 2, 1})).build(), EINVAL},
        Case{"RLE8 no data", rle8(4, 2, "").build(), EINVAL},
        Case{"RLE4 runs and an absolute run of 5 in 4 bytes",
             rle4(8, 1, bytes({3, 0x12, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1})).build(), 0},
        Case{"RLE4 run past its row", rle4(8, 1, bytes({9, 0x12, 0, 1})).build(), EINVAL},
        Case{"RLE4 absolute run past its row",
             rle4(4, 1, bytes({0, 5, 0x12, 0x34, 0x50, 0, 0, 1})).build(), EINVAL},
        Case{"RLE4 data ends in an absolute run",
             rle4(8, 1, bytes({0, 5, 0x12, 0x34, 0x50})).build(), EINVAL}));

// Files made by netpbm and ImageMagick, under tests/fixtures/bmp.
struct FixtureCase {
    const char *name;
    int expected;
};

void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.name; }

class CheckBmpFixture : public ::testing::TestWithParam<FixtureCase> {};

std::string fixture(const std::string &name)
{
    return read_file(std::string(fixture_dir()) + "/bmp/" + name);
}

TEST_P(CheckBmpFixture, GivesTheExpectedReason)
{
    const std::string file = fixture(GetParam().name);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(check(file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MadeByTools, CheckBmpFixture,
    ::testing::Values(FixtureCase{"nb1.bmp", 0}, FixtureCase{"nb4.bmp", 0},
                      FixtureCase{"nb8.bmp", 0}, FixtureCase{"nb24.bmp", 0},
                      FixtureCase{"os2-1.bmp", 0}, FixtureCase{"os2-4.bmp", 0},
                      FixtureCase{"os2-8.bmp", 0}, FixtureCase{"os2-24.bmp", 0},
                      FixtureCase{"im24.bmp", 0}, FixtureCase{"im32.bmp", 0},
                      FixtureCase{"c8.bmp", 0}, FixtureCase{"im-rle8-w16.bmp", 0},
                      // Rows of 16 pixels in a 13-wide image: the reader
                      // writes them into the next row and past the bitmap.
                      FixtureCase{"im-rle8-w13.bmp", EINVAL},
                      // BI_BITFIELDS with pixels where the masks belong.
                      FixtureCase{"im-555-nomasks.bmp", EINVAL}));

// Every cut of a valid file before the last byte the reader needs is
// refused. These files' rows need no padding, and the RLE file ends with
// the top row's end-of-line mark and an end-of-picture mark the reader
// never reads.
TEST(CheckBmpCuts, EveryCutBeforeTheEndIsRefused)
{
    const struct {
        const char *name;
        std::size_t unread_tail;
    } files[] = {{"nb4.bmp", 0}, {"os2-4.bmp", 0}, {"im-rle8-w16.bmp", 2}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string file = fixture(f.name);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(check(file), 0);
        for (std::size_t cut = 0; cut + f.unread_tail < file.size(); ++cut)
            EXPECT_EQ(check(file.substr(0, cut)), EINVAL) << "cut after " << cut << " bytes";
    }
}

} // namespace

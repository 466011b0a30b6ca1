// The largest image each output format's header describes: every limit
// met exactly and passed by one, in each dimension, with the other
// dimension small and at its own limit. The BMP cases also show that a
// row is counted with its padding, and that a size which wraps to a small
// number in 32 bits is still refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "format_limits.h"

namespace {

struct SizeCase {
    const char *what;
    ImageFormat format;
    int width;
    int height;
    int expected;
};

TEST(FormatLimits, EachFieldAtItsLimitAndOnePast)
{
    const SizeCase cases[] = {
        // 16-bit width and height.
        {"TGA, widest", ImageFormat::tga, 65535, 1, 0},
        {"TGA, one column too wide", ImageFormat::tga, 65536, 1, EOVERFLOW},
        {"TGA, tallest", ImageFormat::tga, 1, 65535, 0},
        {"TGA, one row too tall", ImageFormat::tga, 1, 65536, EOVERFLOW},
        {"TGA, widest and tallest", ImageFormat::tga, 65535, 65535, 0},
        {"TGA, tallest, one column too wide", ImageFormat::tga, 65536, 65535, EOVERFLOW},
        {"TGA, widest, one row too tall", ImageFormat::tga, 65535, 65536, EOVERFLOW},
        // Bytes per line = width; last row's coordinate = height - 1.
        {"PCX, widest", ImageFormat::pcx, 65535, 1, 0},
        {"PCX, one column too wide", ImageFormat::pcx, 65536, 1, EOVERFLOW},
        {"PCX, tallest", ImageFormat::pcx, 1, 65536, 0},
        {"PCX, one row too tall", ImageFormat::pcx, 1, 65537, EOVERFLOW},
        {"PCX, widest and tallest", ImageFormat::pcx, 65535, 65536, 0},
        {"PCX, tallest, one column too wide", ImageFormat::pcx, 65536, 65536, EOVERFLOW},
        {"PCX, widest, one row too tall", ImageFormat::pcx, 65535, 65537, EOVERFLOW},
        // 54 + padded row * height <= INT_MAX (2,147,483,647).
        // One row of 715,827,864 pixels: 2,147,483,592 bytes, no padding.
        {"BMP, widest single row", ImageFormat::bmp, 715827864, 1, 0},
        {"BMP, single row one column too wide", ImageFormat::bmp, 715827865, 1, EOVERFLOW},
        // One column: a row of 3 bytes padded to 4.
        {"BMP, tallest single column", ImageFormat::bmp, 1, 536870898, 0},
        {"BMP, single column one row too tall", ImageFormat::bmp, 1, 536870899, EOVERFLOW},
        // Two columns: 6 bytes padded to 8 (unpadded, 357,913,932 rows would fit).
        {"BMP, tallest two columns", ImageFormat::bmp, 2, 268435449, 0},
        {"BMP, two columns one row too tall", ImageFormat::bmp, 2, 268435450, EOVERFLOW},
        // Rows of 196,608 bytes.
        {"BMP, 65536 wide, tallest", ImageFormat::bmp, 65536, 10922, 0},
        {"BMP, 65536 wide, one row too tall", ImageFormat::bmp, 65536, 10923, EOVERFLOW},
        // Past the 16-bit formats' limits, far below the BMP's.
        {"BMP, 65537 rows of one column", ImageFormat::bmp, 1, 65537, 0},
        {"BMP, 65537 columns in one row", ImageFormat::bmp, 65537, 1, 0},
        // 3 * 65536 * 65536 + 54 is 54 modulo 2^32.
        {"BMP, size 54 in 32 bits", ImageFormat::bmp, 65536, 65536, EOVERFLOW},
        {"BMP, largest int both ways", ImageFormat::bmp, INT_MAX, INT_MAX, EOVERFLOW},
        {"TGA, largest int both ways", ImageFormat::tga, INT_MAX, INT_MAX, EOVERFLOW},
        {"PCX, largest int both ways", ImageFormat::pcx, INT_MAX, INT_MAX, EOVERFLOW},
        {"BMP, one pixel", ImageFormat::bmp, 1, 1, 0},
        {"PCX, one pixel", ImageFormat::pcx, 1, 1, 0},
        {"TGA, one pixel", ImageFormat::tga, 1, 1, 0},
        // No writer at all.
        {"LBM", ImageFormat::lbm, 1, 1, ENOTSUP},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_output_size(c.format, c.width, c.height), c.expected);
    }
}

} // namespace

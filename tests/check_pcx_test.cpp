// The PCX check: built headers and run-length data field by field, each
// with the result the library's loader calls for. The files netpbm makes
// are in the table of check_fixtures_test.cpp.
#include "bytes.h"
#include "check_cases.h"
#include "input_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct PcxFields {
    unsigned manufacturer = 10;
    unsigned encoding = 1;
    unsigned bits = 8; // per plane
    unsigned xmin = 0, ymin = 0, xmax = 4, ymax = 2; // 5 x 3
    unsigned planes = 1;
    unsigned bytes_per_line = 6;
};

std::string pcx_header(const PcxFields &f)
{
    std::string h;
    h += static_cast<char>(f.manufacturer);
    h += '\5'; // version
    h += static_cast<char>(f.encoding);
    h += static_cast<char>(f.bits);
    put_le16(h, f.xmin);
    put_le16(h, f.ymin);
    put_le16(h, f.xmax);
    put_le16(h, f.ymax);
    put_le16(h, 72); // dots per inch
    put_le16(h, 72);
    h.append(48, '\0'); // 16-colour palette
    h += '\0';
    h += static_cast<char>(f.planes);
    put_le16(h, f.bytes_per_line);
    h.append(60, '\0');
    return h;
}

// A run of `count` (0 to 63) bytes of `value`.
std::string run(unsigned count, unsigned char value)
{
    return {static_cast<char>(0xC0 | count), static_cast<char>(value)};
}

// `rows` scan lines, each one run filling the line.
std::string lines(const PcxFields &f, unsigned rows)
{
    std::string data;
    for (unsigned y = 0; y < rows; ++y)
        data += run(f.planes * f.bytes_per_line, static_cast<unsigned char>(y + 1));
    return data;
}

std::string palette(std::size_t bytes = 768)
{
    return '\x0C' + std::string(bytes, '\x2A');
}

PcxFields rgb()
{
    PcxFields f;
    f.planes = 3;
    return f;
}

// `f` with other window corners: a width x height image. PCX stores
// corners and the line length, not a size.
PcxFields sized(PcxFields f, unsigned width, unsigned height)
{
    f.xmax = width - 1;
    f.ymax = height - 1;
    f.bytes_per_line = width + width % 2;
    return f;
}

// The 5 x 3 images most cases start from: 8-bit paletted and 24-bit.
const PcxFields p8;
const PcxFields p24 = rgb();
const std::string h8 = pcx_header(p8);
const std::string h24 = pcx_header(p24);

std::vector<CheckCase> valid_cases()
{
    PcxFields f;
    std::vector<CheckCase> c;
    c.push_back({"8-bit, palette after the data", h8 + lines(p8, 3) + palette(), 0});
    c.push_back({"24-bit", h24 + lines(p24, 3), 0});
    c.push_back({"single bytes between runs",
                 h8 + "\x01\x02" + run(4, 0xC5) + lines(p8, 2) + palette(), 0});
    c.push_back({"24-bit runs across the planes of a line",
                 h24 + run(10, 1) + run(8, 2) + lines(p24, 2), 0});
    c.push_back({"a run of no bytes is skipped",
                 h8 + run(0, 9) + lines(p8, 3) + palette(), 0});
    f = p8; f.bytes_per_line = 5;
    c.push_back({"odd bytes per line, equal to the width",
                 pcx_header(f) + lines(f, 3) + palette(), 0});
    c.push_back({"bytes between the data and the palette",
                 h8 + lines(p8, 3) + std::string(3, '\0') + palette(), 0});
    return c;
}

std::vector<CheckCase> header_cases()
{
    PcxFields f;
    std::vector<CheckCase> c;
    c.push_back({"shorter than a header", h8.substr(0, 127), EINVAL});
    f = p8; f.manufacturer = 0;
    c.push_back({"not a PCX manufacturer byte", pcx_header(f) + lines(f, 3) + palette(), EINVAL});
    f = p8; f.encoding = 0;
    c.push_back({"uncompressed", pcx_header(f) + lines(f, 3) + palette(), ENOTSUP});
    f = p8; f.encoding = 2;
    c.push_back({"unknown encoding", pcx_header(f) + lines(f, 3) + palette(), EINVAL});
    f = p8; f.bits = 4;
    c.push_back({"4 bits, 1 plane", pcx_header(f) + lines(f, 3), ENOTSUP});
    f = p8; f.bits = 1, f.planes = 4;
    c.push_back({"1 bit, 4 planes", pcx_header(f) + lines(f, 3), ENOTSUP});
    f = p8; f.planes = 4;
    c.push_back({"8 bits, 4 planes", pcx_header(f) + lines(f, 3), ENOTSUP});
    f = p8; f.planes = 2;
    c.push_back({"8 bits, 2 planes", pcx_header(f) + lines(f, 3), EINVAL});
    f = p8; f.planes = 0;
    c.push_back({"no planes", pcx_header(f) + lines(p8, 3), EINVAL});
    f = p8; f.bits = 3;
    c.push_back({"3 bits per plane", pcx_header(f) + lines(f, 3), EINVAL});
    f = p8; f.xmin = 5;
    c.push_back({"right edge left of the left edge", pcx_header(f) + palette(), EINVAL});
    f = p8; f.ymin = 3;
    c.push_back({"bottom edge above the top edge", pcx_header(f) + palette(), EINVAL});
    f = p8; f.bytes_per_line = 0;
    c.push_back({"no bytes per line", pcx_header(f) + palette(), EINVAL});
    f = p8; f.bytes_per_line = 4;
    c.push_back({"bytes per line below the width", pcx_header(f) + lines(f, 3) + palette(),
                 EINVAL});
    return c;
}

// Allegro sizes an image of width x height in int at 24 bits: 3 bytes per
// pixel plus one.
std::vector<CheckCase> size_cases()
{
    PcxFields f;
    std::vector<CheckCase> c;
    c.push_back({"largest height at width 65535 (then no data)",
                 pcx_header(sized(p8, 65535, 10922)), EINVAL});
    c.push_back({"one row more", pcx_header(sized(p8, 65535, 10923)), EOVERFLOW});
    c.push_back({"one row more, 24-bit", pcx_header(sized(p24, 65535, 10923)), EOVERFLOW});
    f = p8; f.xmax = 65535, f.ymax = 65535, f.bytes_per_line = 65535;
    c.push_back({"65536 x 65536", pcx_header(f), EOVERFLOW});
    return c;
}

std::vector<CheckCase> data_cases()
{
    std::vector<CheckCase> c;
    c.push_back({"run across the end of a line",
                 h8 + run(4, 1) + run(4, 1) + lines(p8, 2) + palette(), EINVAL});
    c.push_back({"24-bit run across the end of a line",
                 h24 + run(10, 1) + run(10, 2) + lines(p24, 2), EINVAL});
    c.push_back({"data ends after a run's count", h24 + lines(p24, 2) + "\xC6", EINVAL});
    c.push_back({"data ends before the last line", h24 + lines(p24, 2), EINVAL});
    c.push_back({"8-bit without a palette", h8 + lines(p8, 3), EINVAL});
    c.push_back({"8-bit palette one byte short", h8 + lines(p8, 3) + palette(767), EINVAL});
    return c;
}

// Scan lines longer than 8 * 63 bytes, which the check walks eight data
// bytes at a time until the last few hundred: a 400 x 2 24-bit image (1200
// bytes a line) and a 1200 x 2 8-bit one. The data starts each pattern at
// every offset in a block of eight, and runs of values that look like run
// bytes (0xC0 and up) catch a value byte taken as a count.
const PcxFields wide24 = sized(p24, 400, 2);
const PcxFields wide8 = sized(p8, 1200, 2);

// `unit` `reps` times.
std::string times(const std::string &unit, unsigned reps)
{
    std::string bytes;
    for (unsigned i = 0; i < reps; ++i)
        bytes += unit;
    return bytes;
}

// 7 single bytes and a run of 5: 12 bytes of image in 9 of data, so that
// 100 of them fill a wide line and start at every offset in a block.
const std::string mixed = std::string(7, '\x05') + run(5, 0xFF);

std::vector<CheckCase> wide_line_cases()
{
    const std::string w24 = pcx_header(wide24);
    const std::string w8 = pcx_header(wide8);
    const std::string longest = times(run(63, 0xC0), 19); // 1197 bytes of a line
    const std::string two_mixed = times(mixed, 200);
    std::vector<CheckCase> c;
    c.push_back({"wide lines of single bytes", w24 + std::string(2400, '\x3F'), 0});
    c.push_back({"wide lines of runs whose values look like runs",
                 w24 + times(run(2, 0xC2), 1200), 0});
    c.push_back({"wide lines, a run's value at every place in a block", w24 + two_mixed, 0});
    // After one single byte, every block of the first line starts with a
    // run's value, which read as a count (3) would end the line early.
    c.push_back({"wide lines of runs of one, a value first in each block",
                 w24 + times('\x11' + times(run(1, 0xC3), 1199), 2), 0});
    c.push_back({"wide lines of the longest runs, a short one last",
                 w24 + times(longest + run(3, 1), 2), 0});
    c.push_back({"wide line ending in a run one byte too long",
                 w24 + longest + run(4, 1) + longest + run(3, 1), EINVAL});
    c.push_back({"wide line one byte short, the next shifted",
                 w24 + std::string(1199, '\x11') + times(longest + run(3, 1), 2), EINVAL});
    c.push_back({"wide lines, data ends at a run's value",
                 w24 + two_mixed.substr(0, two_mixed.size() - 1), EINVAL});
    c.push_back({"wide 8-bit lines, palette right after the data",
                 w8 + two_mixed + palette(), 0});
    c.push_back({"wide 8-bit lines, palette one byte short",
                 w8 + two_mixed + palette(767), EINVAL});
    return c;
}

// Every cut of a wide image's data is refused, wherever in a block of
// eight it falls.
TEST(PcxWideLines, EveryCutOfTheDataIsRefused)
{
    const std::string file = pcx_header(wide24) + times(mixed, 200);
    ASSERT_EQ(run_check(check_pcx, file), 0);
    EXPECT_EQ(cuts_not_refused(check_pcx, file), std::vector<std::size_t>{});
}

CHECK_CASES(PcxReadable, check_pcx, valid_cases());
CHECK_CASES(PcxHeader, check_pcx, header_cases());
CHECK_CASES(PcxSizes, check_pcx, size_cases());
CHECK_CASES(PcxData, check_pcx, data_cases());
CHECK_CASES(PcxWideLines, check_pcx, wide_line_cases());

} // namespace

// The filter alone: weights, rounding, alignment of the stripes, clamped
// edges and the subpixel order, on hand-worked rows; the fast reduce_row
// against the plain clamped one; unpacking and packing rows of bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image.h"
#include "reference.h"
#include "row_filter.h"
#include "test_name.h"

namespace {

const Pixel black{0, 0, 0};
const Pixel white{255, 255, 255};

// Runs a row of source colours (of any width) through unpack_row,
// reduce_row and pack_row, the row held as R,G,B bytes, and returns the
// output colours.
std::vector<Pixel> filter(const std::vector<Pixel> &source, SubpixelOrder order)
{
    const unsigned n = static_cast<unsigned>(source.size()) / 3;
    std::vector<std::uint8_t> bytes;
    for (const Pixel &c : source)
        bytes.insert(bytes.end(), {c.r, c.g, c.b});
    const ChannelBytes channels = channel_bytes(0, 1, 2, order);
    std::vector<Sample> samples(3 * n);
    std::vector<Sum> sums(n);
    std::vector<std::uint8_t> packed(3 * n);
    unpack_row(bytes.data(), samples.data(), 3 * n, channels);
    reduce_row(samples.data(), sums.data(), n);
    pack_row(sums.data(), packed.data(), n, channels);
    std::vector<Pixel> out;
    for (unsigned i = 0; i < n; ++i)
        out.push_back(Pixel{packed[3 * i], packed[3 * i + 1], packed[3 * i + 2]});
    return out;
}

std::vector<Pixel> row_with(unsigned width, Pixel background,
                            std::vector<std::pair<unsigned, Pixel>> lit = {})
{
    std::vector<Pixel> row(width, background);
    for (const auto &[x, c] : lit)
        row[x] = c;
    return row;
}

struct RowCase {
    const char *what;
    std::vector<Pixel> source;
    SubpixelOrder order;
    std::vector<Pixel> expected;
};

void PrintTo(const RowCase &c, std::ostream *os) { *os << c.what; }

class FilterRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FilterRows, GivesHandWorkedPixels)
{
    const RowCase &c = GetParam();
    EXPECT_EQ(filter(c.source, c.order), c.expected) << c.what;
}

const SubpixelOrder rgb = SubpixelOrder::rgb;
const SubpixelOrder bgr = SubpixelOrder::bgr;

// A black row of 5 output pixels with the middle column of pixel 2 lit.
const std::vector<Pixel> centre_lit = row_with(15, black, {{7, white}});

INSTANTIATE_TEST_SUITE_P(
    Alignment, FilterRows,
    ::testing::Values(
        RowCase{"white middle column, RGB", centre_lit, rgb,
                {black, {0, 0, 21}, {64, 85, 64}, {21, 0, 0}, black}},
        RowCase{"white middle column, BGR", centre_lit, bgr,
                {black, {21, 0, 0}, {64, 85, 64}, {0, 0, 21}, black}},
        // One colour lit one column right of red's centre (3i) reaches
        // pixel i with weight 3 and pixel i+1 with weight 1; blue's centre
        // is 3i+2, so the same column reaches pixels i and i+1 the other
        // way round. BGR samples blue where RGB samples red.
        RowCase{"red off centre spreads right",
                row_with(15, black, {{7, {255, 0, 0}}}), rgb,
                {black, black, {64, 0, 0}, {21, 0, 0}, black}},
        RowCase{"blue off centre spreads left",
                row_with(15, black, {{7, {0, 0, 255}}}), rgb,
                {black, {0, 0, 21}, {0, 0, 64}, black, black}},
        RowCase{"with BGR blue is sampled from the left stripe",
                row_with(15, black, {{7, {0, 0, 255}}}), bgr,
                {black, black, {0, 0, 64}, {0, 0, 21}, black}}),
    case_name<RowCase>);

INSTANTIATE_TEST_SUITE_P(
    Edges, FilterRows,
    ::testing::Values(
        RowCase{"white first column, RGB", row_with(9, black, {{0, white}}), rgb,
                {{170, 85, 21}, black, black}},
        RowCase{"white last used column, RGB", row_with(9, black, {{8, white}}), rgb,
                {black, black, {21, 85, 170}}},
        RowCase{"white first column, BGR", row_with(9, black, {{0, white}}), bgr,
                {{21, 85, 170}, black, black}},
        // n = 1: s0 = 8c[0] + 3c[1] + c[2], s1 = 4(c[0]+c[1]+c[2]),
        // s2 = c[0] + 3c[1] + 8c[2].
        RowCase{"n = 1, column 0 lit", row_with(3, black, {{0, white}}), rgb,
                {{170, 85, 21}}},
        RowCase{"n = 1, column 1 lit", row_with(3, black, {{1, white}}), rgb,
                {{64, 85, 64}}},
        RowCase{"n = 1, column 2 lit", row_with(3, black, {{2, white}}), rgb,
                {{21, 85, 170}}},
        RowCase{"width 4: column 3 takes no part", row_with(4, black, {{3, white}}), rgb,
                {black}},
        RowCase{"width 5: columns 3 and 4 take no part",
                row_with(5, black, {{3, white}, {4, white}}), rgb, {black}},
        RowCase{"width 3n+2: the last used column is 3n-1, not the image's",
                row_with(8, black, {{5, white}, {6, white}, {7, white}}), rgb,
                {black, {21, 85, 170}}},
        RowCase{"n = 0 gives no pixel", row_with(2, white), rgb, {}}),
    case_name<RowCase>);

INSTANTIATE_TEST_SUITE_P(
    Rounding, FilterRows,
    ::testing::Values(
        // Red v at column 4 gives pixel 1 a sum of 3v and pixel 2 a sum of v.
        RowCase{"sum 5 gives 0 (and 15 gives 1)", row_with(15, black, {{4, {5, 0, 0}}}), rgb,
                {black, {1, 0, 0}, black, black, black}},
        RowCase{"sum 6 gives 1 (and 18 gives 2)", row_with(15, black, {{4, {6, 0, 0}}}), rgb,
                {black, {2, 0, 0}, {1, 0, 0}, black, black}},
        RowCase{"sum 30 = 12 * 2 + 6 gives 3", row_with(15, black, {{4, {10, 0, 0}}}), rgb,
                {black, {3, 0, 0}, {1, 0, 0}, black, black}},
        RowCase{"a row of 255 does not overflow", row_with(12, white), rgb,
                row_with(4, white)}),
    case_name<RowCase>);

// A uniform row comes out as the same colour everywhere, edges included,
// for every width from 3 to 20 and both orders.
TEST(FilterUniform, StaysUniformAtEveryWidth)
{
    const Pixel colours[] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {200, 7, 99}};
    for (SubpixelOrder order : {rgb, bgr})
        for (const Pixel &c : colours)
            for (unsigned width = 3; width <= 20; ++width) {
                SCOPED_TRACE("width " + std::to_string(width));
                const std::vector<Pixel> out = filter(row_with(width, c), order);
                ASSERT_EQ(out.size(), width / 3);
                for (const Pixel &p : out)
                    EXPECT_EQ(p, c);
            }
}

// Columns past 3n are cut off: widths 3n+1 and 3n+2 give what 3n gives.
TEST(FilterWidths, RemainderColumnsAreDropped)
{
    std::vector<Pixel> row;
    for (unsigned x = 0; x < 14; ++x)
        row.push_back(Pixel{static_cast<std::uint8_t>(x * 37 % 256),
                            static_cast<std::uint8_t>(x * 91 % 256),
                            static_cast<std::uint8_t>(255 - x * 13)});
    for (SubpixelOrder order : {rgb, bgr}) {
        const std::vector<Pixel> cut(row.begin(), row.begin() + 12);
        const std::vector<Pixel> expected = filter(cut, order);
        EXPECT_EQ(filter(std::vector<Pixel>(row.begin(), row.begin() + 13), order), expected);
        EXPECT_EQ(filter(row, order), expected);
    }
}

// n = 0 touches neither buffer.
TEST(FilterWidths, ZeroPixelsTouchNothing)
{
    Sample samples[1] = {{1, 2, 3}};
    Sum sums[1] = {{7, 8, 9}};
    reduce_row(samples, sums, 0);
    EXPECT_EQ(sums[0].s0, 7);
    EXPECT_EQ(sums[0].s1, 8);
    EXPECT_EQ(sums[0].s2, 9);
    EXPECT_EQ(samples[0].c0, 1);
}

} // namespace

namespace {

// The fast reduce_row against the plain clamped one, sum by sum, on random
// rows of every width from 1 to 40 output pixels and on one long row, with
// the samples placed by either stripe order. Widths 1 and 2 have no
// interior pixel; 3 has one.
TEST(FilterAgainstReference, EverySumMatchesTheClampedFilter)
{
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<unsigned> widths;
    for (unsigned n = 1; n <= 40; ++n)
        widths.push_back(n);
    widths.push_back(3001);
    for (SubpixelOrder order : {rgb, bgr})
        for (unsigned n : widths) {
            SCOPED_TRACE("n " + std::to_string(n) +
                         (order == rgb ? ", RGB" : ", BGR"));
            std::vector<Sample> samples(3 * n);
            for (Sample &s : samples)
                s = sample_from_rgb(Pixel{static_cast<std::uint8_t>(value(rng)),
                                          static_cast<std::uint8_t>(value(rng)),
                                          static_cast<std::uint8_t>(value(rng))},
                                    order);
            // Sentinels one past the end catch a write beyond n - 1.
            std::vector<Sum> fast(n + 1, Sum{0xffff, 0xffff, 0xffff});
            std::vector<Sum> plain(n + 1, Sum{0xffff, 0xffff, 0xffff});
            reduce_row(samples.data(), fast.data(), n);
            reduce_row_clamped(samples.data(), plain.data(), n);
            for (unsigned i = 0; i <= n; ++i) {
                ASSERT_EQ(fast[i].s0, plain[i].s0) << "pixel " << i;
                ASSERT_EQ(fast[i].s1, plain[i].s1) << "pixel " << i;
                ASSERT_EQ(fast[i].s2, plain[i].s2) << "pixel " << i;
            }
        }
}

// Rows of three-byte pixels, as a memory bitmap holds them.
using Bytes = std::vector<std::uint8_t>;

// Two pixels (red-ish, then blue-ish) stored R,G,B and B,G,R; every byte
// differs, so a swapped or repeated offset shows.
const Bytes rgb_memory = {10, 20, 30, 40, 50, 60};
const Bytes bgr_memory = {30, 20, 10, 60, 50, 40};

struct UnpackCase {
    const char *what;
    Bytes pixels;
    ChannelBytes bytes;
    std::vector<std::uint16_t> expected; // c0, c1, c2 of each record
};

TEST(FilterBytes, UnpackPlacesEachColourByOrder)
{
    // Stored R,G,B: red is byte 0. Stored B,G,R: red is byte 2.
    const UnpackCase cases[] = {
        {"RGB memory, RGB order", rgb_memory, channel_bytes(0, 1, 2, rgb),
         {10, 20, 30, 40, 50, 60}},
        {"RGB memory, BGR order", rgb_memory, channel_bytes(0, 1, 2, bgr),
         {30, 20, 10, 60, 50, 40}},
        {"BGR memory, RGB order", bgr_memory, channel_bytes(2, 1, 0, rgb),
         {10, 20, 30, 40, 50, 60}},
        {"BGR memory, BGR order", bgr_memory, channel_bytes(2, 1, 0, bgr),
         {30, 20, 10, 60, 50, 40}},
    };
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.what);
        // One record more than asked for, which must stay untouched.
        std::vector<Sample> samples(3, Sample{999, 999, 999});
        unpack_row(c.pixels.data(), samples.data(), 2, c.bytes);
        std::vector<std::uint16_t> got;
        for (const Sample &s : samples)
            got.insert(got.end(), {s.c0, s.c1, s.c2});
        std::vector<std::uint16_t> expected = c.expected;
        expected.insert(expected.end(), {999, 999, 999});
        EXPECT_EQ(got, expected);
    }
}

TEST(FilterBytes, PackRoundsAndPlacesEachColourByOrder)
{
    // Sums 5, 6, 30 round to 0, 1, 3; 3060 (12 * 255) to 255, 17 to 1,
    // 18 to 2. Each pixel's bytes differ, so a swap shows.
    const std::vector<Sum> sums = {{5, 6, 30}, {3060, 17, 18}};
    struct PackCase {
        const char *what;
        ChannelBytes bytes;
        Bytes expected;
    };
    const PackCase cases[] = {
        {"RGB memory, RGB order", channel_bytes(0, 1, 2, rgb), {0, 1, 3, 255, 1, 2}},
        {"RGB memory, BGR order", channel_bytes(0, 1, 2, bgr), {3, 1, 0, 2, 1, 255}},
        {"BGR memory, RGB order", channel_bytes(2, 1, 0, rgb), {3, 1, 0, 2, 1, 255}},
        {"BGR memory, BGR order", channel_bytes(2, 1, 0, bgr), {0, 1, 3, 255, 1, 2}},
    };
    for (const PackCase &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes pixels(9, 77); // the third pixel must stay untouched
        pack_row(sums.data(), pixels.data(), 2, c.bytes);
        Bytes expected = c.expected;
        expected.insert(expected.end(), {77, 77, 77});
        EXPECT_EQ(pixels, expected);
    }
}

// Unpack, reduce_row and pack on bytes give what the reference filter
// gives, for both orders and both memory layouts, on a random row.
TEST(FilterBytes, RowOfBytesMatchesTheReference)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 255);
    const unsigned n = 37;
    std::vector<Pixel> colours(3 * n + 2); // two remainder columns, unused
    for (Pixel &c : colours)
        c = Pixel{static_cast<std::uint8_t>(value(rng)),
                  static_cast<std::uint8_t>(value(rng)),
                  static_cast<std::uint8_t>(value(rng))};
    for (SubpixelOrder order : {rgb, bgr})
        for (bool red_first : {true, false}) {
            SCOPED_TRACE(std::string(order == rgb ? "RGB" : "BGR") +
                         (red_first ? ", R,G,B memory" : ", B,G,R memory"));
            const unsigned r = red_first ? 0 : 2, b = 2 - r;
            Bytes source;
            for (const Pixel &c : colours) {
                std::uint8_t pixel[3];
                pixel[r] = c.r;
                pixel[1] = c.g;
                pixel[b] = c.b;
                source.insert(source.end(), pixel, pixel + 3);
            }
            const ChannelBytes bytes = channel_bytes(r, 1, b, order);
            std::vector<Sample> samples(3 * n);
            std::vector<Sum> sums(n);
            Bytes out(3 * n);
            unpack_row(source.data(), samples.data(), 3 * n, bytes);
            reduce_row(samples.data(), sums.data(), n);
            pack_row(sums.data(), out.data(), n, bytes);
            Image row;
            row.width = static_cast<int>(colours.size());
            row.height = 1;
            row.pixels = colours;
            const Image expected = narrowed(row, order);
            ASSERT_EQ(expected.width, static_cast<int>(n));
            for (unsigned i = 0; i < n; ++i) {
                const Pixel got{out[3 * i + r], out[3 * i + 1], out[3 * i + b]};
                EXPECT_EQ(got, expected.pixels[i]) << "pixel " << i;
            }
        }
}

} // namespace

/*
 * Computes the expected image one row at a time. narrowed turns pixels into samples in stripe
 * order, reduce_row_clamped makes one weighted sum per channel and output pixel, and rgb_from_sum
 * rounds the sums and puts the channels back in RGB order. The same order must be given to both
 * conversions, or red and blue come out swapped.
 */
#include "reference.h"

#include <vector>

namespace {

// Column x of a row of `width` columns, clamped to the row.
unsigned clamp_column(long x, unsigned width)
{
    // The column is signed because the taps of the first pixel start at -2.
    if (x < 0)
        return 0;
    if (x >= static_cast<long>(width))
        return width - 1;
    return static_cast<unsigned>(x);
}

std::uint8_t rounded(std::uint16_t sum)
{
    // Adding half the divisor rounds halves up: 5 gives 0, 6 gives 1, and the largest sum for
    // 8-bit samples, 3060, gives 255.
    return static_cast<std::uint8_t>((sum + 6) / 12);
}

} // namespace

void reduce_row_clamped(const Sample *row_samples, Sum *row_sums, unsigned n)
{
    static const unsigned weights[5] = {1, 3, 4, 3, 1};
    const unsigned width = 3 * n;

    for (unsigned i = 0; i < n; ++i) {
        const long x = 3L * i;
        unsigned s0 = 0, s1 = 0, s2 = 0;
        for (long t = 0; t < 5; ++t) {
            // The channels are centred on columns x, x + 1 and x + 2. For i = 0, c0 reads columns
            // 0, 0, 0, 1, 2 after clamping, so column 0 weighs 1 + 3 + 4 = 8.
            s0 += weights[t] * row_samples[clamp_column(x - 2 + t, width)].c0;
            s1 += weights[t] * row_samples[clamp_column(x - 1 + t, width)].c1;
            s2 += weights[t] * row_samples[clamp_column(x + t, width)].c2;
        }
        row_sums[i] = Sum{static_cast<std::uint16_t>(s0),
                          static_cast<std::uint16_t>(s1),
                          static_cast<std::uint16_t>(s2)};
    }
}

Sample sample_from_rgb(Pixel colour, SubpixelOrder order)
{
    if (order == SubpixelOrder::bgr)
        return Sample{colour.b, colour.g, colour.r};
    return Sample{colour.r, colour.g, colour.b};
}

Pixel rgb_from_sum(Sum sum, SubpixelOrder order)
{
    const std::uint8_t k0 = rounded(sum.s0), k1 = rounded(sum.s1), k2 = rounded(sum.s2);
    if (order == SubpixelOrder::bgr)
        return Pixel{k2, k1, k0};
    return Pixel{k0, k1, k2};
}

Image narrowed(const Image &in, SubpixelOrder order)
{
    // A width of 8 gives n = 2 and uses six columns; a width below 3 gives an image without
    // pixels.
    const unsigned n = static_cast<unsigned>(in.width) / 3;
    Image out;
    out.width = static_cast<int>(n);
    out.height = in.height;
    std::vector<Sample> samples(3 * n);
    std::vector<Sum> sums(n);
    for (int y = 0; y < in.height; ++y) {
        for (unsigned x = 0; x < 3 * n; ++x)
            samples[x] = sample_from_rgb(in.at(static_cast<int>(x), y), order);
        reduce_row_clamped(samples.data(), sums.data(), n);
        for (const Sum &s : sums)
            out.pixels.push_back(rgb_from_sum(s, order));
    }
    return out;
}

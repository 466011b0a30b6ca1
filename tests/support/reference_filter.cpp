/*
 * Filters a row in one pass, giving each output pixel five weighted taps per channel, with
 * clamp_column deciding which column a tap reads.
 */
#include "reference_filter.h"

namespace {

// Column x of a row of `width` columns, clamped to the row.
unsigned clamp_column(long x, unsigned width)
{
    if (x < 0)
        return 0;
    if (x >= static_cast<long>(width))
        return width - 1;
    return static_cast<unsigned>(x);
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
            // Each channel is centred one column after the previous one. With n = 2 and i = 1, c2
            // reads columns 3, 4, 5, 5, 5, so column 5 weighs 4 + 3 + 1 = 8.
            s0 += weights[t] * row_samples[clamp_column(x - 2 + t, width)].c0;
            s1 += weights[t] * row_samples[clamp_column(x - 1 + t, width)].c1;
            s2 += weights[t] * row_samples[clamp_column(x + t, width)].c2;
        }
        row_sums[i] = Sum{static_cast<std::uint16_t>(s0),
                          static_cast<std::uint16_t>(s1),
                          static_cast<std::uint16_t>(s2)};
    }
}

#include "row_filter.h"

#include <cstddef>

namespace {

// The kernel 1, 3, 4, 3, 1 over five taps, left to right. At most
// 12 * 255, so the 16-bit result is exact.
inline std::uint16_t five_taps(unsigned a, unsigned b, unsigned c, unsigned d,
                               unsigned e)
{
    return static_cast<std::uint16_t>(a + 3 * b + 4 * c + 3 * d + e);
}

// Output pixel i of a row of 3n columns, each tap clamped to columns 0 and
// 3n-1. Only the first and last pixel need the clamp; for n = 1 both
// edges fall on the one pixel.
Sum edge_pixel(const Sample *row_samples, unsigned n, unsigned i)
{
    const long last = 3L * n - 1;
    auto at = [row_samples, last](long x) -> const Sample & {
        return row_samples[x < 0 ? 0 : (x > last ? last : x)];
    };
    const long x = 3L * i;
    return Sum{five_taps(at(x - 2).c0, at(x - 1).c0, at(x).c0, at(x + 1).c0,
                         at(x + 2).c0),
               five_taps(at(x - 1).c1, at(x).c1, at(x + 1).c1, at(x + 2).c1,
                         at(x + 3).c1),
               five_taps(at(x).c2, at(x + 1).c2, at(x + 2).c2, at(x + 3).c2,
                         at(x + 4).c2)};
}

} // namespace

void reduce_row(const Sample *row_samples, Sum *row_sums, unsigned n)
{
    if (n == 0)
        return;
    row_sums[0] = edge_pixel(row_samples, n, 0);
    // Pixels 1 to n-2 have all their taps (columns 3i-2 to 3i+4) inside
    // the row: a straight loop without clamp or branch. (GCC 12 at SSE2
    // computes each pixel's three sums as one vector; the stride of three
    // records per pixel keeps it from vectorising across pixels.)
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Sample *p = row_samples + 3 * i;
        row_sums[i] = Sum{five_taps(p[-2].c0, p[-1].c0, p[0].c0, p[1].c0, p[2].c0),
                          five_taps(p[-1].c1, p[0].c1, p[1].c1, p[2].c1, p[3].c1),
                          five_taps(p[0].c2, p[1].c2, p[2].c2, p[3].c2, p[4].c2)};
    }
    if (n > 1)
        row_sums[n - 1] = edge_pixel(row_samples, n, n - 1);
}

namespace {

// Pixels that already hold channel 0, 1, 2 in bytes 0, 1, 2 (RGB order on
// a machine that stores 24-bit pixels as R, G, B): a straight widening or
// narrowing loop the compiler can vectorise.
bool in_channel_order(ChannelBytes bytes)
{
    return bytes.c0 == 0 && bytes.c1 == 1 && bytes.c2 == 2;
}

} // namespace

void unpack_row(const std::uint8_t *pixels, Sample *row_samples,
                unsigned count, ChannelBytes bytes)
{
    if (in_channel_order(bytes)) {
        for (std::size_t x = 0; x < count; ++x) {
            const std::uint8_t *p = pixels + 3 * x;
            row_samples[x] = Sample{p[0], p[1], p[2]};
        }
        return;
    }
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t *p = pixels + 3 * x;
        row_samples[x] = Sample{p[bytes.c0], p[bytes.c1], p[bytes.c2]};
    }
}

void pack_row(const Sum *row_sums, std::uint8_t *pixels, unsigned n,
              ChannelBytes bytes)
{
    if (in_channel_order(bytes)) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t *p = pixels + 3 * i;
            p[0] = component_from_sum(row_sums[i].s0);
            p[1] = component_from_sum(row_sums[i].s1);
            p[2] = component_from_sum(row_sums[i].s2);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t *p = pixels + 3 * i;
        p[bytes.c0] = component_from_sum(row_sums[i].s0);
        p[bytes.c1] = component_from_sum(row_sums[i].s1);
        p[bytes.c2] = component_from_sum(row_sums[i].s2);
    }
}

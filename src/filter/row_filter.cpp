#include "row_filter.h"

#include <cstddef>
#include <cstring>

// The block path below reads the sample row and writes the sum row as flat
// arrays of 16-bit values: value 3x + k of the samples is channel k of
// column x, value 3i + k of the sums is sk of pixel i.
static_assert(sizeof(Sample) == 3 * sizeof(std::uint16_t), "Sample has padding");
static_assert(sizeof(Sum) == 3 * sizeof(std::uint16_t), "Sum has padding");

// component_from_sum divides by the kernel's total.
static_assert(filter_kernel[0] + filter_kernel[1] + filter_kernel[2] +
                  filter_kernel[3] + filter_kernel[4] == 12,
              "the kernel's weights total 12");

namespace {

// The kernel over five taps, left to right. At most 12 * 255, so the
// 16-bit result is exact.
inline std::uint16_t five_taps(unsigned a, unsigned b, unsigned c, unsigned d,
                               unsigned e)
{
    constexpr unsigned w0 = filter_kernel[0], w1 = filter_kernel[1], w2 = filter_kernel[2],
                       w3 = filter_kernel[3], w4 = filter_kernel[4];
    return static_cast<std::uint16_t>(w0 * a + w1 * b + w2 * c + w3 * d + w4 * e);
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

#if defined(__GNUC__)
// The interior pixels 8 at a time, as three vectors of 8 sums each.
//
// In the flat arrays, sum m = 3i + k (pixel i, channel k) is
//     sum over t = 0..4 of kernel[t] * sample value 9i + 4k - 6 + 3t,
// the five values of channel k at columns 3i + k - 2 to 3i + k + 2.
// For 8 consecutive sums (lane l) these values all lie at start + 3u + l
// for u from 0 to 9, each lane using five consecutive u: so one vector of
// 8 sums takes 10 unaligned loads of 8 consecutive values, each multiplied
// lane by lane by a fixed weight vector (the kernel shifted by lane, zero
// outside the lane's five taps). A block of 8 pixels is 24 sums, three
// vectors, each with its own start and weights. Vector extension only
// (GCC, Clang); elsewhere the plain loop does every interior pixel.
constexpr unsigned block_pixels = 8;
constexpr unsigned block_loads = 10;

struct BlockWeights {
    std::uint16_t w[3][block_loads][8];
};

// Vector v of a block covers sums m = 8v to 8v + 7 of the block; sum m is
// channel c = m % 3 of pixel p = m / 3, whose first tap is load
// 2p + c - first_load[v] of the vector. Its loads start at flat value
// 8v - 6 + 3 first_load[v] from the block's first pixel (9i).
constexpr unsigned first_load[3] = {0, 6, 11};

constexpr BlockWeights block_weights()
{
    BlockWeights t{};
    for (unsigned v = 0; v < 3; ++v)
        for (unsigned l = 0; l < 8; ++l) {
            const unsigned m = 8 * v + l;
            const unsigned u = 2 * (m / 3) + m % 3 - first_load[v];
            for (unsigned s = 0; s < 5; ++s)
                t.w[v][u + s][l] = filter_kernel[s];
        }
    return t;
}

constexpr BlockWeights weights = block_weights();

// 8 lanes of 16 bits: one SSE2 register on x86-64, lowered to whatever
// the target has elsewhere. Every lane stays at most 12 * 255, so 16-bit
// arithmetic is exact.
typedef std::uint16_t Lanes __attribute__((vector_size(16)));

// Vector v of the block whose first pixel starts at flat sample value
// `first` (9i), written to its 8 sums starting at flat sum value `sums`.
template <unsigned v>
inline void block_vector(const unsigned char *samples, std::size_t first,
                         unsigned char *sums)
{
    const unsigned char *load =
        samples + 2 * (first + 8 * v - 6 + 3 * first_load[v]);
    Lanes acc = {};
    // Unrolled also at -O2 (the default build), so that the weights become
    // constants rather than table loads inside the loop.
#pragma GCC unroll 10
    for (unsigned u = 0; u < block_loads; ++u) {
        Lanes x, w;
        std::memcpy(&x, load + 2 * 3 * u, sizeof x);
        std::memcpy(&w, weights.w[v][u], sizeof w);
        acc += w * x;
    }
    std::memcpy(sums + 2 * 8 * v, &acc, sizeof acc);
}

// Interior pixels from `first` on, whole blocks of 8 whose taps all lie
// inside the row (the last block's last tap is column 3(i + 8) + 1, inside
// pixel n - 1); returns the first pixel not done.
std::size_t reduce_blocks(const Sample *row_samples, Sum *row_sums,
                          std::size_t first, unsigned n)
{
    const unsigned char *samples =
        reinterpret_cast<const unsigned char *>(row_samples);
    std::size_t i = first;
    for (; i + block_pixels < n; i += block_pixels) {
        unsigned char *sums = reinterpret_cast<unsigned char *>(row_sums + i);
        block_vector<0>(samples, 9 * i, sums);
        block_vector<1>(samples, 9 * i, sums);
        block_vector<2>(samples, 9 * i, sums);
    }
    return i;
}
#else
// Without the vector extension every interior pixel takes the plain loop.
std::size_t reduce_blocks(const Sample *, Sum *, std::size_t first, unsigned)
{
    return first;
}
#endif

} // namespace

void reduce_row(const Sample *row_samples, Sum *row_sums, unsigned n)
{
    if (n == 0)
        return;
    row_sums[0] = edge_pixel(row_samples, n, 0);
    // Pixels 1 to n-2 have all their taps (columns 3i-2 to 3i+4) inside
    // the row: blocks of 8 while they fit, then a straight loop without
    // clamp or branch for the rest.
    std::size_t i = reduce_blocks(row_samples, row_sums, 1, n);
    for (; i + 1 < n; ++i) {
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

// Subpixel row filter: turns one row of 3n source columns into n output
// pixels whose three stripes are each a 1,3,4,3,1 weighted average of five
// neighbouring source columns of the stripe's own colour.
//
// Pure code: knows nothing of files or of the image library.
#ifndef LUMITRIO_ROW_FILTER_H
#define LUMITRIO_ROW_FILTER_H

#include <cstdint>

// Left-to-right order of the colour stripes inside one output pixel.
enum class SubpixelOrder { rgb, bgr };

// The weights of a stripe's five taps, left to right, centred on the
// stripe's own column; they total 12.
constexpr std::uint16_t filter_kernel[5] = {1, 3, 4, 3, 1};

// One source column. c0, c1, c2 are the colours of the first, second and
// third stripe from the left (red, green, blue for RGB; blue, green, red
// for BGR), each 0 to 255.
struct Sample {
    std::uint16_t c0, c1, c2;
};

// One output pixel before rounding: sk is the weighted sum of channel k,
// weights totalling 12, so 0 to 12 * 255.
struct Sum {
    std::uint16_t s0, s1, s2;
};

// Reads row_samples[0 .. 3n-1] and writes row_sums[0 .. n-1]. Taps before
// column 0 read column 0; taps after column 3n-1 read column 3n-1. With
// n = 0 it touches nothing.
void reduce_row(const Sample *row_samples, Sum *row_sums, unsigned n);

// Where each channel's colour sits inside a pixel of three bytes: ck is the
// byte offset (0, 1 or 2) of the colour that channel k holds.
struct ChannelBytes {
    unsigned c0, c1, c2;
};

// The channel offsets for pixels that keep red, green and blue at the
// given byte offsets, under the stripe order.
inline ChannelBytes channel_bytes(unsigned red_byte, unsigned green_byte,
                                  unsigned blue_byte, SubpixelOrder order)
{
    if (order == SubpixelOrder::bgr)
        return ChannelBytes{blue_byte, green_byte, red_byte};
    return ChannelBytes{red_byte, green_byte, blue_byte};
}

// Unpack: fills row_samples[0 .. count-1] from the first `count` pixels of
// a row of three-byte pixels, each read once.
void unpack_row(const std::uint8_t *pixels, Sample *row_samples,
                unsigned count, ChannelBytes bytes);

// Pack: writes the n pixels of a row of three-byte pixels from
// row_sums[0 .. n-1], each component rounded as component_from_sum, each
// pixel written once.
void pack_row(const Sum *row_sums, std::uint8_t *pixels, unsigned n,
              ChannelBytes bytes);

// A weighted sum back to a component: nearest integer, halves up; 0 to 255.
inline std::uint8_t component_from_sum(std::uint16_t s)
{
    return static_cast<std::uint8_t>((s + 6u) / 12u);
}

#endif

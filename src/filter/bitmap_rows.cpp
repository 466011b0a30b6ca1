#include "bitmap_rows.h"

#include <allegro.h>

#include <algorithm>
#include <cstddef>

#include "release_pages.h"

namespace {

// Rows of input between two releases of their memory.
int rows_per_release(const BITMAP *input)
{
    const std::size_t row_bytes = static_cast<std::size_t>(input->w) * 3;
    return row_bytes >= release_step ? 1 : static_cast<int>(release_step / row_bytes);
}

// Releases the whole pages inside bitmap rows first to last. A memory
// bitmap's rows lie one after the other, `pitch` bytes apart, upwards or
// (rows turned round by the load) downwards in memory; any other layout is
// left alone.
void release_bitmap_rows(BITMAP *bmp, int first, int last)
{
    if (!is_memory_bitmap(bmp) || bmp->h < 2)
        return;
    const std::ptrdiff_t pitch = bmp->line[1] - bmp->line[0];
    if (pitch == 0 || bmp->line[bmp->h - 1] != bmp->line[0] + (bmp->h - 1) * pitch)
        return;
    const unsigned char *low = std::min(bmp->line[first], bmp->line[last]);
    const unsigned char *high = std::max(bmp->line[first], bmp->line[last]);
    release_pages(low, high + (pitch > 0 ? pitch : -pitch));
}

} // namespace

// The library packs a pixel's three bytes into an int in the machine's
// byte order, so the component at shift s of that int is byte s / 8, or
// 2 - s / 8 on a big-endian machine.
ChannelBytes channel_bytes_24(SubpixelOrder order)
{
#ifdef ALLEGRO_BIG_ENDIAN
    auto byte = [](int shift) { return 2u - static_cast<unsigned>(shift) / 8; };
#else
    auto byte = [](int shift) { return static_cast<unsigned>(shift) / 8; };
#endif
    return channel_bytes(byte(_rgb_r_shift_24), byte(_rgb_g_shift_24),
                         byte(_rgb_b_shift_24), order);
}

// Both images are 24-bit memory bitmaps, whose rows the library lets us
// address directly through line[].
void filter_row(const RowPass &pass, int y)
{
    const unsigned n = static_cast<unsigned>(pass.output->w);
    unpack_row(pass.input->line[y], pass.row_samples, 3 * n, pass.bytes);
    reduce_row(pass.row_samples, pass.row_sums, n);
    pack_row(pass.row_sums, pass.output->line[y], n, pass.bytes);
}

void release_rows_read(const RowPass &pass, int y)
{
    const int step = rows_per_release(pass.input);
    if (y % step != step - 1 && y != pass.input->h - 1)
        return;
    release_bitmap_rows(pass.input, y - y % step, y);
}

#include "bitmap_rows.h"

#include <allegro.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// The bitmap row that holds image row y.
int source_row(const RowPass &pass, int y)
{
    return pass.rows_reversed ? pass.input->h - 1 - y : y;
}

// Rows of input between two hand-backs of their memory: about 1 MiB.
int release_step(const BITMAP *input)
{
    const int row_bytes = input->w * 3;
    return row_bytes >= (1 << 20) ? 1 : (1 << 20) / row_bytes;
}

// Hands back the whole pages inside bitmap rows first to last. A memory
// bitmap's rows lie one after the other, `pitch` bytes apart; any other
// layout is left alone.
void release_bitmap_rows(BITMAP *bmp, int first, int last)
{
    if (!is_memory_bitmap(bmp) || bmp->h < 2)
        return;
    const std::ptrdiff_t pitch = bmp->line[1] - bmp->line[0];
    if (pitch <= 0 || bmp->line[bmp->h - 1] != bmp->line[0] + (bmp->h - 1) * pitch)
        return;
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(bmp->line[first]);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(bmp->line[last]) + pitch;
    const std::uintptr_t lo = (begin + page - 1) / page * page;
    const std::uintptr_t hi = end / page * page;
    if (lo < hi)
        madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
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
    unpack_row(pass.input->line[source_row(pass, y)], pass.row_samples, 3 * n, pass.bytes);
    reduce_row(pass.row_samples, pass.row_sums, n);
    pack_row(pass.row_sums, pass.output->line[y], n, pass.bytes);
}

void release_rows_read(const RowPass &pass, int y)
{
    const int step = release_step(pass.input);
    if (y % step != step - 1 && y != pass.input->h - 1)
        return;
    const int first = y - y % step;
    if (pass.rows_reversed)
        release_bitmap_rows(pass.input, source_row(pass, y), source_row(pass, first));
    else
        release_bitmap_rows(pass.input, first, y);
}

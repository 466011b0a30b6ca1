// lumitrio: narrows an image to a third of its width with a subpixel
// filter, for panels whose pixels are three colour stripes side by side.
#include <allegro.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "load_input.h"
#include "row_filter.h"
#include "save_output.h"

namespace {

const char usage_text[] =
    "Performs misregistration anti-aliasing (commonly called ClearType)\n"
    "with 3x horizontal reduction on an image file.\n"
    "usage: lumitrio [options] infile outfile\n"
    "\n"
    "options:\n"
    "  -b            Use BGR instead of RGB\n"
    "  -?            Display this help\n"
    "\n"
    "infile can be *.bmp, *.pcx, *.lbm, *.tga\n"
    "outfile is a 24-bit bitmap and can be *.bmp, *.pcx, *.tga\n";

enum class ScanResult { run, help, error };

struct Arguments {
    const char *input_name = nullptr;
    const char *output_name = nullptr;
    SubpixelOrder order = SubpixelOrder::rgb;
};

// Options and names in any order; the scan stops at the first bad
// argument, so a help request after it is not honoured.
ScanResult scan_arguments(int argc, char **argv, Arguments &args)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (std::strcmp(arg, "-b") == 0) {
                args.order = SubpixelOrder::bgr;
            } else if (std::strcmp(arg, "--help") == 0 ||
                       std::strcmp(arg, "-?") == 0) {
                return ScanResult::help;
            } else {
                std::fputs("Unrecognized option: ", stderr);
                std::fputs(arg, stderr);
                std::fputc('\n', stderr);
                return ScanResult::error;
            }
        } else if (!args.input_name) {
            args.input_name = arg;
        } else if (!args.output_name) {
            args.output_name = arg;
        } else {
            std::fputs("Too many arguments\n", stderr);
            return ScanResult::error;
        }
    }
    if (!args.input_name || !args.output_name)
        return ScanResult::error;
    return ScanResult::run;
}

// Byte offsets of the colour each channel holds inside a pixel of a
// 24-bit memory bitmap. The library packs a pixel's three bytes into an
// int in the machine's byte order, so the component at shift s of that
// int is byte s / 8, or 2 - s / 8 on a big-endian machine.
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

// One row through the filter: unpack row source_y of the input into
// row_samples, reduce, pack row_sums into row output_y of the output. Both
// images are 24-bit memory bitmaps, whose rows the library lets us address
// directly through line[].
void filter_row(BITMAP *input, int source_y, BITMAP *output, int output_y,
                ChannelBytes bytes, Sample *row_samples, Sum *row_sums)
{
    const unsigned n = static_cast<unsigned>(output->w);
    unpack_row(input->line[source_y], row_samples, 3 * n, bytes);
    reduce_row(row_samples, row_sums, n);
    pack_row(row_sums, output->line[output_y], n, bytes);
}

// Rows of input read between two hand-backs of their memory: about 1 MiB.
int discard_step(const BITMAP *input)
{
    const int row_bytes = input->w * 3;
    return row_bytes >= (1 << 20) ? 1 : (1 << 20) / row_bytes;
}

// Input rows are read once. The whole pages inside rows first to last
// (which the loop has read and will not read again) go back to the
// system, so that the run holds about one image at a time, not the input
// and the output together. A memory bitmap's rows lie one after the
// other, `pitch` bytes apart; any other layout is left alone.
void discard_rows(BITMAP *bmp, int first, int last)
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

int main(int argc, char **argv)
{
    // Arguments.
    if (argc < 3) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    Arguments args;
    switch (scan_arguments(argc, argv, args)) {
    case ScanResult::help:
        std::fputs(usage_text, stdout);
        return 0;
    case ScanResult::error:
        std::fputs(usage_text, stderr);
        return 1;
    case ScanResult::run:
        break;
    }

    // Start-up: no display, errors in errno, shutdown at exit. With
    // SIGXFSZ ignored, a write past the file size limit fails with EFBIG,
    // which the save reports and cleans up after, instead of the signal
    // killing the process and leaving its temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(24);

    // Load, converted to 24 bits. A zeroed palette of our own keeps
    // palette entries the file never sets black instead of undefined.
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    const LoadedInput loaded = load_input(args.input_name, palette);
    BITMAP *input = loaded.bitmap;
    if (!input) {
        std::fputs("Could not load bitmap ", stderr);
        std::perror(args.input_name);
        return 1;
    }

    // The output and the two row buffers; all three tried before testing.
    const unsigned n = static_cast<unsigned>(input->w) / 3;
    BITMAP *output = create_bitmap(static_cast<int>(n), input->h);
    Sample *row_samples =
        static_cast<Sample *>(std::malloc(3 * n * sizeof(Sample)));
    Sum *row_sums = static_cast<Sum *>(std::malloc(n * sizeof(Sum)));
    if (!output || !row_samples || !row_sums) {
        std::perror("Could not allocate memory for bitmaps");
        if (output)
            destroy_bitmap(output);
        destroy_bitmap(input);
        std::free(row_samples);
        std::free(row_sums);
        return 1;
    }

    // The rows, top to bottom.
    const ChannelBytes bytes = channel_bytes_24(args.order);
    const int h = input->h;
    const int step = discard_step(input);
    for (int y = 0; y < h; ++y) {
        filter_row(input, loaded.rows_reversed ? h - 1 - y : y, output, y, bytes,
                   row_samples, row_sums);
        if (y % step == step - 1 || y == h - 1) {
            const int first = y - y % step;
            if (loaded.rows_reversed)
                discard_rows(input, h - 1 - y, h - 1 - first);
            else
                discard_rows(input, first, y);
        }
    }

    // Release the input before saving, so the output may replace it.
    destroy_bitmap(input);
    std::free(row_samples);
    std::free(row_sums);

    // Save: all or nothing, the reason from the save itself.
    const int save_error = save_output(args.output_name, output);
    if (save_error != 0) {
        std::fputs("Could not save bitmap ", stderr);
        errno = save_error;
        std::perror(args.output_name);
        destroy_bitmap(output);
        return 1;
    }
    destroy_bitmap(output);
    return 0;
}

// lumitrio: narrows an image to a third of its width with a subpixel
// filter, for panels whose pixels are three colour stripes side by side.
#include <allegro.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bitmap_rows.h"
#include "failure_text.h"
#include "library_start.h"
#include "load_input.h"
#include "platform.h"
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

// "PREFIX NAME: REASON" on standard error in one write, REASON being the
// C library's text for the errno value `reason` (or POSIX's, where it has
// none); control bytes in NAME are escaped (see failure_text.h).
void report_failure(const char *prefix, const char *name, int reason)
{
    const std::string text =
        failure_text(prefix, name, reason_text(reason, std::strerror(reason)));
    std::fputs(text.c_str(), stderr);
}

// Writes the help to standard output. Returns 0, or the errno value of the
// failed write (a full disk, a closed stream).
int write_help()
{
    if (std::fputs(usage_text, stdout) != EOF && std::fflush(stdout) == 0)
        return 0;
    return errno;
}

} // namespace

int main(int argc, char **argv)
{
    // Arguments, as the names the system holds (on Windows, UTF-8 from its
    // wide command line, so that no name is lost to the ANSI code page;
    // there the output streams are also made binary, to write LF alone).
    argv = start_program(argc, argv);
    if (argc < 3) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    Arguments args;
    switch (scan_arguments(argc, argv, args)) {
    case ScanResult::help:
        if (const int reason = write_help()) {
            report_failure("Could not write the help text", "", reason);
            return 1;
        }
        return 0;
    case ScanResult::error:
        std::fputs(usage_text, stderr);
        return 1;
    case ScanResult::run:
        break;
    }

    // Start-up: no display, errors in errno, shutdown at exit, 24 bits.
    // With SIGXFSZ ignored, a write past the file size limit fails with
    // EFBIG, which the save reports and cleans up after, instead of the
    // signal killing the process and leaving its temporary file behind.
    // (Windows has no file size limit, nor the signal.)
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    start_image_library();

    // Load, converted to 24 bits, top row first.
    BITMAP *input = nullptr;
    struct stat input_file {};
    if (const int reason = load_input(args.input_name, input, input_file)) {
        report_failure("Could not load bitmap ", args.input_name, reason);
        return 1;
    }

    // The output and the two row buffers; all three tried before testing.
    const unsigned n = static_cast<unsigned>(input->w) / 3;
    BITMAP *output = create_bitmap(static_cast<int>(n), input->h);
    Sample *row_samples =
        static_cast<Sample *>(std::malloc(3 * n * sizeof(Sample)));
    Sum *row_sums = static_cast<Sum *>(std::malloc(n * sizeof(Sum)));
    if (!output || !row_samples || !row_sums) {
        report_failure("Could not allocate memory for bitmaps", "", errno);
        if (output)
            destroy_bitmap(output);
        destroy_bitmap(input);
        std::free(row_samples);
        std::free(row_sums);
        return 1;
    }

    // The rows, top to bottom.
    const RowPass pass{input, output, channel_bytes_24(args.order), row_samples, row_sums};
    for (int y = 0; y < input->h; ++y) {
        filter_row(pass, y);
        release_rows_read(pass, y);
    }

    // Free the input before saving: the save then holds the output and its
    // encoded bytes but not the input too, which keeps the peak memory down.
    destroy_bitmap(input);
    std::free(row_samples);
    std::free(row_sums);

    // Save: all or nothing, the reason from the save itself.
    const int save_error = save_output(args.output_name, output, input_file);
    if (save_error != 0) {
        report_failure("Could not save bitmap ", args.output_name, save_error);
        destroy_bitmap(output);
        return 1;
    }
    destroy_bitmap(output);
    return 0;
}

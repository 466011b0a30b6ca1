// The whole row step through the tool: random 24-bit images made by netpbm,
// the tool's output read back by netpbm, every pixel compared with the
// plain clamped filter applied to the pixels netpbm reads from the input.
// Catches faults in reading and writing the images' rows: byte order,
// row order, offsets past the first row, remainder columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bytes.h"
#include "files.h"
#include "netpbm.h"
#include "reference.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

// A binary PPM of random pixels.
std::string random_ppm(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string ppm = "P6\n" + std::to_string(width) + " " +
                      std::to_string(height) + "\n255\n";
    for (int i = 0; i < 3 * width * height; ++i)
        ppm += static_cast<char>(rng() & 0xff);
    return ppm;
}

struct StepCase {
    const char *what;
    int width, height;
    const char *make;   // netpbm command turning in.ppm into the input
    const char *input;  // the input's name
    const char *output; // the output's name
    bool top_down = false; // the BMP input rewritten with its rows top-down
};

void PrintTo(const StepCase &c, std::ostream *os) { *os << c.what; }

class RowStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(RowStep, EveryPixelMatchesThePlainFilter)
{
    const StepCase &c = GetParam();
    for (bool bgr : {false, true}) {
        SCOPED_TRACE(bgr ? "BGR" : "RGB");
        TempDir dir;
        write_file(dir.file("in.ppm"), random_ppm(c.width, c.height, 99));
        ASSERT_EQ(run_shell(std::string(c.make) + " 2>/dev/null", dir.path).status, 0);
        if (c.top_down) {
            const std::string flipped = flip_rows(read_file(dir.file(c.input)));
            ASSERT_FALSE(flipped.empty());
            write_file(dir.file(c.input), flipped);
        }
        Image in;
        ASSERT_TRUE(read_with_netpbm(dir.file(c.input), in));
        std::vector<std::string> args = {c.input, c.output};
        if (bgr)
            args.push_back("-b");
        const RunResult r = run_tool(args, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        Image out;
        ASSERT_TRUE(read_with_netpbm(dir.file(c.output), out));
        const Image expected = narrowed(in, bgr ? SubpixelOrder::bgr : SubpixelOrder::rgb);
        ASSERT_EQ(out.width, expected.width);
        ASSERT_EQ(out.height, expected.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                ASSERT_EQ(out.at(x, y), expected.at(x, y)) << "at " << x << "," << y;
    }
}

// 24 bits forced: with 256 colours or fewer ppmtobmp would write a palette,
// which the library reads at 6 bits per channel.
const char bmp[] = "ppmtobmp -windows -bpp=24 in.ppm > in.bmp";
const char tga[] = "pamtotga -rgb -norle in.ppm > in.tga";

INSTANTIATE_TEST_SUITE_P(
    Images, RowStep,
    ::testing::Values(
        StepCase{"BMP to BMP, width 3n", 63, 7, bmp, "in.bmp", "out.bmp"},
        StepCase{"BMP to BMP, width 3n+1", 64, 5, bmp, "in.bmp", "out.bmp"},
        StepCase{"BMP to TGA, width 3n+2", 65, 4, bmp, "in.bmp", "out.tga"},
        StepCase{"TGA to TGA, width 3n", 30, 6, tga, "in.tga", "out.tga"},
        StepCase{"TGA to PCX, width 3n+1", 31, 3, tga, "in.tga", "out.pcx"},
        StepCase{"one output pixel per row", 5, 4, bmp, "in.bmp", "out.bmp"},
        // Tall enough that the memory of rows already read is released
        // several times during the loop (about every 1 MiB of input).
        StepCase{"a large BMP, bottom-up", 1500, 800, bmp, "in.bmp", "out.bmp"},
        StepCase{"a large BMP, top-down", 1500, 800, bmp, "in.bmp", "out.bmp", true},
        StepCase{"a large TGA", 1501, 700, tga, "in.tga", "out.tga"}),
    case_name<StepCase>);

// The bytes the run released to the system (madvise MADV_DONTNEED), as
// strace saw them; -1 when strace could not run the tool.
long long bytes_released(const TempDir &dir, const std::vector<std::string> &args)
{
    std::string command = "strace -f -qq -e trace=madvise -o trace.txt '" +
                          std::string(tool_path()) + "'";
    for (const auto &a : args)
        command += " '" + a + "'";
    if (run_shell(command, dir.path).status != 0)
        return -1;
    const std::string trace = read_file(dir.file("trace.txt"));
    const std::regex call(R"(madvise\(0x[0-9a-f]+, ([0-9]+), MADV_DONTNEED\) = 0)");
    long long total = 0;
    for (std::sregex_iterator it(trace.begin(), trace.end(), call), end; it != end; ++it)
        total += std::stoll((*it)[1].str());
    return total;
}

// The input's rows go back to the system as they are filtered, whichever
// order the file stores them in (the load turns a top-down BMP's rows
// round, so they lie downwards in memory): nearly all of the input
// image's bytes, short of a page at each end of each release, and at
// most the load's copy of the file's first 64 KiB besides.
TEST(RowStepMemory, InputRowsAreReleasedInEitherRowOrder)
{
    if (!missing_program({"strace"}).empty())
        GTEST_SKIP() << "strace is not installed";
    const int width = 1500, height = 800; // 3.6 MB of rows, 4 releases
    const long long image_bytes = 3LL * width * height;
    for (bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        TempDir dir;
        write_file(dir.file("in.ppm"), random_ppm(width, height, 7));
        ASSERT_EQ(run_shell(std::string(bmp) + " 2>/dev/null", dir.path).status, 0);
        if (top_down)
            write_file(dir.file("in.bmp"), flip_rows(read_file(dir.file("in.bmp"))));
        const long long released = bytes_released(dir, {"in.bmp", "out.bmp"});
        if (released < 0)
            GTEST_SKIP() << "strace cannot trace here (no ptrace?)";
        EXPECT_GE(released, image_bytes - 4 * 2 * 4096);
        EXPECT_LE(released, image_bytes + 64 * 1024);
    }
}

} // namespace

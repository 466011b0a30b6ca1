// The whole row step through the tool: random 24-bit images made by netpbm,
// the tool's output read back by netpbm, every pixel compared with the
// plain clamped filter applied to the pixels netpbm reads from the input.
// Catches faults in reading and writing the images' rows: byte order,
// row order, offsets past the first row, remainder columns.
#include <gtest/gtest.h>

#include <random>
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
        // Tall enough that the memory of rows already read is handed back
        // several times during the loop (about every 1 MiB of input).
        StepCase{"a large BMP, bottom-up", 1500, 800, bmp, "in.bmp", "out.bmp"},
        StepCase{"a large BMP, top-down", 1500, 800, bmp, "in.bmp", "out.bmp", true},
        StepCase{"a large TGA", 1501, 700, tga, "in.tga", "out.tga"}),
    case_name<StepCase>);

} // namespace

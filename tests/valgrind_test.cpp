// The whole program under valgrind's memcheck, on every path: valid files
// of each format, each failure (missing file, unknown extension, refused
// save), truncated files and a sample of the hostile files. No invalid
// read or write, no use of uninitialised memory, no definite or indirect
// leak: valgrind's own exit status 99 marks any of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

const int valgrind_error = 99;

struct MemCase {
    const char *what;
    std::string make;   // shell command run in the case's directory making in.*; empty: none
    std::string input;  // name of the input, in the directory (or a hostile file's path)
    long keep;          // bytes of the made input to keep (truncation); -1: all
    std::string output; // name of the output, in the directory
    int status;         // lumitrio's exit status
};

void PrintTo(const MemCase &c, std::ostream *os) { *os << c.what; }

// A 12x4 image of 48 colours as plain PPM, for netpbm and ImageMagick.
void write_ppm(const TempDir &dir)
{
    std::string ppm = "P3 12 4 255\n";
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x)
            ppm += std::to_string(x * 21) + " " + std::to_string(y * 80) + " " +
                   std::to_string((x * 7 + y * 31) % 256) + "\n";
    write_file(dir.file("img.ppm"), ppm);
}

class UnderValgrind : public ::testing::TestWithParam<MemCase> {};

TEST_P(UnderValgrind, NoMemoryError)
{
    const MemCase &c = GetParam();
    TempDir dir;
    write_ppm(dir);
    if (!c.make.empty()) {
        ASSERT_EQ(run_shell(c.make + " 2>/dev/null", dir.path).status, 0) << c.make;
    }
    std::string input = c.input[0] == '/' ? c.input : dir.file(c.input);
    if (c.keep >= 0) {
        const std::string bytes = read_file(input);
        ASSERT_GT(bytes.size(), static_cast<size_t>(c.keep));
        write_file(input, bytes.substr(0, static_cast<size_t>(c.keep)));
    }
    // No gdbserver (--vgdb=no): its FIFOs in /tmp would stay behind a
    // killed test.
    const RunResult r = run_process(
        {"valgrind", "-q", "--vgdb=no", "--error-exitcode=99", "--leak-check=full",
         "--show-leak-kinds=definite,indirect",
         "--errors-for-leak-kinds=definite,indirect", tool_path(), input,
         dir.file(c.output)});
    EXPECT_NE(r.status, valgrind_error) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(file_exists(dir.file(c.output)), c.status == 0);
}

const std::string hostile = HOSTILE_DIR "/";
const std::string corpus = FUZZ_CORPUS_DIR "/";

INSTANTIATE_TEST_SUITE_P(
    Valid, UnderValgrind,
    ::testing::Values(
        MemCase{"bmp24", "ppmtobmp -bpp 24 img.ppm > in.bmp", "in.bmp", -1, "out.bmp", 0},
        MemCase{"bmp8", "ppmtobmp -bpp 8 img.ppm > in.bmp", "in.bmp", -1, "out.tga", 0},
        MemCase{"bmp_rle8", "convert img.ppm -type Palette -compress RLE BMP3:in.bmp",
                "in.bmp", -1, "out.pcx", 0},
        MemCase{"bmp_top_down", "", corpus + "bmp/top-down.bmp", -1, "out.bmp", 0},
        MemCase{"bmp_v5", "convert img.ppm BMP:in.bmp", "in.bmp", -1, "out.bmp", 0},
        MemCase{"bmp_h56", "", corpus + "bmp/h56-rgb565.bmp", -1, "out.bmp", 0},
        MemCase{"pcx8", "ppmtopcx -8bit img.ppm > in.pcx", "in.pcx", -1, "out.bmp", 0},
        MemCase{"pcx24", "ppmtopcx -24bit img.ppm > in.pcx", "in.pcx", -1, "out.bmp", 0},
        MemCase{"tga_rle", "pamtotga -rgb < img.ppm > in.tga", "in.tga", -1, "out.tga", 0},
        MemCase{"tga_cmap", "pamtotga -cmap -norle < img.ppm > in.tga", "in.tga", -1,
                "out.bmp", 0},
        MemCase{"lbm", "ppmtoilbm -maxplanes 8 img.ppm > in.lbm", "in.lbm", -1, "out.bmp", 0},
        MemCase{"written_in_place",
                "ppmtobmp -bpp 24 img.ppm > in.bmp && echo old > out.bmp && ln out.bmp two.bmp",
                "in.bmp", -1, "out.bmp", 0}),
    case_name<MemCase>);

INSTANTIATE_TEST_SUITE_P(
    Failure, UnderValgrind,
    ::testing::Values(
        MemCase{"missing_file", "", "none.bmp", -1, "out.bmp", 1},
        MemCase{"unknown_extension", "convert img.ppm in.gif", "in.gif", -1, "out.bmp", 1},
        MemCase{"save_refused", "ppmtobmp -bpp 24 img.ppm > in.bmp", "in.bmp", -1,
                "out.lbm", 1}),
    case_name<MemCase>);

INSTANTIATE_TEST_SUITE_P(
    Truncated, UnderValgrind,
    ::testing::Values(
        MemCase{"bmp24", "ppmtobmp -bpp 24 img.ppm > in.bmp", "in.bmp", 100, "out.bmp", 1},
        MemCase{"bmp_rle8", "convert img.ppm -type Palette -compress RLE BMP3:in.bmp",
                "in.bmp", 1100, "out.bmp", 1},
        MemCase{"pcx8", "ppmtopcx -8bit img.ppm > in.pcx", "in.pcx", 150, "out.bmp", 1},
        MemCase{"tga_rle", "pamtotga -rgb < img.ppm > in.tga", "in.tga", 60, "out.bmp", 1},
        MemCase{"lbm", "ppmtoilbm -maxplanes 8 img.ppm > in.lbm", "in.lbm", 120, "out.bmp", 1}),
    case_name<MemCase>);

INSTANTIATE_TEST_SUITE_P(
    Hostile, UnderValgrind,
    ::testing::Values(
        MemCase{"bmp_size_overflow", "", hostile + "hand-bmp-size-overflow.bmp", -1, "out.bmp", 1},
        MemCase{"bmp_rle8_long_run", "", hostile + "hand-bmp-rle8-long-run.bmp", -1, "out.bmp", 1},
        MemCase{"tga_cmap_300", "", hostile + "hand-tga-cmap-300.tga", -1, "out.bmp", 1},
        MemCase{"tga_rle_long_run", "", hostile + "hand-tga-rle-long-run.tga", -1, "out.bmp", 1},
        MemCase{"pcx_bpl_zero", "", hostile + "hand-pcx-bpl-zero.pcx", -1, "out.bmp", 1},
        MemCase{"lbm_long_run", "", hostile + "hand-lbm-long-run.lbm", -1, "out.bmp", 1},
        MemCase{"bmp_rle8_bomb", "", hostile + "hand-bmp-rle8-eol-rows.bmp", -1, "out.bmp", 1}),
    case_name<MemCase>);

} // namespace

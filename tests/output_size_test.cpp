// Outputs at the largest size each format's header describes are written
// whole; one pixel past it, the save fails with EOVERFLOW before any file
// is made, and an old output stays as it was. Inputs are one row or three
// columns of a 1-bit BMP made by netpbm, so that even 196,608 columns
// stay small; outputs are read back by netpbm or, for PCX (whose
// coordinates pcxtoppm reads as signed, so it refuses 32,768 columns or
// rows and more), by ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "files.h"
#include "netpbm.h"
#include "save_cases.h"
#include "tool_run.h"

namespace {

const Pixel white{255, 255, 255};
const Pixel black{0, 0, 0};

// A 1-bit BMP of width x height, white in its first half and black in
// the rest: left and right halves of one row (the black part a multiple
// of 3 columns), or top and bottom halves of a taller image. The output's
// first pixel is then white and its last one black, so a row or column
// cut short or turned around shows.
void make_halves(const std::string &path, int width, int height)
{
    const bool one_row = height == 1;
    const int white_part = one_row ? width / 6 * 3 : width;
    const int white_rows = one_row ? 1 : height / 2;
    const std::string a = path + ".white.pbm", b = path + ".black.pbm";
    const std::string command =
        "pbmmake -white " + std::to_string(white_part) + " " + std::to_string(white_rows) +
        " > " + ::quoted(a) + " && pbmmake -black " +
        std::to_string(one_row ? width - white_part : width) + " " +
        std::to_string(one_row ? 1 : height - white_rows) + " > " + ::quoted(b) +
        " && pamcat " + (one_row ? "-leftright " : "-topbottom ") + ::quoted(a) + " " +
        ::quoted(b) + " | ppmtobmp 2>/dev/null > " + ::quoted(path) + " && rm " + ::quoted(a) +
        " " + ::quoted(b);
    RunResult r = run_shell(command);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Reads a PCX through ImageMagick, its size limits raised by a policy of
// its own (Debian's caps width and height at 16,384).
bool read_with_imagemagick(const std::string &path, Image &image)
{
    TempDir dir;
    write_file(dir.file("policy.xml"),
               "<policymap>\n"
               "  <policy domain=\"resource\" name=\"width\" value=\"1MP\"/>\n"
               "  <policy domain=\"resource\" name=\"height\" value=\"1MP\"/>\n"
               "</policymap>\n");
    const std::string ppm = dir.file("read.ppm");
    RunResult r = run_shell("MAGICK_CONFIGURE_PATH=" + ::quoted(dir.path) + " convert " +
                            ::quoted(path) + " -depth 8 ppm:" + ::quoted(ppm));
    return r.status == 0 && read_ppm(ppm, image);
}

struct SizeCase {
    const char *what;
    int input_width;
    int input_height;
    const char *output;
};

const SizeCase at_the_limit[] = {
    {"TGA, 16-bit width", 196605, 1, "out.tga"},
    {"TGA, 16-bit height", 3, 65535, "out.tga"},
    {"PCX, 16-bit bytes per line", 196605, 1, "out.pcx"},
    {"PCX, 16-bit last row 65,535", 3, 65536, "out.pcx"},
    // BMP's limit (a file of 2 GiB) lies beyond any input the load takes:
    // sizes past the 16-bit ones pass.
    {"BMP, 65,536 columns", 196608, 1, "out.bmp"},
    {"BMP, 65,537 rows", 3, 65537, "out.bmp"},
};

TEST(OutputSize, AtEachFormatsLimitTheImageIsWrittenWhole)
{
    for (const SizeCase &c : at_the_limit) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_halves(dir.file("in.bmp"), c.input_width, c.input_height);
        RunResult r = run_tool({"in.bmp", c.output}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        Image out;
        const std::string output = dir.file(c.output);
        if (extension_of(output) == "pcx") {
            ASSERT_TRUE(read_with_imagemagick(output, out));
        } else {
            ASSERT_TRUE(read_with_netpbm(output, out));
        }
        ASSERT_EQ(out.width, c.input_width / 3);
        ASSERT_EQ(out.height, c.input_height);
        EXPECT_EQ(out.pixels.front(), white);
        EXPECT_EQ(out.pixels.back(), black);
    }
}

const SizeCase past_the_limit[] = {
    {"TGA, 65,536 columns", 196608, 1, "out.tga"},
    {"TGA, 65,536 rows", 3, 65536, "out.tga"},
    {"PCX, 65,536 bytes per line", 196608, 1, "out.pcx"},
    {"PCX, last row 65,536", 3, 65537, "OUT.PCX"},
};

TEST(OutputSize, OnePastTheLimitFailsAndWritesNothing)
{
    for (const SizeCase &c : past_the_limit) {
        for (const bool old_output : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (old_output ? ", over an old file" : ""));
            TempDir dir;
            make_halves(dir.file("in.bmp"), c.input_width, c.input_height);
            if (old_output)
                write_file(dir.file(c.output), "an old file");
            const auto before = snapshot(dir.path);

            RunResult r = run_tool({"in.bmp", c.output}, dir.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("Could not save bitmap ") + c.output +
                                 ": Value too large for defined data type\n");
            EXPECT_EQ(snapshot(dir.path), before);
        }
    }
}

} // namespace

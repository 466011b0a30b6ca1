// The input checks on files made by netpbm and ImageMagick, all four
// formats in one table: each file's verdict, and for valid files whose end
// the loader reads, that every cut of the file is refused as damaged. Then
// no false refusals: every file of the whole-program format tests (files
// the library decodes correctly) passes its check.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "check_cases.h"
#include "files.h"
#include "input_check.h"
#include "test_name.h"

namespace {

// The check for a file name's extension; null for any other name.
CheckFunction check_for(const std::string &name)
{
    const std::string::size_type dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    if (extension == ".bmp")
        return check_bmp;
    if (extension == ".pcx")
        return check_pcx;
    if (extension == ".tga")
        return check_tga;
    if (extension == ".lbm")
        return check_lbm;
    return nullptr;
}

// Cuts of a file are not tried.
const int uncut = -1;
// Every cut of the file is refused.
const int every_cut = 0;

struct FixtureCase {
    const char *file; // in tests/fixtures/checks/, made by make-fixtures there
    int expected;
    // uncut, every_cut, or the number of bytes at the file's end that the
    // loader never reads: every cut that keeps less than the rest is
    // refused.
    int cuts;
};

void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.file; }

class CheckFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CheckFixture, GivesTheExpectedReason)
{
    const FixtureCase &c = GetParam();
    const CheckFunction check = check_for(c.file);
    ASSERT_NE(check, nullptr);
    const std::string bytes = read_file(fixture_path(std::string("checks/") + c.file));
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(run_check(check, bytes), c.expected);
    if (c.cuts != uncut) {
        EXPECT_EQ(cuts_not_refused(check, bytes, static_cast<std::size_t>(c.cuts)),
                  std::vector<std::size_t>{});
    }
}

const FixtureCase fixture_cases[] = {
    // BMP. Cut: files whose rows need no padding.
    {"nb1.bmp", 0, uncut},
    {"nb4.bmp", 0, every_cut},
    {"nb8.bmp", 0, uncut},
    {"nb24.bmp", 0, uncut},
    {"os2-1.bmp", 0, uncut},
    {"os2-4.bmp", 0, every_cut},
    {"os2-8.bmp", 0, uncut},
    {"os2-24.bmp", 0, uncut},
    {"im24.bmp", 0, uncut},
    {"im32.bmp", 0, uncut},
    {"c8.bmp", 0, uncut},
    // Ends with the top row's end-of-line mark and an end-of-picture mark
    // the reader never reads.
    {"im-rle8-w16.bmp", 0, 2},
    {"v5-24.bmp", 0, uncut},
    {"v5-32.bmp", 0, uncut},
    {"v5-8.bmp", 0, uncut},
    {"v5-rle8-w16.bmp", 0, uncut},
    {"v5-rle8-w13.bmp", EINVAL, uncut},
    // Rows of 16 pixels in a 13-wide image: the reader writes them into
    // the next row and past the bitmap.
    {"im-rle8-w13.bmp", EINVAL, uncut},
    // BI_BITFIELDS with pixels where the masks belong.
    {"im-555-nomasks.bmp", EINVAL, uncut},

    // PCX, cut anywhere: header, data, palette, last byte.
    {"scene-8bit.pcx", 0, every_cut},
    {"scene-24bit.pcx", 0, every_cut},
    {"scene-planes.pcx", ENOTSUP, uncut}, // 1 bit per plane, 4 planes

    // TGA, cut anywhere: header, identifier, colour map, pixels, last byte.
    {"scene-cmap.tga", 0, every_cut},
    {"scene-cmap-rle.tga", 0, every_cut},
    {"scene-rgb.tga", 0, every_cut},
    {"scene-rgb-rle.tga", 0, every_cut},
    {"scene-grey.tga", 0, every_cut},
    {"scene-grey-rle.tga", 0, every_cut},
    {"scene-im.tga", 0, every_cut},
    {"scene-im-alpha-rle.tga", 0, every_cut},
    {"scene-cmap15.tga", ENOTSUP, uncut},

    // LBM, cut anywhere: header, palette, pixels, last byte.
    {"scene.lbm", 0, every_cut},
    {"scene-raw.lbm", 0, every_cut},
    {"scene-24planes.lbm", ENOTSUP, uncut},
    {"scene-ham.lbm", ENOTSUP, uncut}, // hold-and-modify: 6 planes, CAMG 0x800
    {"three.lbm", ENOTSUP, uncut},     // a palette of 9 bytes before the pixels
};

INSTANTIATE_TEST_SUITE_P(MadeByTools, CheckFixture, ::testing::ValuesIn(fixture_cases),
                         case_name<FixtureCase>);

TEST(CheckFormats, EveryFormatFixtureIsAccepted)
{
    int checked = 0;
    for (const std::string &name : directory_entries(fixture_path("formats"))) {
        const CheckFunction check = check_for(name);
        if (!check)
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(run_check(check, read_file(fixture_path("formats/" + name))), 0);
        ++checked;
    }
    // 13 BMP, 2 PCX, 10 TGA and 4 LBM files: fewer means files went missing.
    EXPECT_GE(checked, 29);
}

} // namespace

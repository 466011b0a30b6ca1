// Whole-program tests on real image files: every format and depth the tool
// reads, narrowed to every output type in both stripe orders, the results
// read back with netpbm and compared pixel by pixel with the reference
// filter of the test support, independent of the tool's own filter code.
//
// The fixtures, and the script that made them with netpbm and ImageMagick,
// are in tests/fixtures/formats/.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "netpbm.h"
#include "reference.h"
#include "test_name.h"
#include "tool_run.h"

namespace {

// How the image library turns the levels a file stores into 8-bit channels.
enum class Storage {
    direct,     // 24 and 32 bits: 8-bit levels kept (alpha dropped)
    palette,    // paletted or grey: 8-bit entries through a 6-bit palette
    rgb555,     // 15/16-bit TGA: 5-bit levels, bits replicated
    bmp_rgb555, // 16-bit BMP without masks: as rgb555, but green is held
                // in the 6-bit green of a 5-6-5 pixel on the way
    rgb565,     // 16-bit BMP with 5-6-5 masks: 5-bit red and blue, 6-bit
                // green, bits replicated
};

struct FormatFixture {
    const char *file;   // in tests/fixtures/formats/
    const char *source; // the picture it was made from, same directory
    Storage storage;
    bool netpbm_reads;  // false: netpbm has no reader for this variant
};

std::ostream &operator<<(std::ostream &os, const FormatFixture &f)
{
    return os << f.file;
}

const FormatFixture format_fixtures[] = {
    {"bmp1.bmp", "two.ppm", Storage::palette, true},
    {"bmp4.bmp", "sixteen.ppm", Storage::palette, true},
    {"bmp8.bmp", "rgb.ppm", Storage::palette, true},
    {"bmp8-os2.bmp", "rgb.ppm", Storage::palette, true},
    {"bmp8-rle.bmp", "sixteen.ppm", Storage::palette, true},
    {"bmp16-os2.bmp", "rgb5.ppm", Storage::bmp_rgb555, false},
    {"bmp24.bmp", "rgb.ppm", Storage::direct, true},
    {"bmp24-os2.bmp", "rgb.ppm", Storage::direct, true},
    {"bmp32.bmp", "rgb.ppm", Storage::direct, true},
    // The 40-byte fields and the masks (see make-fixtures). netpbm reads
    // 16-bit pixels after a 56-byte header at maxval 255, and as 5-5-5
    // whatever the masks say.
    {"bmp32-h56.bmp", "rgb.ppm", Storage::direct, true},
    {"bmp32-h52.bmp", "rgb.ppm", Storage::direct, true},
    {"bmp16-555-h56.bmp", "rgb5.ppm", Storage::rgb555, false},
    {"bmp16-565-h56.bmp", "rgb565.ppm", Storage::rgb565, false},
    {"pcx8.pcx", "rgb.ppm", Storage::palette, true},
    {"pcx24.pcx", "rgb.ppm", Storage::direct, true},
    {"tga-cmap.tga", "rgb.ppm", Storage::palette, true},
    {"tga-cmap-rle.tga", "rgb.ppm", Storage::palette, true},
    {"tga-grey.tga", "grey.ppm", Storage::palette, true},
    {"tga-grey-rle.tga", "grey.ppm", Storage::palette, true},
    {"tga16.tga", "rgb5.ppm", Storage::rgb555, true},
    {"tga16-rle.tga", "rgb5.ppm", Storage::rgb555, true},
    {"tga24.tga", "rgb.ppm", Storage::direct, true},
    {"tga24-rle.tga", "rgb.ppm", Storage::direct, true},
    {"tga32.tga", "rgb.ppm", Storage::direct, true},
    {"tga32-rle.tga", "rgb.ppm", Storage::direct, true},
    {"lbm1.lbm", "two.ppm", Storage::palette, true},
    {"lbm4.lbm", "sixteen.ppm", Storage::palette, true},
    {"lbm7.lbm", "rgb.ppm", Storage::palette, true},
    {"lbm8-raw.lbm", "rgb.ppm", Storage::palette, true},
};

const std::string formats = "formats/";

bool is_five_bit(Storage s)
{
    return s == Storage::rgb555 || s == Storage::bmp_rgb555;
}

// The fixture's pixels as stored (8-bit levels, or 5-bit ones for 16-bit
// files), as netpbm reads them; for a file netpbm cannot read, its source
// picture cut to the file's depth. Also checks the file against its
// source, so that a fixture written wrongly (flipped, shifted, swapped)
// fails here rather than passing as the truth.
void read_stored_levels(const FormatFixture &f, Image &levels)
{
    Image source;
    ASSERT_TRUE(read_ppm(fixture_path(formats + f.source), source)) << f.source;
    // 5- and 6-bit sources hold level i as ceil(i * 255 / top), so this is
    // exact.
    if (is_five_bit(f.storage) || f.storage == Storage::rgb565) {
        const int green_top = f.storage == Storage::rgb565 ? 63 : 31;
        for (Pixel &p : source.pixels)
            p = Pixel{static_cast<std::uint8_t>(p.r * 31 / 255),
                      static_cast<std::uint8_t>(p.g * green_top / 255),
                      static_cast<std::uint8_t>(p.b * 31 / 255)};
    }
    if (!f.netpbm_reads) {
        levels = source;
        return;
    }
    int maxval = 0;
    ASSERT_TRUE(read_with_netpbm(fixture_path(formats + f.file), levels, &maxval)) << f.file;
    ASSERT_EQ(maxval, is_five_bit(f.storage) ? 31 : 255);
    ASSERT_EQ(levels.width, source.width);
    ASSERT_EQ(levels.height, source.height);
    // ImageMagick's 5-bit writer may store a level one below the source's.
    const int slack = is_five_bit(f.storage) ? 1 : 0;
    for (size_t k = 0; k < source.pixels.size(); ++k) {
        const Pixel a = levels.pixels[k], b = source.pixels[k];
        ASSERT_LE(std::abs(a.r - b.r), slack) << "pixel " << k;
        ASSERT_LE(std::abs(a.g - b.g), slack) << "pixel " << k;
        ASSERT_LE(std::abs(a.b - b.b), slack) << "pixel " << k;
    }
}

std::uint8_t from_five_bits(int i) { return static_cast<std::uint8_t>(i << 3 | i >> 2); }
std::uint8_t from_six_bits(int i) { return static_cast<std::uint8_t>(i << 2 | i >> 4); }
std::uint8_t through_palette(int v) { return from_six_bits(v >> 2); }

// A stored pixel as the tool sees it after loading at 24 bits.
Pixel loaded(Pixel p, Storage s)
{
    switch (s) {
    case Storage::direct:
        return p;
    case Storage::palette:
        return Pixel{through_palette(p.r), through_palette(p.g), through_palette(p.b)};
    case Storage::rgb555:
        return Pixel{from_five_bits(p.r), from_five_bits(p.g), from_five_bits(p.b)};
    case Storage::bmp_rgb555:
        return Pixel{from_five_bits(p.r), from_six_bits(p.g << 1 | p.g >> 4),
                     from_five_bits(p.b)};
    case Storage::rgb565:
        return Pixel{from_five_bits(p.r), from_six_bits(p.g), from_five_bits(p.b)};
    }
    return p;
}

// The reference result for a fixture: its stored pixels, loaded as the
// library loads them, then narrowed.
Image expected_for(const FormatFixture &f, bool bgr)
{
    Image levels;
    read_stored_levels(f, levels);
    for (Pixel &p : levels.pixels)
        p = loaded(p, f.storage);
    return narrowed(levels, bgr ? SubpixelOrder::bgr : SubpixelOrder::rgb);
}

// Size, then every pixel; reports the first few differences.
void expect_image(const Image &got, const Image &want)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int shown = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const Pixel g = got.at(x, y), w = want.at(x, y);
            if (g != w && shown++ < 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(g.r)
                              << " " << int(g.g) << " " << int(g.b) << ", want "
                              << int(w.r) << " " << int(w.g) << " " << int(w.b);
        }
    }
}

// Runs the tool and expects a silent success.
void run_ok(const std::vector<std::string> &args, const std::string &cwd = "")
{
    const RunResult r = run_tool(args, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

class FormatTest : public testing::TestWithParam<FormatFixture> {};

// Each fixture to each output type, in both orders.
TEST_P(FormatTest, NarrowsToEveryOutputType)
{
    const FormatFixture &f = GetParam();
    for (bool bgr : {false, true}) {
        const Image want = expected_for(f, bgr);
        ASSERT_FALSE(HasFatalFailure());
        for (const char *type : {"bmp", "pcx", "tga"}) {
            SCOPED_TRACE(std::string(bgr ? "-b " : "") + "to ." + type);
            TempDir dir;
            const std::string out = dir.file(std::string("out.") + type);
            std::vector<std::string> args{fixture_path(formats + f.file), out};
            if (bgr)
                args.insert(args.begin(), "-b");
            run_ok(args);
            Image got;
            ASSERT_TRUE(read_with_netpbm(out, got));
            expect_image(got, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FormatTest, testing::ValuesIn(format_fixtures),
    case_name<FormatFixture>);

const FormatFixture *fixture_named(const std::string &file)
{
    for (const FormatFixture &f : format_fixtures)
        if (file == f.file)
            return &f;
    return nullptr;
}

// Names given in upper case choose the same reader and writer: the
// result is the reference image and the same bytes as with lower case.
TEST(FileNames, UpperCaseExtensionsWorkLikeLowerCase)
{
    struct Case {
        const char *fixture, *in_name, *out_name;
    };
    const Case cases[] = {
        {"bmp24.bmp", "IN.BMP", "OUT.TGA"},
        {"pcx8.pcx", "IN.PCX", "OUT.BMP"},
        {"tga32-rle.tga", "IN.TGA", "OUT.PCX"},
        {"lbm7.lbm", "IN.LBM", "OUT.BMP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.in_name) + " " + c.out_name);
        const FormatFixture *found = fixture_named(c.fixture);
        ASSERT_NE(found, nullptr);
        const FormatFixture &f = *found;
        TempDir dir;
        write_file(dir.file(c.in_name), read_file(fixture_path(formats + f.file)));
        run_ok({c.in_name, c.out_name}, dir.path);
        Image got;
        ASSERT_TRUE(read_with_netpbm(dir.file(c.out_name), got));
        expect_image(got, expected_for(f, false));

        std::string lower_out = c.out_name;
        for (char &ch : lower_out)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        run_ok({fixture_path(formats + f.file), lower_out}, dir.path);
        EXPECT_EQ(read_file(dir.file(c.out_name)), read_file(dir.file(lower_out)));
    }
}

// The whole input is read before the output is written, so naming one
// file twice replaces it with the narrowed image.
TEST(FileNames, SameNameReplacesInputWithResult)
{
    for (const char *file : {"bmp24.bmp", "pcx24.pcx", "tga-cmap-rle.tga"}) {
        SCOPED_TRACE(file);
        const FormatFixture *found = fixture_named(file);
        ASSERT_NE(found, nullptr);
        const FormatFixture &f = *found;
        TempDir dir;
        const std::string fixture = file;
        const std::string name = "work" + fixture.substr(fixture.rfind('.'));
        write_file(dir.file(name), read_file(fixture_path(formats + f.file)));
        run_ok({"-b", name, name}, dir.path);
        Image got;
        ASSERT_TRUE(read_with_netpbm(dir.file(name), got));
        expect_image(got, expected_for(f, true));
    }
}

} // namespace

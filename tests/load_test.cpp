// The load step as a process: which files it refuses and with what reason,
// and that the files it takes arrive with the pixels an independent
// reader (netpbm) sees in them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "files.h"
#include "netpbm.h"
#include "tool_run.h"

namespace {

// The BMP fixtures, made by netpbm and ImageMagick.
const std::string checks = "checks/";

struct FailureCase {
    const char *what;
    std::string input;  // the name given to lumitrio
    std::string reason; // the C library's text for the errno
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.what; }

class LoadFailure : public ::testing::TestWithParam<FailureCase> {};

// The folder every case runs in: one file or folder per kind of input.
void make_inputs(const TempDir &dir)
{
    const std::string good = read_file(fixture_path("checks/nb24.bmp"));
    ASSERT_FALSE(good.empty());
    write_file(dir.file("in.png"), good);
    write_file(dir.file("noext"), good);
    write_file(dir.file("empty.bmp"), "");
    write_file(dir.file("truncated.bmp"), good.substr(0, good.size() / 2));
    write_file(dir.file("header-only.bmp"), good.substr(0, 54));
    write_file(dir.file("not-a-bmp.bmp"), "GIF89a" + good.substr(6));
    // 30000 x 30000 at 24 bits: 2.7e9 bytes, past what the library sizes in int.
    std::string huge = good;
    set_le32(huge, 18, 30000);
    set_le32(huge, 22, 30000);
    write_file(dir.file("huge.bmp"), huge);
    // An RLE8 run of 255 pixels in a 16-pixel row: the library's reader
    // would write it past the bitmap.
    std::string rle = read_file(fixture_path("checks/im-rle8-w16.bmp"));
    ASSERT_FALSE(rle.empty());
    rle[get_le32(rle, 10)] = '\xff';
    write_file(dir.file("long-run.bmp"), rle);
    ASSERT_EQ(run_shell("mkdir folder.bmp && mkfifo fifo.bmp", dir.path).status, 0);
}

TEST_P(LoadFailure, ExactMessageExitOneNoOutput)
{
    const FailureCase &c = GetParam();
    TempDir dir;
    make_inputs(dir);
    const std::vector<std::string> before = folder_entries(dir.path);

    const RunResult r = run_tool({c.input, "out.bmp"}, dir.path);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not load bitmap " + c.input + ": " + c.reason + "\n");
    EXPECT_EQ(folder_entries(dir.path), before) << "a file was made or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LoadFailure,
    ::testing::Values(
        FailureCase{"an extension with no reader", "in.png", "Operation not supported"},
        FailureCase{"no extension", "noext", "Operation not supported"},
        FailureCase{"a missing file", "missing.bmp", "No such file or directory"},
        FailureCase{"a missing folder", "nowhere/in.bmp", "No such file or directory"},
        FailureCase{"a folder", "folder.bmp", "Is a directory"},
        FailureCase{"a FIFO: not waited on", "fifo.bmp", "Operation not supported"},
        FailureCase{"an empty file", "empty.bmp", "Invalid argument"},
        FailureCase{"a BMP cut in its pixels", "truncated.bmp", "Invalid argument"},
        FailureCase{"a BMP header without pixels", "header-only.bmp", "Invalid argument"},
        FailureCase{"not a BMP", "not-a-bmp.bmp", "Invalid argument"},
        FailureCase{"sizes past the library's int", "huge.bmp",
                    "Value too large for defined data type"},
        FailureCase{"an RLE run past its row", "long-run.bmp", "Invalid argument"}));

// Allegro's paletted colours keep 6 bits: v arrives as its top 6 bits
// replicated into the low 2.
std::uint8_t six_bits(std::uint8_t v)
{
    const unsigned top = v >> 2;
    return static_cast<std::uint8_t>(top << 2 | top >> 4);
}

// The input as netpbm decodes it, at the precision the library keeps,
// written as a 24-bit BMP by netpbm.
bool witness_of(const std::string &input, bool paletted, const std::string &witness)
{
    Image image;
    if (!read_with_netpbm(input, image))
        return false;
    if (paletted) {
        for (Pixel &p : image.pixels)
            p = Pixel{six_bits(p.r), six_bits(p.g), six_bits(p.b)};
    }
    write_file(witness + ".ppm", ppm_of(image));
    return run_shell("ppmtobmp -bpp 24 '" + witness + ".ppm' > '" + witness + "' 2>/dev/null")
               .status == 0;
}

struct PixelCase {
    const char *name;
    bool paletted;
};

void PrintTo(const PixelCase &c, std::ostream *os) { *os << c.name; }

class LoadPixels : public ::testing::TestWithParam<PixelCase> {};

// lumitrio gives the same output for the file and for netpbm's reading of
// it, so the load step delivered netpbm's pixels.
TEST_P(LoadPixels, SameOutputAsNetpbmsReading)
{
    TempDir dir;
    const std::string witness = dir.file("witness.bmp");
    ASSERT_TRUE(witness_of(fixture_path(checks + GetParam().name), GetParam().paletted, witness));

    const RunResult r = run_tool({fixture_path(checks + GetParam().name), dir.file("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult w = run_tool({witness, dir.file("witness-out.bmp")});
    ASSERT_EQ(w.status, 0) << w.err;
    const std::string out = read_file(dir.file("out.bmp"));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out, read_file(dir.file("witness-out.bmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Classic, LoadPixels,
    ::testing::Values(PixelCase{"nb1.bmp", true}, PixelCase{"nb4.bmp", true},
                      PixelCase{"nb8.bmp", true}, PixelCase{"nb24.bmp", false},
                      PixelCase{"os2-1.bmp", true}, PixelCase{"os2-4.bmp", true},
                      PixelCase{"os2-8.bmp", true}, PixelCase{"os2-24.bmp", false},
                      PixelCase{"im24.bmp", false}, PixelCase{"im32.bmp", false},
                      PixelCase{"c8.bmp", true}, PixelCase{"im-rle8-w16.bmp", true}));

INSTANTIATE_TEST_SUITE_P(
    V5, LoadPixels,
    ::testing::Values(PixelCase{"v5-24.bmp", false}, PixelCase{"v5-32.bmp", false},
                      PixelCase{"v5-8.bmp", true}, PixelCase{"v5-rle8-w16.bmp", true}));

// lumitrio's outputs for two files of one image, byte for byte.
void expect_same_output(const std::string &a, const std::string &b)
{
    TempDir dir;
    const RunResult ra = run_tool({a, dir.file("a.bmp")});
    ASSERT_EQ(ra.status, 0) << ra.err;
    const RunResult rb = run_tool({b, dir.file("b.bmp")});
    ASSERT_EQ(rb.status, 0) << rb.err;
    const std::string out = read_file(dir.file("a.bmp"));
    EXPECT_GT(out.size(), 54u);
    EXPECT_EQ(out, read_file(dir.file("b.bmp")));
}

// ImageMagick's default BMP output (124-byte header) and its classic
// BMP3 output of the same image.
TEST(ModernBmp, ImageMagickV5LoadsAsItsClassicForm)
{
    const std::pair<const char *, const char *> pairs[] = {
        {"v5-24.bmp", "im24.bmp"},
        {"v5-32.bmp", "im32.bmp"},
        {"v5-8.bmp", "c8.bmp"},
        {"v5-rle8-w16.bmp", "im-rle8-w16.bmp"},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.first);
        expect_same_output(fixture_path(checks + p.first), fixture_path(checks + p.second));
    }
}

// ramps.ppm as 16-bit pixels, bottom-up rows padded to 4 bytes: 555, or
// 565 for `green_bits` 6.
std::string rows_16(const Image &image, unsigned green_bits)
{
    std::string rows;
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Pixel p = image.at(x, y);
            const unsigned v = (p.r >> 3u) << (5 + green_bits) |
                               (p.g >> (8 - green_bits)) << 5 | p.b >> 3u;
            put_le16(rows, v);
        }
        if (image.width % 2)
            rows += std::string(2, '\0');
    }
    return rows;
}

BmpBytes ramps_16(const Image &image, std::uint32_t info_size, unsigned green_bits)
{
    BmpBytes b;
    b.info_size = info_size;
    b.width = image.width;
    b.height = image.height;
    b.bits = 16;
    b.pixels = rows_16(image, green_bits);
    if (green_bits == 6) {
        b.compression = 3;
        b.masks = {0xf800, 0x07e0, 0x001f};
        if (info_size > 40)
            b.masks.push_back(0); // alpha
    }
    return b;
}

// Files no tool here writes, made from bytes: top-down rows at every depth,
// and a V4 header with 565 masks; each against its classic form.
TEST(ModernBmp, TopDownAndV4LoadAsTheirClassicForm)
{
    Image ramps;
    ASSERT_TRUE(read_ppm(fixture_path("checks/ramps.ppm"), ramps));
    TempDir dir;
    const std::string rgb555 = ramps_16(ramps, 40, 5).build();
    const std::string rgb565 = ramps_16(ramps, 40, 6).build();
    const std::string v4_565 = ramps_16(ramps, 108, 6).build();
    const struct {
        const char *what;
        std::string file;
        std::string classic;
    } cases[] = {
        {"top-down 1 bit", flip_rows(read_file(fixture_path("checks/nb1.bmp"))),
         fixture_path("checks/nb1.bmp")},
        {"top-down 4 bits", flip_rows(read_file(fixture_path("checks/nb4.bmp"))),
         fixture_path("checks/nb4.bmp")},
        {"top-down 8 bits", flip_rows(read_file(fixture_path("checks/nb8.bmp"))),
         fixture_path("checks/nb8.bmp")},
        {"top-down 16 bits", flip_rows(rgb555), "555.bmp"},
        {"top-down 24 bits", flip_rows(read_file(fixture_path("checks/nb24.bmp"))),
         fixture_path("checks/nb24.bmp")},
        {"top-down 32 bits", flip_rows(read_file(fixture_path("checks/im32.bmp"))),
         fixture_path("checks/im32.bmp")},
        {"V4 565", v4_565, "565.bmp"},
        {"top-down V4 565", flip_rows(v4_565), "565.bmp"},
        {"top-down V5 24 bits", flip_rows(read_file(fixture_path("checks/v5-24.bmp"))),
         fixture_path("checks/im24.bmp")},
    };
    write_file(dir.file("555.bmp"), rgb555);
    write_file(dir.file("565.bmp"), rgb565);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("in.bmp"), c.file);
        const std::string classic =
            c.classic[0] == '/' ? c.classic : dir.file(c.classic);
        expect_same_output(dir.file("in.bmp"), classic);
    }
}

// Variants that stay refused with a true reason.
TEST(ModernBmp, CompressedTopDownAndUnsupportedMasksRefused)
{
    Image ramps;
    ASSERT_TRUE(read_ppm(fixture_path("checks/ramps.ppm"), ramps));
    BmpBytes masks_444 = ramps_16(ramps, 108, 6);
    masks_444.masks = {0x0f00, 0x00f0, 0x000f, 0xf000};
    std::string rle = read_file(fixture_path("checks/im-rle8-w16.bmp"));
    ASSERT_FALSE(rle.empty());
    set_le32(rle, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(get_le32(rle, 22))));
    const struct {
        const char *name;
        std::string file;
        const char *reason;
    } cases[] = {
        {"top-down-rle8.bmp", rle, "Invalid argument"},
        {"v4-444.bmp", masks_444.build(), "Operation not supported"},
        {"v5-rle8-w13.bmp", read_file(fixture_path("checks/v5-rle8-w13.bmp")), "Invalid argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(c.name), c.file);
        const RunResult r = run_tool({c.name, "out.bmp"}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Could not load bitmap ") + c.name + ": " + c.reason + "\n");
        EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    }
}

// The extension chooses the reader in any case.
TEST(LoadName, UpperCaseExtension)
{
    TempDir dir;
    write_file(dir.file("IN.BMP"), read_file(fixture_path("checks/nb24.bmp")));
    const RunResult r = run_tool({"IN.BMP", "OUT.BMP"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir.file("OUT.BMP")));
}

} // namespace

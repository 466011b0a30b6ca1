// The load step as a process: which files it refuses and with what reason,
// and that the files it takes arrive with the pixels an independent
// reader (netpbm) sees in them.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "bytes.h"
#include "files.h"
#include "netpbm.h"
#include "test_name.h"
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

// The directory every case runs in: one file or directory per kind of
// input.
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
    ASSERT_EQ(run_shell("mkdir directory.bmp directory && mkfifo fifo.bmp", dir.path).status, 0);
}

TEST_P(LoadFailure, ExactMessageExitOneNoOutput)
{
    const FailureCase &c = GetParam();
    TempDir dir;
    make_inputs(dir);
    const std::vector<std::string> before = directory_entries(dir.path);

    const RunResult r = run_tool({c.input, "out.bmp"}, dir.path);

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not load bitmap " + c.input + ": " + c.reason + "\n");
    EXPECT_EQ(directory_entries(dir.path), before) << "a file was made or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LoadFailure,
    ::testing::Values(
        FailureCase{"an extension with no reader", "in.png", "Operation not supported"},
        FailureCase{"no extension", "noext", "Operation not supported"},
        FailureCase{"a missing file", "missing.bmp", "No such file or directory"},
        FailureCase{"a missing directory", "nowhere/in.bmp", "No such file or directory"},
        FailureCase{"a directory", "directory.bmp", "Is a directory"},
        // The extension is looked at before the file.
        FailureCase{"a directory named without an extension", "directory",
                    "Operation not supported"},
        FailureCase{"a directory named with a slash", "directory.bmp/", "Operation not supported"},
        FailureCase{"a FIFO: not waited on", "fifo.bmp", "Operation not supported"},
        FailureCase{"an empty file", "empty.bmp", "Invalid argument"},
        FailureCase{"a BMP cut in its pixels", "truncated.bmp", "Invalid argument"},
        FailureCase{"a BMP header without pixels", "header-only.bmp", "Invalid argument"},
        FailureCase{"not a BMP", "not-a-bmp.bmp", "Invalid argument"},
        FailureCase{"sizes past the library's int", "huge.bmp",
                    "Value too large for defined data type"},
        FailureCase{"an RLE run past its row", "long-run.bmp", "Invalid argument"}),
    case_name<FailureCase>);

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
                      PixelCase{"c8.bmp", true}, PixelCase{"im-rle8-w16.bmp", true}),
    case_name<PixelCase>);

INSTANTIATE_TEST_SUITE_P(
    V5, LoadPixels,
    ::testing::Values(PixelCase{"v5-24.bmp", false}, PixelCase{"v5-32.bmp", false},
                      PixelCase{"v5-8.bmp", true}, PixelCase{"v5-rle8-w16.bmp", true}),
    case_name<PixelCase>);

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
        if (info_size >= 56)
            b.masks.push_back(0); // alpha
    }
    return b;
}

// Files no tool here writes, made from bytes: top-down rows at every depth,
// and V4, 56- and 52-byte headers with 565 masks; each against its classic
// form.
TEST(ModernBmp, TopDownAndV4LoadAsTheirClassicForm)
{
    Image ramps;
    ASSERT_TRUE(read_ppm(fixture_path("checks/ramps.ppm"), ramps));
    TempDir dir;
    const std::string rgb555 = ramps_16(ramps, 40, 5).build();
    const std::string rgb565 = ramps_16(ramps, 40, 6).build();
    const std::string v4_565 = ramps_16(ramps, 108, 6).build();
    const std::string h56_565 = ramps_16(ramps, 56, 6).build();
    const std::string h52_565 = ramps_16(ramps, 52, 6).build();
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
        {"56-byte 565", h56_565, "565.bmp"},
        {"top-down 52-byte 565", flip_rows(h52_565), "565.bmp"},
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
    BmpBytes h56_alpha_over_red = ramps_16(ramps, 56, 6);
    h56_alpha_over_red.masks[3] = 0x8000;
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
        {"h56-565-alpha-over-red.bmp", h56_alpha_over_red.build(), "Operation not supported"},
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

// Inputs that change or fail while the load step reads them. Each file of
// the six kinds below is over 64 KiB, so the load step reads it in more
// than one read(): the first 64 KiB, then the rest, or for an uncompressed
// BMP or TGA the pixels as the library decodes them. A preload shim of the
// tests' own (support/input_shim.cpp) changes the file right after a
// chosen read of it; strace fails a chosen read with EIO.

struct InputKind {
    const char *name;
    const char *make; // from img.ppm
    bool paletted;
    bool raw; // pixels streamed from the file
};

const InputKind input_kinds[] = {
    {"rgb.bmp", "ppmtobmp -bpp 24 img.ppm > rgb.bmp", false, true},
    {"rle8.bmp", "convert img.ppm -type Palette -compress RLE BMP3:rle8.bmp", true, false},
    {"rgb.pcx", "ppmtopcx -24bit img.ppm > rgb.pcx", false, false},
    {"ilbm.lbm", "ppmtoilbm -maxplanes 8 img.ppm > ilbm.lbm", true, false},
    {"raw.tga", "pamtotga -rgb -norle img.ppm > raw.tga", false, true},
    {"rle.tga", "pamtotga -rgb img.ppm > rle.tga", false, false},
};

// A 384x256 image of 256 colours in noise: no long runs, so every kind
// of file is over 64 KiB.
void write_noise_ppm(const std::string &path)
{
    std::string ppm = "P6\n384 256\n255\n";
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 384; ++x) {
            const std::uint32_t i = (x * 2654435761u ^ y * 40503u) >> 7 & 0xff;
            ppm += static_cast<char>(i);
            ppm += static_cast<char>(i * 7 & 0xff);
            ppm += static_cast<char>((i * 13 + 5) & 0xff);
        }
    write_file(path, ppm);
}

enum class Change { rewrite_head, rewrite_all, truncate_half, append, replace, fail_read };
enum class Applies { all, raw, compressed };

struct ChangeCase {
    const char *what;
    Change change;
    int at;             // the read of the file after which (or which) it happens
    Applies applies;
    const char *reason; // null: the image, unchanged
};

struct ChangeRun {
    ChangeCase change;
    InputKind kind;
    bool valgrind;
};

void PrintTo(const ChangeRun &r, std::ostream *os)
{
    *os << r.change.what << " (" << r.kind.name << ")";
}

// The file a replacing rename puts in the input's place: the input with
// every byte after its first 128 inverted, which reads as another image or
// none.
std::string replacement_of(const std::string &input) { return input + ".new"; }

void write_replacement(const std::string &input)
{
    std::string bytes = read_file(input);
    for (std::size_t i = 128; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    write_file(replacement_of(input), bytes);
}

// The shim's action for `input`: the header is the first 128 bytes (every
// kind's header, the 24-bit BMP's and TGA's first pixels).
std::string shim_action(Change change, const std::string &input)
{
    const std::size_t size = read_file(input).size();
    switch (change) {
    case Change::rewrite_head:
        return "rewrite:0:128";
    case Change::rewrite_all:
        return "rewrite:0:" + std::to_string(size);
    case Change::truncate_half:
        return "truncate:" + std::to_string(size / 2);
    case Change::append:
        return "append:100000";
    case Change::replace:
        return "rename:" + replacement_of(input);
    case Change::fail_read:
        break;
    }
    return "";
}

std::vector<std::string> valgrind_prefix()
{
    // No gdbserver: its FIFOs in /tmp would stay behind a killed test.
    return {"valgrind", "-q", "--vgdb=no", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect"};
}

// lumitrio on `input`, with the case's change made by the shim (reads
// counted in `log`) or its failed read injected by strace.
RunResult run_changed(const ChangeRun &r, const std::string &input, const std::string &output,
                      const std::string &log)
{
    std::vector<std::string> argv;
    if (r.change.change == Change::fail_read) {
        argv = {"strace", "-f", "-o", "/dev/null", "-P", input, "-e", "trace=read",
                "-e", "inject=read:error=EIO:when=" + std::to_string(r.change.at)};
    } else {
        argv = {"env", std::string("LD_PRELOAD=") + INPUT_SHIM,
                "LUMITRIO_SHIM_INPUT=" + input,
                "LUMITRIO_SHIM_AT=" + std::to_string(r.change.at),
                "LUMITRIO_SHIM_ACTION=" + shim_action(r.change.change, input),
                "LUMITRIO_SHIM_LOG=" + log};
    }
    if (r.valgrind)
        for (const std::string &a : valgrind_prefix())
            argv.push_back(a);
    argv.push_back(tool_path());
    argv.push_back(input);
    argv.push_back(output);
    return run_process(argv);
}

bool strace_works()
{
    return run_process({"strace", "-o", "/dev/null", "true"}).status == 0;
}

class ChangingInput : public ::testing::TestWithParam<ChangeRun> {};

// The result is the image as checked, or the exact refusal; never a
// signal, never a byte read past the size the file had when opened.
TEST_P(ChangingInput, CheckedImageOrExactRefusal)
{
    const ChangeRun &r = GetParam();
    if (r.change.change == Change::fail_read && !strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    const std::string directory = real; // strace -P matches the resolved path
    write_noise_ppm(directory + "/img.ppm");
    ASSERT_EQ(run_shell(std::string(r.kind.make) + " 2>/dev/null", directory).status, 0);
    const std::string input = directory + "/" + r.kind.name;
    const std::size_t size = read_file(input).size();
    ASSERT_GT(size, 64u * 1024);
    std::string expected;
    if (!r.change.reason) {
        ASSERT_TRUE(witness_of(input, r.kind.paletted, directory + "/witness.bmp"));
        ASSERT_EQ(run_tool({directory + "/witness.bmp", directory + "/expected.bmp"}).status, 0);
        expected = read_file(directory + "/expected.bmp");
        ASSERT_FALSE(expected.empty());
    }

    if (r.change.change == Change::replace)
        write_replacement(input);

    const RunResult run = run_changed(r, input, directory + "/out.bmp", directory + "/reads");

    EXPECT_EQ(run.signal, 0);
    if (r.change.change == Change::replace) {
        EXPECT_FALSE(file_exists(replacement_of(input))) << "the file was never replaced";
    }
    if (r.change.reason) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Could not load bitmap " + input + ": " + r.change.reason + "\n");
        EXPECT_FALSE(file_exists(directory + "/out.bmp"));
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(directory + "/out.bmp"), expected) << "not the image as checked";
    if (r.change.change == Change::append) {
        long reads = 0;
        long long bytes = 0;
        std::ifstream(directory + "/reads") >> reads >> bytes;
        EXPECT_GT(reads, 1);
        EXPECT_EQ(bytes, static_cast<long long>(size)) << "bytes read of the file";
    }
}

const ChangeCase change_cases[] = {
    // Rewritten between the check and the decoding: the decoder works on
    // the bytes checked.
    {"header rewritten after the first read", Change::rewrite_head, 1, Applies::all, nullptr},
    {"whole file rewritten once held", Change::rewrite_all, 2, Applies::compressed, nullptr},
    {"header rewritten as the pixels stream", Change::rewrite_head, 2, Applies::raw, nullptr},
    // Truncated while read.
    {"truncated after the first read", Change::truncate_half, 1, Applies::all,
     "Invalid argument"},
    {"truncated as the pixels stream", Change::truncate_half, 2, Applies::raw,
     "Invalid argument"},
    {"truncated once held", Change::truncate_half, 2, Applies::compressed, nullptr},
    // A read fails.
    {"first read fails", Change::fail_read, 1, Applies::all, "Input/output error"},
    {"second read fails", Change::fail_read, 2, Applies::all, "Input/output error"},
    // Replaced by a rename while read: the open file is still the old one,
    // read whole.
    {"replaced by a rename after the first read", Change::replace, 1, Applies::all, nullptr},
    {"replaced by a rename as the pixels stream", Change::replace, 2, Applies::raw, nullptr},
    // Bytes appended after the check are never read.
    {"bytes appended after the first read", Change::append, 1, Applies::all, nullptr},
    {"bytes appended as the pixels stream", Change::append, 2, Applies::raw, nullptr},
};

bool applies_to(Applies a, const InputKind &kind)
{
    return a == Applies::all || (a == Applies::raw) == kind.raw;
}

// Every case for every kind it applies to; under valgrind, one case of
// each change that fails or alters the load, for every kind.
std::vector<ChangeRun> change_runs(bool valgrind)
{
    std::vector<ChangeRun> runs;
    for (const ChangeCase &c : change_cases) {
        if (valgrind && c.at != 2)
            continue;
        for (const InputKind &kind : input_kinds)
            if (applies_to(c.applies, kind))
                runs.push_back({c, kind, valgrind});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangingInput, ::testing::ValuesIn(change_runs(false)),
                         case_name<ChangeRun>);
INSTANTIATE_TEST_SUITE_P(UnderValgrind, ChangingInput, ::testing::ValuesIn(change_runs(true)),
                         case_name<ChangeRun>);

// A file that reads like any other but cannot be mapped: a sysfs
// attribute behind an image name. Its size says 4096 bytes, fewer are
// read: refused as a file that ended early, with no reason about mapping.
TEST(UnmappableInput, ReadLikeAnyOtherFile)
{
    const char *attributes[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                                "/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum"};
    std::string attribute;
    for (const char *a : attributes)
        if (std::ifstream(a).good()) {
            attribute = a;
            break;
        }
    if (attribute.empty())
        GTEST_SKIP() << "no readable sysfs attribute here";
    TempDir dir;
    for (const char *name : {"in.bmp", "in.pcx", "in.lbm", "in.tga"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run_shell("ln -s " + attribute + " " + name, dir.path).status, 0);
        const RunResult r = run_tool({name, "out.bmp"}, dir.path);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Could not load bitmap ") + name + ": Invalid argument\n");
        EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    }
}

// The LBM loader opens files by name, so it is given a sealed in-memory
// file of the checked bytes; where the system has none, the file is
// refused, never read a second time. strace makes memfd_create fail.
TEST(SealedLbmCopy, RefusedWithoutAnInMemoryFile)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    TempDir dir;
    write_noise_ppm(dir.file("img.ppm"));
    ASSERT_EQ(run_shell("ppmtoilbm -maxplanes 8 img.ppm > in.lbm 2>/dev/null", dir.path).status, 0);
    const struct {
        const char *error;
        const char *reason;
    } cases[] = {
        {"ENOSYS", "Operation not supported"}, // no memfd on this system
        {"EINVAL", "Operation not supported"}, // no sealing
        {"EMFILE", "Too many open files"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const RunResult r = run_process(
            {"strace", "-f", "-o", "/dev/null", "-e", "trace=memfd_create", "-e",
             std::string("inject=memfd_create:error=") + c.error, tool_path(), "in.lbm", "out.bmp"},
            dir.path);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Could not load bitmap in.lbm: ") + c.reason + "\n");
        EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    }
}

// The LBM loader's private copy of the checked bytes: on Linux a sealed
// in-memory file, in the POSIX build a file in a directory of its own under
// TMPDIR, which the load removes again. Either way the run leaves nothing
// in TMPDIR; in the POSIX build a TMPDIR that is missing refuses the input
// with that reason, which shows that the copy is made there.
TEST(LbmPrivateCopy, LeavesNothingInTheTemporaryDirectory)
{
    TempDir dir;
    write_noise_ppm(dir.file("img.ppm"));
    ASSERT_EQ(run_shell("ppmtoilbm -maxplanes 8 img.ppm > in.lbm 2>/dev/null", dir.path).status, 0);
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
    RunResult r = run_process({"env", "TMPDIR=" + dir.file("tmp"), tool_path(), "in.lbm",
                               "out.bmp"},
                              dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    Image out;
    EXPECT_TRUE(read_with_netpbm(dir.file("out.bmp"), out));
    EXPECT_EQ(directory_entries(dir.file("tmp")), std::vector<std::string>{});

    r = run_process({"env", "TMPDIR=" + dir.file("missing"), tool_path(), "in.lbm", "new.bmp"},
                    dir.path);
#if LUMITRIO_PLATFORM_POSIX
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not load bitmap in.lbm: No such file or directory\n");
    EXPECT_FALSE(file_exists(dir.file("new.bmp")));
#else
    EXPECT_EQ(r.status, 0) << r.err; // the sealed file needs no directory
#endif
}

// Under a limit on open descriptors, every kind of input either converts
// or fails with the reason of the open that failed, whichever open it is
// (the input, the LBM path's in-memory copy, or the LBM loader's own open
// of that copy): never a reason that blames the file. The limits run from
// where nothing can be opened to where everything can, whatever
// descriptors the test's own process passes on; below the few the dynamic
// loader needs to start the tool at all, there is no run to judge.
TEST(DescriptorLimit, TheFailedOpensReason)
{
    TempDir dir;
    write_noise_ppm(dir.file("img.ppm"));
    for (const InputKind &kind : input_kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(run_shell(std::string(kind.make) + " 2>/dev/null", dir.path).status, 0);
        bool converted = false;
        bool refused = false;
        for (int limit = 3; limit <= 16; ++limit) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            const RunResult r = run_process({"prlimit", "--nofile=" + std::to_string(limit),
                                             tool_path(), kind.name, "out.bmp"},
                                            dir.path);
            EXPECT_EQ(r.signal, 0);
            if (r.status == 127 && r.err.find("error while loading shared libraries") !=
                                       std::string::npos)
                continue;
            if (r.status == 0) {
                converted = true;
                EXPECT_EQ(r.err, "");
                continue;
            }
            refused = true;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("Could not load bitmap ") + kind.name +
                                 ": Too many open files\n");
        }
        EXPECT_TRUE(converted) << "never converted: no limit was high enough";
        EXPECT_TRUE(refused) << "never refused: no limit was low enough";
    }
}

// Sparse inputs: a real file, then a hole up to 4 GiB or 16 TiB of apparent
// size that costs the disk nothing. The load reads the header first and
// then no more than that header's image can need, so each run fits in a
// 1 GiB address space: an image complete before the hole converts to the
// image netpbm sees in the file without it, a header that does not parse
// or that stands for a huge image with no data behind it gets the check's
// reason, and no run reads more than its bound.

struct SparseCase {
    const char *what;
    const char *name;
    const char *make;       // from img.ppm; empty: made from bytes here
    bool paletted;
    const char *reason;     // null: converts
    std::uint64_t most_read; // 0: the file before the hole and 2 MiB
};

// An RLE8 BMP header for 8000 x 4000 pixels (96 MB at 24 bits) and no
// data: the hole's zeros read as an end-of-line code per row, so that
// the bytes behind the image are far too few.
std::string huge_rle8_header()
{
    BmpBytes b;
    b.width = 8000;
    b.height = 4000;
    b.bits = 8;
    b.compression = 1;
    b.palette = std::string(8, '\0');
    b.colours_used = 2;
    return b.build();
}

const std::uint64_t mib = 1024 * 1024;

const SparseCase sparse_cases[] = {
    {"24-bit BMP", "rgb.bmp", "ppmtobmp -bpp 24 img.ppm > rgb.bmp", false, nullptr, 0},
    {"RLE8 BMP", "rle8.bmp", "convert img.ppm -type Palette -compress RLE BMP3:rle8.bmp", true,
     nullptr, 0},
    {"24-bit PCX", "rgb.pcx", "ppmtopcx -24bit img.ppm > rgb.pcx", false, nullptr, 0},
    {"paletted PCX", "p8.pcx", "ppmtopcx -8bit img.ppm > p8.pcx", true, nullptr, 0},
    {"ILBM", "ilbm.lbm", "ppmtoilbm -maxplanes 8 img.ppm > ilbm.lbm", true, nullptr, 0},
    {"raw TGA", "raw.tga", "pamtotga -rgb -norle img.ppm > raw.tga", false, nullptr, 0},
    {"RLE TGA", "rle.tga", "pamtotga -rgb img.ppm > rle.tga", false, nullptr, 0},
    {"a BMP whose header does not parse", "bad.bmp",
     "ppmtobmp -bpp 24 img.ppm > bad.bmp && printf GIF89a | dd of=bad.bmp conv=notrunc",
     false, "Invalid argument", 0},
    {"an RLE8 header for a huge image, no data", "huge.bmp", "", false,
     "Value too large for defined data type", 4 * (8000 * 4000 + 4000) + 2 * mib},
};

// Gives `path` an apparent size of `size` bytes; false where the file
// system cannot hold a file that large.
bool make_sparse(const std::string &path, std::uint64_t size)
{
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

// The largest of `sizes` that this directory's file system holds as a
// sparse file, or 0.
std::uint64_t sparse_size_here(const TempDir &dir, std::initializer_list<std::uint64_t> sizes)
{
    write_file(dir.file("probe"), "");
    std::uint64_t found = 0;
    for (const std::uint64_t size : sizes)
        if (found == 0 && make_sparse(dir.file("probe"), size))
            found = size;
    std::remove(dir.file("probe").c_str());
    return found;
}

// Every case at this apparent size, in `dir`.
void run_sparse_cases(const TempDir &dir, std::uint64_t size)
{
    write_noise_ppm(dir.file("img.ppm"));
    for (const SparseCase &c : sparse_cases) {
        SCOPED_TRACE(c.what);
        const std::string input = dir.file(c.name);
        if (*c.make)
            ASSERT_EQ(run_shell(std::string(c.make) + " 2>/dev/null", dir.path).status, 0);
        else
            write_file(input, huge_rle8_header());
        const std::string file = read_file(input);
        ASSERT_FALSE(file.empty());
        std::string expected;
        if (!c.reason) {
            ASSERT_TRUE(witness_of(input, c.paletted, dir.file("witness.bmp")));
            ASSERT_EQ(run_tool({dir.file("witness.bmp"), dir.file("expected.bmp")}).status, 0);
            expected = read_file(dir.file("expected.bmp"));
            ASSERT_FALSE(expected.empty());
        }
        ASSERT_TRUE(make_sparse(input, size));
        std::remove(dir.file("out.bmp").c_str());

        const RunResult r = run_process(
            {"env", std::string("LD_PRELOAD=") + INPUT_SHIM, "LUMITRIO_SHIM_INPUT=" + input,
             "LUMITRIO_SHIM_LOG=" + dir.file("reads"), "prlimit", "--as=1073741824",
             tool_path(), c.name, "out.bmp"},
            dir.path);

        EXPECT_EQ(r.signal, 0);
        if (c.reason) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      std::string("Could not load bitmap ") + c.name + ": " + c.reason + "\n");
            EXPECT_FALSE(file_exists(dir.file("out.bmp")));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir.file("out.bmp")), expected) << "not the image before the hole";
        }
        long reads = 0;
        long long bytes = -1;
        std::ifstream(dir.file("reads")) >> reads >> bytes;
        const std::uint64_t most_read = c.most_read ? c.most_read : file.size() + 2 * mib;
        EXPECT_GT(bytes, 0);
        EXPECT_LE(static_cast<std::uint64_t>(bytes), most_read) << "bytes read of the file";
        std::remove(input.c_str());
    }
}

TEST(SparseInput, FourGibUnderOneGibOfAddressSpace)
{
    TempDir dir;
    const std::uint64_t gib = 1024 * mib;
    if (sparse_size_here(dir, {4 * gib}) == 0)
        GTEST_SKIP() << "this file system holds no sparse file of 4 GiB";
    run_sparse_cases(dir, 4 * gib);
}

// ext4 holds files up to 4 KiB short of 16 TiB; tmpfs and XFS hold 16 TiB.
TEST(SparseInput, SixteenTibUnderOneGibOfAddressSpace)
{
    TempDir dir;
    const std::uint64_t tib = 1024 * 1024 * mib;
    const std::uint64_t size = sparse_size_here(dir, {16 * tib, 16 * tib - 4096});
    if (size == 0)
        GTEST_SKIP() << "this file system holds no sparse file of about 16 TiB";
    run_sparse_cases(dir, size);
}

} // namespace

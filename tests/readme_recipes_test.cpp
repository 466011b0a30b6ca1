// What the README tells a user in the first hour, run as it stands there:
// each row of "Common problems" (its messages, as the built tool prints
// them for the case it describes, and its fixes, which must work), the
// manual page saying the same, and every block of "Recipes", its results
// read back with netpbm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "image.h"
#include "machine_guard.h"
#include "netpbm.h"
#include "readme.h"
#include "tool_run.h"

namespace {

// Fixture lines for the cases below, run in the case's directory.
#define ART "convert -size 30x6 gradient:red-blue -type TrueColor art.bmp"
// pamfile's size line for an image w pixels wide and h high.
#define SIZE_IS(file, w, h) \
    "bmptopnm " file " 2>/dev/null | pamfile | grep -q ' " #w " by " #h " '"

// One row of the README's Common problems table, in the table's order.
struct Problem {
    const char *name;
    const char *setup;             // makes the files the row speaks of
    std::vector<const char *> runs; // each run gives the row's next message
    const char *claims;            // checks what the row says the files are
    const char *after;             // must succeed once the row's fixes ran
    bool as_root = false;          // the row is about a run as root
};

const std::vector<Problem> problems = {
    {"output_extension", ART, {"lumitrio art.bmp art-lcd.png"}, "! test -e art-lcd.png",
     "pngtopnm art-lcd.png | pamfile | grep -q ' 10 by 6 '"},
    {"no_input_extension", ART " && mv art.bmp art", {"lumitrio art art-lcd.bmp"},
     "file art | grep -q 'PC bitmap'", "lumitrio art.bmp art-lcd.bmp"},
    {"png_and_jpeg_input",
     "convert -size 30x6 gradient:red-blue art.png && convert art.png photo.jpg",
     {"lumitrio art.png art-lcd.bmp", "lumitrio photo.jpg photo-lcd.bmp"}, "true",
     "lumitrio art.bmp art-lcd.bmp && lumitrio photo.bmp photo-lcd.bmp"},
    {"png_renamed_bmp", "convert -size 30x6 gradient:red-blue png:shot.bmp",
     {"lumitrio shot.bmp shot-lcd.bmp"}, "file shot.bmp | grep -q 'PNG image data'",
     "lumitrio shot.bmp shot-lcd.bmp && " SIZE_IS("shot-lcd.bmp", 10, 6)},
    // ImageMagick's own BMP (a V5 header), as a plain -compress RLE
    // writes it; identify names its compression.
    {"imagemagick_rle8",
     "convert -size 30x6 gradient:red-blue -colors 16 -type Palette -compress RLE icon.bmp",
     {"lumitrio icon.bmp icon-lcd.bmp"}, "[ \"$(identify -format '%C' icon.bmp)\" = RLE ]",
     "[ \"$(identify -format '%C' icon.bmp)\" = None ] && lumitrio icon.bmp icon-lcd.bmp && "
     SIZE_IS("icon-lcd.bmp", 10, 6)},
    // ppmtopcx's planar PCX for an image of at most 16 colours.
    {"planar_pcx",
     "convert -size 30x6 gradient:red-blue -colors 16 -depth 8 art.ppm &&"
     " ppmtopcx art.ppm > art.pcx 2>/dev/null",
     {"lumitrio art.pcx art-lcd.bmp"}, "file art.pcx | grep -q '1-bit colour'",
     "lumitrio art.pcx art-lcd.bmp && " SIZE_IS("art-lcd.bmp", 10, 6)},
    // 40 rows of a vertical gradient: 40 colours, too many for ppmtoilbm's
    // 5 planes, so it writes 24; an even number, so the 8-plane LBM loads.
    // A 3-colour LBM shows the odd palette the row warns of.
    {"deep_ilbm",
     "convert -size 48x40 gradient:red-blue -depth 8 art.ppm &&"
     " ppmtoilbm < art.ppm > art.lbm 2>/dev/null",
     {"lumitrio art.lbm art-lcd.bmp"},
     "[ \"$(od -An -tu1 -j28 -N1 art.lbm)\" -gt 8 ] &&"
     " convert -size 3x1 xc:red xc:lime xc:blue +append -depth 8 three.ppm &&"
     " ppmtoilbm -maxplanes 8 < three.ppm > three.lbm 2>/dev/null &&"
     " [ \"$(lumitrio three.lbm three-lcd.bmp 2>&1)\" ="
     " 'Could not load bitmap three.lbm: Operation not supported' ]",
     "lumitrio art.bmp art-lcd.bmp && " SIZE_IS("art-lcd.bmp", 16, 40) " &&"
     " lumitrio art.lbm art-lcd.bmp && " SIZE_IS("art-lcd.bmp", 16, 40)},
    // Root in a directory another user owns (here nobody's, whose files
    // the fix then writes as nobody).
    {"root_in_a_users_directory", ART " && chown -R nobody: .", {"lumitrio art.bmp art-lcd.bmp"},
     "! test -e art-lcd.bmp",
     SIZE_IS("art-lcd.bmp", 10, 6) " && [ \"$(stat -c %U art-lcd.bmp)\" = nobody ]", true},
    {"narrower_than_three", "convert -size 2x6 xc:red -type TrueColor dot.bmp",
     {"lumitrio dot.bmp dot-lcd.bmp"}, "! test -e dot-lcd.bmp",
     "lumitrio dot.bmp dot-lcd.bmp && " SIZE_IS("dot-lcd.bmp", 2, 6)},
    {"directory_as_output", ART " && mkdir outdir pics.bmp",
     {"lumitrio art.bmp outdir", "lumitrio art.bmp outdir/", "lumitrio art.bmp pics.bmp"},
     "[ -z \"$(ls -A outdir)$(ls -A pics.bmp)\" ]", SIZE_IS("outdir/art-lcd.bmp", 10, 6)},
    // The master is gone: what is left is its narrowed third, and a second
    // run narrows that again.
    {"same_name", ART, {"lumitrio art.bmp art.bmp"}, SIZE_IS("art.bmp", 10, 6),
     SIZE_IS("art.bmp", 10, 6) " && " SIZE_IS("art-lcd.bmp", 3, 6)},
};

#undef SIZE_IS
#undef ART

const char problems_heading[] = "### Common problems";

std::vector<std::vector<std::string>> problem_rows()
{
    return readme_table(problems_heading);
}

TEST(CommonProblems, TheTableHasARowForEachCaseTested)
{
    const auto rows = problem_rows();
    ASSERT_EQ(rows.size(), problems.size());
    for (const auto &row : rows)
        EXPECT_EQ(row.size(), 3u) << row[0];
}

class CommonProblem : public ::testing::TestWithParam<size_t> {};

// The row's case gives the row's messages, word for word, and status 1
// (or, for a row with no message, succeeds silently); then the row's fix
// commands, run in order as the README writes them, all succeed, and the
// files they leave are what the row promises.
TEST_P(CommonProblem, MessagesAreTheToolsAndTheFixesWork)
{
    const Problem &p = problems[GetParam()];
    const std::string missing = missing_program(
        {"convert", "identify", "file", "bmptopnm", "pngtopnm", "pamfile", "ppmtoilbm",
         "ilbmtoppm", "pnmquant", "ppmtobmp", "ppmtopcx", "runuser"});
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    const auto rows = problem_rows();
    ASSERT_LT(GetParam(), rows.size());
    const std::vector<std::string> &row = rows[GetParam()];
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(row.size(), 3u);
    const std::vector<std::string> messages = code_spans(row[0]);
    const std::vector<std::string> fixes = code_spans(row[2]);
    ASSERT_FALSE(fixes.empty());

    TempDir dir;
    if (p.as_root) {
        REQUIRE_ROOT();
        // The fix runs the tool as nobody, who must reach it.
        if (run_process({"runuser", "-u", "nobody", "--", "test", "-x", tool_path()}).status != 0)
            ROOT_TEST_CANNOT_RUN("the user nobody cannot run " + std::string(tool_path()));
    }
    const RunResult setup = run_as_user(p.setup, dir.path);
    ASSERT_EQ(setup.status, 0) << setup.err;
    if (messages.empty()) {
        for (const char *run : p.runs) {
            const RunResult r = run_as_user(run, dir.path);
            EXPECT_EQ(r.status, 0) << run;
            EXPECT_EQ(r.err, "") << run;
        }
    } else {
        ASSERT_EQ(messages.size(), p.runs.size());
        for (size_t k = 0; k < messages.size(); ++k) {
            const RunResult r = run_as_user(p.runs[k], dir.path);
            EXPECT_EQ(r.status, 1) << p.runs[k];
            EXPECT_EQ(r.err, messages[k] + "\n") << p.runs[k];
        }
    }
    const RunResult claims = run_as_user(p.claims, dir.path);
    EXPECT_EQ(claims.status, 0) << p.claims << "\n" << claims.err;

    for (const std::string &fix : fixes) {
        const RunResult r = run_as_user(fix, dir.path);
        ASSERT_EQ(r.status, 0) << fix << "\n" << r.out << r.err;
    }
    const RunResult after = run_as_user(p.after, dir.path);
    EXPECT_EQ(after.status, 0) << p.after << "\n" << after.out << after.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommonProblem, ::testing::Range<size_t>(0, problems.size()),
    [](const ::testing::TestParamInfo<size_t> &info) {
        return std::string(problems[info.param].name);
    });

// Runs of blanks and line ends as one blank, so that text filled into
// lines compares with the same text on one line.
std::string squeezed(const std::string &text)
{
    std::istringstream in(text);
    std::string words;
    for (std::string word; in >> word;)
        words += (words.empty() ? "" : " ") + word;
    return words;
}

// The manual page's DIAGNOSTICS holds every message and every fix of the
// README's table, as a reader of the page sees them.
TEST(CommonProblems, TheManualPageSaysTheSame)
{
    const RunResult page =
        run_process({"groff", "-man", "-Tascii", "-P-cbou", "-rHY=0", MAN_PAGE_SOURCE});
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string text = squeezed(page.out);
    const size_t diagnostics = text.find("DIAGNOSTICS");
    ASSERT_NE(diagnostics, std::string::npos);
    const std::string section = text.substr(diagnostics, text.find(" EXAMPLES ") - diagnostics);
    for (const auto &row : problem_rows()) {
        ASSERT_EQ(row.size(), 3u);
        for (const std::string &span : code_spans(row[0]))
            EXPECT_NE(section.find(squeezed(span)), std::string::npos) << span;
        for (const std::string &span : code_spans(row[2]))
            EXPECT_NE(section.find(squeezed(span)), std::string::npos) << span;
    }
}

// A temporary directory where the README's recipes run.
class Recipe : public ::testing::Test {
protected:
    TempDir dir;
    RunResult run(const std::string &command) { return run_as_user(command, dir.path); }
    // Runs the README's block that follows the line beginning with `marker`.
    void run_block(const std::string &marker)
    {
        const std::string block = readme_block(marker);
        ASSERT_FALSE(block.empty()) << marker;
        const RunResult r = run("set -e\n" + block);
        ASSERT_EQ(r.status, 0) << block << r.out << r.err;
    }
    // Reads a PNG back through pngtopnm.
    void read_png(const std::string &name, Image &image)
    {
        const RunResult r = run("pngtopnm " + name + " > " + name + ".ppm");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(read_ppm(dir.file(name + ".ppm"), image)) << name;
    }
    void read_bmp(const std::string &name, Image &image)
    {
        ASSERT_TRUE(read_with_netpbm(dir.file(name), image)) << name;
    }
};

void expect_same_pixels(const Image &got, const Image &want)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            ASSERT_EQ(got.at(x, y), want.at(x, y)) << "at " << x << "," << y;
}

#define SKIP_WITHOUT(...)                                                  \
    do {                                                                   \
        const std::string missing = missing_program({__VA_ARGS__});        \
        if (!missing.empty())                                              \
            GTEST_SKIP() << missing << " is not installed";                \
    } while (0)

// An asymmetric PNG with a lone white dot: the PNG out holds exactly what
// lumitrio makes of a 24-bit BMP that netpbm wrote from the same PNG, so
// no colour went through a palette on the way.
TEST_F(Recipe, PngInAndOutKeepsEveryColour)
{
    SKIP_WITHOUT("convert", "pngtopnm", "ppmtobmp", "bmptopnm");
    ASSERT_EQ(run("convert -size 30x6 gradient:red-blue -fill white -draw 'point 4,2'"
                  " -fill '#010203' -draw 'point 20,4' art.png").status, 0);
    ASSERT_NO_FATAL_FAILURE(run_block("A PNG in and a PNG out"));
    ASSERT_EQ(run("pngtopnm art.png | ppmtobmp -bpp 24 > witness.bmp 2>/dev/null &&"
                  " lumitrio witness.bmp witness-lcd.bmp").status, 0);
    Image got, want;
    ASSERT_NO_FATAL_FAILURE(read_png("art-lcd.png", got));
    ASSERT_NO_FATAL_FAILURE(read_bmp("witness-lcd.bmp", want));
    EXPECT_EQ(got.width, 10);
    expect_same_pixels(got, want);
}

// Every output pixel becomes an 8 by 8 block of itself.
TEST_F(Recipe, PreviewIsEachPixelEnlargedEightTimes)
{
    SKIP_WITHOUT("convert", "pngtopnm", "bmptopnm");
    ASSERT_EQ(run("convert -size 30x6 gradient:red-blue -fill white -draw 'point 4,2'"
                  " -type TrueColor art.bmp && lumitrio art.bmp art-lcd.bmp").status, 0);
    ASSERT_NO_FATAL_FAILURE(run_block("A preview of the result"));
    Image preview, small;
    ASSERT_NO_FATAL_FAILURE(read_png("preview.png", preview));
    ASSERT_NO_FATAL_FAILURE(read_bmp("art-lcd.bmp", small));
    ASSERT_EQ(preview.width, 8 * small.width);
    ASSERT_EQ(preview.height, 8 * small.height);
    for (int y = 0; y < preview.height; ++y)
        for (int x = 0; x < preview.width; ++x)
            ASSERT_EQ(preview.at(x, y), small.at(x / 8, y / 8)) << "at " << x << "," << y;
}

// A half-transparent white bar on a fully transparent image whose hidden
// colour is white: flattened onto black, the bar is mid-grey and the rest
// black, as netpbm mixes the same PNG onto black (to within rounding).
TEST_F(Recipe, AlphaIsFlattenedOntoThePanelsBackground)
{
    SKIP_WITHOUT("convert", "pngtopnm", "bmptopnm");
    ASSERT_EQ(run("convert -size 30x6 xc:'rgba(255,255,255,0)'"
                  " -fill 'rgba(255,255,255,0.5)' -draw 'rectangle 3,1 20,4' logo.png")
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(run_block("Images with alpha"));
    ASSERT_EQ(run("pngtopnm -mix -background=#000000 logo.png | ppmtoppm > mixed.ppm")
                  .status,
              0);
    Image flat, mixed, lcd;
    ASSERT_NO_FATAL_FAILURE(read_bmp("logo.bmp", flat));
    ASSERT_TRUE(read_ppm(dir.file("mixed.ppm"), mixed));
    ASSERT_EQ(flat.width, mixed.width);
    ASSERT_EQ(flat.height, mixed.height);
    for (size_t k = 0; k < mixed.pixels.size(); ++k) {
        const Pixel a = flat.pixels[k], b = mixed.pixels[k];
        ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3)
            << "pixel " << k;
    }
    EXPECT_EQ(flat.at(0, 0), (Pixel{0, 0, 0}));
    EXPECT_NEAR(flat.at(10, 2).g, 128, 1);
    ASSERT_NO_FATAL_FAILURE(read_bmp("logo-lcd.bmp", lcd));
    EXPECT_EQ(lcd.width, 10);
}

// A square drawing 24 units wide rendered for a 32 by 32 icon: the PNG is
// exactly three times the width and the icon's height, the output the
// icon's size, and a black bar on white narrowed with coloured fringes (a
// stripe-wise result, not a grey one).
TEST_F(Recipe, SvgIsRenderedAtThreeTimesTheWidthAndThePanelsHeight)
{
    SKIP_WITHOUT("rsvg-convert", "convert", "pngtopnm", "bmptopnm");
    write_file(dir.file("icon.svg"),
               "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'"
               " viewBox='0 0 24 24'><rect x='7' y='2' width='1' height='20'/>"
               "<circle cx='16' cy='12' r='5' fill='none' stroke='black'/></svg>\n");
    ASSERT_NO_FATAL_FAILURE(run_block("SVG or other vector art"));
    Image png, lcd;
    ASSERT_NO_FATAL_FAILURE(read_png("icon.png", png));
    EXPECT_EQ(png.width, 96);
    EXPECT_EQ(png.height, 32);
    ASSERT_NO_FATAL_FAILURE(read_bmp("icon-lcd.bmp", lcd));
    EXPECT_EQ(lcd.width, 32);
    EXPECT_EQ(lcd.height, 32);
    EXPECT_EQ(lcd.at(0, 0), (Pixel{255, 255, 255}));
    bool fringe = false;
    for (const Pixel &p : lcd.pixels)
        fringe = fringe || p.r != p.b;
    EXPECT_TRUE(fringe);
}

// The test picture is the RGB line above the BGR line, each exactly as
// lumitrio narrowed it, and the two orders give different pictures.
TEST_F(Recipe, StripeOrderTestShowsBothOrdersOneAboveTheOther)
{
    SKIP_WITHOUT("convert", "pngtopnm", "bmptopnm");
    ASSERT_NO_FATAL_FAILURE(run_block("Which stripe order a panel has"));
    Image test, rgb, bgr;
    ASSERT_NO_FATAL_FAILURE(read_png("order-test.png", test));
    ASSERT_NO_FATAL_FAILURE(read_bmp("rgb-lcd.bmp", rgb));
    ASSERT_NO_FATAL_FAILURE(read_bmp("bgr-lcd.bmp", bgr));
    ASSERT_EQ(test.height, rgb.height + bgr.height);
    ASSERT_GE(test.width, rgb.width);
    ASSERT_GE(test.width, bgr.width);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
            ASSERT_EQ(test.at(x, y), rgb.at(x, y)) << "RGB line at " << x << "," << y;
    for (int y = 0; y < bgr.height; ++y)
        for (int x = 0; x < bgr.width; ++x)
            ASSERT_EQ(test.at(x, rgb.height + y), bgr.at(x, y))
                << "BGR line at " << x << "," << y;
    ASSERT_EQ(run("lumitrio bgr.bmp bgr-as-rgb.bmp").status, 0);
    Image bgr_as_rgb;
    ASSERT_NO_FATAL_FAILURE(read_bmp("bgr-as-rgb.bmp", bgr_as_rgb));
    EXPECT_FALSE(bgr_as_rgb.pixels == bgr.pixels);
}

#undef SKIP_WITHOUT

} // namespace

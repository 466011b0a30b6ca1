// doc/make-figures still re-makes the README's pictures with the built
// tool, and they still show what the README says: colour fringes in the
// two subpixel panels, none in the greyscale one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "files.h"
#include "netpbm.h"
#include "tool_run.h"

namespace {

// Largest |red - blue| over the columns [x0, x1) of the image: the paper
// and the grey ink of the figures differ by at most 10, fringes by far more.
int widest_red_blue_gap(const Image &image, int x0, int x1)
{
    int gap = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = x0; x < x1; ++x) {
            const Pixel p = image.at(x, y);
            gap = std::max(gap, std::abs(int(p.r) - int(p.b)));
        }
    return gap;
}

TEST(Figures, ScriptMakesThreePanelsWithFringesOnlyInTheSubpixelOnes)
{
    TempDir tmp;
    // The script's work directory (mktemp -d) inside the test's, which goes
    // with the test even when the script is killed before its clean-up.
    const RunResult r =
        run_process({"env", "TMPDIR=" + tmp.path, MAKE_FIGURES, tool_path(), tmp.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    for (const char *name : {"figure-1x", "figure-8x"}) {
        SCOPED_TRACE(name);
        const std::string png = tmp.file(std::string(name) + ".png");
        const std::string ppm = tmp.file(std::string(name) + ".ppm");
        ASSERT_EQ(run_process({"convert", png, "ppm:" + ppm}).status, 0);
        Image image;
        ASSERT_TRUE(read_ppm(ppm, image));
        // Three panels of equal width: RGB, BGR, greyscale.
        ASSERT_EQ(image.width % 3, 0);
        const int panel = image.width / 3;
        EXPECT_GT(widest_red_blue_gap(image, 0, panel), 60);
        EXPECT_GT(widest_red_blue_gap(image, panel, 2 * panel), 60);
        EXPECT_LE(widest_red_blue_gap(image, 2 * panel, 3 * panel), 10);
    }
}

} // namespace

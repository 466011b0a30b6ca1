// No false refusals: every PCX, TGA and LBM file of the whole-program
// format tests (files the library decodes correctly) passes its check.
#include "check_bytes.h"
#include "input_check.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

CheckFunction check_for(const std::string &extension)
{
    if (extension == ".pcx")
        return check_pcx;
    if (extension == ".tga")
        return check_tga;
    if (extension == ".lbm")
        return check_lbm;
    return nullptr;
}

TEST(CheckFormats, EveryFormatFixtureIsAccepted)
{
    const std::filesystem::path folder = std::string(fixture_dir()) + "/formats";
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const CheckFunction check = check_for(entry.path().extension().string());
        if (!check)
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(run_check(check, read_file(entry.path().string())), 0);
        ++checked;
    }
    // 2 PCX, 10 TGA and 4 LBM files when this was written.
    EXPECT_GE(checked, 16);
}

} // namespace

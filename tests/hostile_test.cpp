// Every file under tests/hostile, run through lumitrio: each is refused
// with "Could not load bitmap NAME: REASON", exit status 1, no signal and
// no output file. The files crash, corrupt or fool the image library's bare
// loaders (see tests/hostile/README.md); the reason each must give is
// listed in tests/hostile/reasons.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace {

const std::string hostile_dir = HOSTILE_DIR;

bool is_image_name(const std::string &name)
{
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "bmp" || ext == "pcx" || ext == "lbm" || ext == "tga";
}

std::vector<std::string> hostile_files()
{
    std::vector<std::string> files;
    for (const std::string &name : directory_entries(hostile_dir))
        if (is_image_name(name))
            files.push_back(name);
    return files;
}

// The errno name for each file: lines "NAME REASON", '#' starts a comment.
std::map<std::string, std::string> listed_reasons()
{
    std::map<std::string, std::string> reasons;
    std::ifstream in(hostile_dir + "/reasons");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, reason;
        if (fields >> name >> reason)
            reasons[name] = reason;
    }
    return reasons;
}

int errno_by_name(const std::string &name)
{
    if (name == "EINVAL")
        return EINVAL;
    if (name == "ENOTSUP")
        return ENOTSUP;
    if (name == "EOVERFLOW")
        return EOVERFLOW;
    return 0;
}

// One run of lumitrio on a hostile file, checked against its listed reason.
void expect_refused(const std::string &name, const std::map<std::string, std::string> &reasons)
{
    SCOPED_TRACE(name);
    const auto listed = reasons.find(name);
    ASSERT_NE(listed, reasons.end()) << name << " has no line in tests/hostile/reasons";
    const int reason = errno_by_name(listed->second);
    ASSERT_NE(reason, 0) << "unknown reason " << listed->second;

    TempDir dir;
    const std::string input = hostile_dir + "/" + name;
    const RunResult r = run_tool({input, dir.file("out.bmp")});
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not load bitmap " + input + ": " + std::strerror(reason) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

// The directory is read when the test runs, so a file added to it is tested
// without a rebuild.
TEST(HostileDirectory, EveryFileIsRefusedWithItsReason)
{
    const std::map<std::string, std::string> reasons = listed_reasons();
    for (const std::string &name : hostile_files())
        expect_refused(name, reasons);
}

// Every reasons line names a file that is there, so the table and the
// directory cannot drift apart unnoticed.
TEST(HostileDirectory, EveryListedFileExists)
{
    const std::vector<std::string> files = hostile_files();
    EXPECT_GE(files.size(), 20u);
    for (const auto &entry : listed_reasons())
        EXPECT_TRUE(file_exists(hostile_dir + "/" + entry.first)) << entry.first;
}

} // namespace

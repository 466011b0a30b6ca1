// The bash completion, sourced into bash and called as bash calls it on a
// command line, in a directory of files whose extensions come in mixed
// case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "tool_run.h"

namespace {

const char completion_file[] = COMPLETION_FILE;

// Sources the completion, sets COMP_WORDS to `words` with the last one
// being completed, calls the function as bash would, and returns what it
// offers, sorted. The shell fails patterns that match nothing, as some
// users have it.
std::vector<std::string> complete(const std::vector<std::string> &words,
                                  const std::string &directory)
{
    const std::string script =
        "shopt -s failglob\n"
        ". \"$1\" || exit 1\n"
        "shift\n"
        "COMP_WORDS=(\"$@\")\n"
        "COMP_CWORD=$(($# - 1))\n"
        "_lumitrio lumitrio \"${COMP_WORDS[COMP_CWORD]}\" "
        "\"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "for name in \"${COMPREPLY[@]}\"; do printf '%s\\0' \"$name\"; done\n";
    std::vector<std::string> argv = {"bash", "-c", script, "bash", completion_file};
    argv.insert(argv.end(), words.begin(), words.end());
    const RunResult r = run_process(argv, directory);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offered;
    for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos;
         at = end + 1)
        offered.push_back(r.out.substr(at, end - at));
    std::sort(offered.begin(), offered.end());
    return offered;
}

// A directory with every readable and writable extension in several cases,
// names of other types, a name with a blank and one with a newline, a
// hidden file, and directories (one of them named like an image).
class Completion : public ::testing::Test {
protected:
    TempDir tmp;
    void SetUp() override
    {
        for (const char *name :
             {"a.bmp", "B.BMP", "c.Pcx", "d.lbm", "E.LbM", "f.tga", "g.TGA",
              "h.png", "i.txt", "bmp", "sp ace.bmp", "new\nline.tga",
              ".hidden.bmp"})
            write_file(tmp.file(name), "");
        for (const char *directory : {"pics", "x.lbm"})
            ASSERT_EQ(mkdir(tmp.file(directory).c_str(), 0755), 0);
        write_file(tmp.file("pics/inner.Tga"), "");
        write_file(tmp.file("pics/inner.gif"), "");
    }
};

using Names = std::vector<std::string>;

const Names all_inputs = {"B.BMP", "E.LbM", "a.bmp", "c.Pcx", "d.lbm", "f.tga",
                          "g.TGA", "new\nline.tga", "pics", "sp ace.bmp", "x.lbm"};
const Names all_outputs = {"B.BMP", "a.bmp", "c.Pcx", "f.tga", "g.TGA",
                           "new\nline.tga", "pics", "sp ace.bmp", "x.lbm"};
const Names all_options = {"--help", "-?", "-b"};

TEST_F(Completion, OffersOptionsInputsAndOutputsByPosition)
{
    struct Case {
        Names words; // after "lumitrio"; the last is being completed
        Names offered;
    };
    const Case cases[] = {
        {{""}, all_inputs},
        {{"-b", ""}, all_inputs},
        {{"a.bmp", ""}, all_outputs},
        {{"-b", "d.lbm", "-?", ""}, all_outputs},
        {{"a.bmp", "out.tga", ""}, {}},
        {{"-"}, all_options},
        {{"--"}, {"--help"}},
        {{"a.bmp", "-"}, all_options},
        {{"d"}, {"d.lbm"}},
        {{"a.bmp", "d"}, {}},
        {{"B"}, {"B.BMP"}},
        {{"bm"}, {}},
        {{"sp\\ a"}, {"sp ace.bmp"}},
        {{"pics/"}, {"pics/inner.Tga"}},
        {{"."}, {".hidden.bmp"}},
        {{"nothing"}, {}},
    };
    for (const Case &c : cases) {
        Names words = {"lumitrio"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::string line;
        for (const std::string &w : words)
            line += "[" + w + "]";
        SCOPED_TRACE(line);
        EXPECT_EQ(complete(words, tmp.path), c.offered);
    }
}

// Sourcing the file is all it takes: the function is bound to the command.
TEST(CompletionFile, BindsItsFunctionToTheCommand)
{
    const RunResult r = run_process(
        {"bash", "-c", ". \"$1\" && complete -p lumitrio", "bash", completion_file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "complete -F _lumitrio lumitrio\n");
}

} // namespace

/*
 * Scans the README line by line for an indented block or a table, and makes input images for the
 * commands found there. Each lookup reads the text afresh, so the calls share no state and can
 * come in any order. Cells from readme_table keep their backslashes, which code_spans then removes
 * inside the backquotes.
 */
#include "readme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "files.h"
#include "tool_run.h"

std::string readme_text() { return read_file(README_FILE); }

std::string readme_block(const std::string &marker)
{
    std::istringstream in(readme_text());
    std::string line, block;
    bool found = false;
    while (std::getline(in, line)) {
        if (!found) {
            found = line.rfind(marker, 0) == 0;
        } else if (line.rfind("    ", 0) == 0) {
            block += line.substr(4) + "\n";
        } else if (!block.empty()) {
            // Blank lines and prose between the marker and the block are skipped, but once the
            // block has begun the first line without four spaces ends it, even an empty one.
            break;
        }
    }
    return block;
}

namespace {

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    // Without this return, substr would throw on a cell that is empty or all spaces.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A table line's cells, split at each `|` that is not written `\|`.
std::vector<std::string> cells_of(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
    // Starts behind the leading bar, which also keeps line[i - 1] in range. "| a | b |" gives "a"
    // and "b"; text after the last bar is dropped.
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|' && line[i - 1] != '\\') {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

} // namespace

std::vector<std::vector<std::string>> readme_table(const std::string &heading)
{
    std::istringstream in(readme_text());
    std::string line;
    // The whole line must equal the heading. If none does, the stream is used up here and the
    // result is empty.
    while (std::getline(in, line) && line != heading) {
    }
    std::vector<std::vector<std::string>> rows;
    int seen = 0; // table lines so far: the header and its rule come first
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (seen > 0)
                break;
            continue;
        }
        if (++seen > 2)
            rows.push_back(cells_of(line));
    }
    return rows;
}

std::vector<std::string> code_spans(const std::string &cell)
{
    std::vector<std::string> spans;
    for (size_t open = cell.find('`'); open != std::string::npos;) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos)
            break;
        std::string span = cell.substr(open + 1, close - open - 1);
        // Erasing the backslash leaves `at` on the bar, so the search goes on from there.
        for (size_t at = span.find("\\|"); at != std::string::npos; at = span.find("\\|", at))
            span.erase(at, 1);
        spans.push_back(span);
        open = cell.find('`', close + 1);
    }
    return spans;
}

void make_recipe_inputs(const std::string &root, const std::vector<std::string> &inputs)
{
    TempDir made;
    for (size_t k = 0; k < inputs.size(); ++k) {
        // Gives 6x2, 9x3, 12x4 and so on: widths that divide by three.
        const std::string size = std::to_string(6 + 3 * k) + "x" + std::to_string(2 + k);
        const RunResult r = run_process({"convert", "-size", size, "gradient:red-blue",
                                         "-type", "TrueColor", "BMP3:" + made.file("in.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string path = root + "/" + inputs[k];
        // Makes each parent folder from the top down: "a/b/c.bmp" needs root/a, then root/a/b. The
        // root itself must exist, and mkdir's failure on a folder already made is ignored.
        for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        write_file(path, read_file(made.file("in.bmp")));
    }
}

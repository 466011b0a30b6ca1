#include "readme.h"

#include <sstream>

#include "files.h"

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
            break;
        }
    }
    return block;
}

namespace {

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A table line's cells, split at each `|` that is not written `\|`.
std::vector<std::string> cells_of(const std::string &line)
{
    std::vector<std::string> cells;
    std::string cell;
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
        for (size_t at = span.find("\\|"); at != std::string::npos; at = span.find("\\|", at))
            span.erase(at, 1);
        spans.push_back(span);
        open = cell.find('`', close + 1);
    }
    return spans;
}

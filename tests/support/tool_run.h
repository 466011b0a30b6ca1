// Helpers for tests that run lumitrio (or another command) as a process
// and read images back with netpbm, an independent reader.
#ifndef LUMITRIO_TESTS_TOOL_RUN_H
#define LUMITRIO_TESTS_TOOL_RUN_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Path of the lumitrio binary under test and of the committed fixtures;
// both set by the build.
const char *tool_path();
const char *fixture_dir();

// The help text, byte for byte as the tool must print it.
extern const char usage_text[];

struct RunResult {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, else 0
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

// Runs argv[0] with the given arguments in folder `cwd` (empty: the
// current one), no standard input, and captures both streams.
RunResult run_process(const std::vector<std::string> &argv,
                      const std::string &cwd = "");

// Runs lumitrio with these arguments.
RunResult run_tool(const std::vector<std::string> &args,
                   const std::string &cwd = "");

// Runs a shell command line with /bin/sh -c.
RunResult run_shell(const std::string &command, const std::string &cwd = "");

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

struct Pixel {
    std::uint8_t r, g, b;
    bool operator==(const Pixel &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Pixel &o) const { return !(*this == o); }
};

inline void PrintTo(const Pixel &p, std::ostream *os)
{
    *os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels; // row by row, top row first
    Pixel at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads a binary or plain PPM. Without `maxval` only maxval 255 is
// accepted; with it, any maxval up to 255, stored there, and the values
// are kept as the file holds them (0 to maxval). False on any format error.
bool read_ppm(const std::string &path, Image &image, int *maxval = nullptr);

// Reads a BMP, PCX, TGA or LBM file through netpbm (bmptopnm, pcxtoppm,
// tgatoppm, ilbmtoppm, chosen by extension, case-insensitively), with
// `maxval` as for read_ppm. False if the reader fails.
bool read_with_netpbm(const std::string &path, Image &image, int *maxval = nullptr);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

// The names in a folder, without "." and "..", sorted; empty if the
// folder cannot be read.
std::vector<std::string> folder_entries(const std::string &path);

#endif

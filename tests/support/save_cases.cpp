/*
 * Builds small test images, runs the tool on them and describes what is left on disk. Pixels
 * become a PPM that a netpbm converter, picked by the output's extension, turns into the wanted
 * format; results are read back through netpbm too. Directory contents and system call traces are
 * reduced to plain strings, so that a test can compare them with an expected value. The helpers
 * share no mutable state, only the constant row colours.
 */
#include "save_cases.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "files.h"
#include "netpbm.h"
#include "tool_run.h"

// Holds for names without a single quote, which would end the quoting early.
std::string quoted(const std::string &name) { return "'" + name + "'"; }

std::string converter_for(const std::string &ext)
{
    if (ext == "pcx")
        return "ppmtopcx -24bit";
    if (ext == "tga")
        return "pamtotga -rgb -norle";
    // Any other extension gets a BMP; the match is exact, so "PCX" lands here too.
    return "ppmtobmp -bpp 24";
}

std::string extension_of(const std::string &name)
{
    // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole name comes back.
    return name.substr(name.rfind('.') + 1);
}

void make_image(const std::string &path, const Image &image)
{
    write_file(path + ".ppm", ppm_of(image));
    RunResult r = run_shell(converter_for(extension_of(path)) + " < " +
                            quoted(path + ".ppm") + " > " + quoted(path));
    // A failed ASSERT leaves only this function; the caller runs on unless it checks for the
    // failure.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::remove((path + ".ppm").c_str()), 0);
}

const Pixel row_colours[3] = {{255, 0, 0}, {0, 0, 255}, {10, 120, 230}};

Image striped_rows(int width)
{
    Image image;
    image.width = width;
    image.height = 3;
    for (const Pixel &c : row_colours)
        image.pixels.insert(image.pixels.end(), static_cast<size_t>(width), c);
    return image;
}

// Fits striped_rows of width 6 to 8, as 6 / 3 = 8 / 3 = 2. Each row is one colour and the filter
// weights 1,3,4,3,1 add up to 12, so 12 * 120 / 12 gives 120 back unchanged.
void expect_narrowed_rows(const std::string &path)
{
    Image out;
    ASSERT_TRUE(read_with_netpbm(path, out)) << path;
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(out.at(x, y), row_colours[y]) << "pixel " << x << "," << y;
        }
    }
}

std::map<std::string, std::string> snapshot(const std::string &directory)
{
    std::map<std::string, std::string> files;
    for (const std::string &name : directory_entries(directory)) {
        const std::string path = directory + "/" + name;
        // lstat, not stat, so that a link is recorded as itself and not as its target.
        const struct stat st = lstat_of(path);
        std::string &what = files[name];
        if (S_ISREG(st.st_mode)) {
            what = read_file(path);
        } else if (S_ISDIR(st.st_mode)) {
            what = "a directory holding:";
            for (const std::string &inner : directory_entries(path))
                what += " " + inner;
        } else if (S_ISLNK(st.st_mode)) {
            what = "a link to " + link_text(path);
        } else {
            what = S_ISFIFO(st.st_mode) ? "a FIFO" : "a device";
        }
    }
    return files;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    // Follows links, and keeps the set-id and sticky bits; 0 also stands for a failed stat.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string link_text(const std::string &path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink adds no terminating null, so the length must come from n.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Fixed seeds make the same noise on each run. The path should be absolute, since the shell uses
// it from inside its directory.
void make_noise_image(const std::string &path)
{
    const std::string directory = path.substr(0, path.rfind('/'));
    RunResult r = run_shell(
        "pgmnoise -randomseed 1 1200 100 > r.pgm && "
        "pgmnoise -randomseed 2 1200 100 > g.pgm && "
        "pgmnoise -randomseed 3 1200 100 > b.pgm && "
        "rgb3toppm r.pgm g.pgm b.pgm | " + converter_for(extension_of(path)) +
            " > " + quoted(path) + " && rm r.pgm g.pgm b.pgm",
        directory);
    ASSERT_EQ(r.status, 0) << r.err;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// `file` must be the path as strace -y prints it between angle brackets. strace runs without -f,
// so a `runner` has to exec the tool rather than fork it.
bool in_place_steps(const std::string &directory, const std::string &output, const std::string &file,
                    std::string &steps, const std::vector<std::string> &runner)
{
    const std::string trace_path = directory + "/steps.trace";
    std::vector<std::string> argv = {
        "strace", "-y", "-o", trace_path, "-e",
        "trace=fallocate,write,pwrite64,ftruncate,fsync,fdatasync,rt_sigprocmask"};
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.insert(argv.end(), {tool_path(), "in.bmp", output});
    const RunResult r = run_process(argv, directory);
    const std::string trace = read_file(trace_path);
    std::remove(trace_path.c_str());
    if (r.status != 0) {
        steps = "status " + std::to_string(r.status) + ": " + r.err;
        return false;
    }
    steps.clear();
    bool blocked = false;
    std::string last;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 27, "rt_sigprocmask(SIG_BLOCK, [") == 0) {
            blocked = true;
        } else if (line.compare(0, 30, "rt_sigprocmask(SIG_SETMASK, []") == 0) {
            blocked = false;
        } else if (line.find("<" + file + ">") != std::string::npos) {
            const std::string step = line.substr(0, line.find('(')) + (blocked ? " blocked" : "");
            // Repeats collapse: two writes, then an fsync with signals blocked, give "write fsync
            // blocked".
            if (step != last)
                steps += (steps.empty() ? "" : " ") + step;
            last = step;
        }
    }
    return true;
}

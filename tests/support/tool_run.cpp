#include "tool_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

const char *tool_path() { return LUMITRIO_PATH; }
const char *fixture_dir() { return FIXTURE_DIR; }

const char usage_text[] =
    "Performs misregistration anti-aliasing (commonly called ClearType)\n"
    "with 3x horizontal reduction on an image file.\n"
    "usage: lumitrio [options] infile outfile\n"
    "\n"
    "options:\n"
    "  -b            Use BGR instead of RGB\n"
    "  -?            Display this help\n"
    "\n"
    "infile can be *.bmp, *.pcx, *.lbm, *.tga\n"
    "outfile is a 24-bit bitmap and can be *.bmp, *.pcx, *.tga\n";

namespace {

std::string slurp_fd(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(got));
    return s;
}

int scratch_file()
{
    char name[] = "/tmp/lumitrio-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        unlink(name);
    return fd;
}

} // namespace

RunResult run_process(const std::vector<std::string> &argv, const std::string &cwd)
{
    RunResult result;
    int out_fd = scratch_file();
    int err_fd = scratch_file();
    if (out_fd < 0 || err_fd < 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
        if (WIFEXITED(wstatus)) {
            result.status = WEXITSTATUS(wstatus);
        } else if (WIFSIGNALED(wstatus)) {
            result.signal = WTERMSIG(wstatus);
        }
    }
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

RunResult run_tool(const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<std::string> argv{tool_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, cwd);
}

RunResult run_shell(const std::string &command, const std::string &cwd)
{
    return run_process({"/bin/sh", "-c", command}, cwd);
}

TempDir::TempDir()
{
    char name[] = "/tmp/lumitrio-dir-XXXXXX";
    if (mkdtemp(name))
        path = name;
}

TempDir::~TempDir()
{
    if (path.empty())
        return;
    nftw(
        path.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

namespace {

// Next header number of a PNM file, skipping white space and comments.
bool next_number(std::istream &in, int &value)
{
    int c;
    while ((c = in.get()) != EOF) {
        if (c == '#') {
            while ((c = in.get()) != EOF && c != '\n') {
            }
        } else if (!std::isspace(c)) {
            break;
        }
    }
    if (c == EOF || !std::isdigit(c))
        return false;
    value = 0;
    while (c != EOF && std::isdigit(c)) {
        value = value * 10 + (c - '0');
        c = in.get();
    }
    return true; // consumes the one white-space byte after the number
}

} // namespace

bool read_ppm(const std::string &path, Image &image, int *maxval_out)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2];
    if (!in.read(magic, 2) || magic[0] != 'P' || (magic[1] != '6' && magic[1] != '3'))
        return false;
    int w, h, maxval;
    if (!next_number(in, w) || !next_number(in, h) || !next_number(in, maxval) ||
        w <= 0 || h <= 0 || maxval < 1 || maxval > 255 ||
        (!maxval_out && maxval != 255))
        return false;
    if (maxval_out)
        *maxval_out = maxval;
    image.width = w;
    image.height = h;
    image.pixels.assign(static_cast<size_t>(w) * h, Pixel{0, 0, 0});
    for (Pixel &p : image.pixels) {
        if (magic[1] == '6') {
            unsigned char rgb[3];
            if (!in.read(reinterpret_cast<char *>(rgb), 3))
                return false;
            p = Pixel{rgb[0], rgb[1], rgb[2]};
        } else {
            int r, g, b;
            if (!next_number(in, r) || !next_number(in, g) || !next_number(in, b))
                return false;
            if (r > maxval || g > maxval || b > maxval)
                return false;
            p = Pixel{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                      static_cast<std::uint8_t>(b)};
        }
        if (p.r > maxval || p.g > maxval || p.b > maxval)
            return false;
    }
    return true;
}

bool read_with_netpbm(const std::string &path, Image &image, int *maxval)
{
    std::string ext = path.substr(path.size() >= 3 ? path.size() - 3 : 0);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string reader;
    if (ext == "bmp")
        reader = "bmptopnm";
    else if (ext == "pcx")
        reader = "pcxtoppm";
    else if (ext == "tga")
        reader = "tgatoppm";
    else if (ext == "lbm")
        reader = "ilbmtoppm";
    else
        return false;
    TempDir dir;
    const std::string ppm = dir.file("read.ppm");
    // ppmtoppm turns a PBM or PGM answer into a PPM too.
    RunResult r = run_shell(reader + " '" + path + "' | ppmtoppm > '" + ppm + "'");
    return r.status == 0 && read_ppm(ppm, image, maxval);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_entries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (const struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

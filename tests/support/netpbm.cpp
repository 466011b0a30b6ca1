/*
 * Parses PPM files by hand, and brings other formats to PPM first by running netpbm commands, so
 * that one parser checks every image read. read_with_netpbm picks a command by extension, sends
 * its output to a temporary file and passes that to read_ppm. There next_number serves both the
 * header and the samples of a plain file. ppm_of goes the other way and builds the bytes in
 * memory.
 */
#include "netpbm.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "files.h"
#include "tool_run.h"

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
    // Stops one byte past the digits: after "255\n" a binary file stands at its first sample, and
    // skipping more white space here would swallow samples of value 10 or 32.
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
    // A failure from here on leaves the new size with partly black pixels, so the image counts
    // only when the result is true.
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
            // Compared before the narrowing to a byte, where 256 would become 0 and pass the check
            // below.
            if (r > maxval || g > maxval || b > maxval)
                return false;
            p = Pixel{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                      static_cast<std::uint8_t>(b)};
        }
        // This catches binary samples: with maxval 31, a byte of 32 fails.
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
    // An empty or cut-off PPM fails in read_ppm even when the shell reports status 0.
    return r.status == 0 && read_ppm(ppm, image, maxval);
}

std::string ppm_of(const Image &image)
{
    std::string ppm = "P6\n" + std::to_string(image.width) + " " +
                      std::to_string(image.height) + "\n255\n";
    for (const Pixel &p : image.pixels) {
        ppm += static_cast<char>(p.r);
        ppm += static_cast<char>(p.g);
        ppm += static_cast<char>(p.b);
    }
    return ppm;
}

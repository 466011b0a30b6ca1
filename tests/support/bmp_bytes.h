// Building BMP files field by field for the tests, and turning a classic
// (bottom-up) file's rows upside down.
#ifndef LUMITRIO_TESTS_BMP_BYTES_H
#define LUMITRIO_TESTS_BMP_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

void put_le16(std::string &bytes, unsigned value);
void put_le32(std::string &bytes, std::uint32_t value);
std::uint32_t get_le32(const std::string &bytes, std::size_t offset);

// The fields of a BMP file; build() writes them in the file's layout, with
// a 12-byte (OS/2), 40-byte, 108-byte (V4) or 124-byte (V5) header.
struct BmpBytes {
    std::uint32_t info_size = 40;
    std::int32_t width = 4;
    std::int32_t height = 2;
    unsigned bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks; // after a 40-byte header, or in a V4/V5 one
    std::string palette;              // bytes between the header and the data
    std::string pixels;
    std::int64_t data_offset = -1;    // -1: right after the palette

    std::string build() const;
};

// Rows of `bits`-bit pixels, each padded to 4 bytes, every byte `fill`.
std::string bmp_rows(int width, int height, unsigned bits, char fill = '\x5a');

// An uncompressed file with a 40-byte or V4/V5 header, its rows stored in
// the other order and its height negated.
std::string flip_rows(const std::string &file);

#endif

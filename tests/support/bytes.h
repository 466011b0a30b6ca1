// Building file bytes field by field for the tests: little- and big-endian
// fields, BMP files from their fields, and a BMP's rows turned over.
#ifndef LUMITRIO_TESTS_BYTES_H
#define LUMITRIO_TESTS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends a field of 2 or 4 bytes, least or most significant byte first.
void put_le16(std::string &bytes, unsigned value);
void put_le32(std::string &bytes, std::uint32_t value);
void put_be16(std::string &bytes, unsigned value);
void put_be32(std::string &bytes, std::uint32_t value);

// The little-endian 32-bit field at `offset`, read or replaced; the field
// lies inside `bytes`.
std::uint32_t get_le32(const std::string &bytes, std::size_t offset);
void set_le32(std::string &bytes, std::size_t offset, std::uint32_t value);

// The fields of a BMP file; build() writes them in the file's layout, with
// a 12-byte (OS/2), 40-, 52-, 56-, 108-byte (V4) or 124-byte (V5) header.
struct BmpBytes {
    std::uint32_t info_size = 40;
    std::int32_t width = 4;
    std::int32_t height = 2;
    unsigned bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks; // after a 40-byte header, or in a longer one
    std::string palette;              // bytes between the header and the data
    std::string pixels;
    std::int64_t data_offset = -1;    // -1: right after the palette

    std::string build() const;
};

// Rows of `bits`-bit pixels, each padded to 4 bytes, every byte `fill`.
std::string bmp_rows(int width, int height, unsigned bits, char fill = '\x5a');

// The 128-byte header of an 8-bit-per-plane, run-length PCX of width x
// height in `planes` planes of `line_bytes` bytes a scan line.
std::string pcx_header(unsigned width, unsigned height, unsigned planes, unsigned line_bytes);

// A BMP file with a 40-byte or longer header and uncompressed rows (or
// BI_BITFIELDS ones), its rows stored in the other order and its height
// negated: the same image. Empty for any other file, or one whose pixel
// data does not hold all its rows.
std::string flip_rows(const std::string &file);

#endif

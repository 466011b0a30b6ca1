// Helpers shared by the format checks: field reads at a known-good offset
// and the size limits of the image library's memory bitmaps.
//
// Pure code: no image library.
#ifndef LUMITRIO_CHECK_FIELDS_H
#define LUMITRIO_CHECK_FIELDS_H

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

// Fields of 2 or 4 bytes; the caller has checked that they lie inside the
// data.
inline unsigned read_le16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

inline std::uint32_t read_le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t read_le64(const unsigned char *p)
{
    return static_cast<std::uint64_t>(read_le32(p)) |
           static_cast<std::uint64_t>(read_le32(p + 4)) << 32;
}

inline unsigned read_be16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0]) << 8 | static_cast<unsigned>(p[1]);
}

inline std::uint32_t read_be32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 |
           static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// True when the library can hold a width x height image read at
// `bytes_per_pixel` (1 to 4) and its 24-bit copy: it computes a bitmap's
// line length and its size, width * height * bytes plus one padding byte
// at 24 bits, in int. Width and height are positive.
inline bool bitmap_sizes_fit(std::uint64_t width, std::uint64_t height,
                             unsigned bytes_per_pixel)
{
    const std::uint64_t bytes = bytes_per_pixel > 3 ? bytes_per_pixel : 3;
    const std::uint64_t limit = INT_MAX;
    if (width > limit / bytes)
        return false;
    return height <= (limit - 1) / (width * bytes);
}

// Decoded images past this size must be backed by enough bytes of data.
const std::uint64_t bomb_floor_bytes = 64 * 1024 * 1024;
// Decoded bytes (at 3 a pixel) per byte of data beyond which a file stores
// no data for most of its pixels. The densest honest runs stay far below:
// about 380 for RLE BMP, 190 for RLE TGA, 95 for PCX, 1536 for a
// one-plane ILBM of one colour.
const std::uint64_t bomb_ratio = 4096;

// EOVERFLOW for a decompression bomb: a width x height image whose 24-bit
// form exceeds both bomb_floor_bytes and bomb_ratio times `used_size`,
// else 0. `used_size` counts the file's bytes that the loader decodes the
// image from: from the start of the file to where the data it reads ends,
// less any gap it skips. Bytes after the data, or in a gap, hold no pixel
// and cost nothing (zeros can be left sparse), so they back nothing. Each
// format's check applies the rule last, once the file has passed every
// other test, so that it changes no other reason. Width and height are at
// most INT_MAX.
inline int check_decoded_size(std::uint64_t width, std::uint64_t height,
                              std::size_t used_size)
{
    const std::uint64_t decoded = width * height * 3;
    // decoded > bomb_ratio * used_size, without overflow.
    const bool bomb = decoded > bomb_floor_bytes && (decoded - 1) / bomb_ratio >= used_size;
    return bomb ? EOVERFLOW : 0;
}

#endif

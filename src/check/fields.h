// Helpers shared by the format checks: field reads at a known-good offset
// and the size limits of the image library's memory bitmaps.
//
// Pure code: no image library.
#ifndef LUMITRIO_CHECK_FIELDS_H
#define LUMITRIO_CHECK_FIELDS_H

#include <climits>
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

#endif

/*
 * Builds BMP files in memory from header fields the caller sets, and reverses the row order of
 * finished ones. build() writes the fields as given without checking them against the pixels, so a
 * file may contradict itself. bmp_rows() makes pixel data for it, and flip_rows() assumes the same
 * row padding.
 */
#include "bmp_bytes.h"

void put_le16(std::string &b, unsigned v)
{
    b += static_cast<char>(v & 0xff);
    b += static_cast<char>(v >> 8 & 0xff);
}

void put_le32(std::string &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>(v >> (8 * i) & 0xff);
}

std::uint32_t get_le32(const std::string &b, std::size_t offset)
{
    std::uint32_t v = 0;
    // The cast keeps a byte such as 0xff from sign-extending over the others.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[offset + static_cast<std::size_t>(i)]);
    return v;
}

std::string BmpBytes::build() const
{
    std::string info;
    // The 12-byte header holds 16-bit sides, so larger values lose their high bits.
    if (info_size == 12) {
        put_le16(info, static_cast<unsigned>(width));
        put_le16(info, static_cast<unsigned>(height));
        put_le16(info, 1);
        put_le16(info, bits);
    } else {
        put_le32(info, static_cast<std::uint32_t>(width));
        put_le32(info, static_cast<std::uint32_t>(height));
        put_le16(info, 1);
        put_le16(info, bits);
        put_le32(info, compression);
        put_le32(info, 0);    // image size
        put_le32(info, 2835); // pixels per metre
        put_le32(info, 2835);
        put_le32(info, colours_used);
        put_le32(info, 0); // important colours
        for (std::uint32_t m : masks)
            put_le32(info, m);
        // The 4 is the size field, written with head. Masks past info_size stay and push the
        // pixels back.
        if (info.size() < info_size - 4)
            info.resize(info_size - 4, '\0');
    }
    // With a 40-byte header, no masks and 8 palette bytes: 14 + 4 + 36 + 8 = 62.
    const std::size_t offset = data_offset >= 0 ? static_cast<std::size_t>(data_offset)
                                                : 14 + 4 + info.size() + palette.size();
    std::string head = "BM";
    put_le32(head, static_cast<std::uint32_t>(offset + pixels.size()));
    put_le32(head, 0);
    put_le32(head, static_cast<std::uint32_t>(offset));
    put_le32(head, info_size);
    return head + info + palette + pixels;
}

std::string bmp_rows(int width, int height, unsigned bits, char fill)
{
    // Rows pad to 4 bytes: 5 pixels at 24 bits give (120 + 31) / 32 * 4 = 16.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    return std::string(stride * static_cast<std::size_t>(height), fill);
}

// Needs uncompressed rows and a header with 32-bit sides, so not the 12-byte one.
std::string flip_rows(const std::string &file)
{
    const std::size_t offset = get_le32(file, 10);
    const std::uint32_t width = get_le32(file, 18);
    const std::int32_t height = static_cast<std::int32_t>(get_le32(file, 22));
    const unsigned bits = static_cast<unsigned char>(file[28]);
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    std::string flipped = file.substr(0, offset);
    // A negative height means top row first, so changing sign and row order together keeps the
    // picture.
    const std::uint32_t negated = static_cast<std::uint32_t>(-height);
    for (int i = 0; i < 4; ++i)
        flipped[22 + static_cast<std::size_t>(i)] = static_cast<char>(negated >> (8 * i) & 0xff);
    const int rows = height < 0 ? -height : height;
    for (int y = rows - 1; y >= 0; --y)
        flipped += file.substr(offset + static_cast<std::size_t>(y) * stride, stride);
    return flipped;
}

/*
 * Builds BMP and PCX test data as strings of bytes and turns a BMP's rows over. The put functions
 * append, so the order of the calls is the layout, while get_le32 and set_le32 work on bytes
 * already there, at an offset from the start. BmpBytes::build lays out a header that flip_rows can
 * read back by fixed offsets. No state is kept between calls.
 */
#include "bytes.h"

void put_le16(std::string &bytes, unsigned value)
{
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8 & 0xff);
}

void put_le32(std::string &bytes, std::uint32_t value)
{
    put_le16(bytes, value & 0xffff);
    put_le16(bytes, value >> 16);
}

void put_be16(std::string &bytes, unsigned value)
{
    bytes += static_cast<char>(value >> 8 & 0xff);
    bytes += static_cast<char>(value & 0xff);
}

void put_be32(std::string &bytes, std::uint32_t value)
{
    put_be16(bytes, value >> 16);
    put_be16(bytes, value & 0xffff);
}

std::uint32_t get_le32(const std::string &bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    // Starts at the highest byte, so 78 56 34 12 reads as 0x12345678. The cast keeps a byte of
    // 0x80 or more from being sign-extended over the others.
    for (std::size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

void set_le32(std::string &bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::string BmpBytes::build() const
{
    std::string info;
    // The 12-byte header keeps only the low 16 bits of width and height; compression, colours_used
    // and masks are not written.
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
        // info leaves out the 4-byte size field, hence the 4. The fields above fill 36 bytes, all
        // of a 40-byte header, so masks then follow it; in a longer header they lie inside and
        // zeros fill the rest.
        if (info.size() < info_size - 4)
            info.resize(info_size - 4, '\0');
    }
    // By default a 40-byte header without masks or palette gives 14 + 4 + 36 = 54. A data_offset
    // that is set goes into the header as it stands: no bytes are added or dropped to match it,
    // and the file size field is reckoned from it too.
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
    // Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    return std::string(stride * static_cast<std::size_t>(height), fill);
}

std::string flip_rows(const std::string &file)
{
    // The compression field read below ends at byte 34.
    if (file.size() < 34 || file.compare(0, 2, "BM") != 0 || get_le32(file, 14) < 40)
        return "";
    const std::uint32_t compression = get_le32(file, 30);
    if (compression != 0 && compression != 3)
        return "";
    const std::size_t offset = get_le32(file, 10);
    const std::uint32_t width = get_le32(file, 18);
    const std::int32_t height = static_cast<std::int32_t>(get_le32(file, 22));
    const unsigned bits = static_cast<unsigned char>(file[28]);
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    // Dividing the bytes left by the stride avoids a product that could overflow; the zero test
    // must come first.
    if (stride == 0 || offset > file.size() || (file.size() - offset) / stride < rows)
        return "";
    std::string flipped = file.substr(0, offset);
    set_le32(flipped, 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)));
    // Copies from the last stored row to the first; bytes after the last row are dropped.
    for (std::size_t y = rows; y-- > 0;)
        flipped += file.substr(offset + y * stride, stride);
    return flipped;
}

std::string pcx_header(unsigned width, unsigned height, unsigned planes, unsigned line_bytes)
{
    std::string b(128, '\0');
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    // PCX stores the last column and row, not the counts, so width and height must be at least 1:
    // width 300 is stored as 299, bytes 2b 01.
    b[8] = static_cast<char>((width - 1) & 0xff);
    b[9] = static_cast<char>((width - 1) >> 8);
    b[10] = static_cast<char>((height - 1) & 0xff);
    b[11] = static_cast<char>((height - 1) >> 8);
    b[65] = static_cast<char>(planes);
    b[66] = static_cast<char>(line_bytes & 0xff);
    b[67] = static_cast<char>(line_bytes >> 8);
    return b;
}

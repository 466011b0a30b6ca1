// check_input: the check for the file's format.
#include "input_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fields.h"

namespace {

// The reader form of a BMP: its classic form (bmp_classic.h).
int check_bmp_form(const unsigned char *data, std::size_t size, ReaderForm &form)
{
    BmpClassic classic;
    const int reason = check_bmp(data, size, classic);
    if (reason != 0)
        return reason;
    form.rows_reversed = classic.rows_reversed;
    if (classic.head_size != 0) {
        std::memcpy(form.prefix, classic.head, classic.head_size);
        form.prefix_size = classic.head_size;
        form.skip_to = classic.data_offset;
    }
    return 0;
}

} // namespace

int check_input(ImageFormat format, const unsigned char *data, std::size_t size,
                ReaderForm &form)
{
    form.prefix_size = 0;
    form.skip_to = 0;
    form.rows_reversed = false;
    switch (format) {
    case ImageFormat::bmp:
        return check_bmp_form(data, size, form);
    case ImageFormat::pcx:
        return check_pcx(data, size);
    case ImageFormat::lbm:
        return check_lbm(data, size);
    case ImageFormat::tga:
        return check_tga(data, size);
    }
    return EINVAL;
}

int check_input(ImageFormat format, const unsigned char *data, std::size_t size)
{
    ReaderForm form;
    return check_input(format, data, size, form);
}

std::size_t raw_pixel_offset(ImageFormat format, const unsigned char *data, std::size_t size)
{
    switch (format) {
    case ImageFormat::bmp:
        return bmp_raw_pixel_offset(data, size);
    case ImageFormat::tga:
        return tga_raw_pixel_offset(data, size);
    case ImageFormat::pcx:
    case ImageFormat::lbm:
        break;
    }
    return 0;
}

int check_held_input(ImageFormat format, const unsigned char *data, std::size_t held,
                     std::size_t file_size, ReaderForm &form)
{
    if (held < file_size) {
        const std::size_t offset = raw_pixel_offset(format, data, held);
        if (offset == 0 || held < offset)
            return EINVAL;
    }
    return check_input(format, data, file_size, form);
}

// input_size_bound: each format's header fields read again here, as they
// stand (before any check of them: a bound for a header the check refuses
// only has to reach past that header), in arithmetic that saturates.
namespace {

using Size64 = std::uint64_t;
const Size64 size64_max = UINT64_MAX;

Size64 add(Size64 a, Size64 b) { return a > size64_max - b ? size64_max : a + b; }

Size64 mul(Size64 a, Size64 b)
{
    if (a != 0 && b > size64_max / a)
        return size64_max;
    return a * b;
}

// A 12-byte (OS/2), 40-, 52- or 56-byte, V4 or V5 header; the pixel data's
// offset counts up to where the longest header, its masks and a full
// palette end, as a gap after them is left to bytes_without_pixels.
// Uncompressed rows are padded to 4 bytes; RLE data costs at most 4 bytes
// for each pixel and each row (a one-step delta), and the end mark.
Size64 bmp_bound(const unsigned char *data, std::size_t size)
{
    if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M')
        return 0;
    const Size64 data_offset = read_le32(data + 10);
    const Size64 info_size = read_le32(data + 14);
    const unsigned char *info = data + 14;
    Size64 width, height, bits, compression = 0;
    if (info_size == 12) {
        width = read_le16(info + 4);
        height = read_le16(info + 6);
        bits = read_le16(info + 10);
    } else if (info_size == 40 || info_size == 52 || info_size == 56 || info_size == 108 ||
               info_size == 124) {
        const std::int64_t h = static_cast<std::int32_t>(read_le32(info + 8));
        width = static_cast<std::int32_t>(read_le32(info + 4)) < 0 ? 0 : read_le32(info + 4);
        height = static_cast<Size64>(h < 0 ? -h : h);
        bits = read_le16(info + 14);
        compression = read_le32(info + 16);
    } else {
        return 0;
    }
    const Size64 head_max = 14 + 124 + 12 + 256 * 4;
    Size64 pixels;
    if (compression == 1 || compression == 2) {
        pixels = add(mul(4, add(mul(width, height), height)), 2);
    } else {
        const Size64 stride = mul(add(mul(width, bits), 31) / 32, 4);
        pixels = mul(stride, height);
    }
    return add(add(data_offset < head_max ? data_offset : head_max, pixels),
               bytes_without_pixels);
}

// A 128-byte header, then every byte of every plane's scan line as a run
// of one (two bytes), then for a paletted image the marker byte and 256
// colours.
Size64 pcx_bound(const unsigned char *data, std::size_t size)
{
    if (size < 128 || data[0] != 10)
        return 0;
    const Size64 top = read_le16(data + 6), bottom = read_le16(data + 10);
    const Size64 height = bottom >= top ? bottom - top + 1 : 0;
    const Size64 line = mul(data[65], read_le16(data + 66));
    const Size64 runs = mul(mul(2, line), height);
    const Size64 palette = data[65] == 1 ? 1 + 256 * 3 : 0;
    return add(add(128 + palette, runs), bytes_without_pixels);
}

// FORM, BMHD, a full CMAP, CAMG and the BODY's chunk header, then each
// line (one plane of a row, or a row of bytes, of even length) as
// ByteRun1 runs of one byte (two bytes each).
Size64 lbm_bound(const unsigned char *data, std::size_t size)
{
    if (size < 12 + 8 + 20 || read_be32(data) != 0x464f524d) // "FORM"
        return 0;
    const unsigned char *bmhd = data + 20;
    const bool pbm = read_be32(data + 8) == 0x50424d20; // "PBM "
    const Size64 width = read_be16(bmhd), height = read_be16(bmhd + 2);
    Size64 line = pbm ? width : (width + 7) / 8;
    line += line % 2;
    const Size64 lines = mul(height, pbm ? 1 : bmhd[8]);
    const Size64 chunks = 12 + (8 + 20) + (8 + 256 * 3) + (8 + 4) + 8;
    return add(add(chunks, mul(mul(2, line), lines)), bytes_without_pixels);
}

// An 18-byte header, the identifier, the colour map, then each pixel as a
// packet of its own (a byte and the pixel).
Size64 tga_bound(const unsigned char *data, std::size_t size)
{
    if (size < 18)
        return 0;
    const Size64 map = data[1] == 0 ? 0 : mul(read_le16(data + 5), (data[7] + 7) / 8);
    const Size64 head = 18 + data[0] + map;
    const Size64 pixel_bytes = (data[16] + 7) / 8;
    const Size64 packets = mul(mul(read_le16(data + 12), read_le16(data + 14)), 1 + pixel_bytes);
    return add(add(head, packets), bytes_without_pixels);
}

} // namespace

std::size_t input_size_bound(ImageFormat format, const unsigned char *data, std::size_t size)
{
    Size64 bound = 0;
    switch (format) {
    case ImageFormat::bmp:
        bound = bmp_bound(data, size);
        break;
    case ImageFormat::pcx:
        bound = pcx_bound(data, size);
        break;
    case ImageFormat::lbm:
        bound = lbm_bound(data, size);
        break;
    case ImageFormat::tga:
        bound = tga_bound(data, size);
        break;
    }
    if (bound < size)
        return size;
    return bound > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bound);
}

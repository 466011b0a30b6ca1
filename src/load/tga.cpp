// The TGA check, modelled on how the library's TGA loader reads a file: an
// 18-byte header, the image identifier, the colour map into a stack array
// of 256 entries, then the pixels row by row, raw or as run-length
// packets. Past the end of the data the loader reads bytes of 255 (or
// leaves 8-bit raw pixels unset), keeps decoding a row's packets until the
// row is full however far the last one reaches, and trusts the header's
// sizes.
#include "fields.h"
#include "input_check.h"

#include <cerrno>
#include <cstdint>

namespace {

const std::size_t tga_header_size = 18;
const unsigned tga_map_capacity = 256; // entries the loader's array holds
const unsigned tga_rle_flag = 8;       // in the image type
const unsigned tga_run_packet = 0x80;  // in a packet's first byte
const unsigned tga_right_to_left = 0x10; // in the descriptor
const unsigned tga_interleave = 0xC0;    // in the descriptor

enum TgaImageType : unsigned { tga_mapped = 1, tga_truecolour = 2, tga_grey = 3 };

struct TgaHeader {
    unsigned id_length;
    unsigned map_type; // 0: none, 1: present
    unsigned image_type;
    unsigned map_first;
    unsigned map_length;
    unsigned map_entry_bits;
    unsigned width;
    unsigned height;
    unsigned bits;
    unsigned descriptor;
};

TgaHeader read_tga_header(const unsigned char *data)
{
    TgaHeader h;
    h.id_length = data[0];
    h.map_type = data[1];
    h.image_type = data[2];
    h.map_first = read_le16(data + 3);
    h.map_length = read_le16(data + 5);
    h.map_entry_bits = data[7];
    h.width = read_le16(data + 12);
    h.height = read_le16(data + 14);
    h.bits = data[16];
    h.descriptor = data[17];
    return h;
}

// The loader reads 16-, 24- and 32-bit entries; for 15-bit ones it reads
// nothing, so the map's bytes are taken as pixels. It ignores the first
// entry's index, which moves the colours.
int check_tga_map(const TgaHeader &h)
{
    if (h.map_type > 1)
        return EINVAL;
    if (h.map_type == 0)
        return 0;
    if (h.map_entry_bits == 15)
        return ENOTSUP;
    if (h.map_entry_bits != 16 && h.map_entry_bits != 24 && h.map_entry_bits != 32)
        return EINVAL;
    if (h.map_length > tga_map_capacity || h.map_first != 0)
        return ENOTSUP;
    return 0;
}

// Image types and depths the loader reads: colour-mapped with 8-bit
// indices, true colour at 15/16/24/32 bits without a map, grey at 8 bits
// without a map; each raw or run-length encoded.
int check_tga_kind(const TgaHeader &h)
{
    const unsigned base = h.image_type & ~tga_rle_flag;
    if (h.image_type == 0 || h.image_type == 32 || h.image_type == 33)
        return ENOTSUP; // no image data; Huffman-coded variants
    if (base < tga_mapped || base > tga_grey)
        return EINVAL;
    if (base == tga_mapped) {
        if (h.map_type != 1 || h.map_length == 0)
            return EINVAL;
        if (h.bits != 8)
            return h.bits == 16 ? ENOTSUP : EINVAL;
        return 0;
    }
    if (base == tga_truecolour) {
        if (h.bits != 15 && h.bits != 16 && h.bits != 24 && h.bits != 32)
            return EINVAL;
        return h.map_type == 0 ? 0 : ENOTSUP;
    }
    if (h.bits != 8)
        return h.bits == 16 ? ENOTSUP : EINVAL;
    return h.map_type == 0 ? 0 : ENOTSUP;
}

int check_tga_header(const TgaHeader &h)
{
    if (int e = check_tga_map(h))
        return e;
    if (int e = check_tga_kind(h))
        return e;
    // The loader always stores rows left to right, and reads no interleave.
    if (h.descriptor & (tga_right_to_left | tga_interleave))
        return ENOTSUP;
    if (h.width == 0 || h.height == 0)
        return EINVAL;
    if (!bitmap_sizes_fit(h.width, h.height, (h.bits + 7) / 8))
        return EOVERFLOW;
    return 0;
}

// Offset of the pixel data: after the header, the identifier and the
// colour map the loader reads (none when the map type is 0).
std::uint64_t tga_pixel_offset(const TgaHeader &h)
{
    std::uint64_t offset = tga_header_size + h.id_length;
    if (h.map_type == 1)
        offset += static_cast<std::uint64_t>(h.map_length) * ((h.map_entry_bits + 7) / 8);
    return offset;
}

// Walks the packets of every row from `pos`, the start of the pixel data,
// and sets `pos` just past the last one. EINVAL for a packet that reaches
// past the end of its row, which makes the loader write past the row (and
// past the bitmap on the last row it decodes), and for data that ends
// early, which it decodes as bytes of 255.
int walk_tga_packets(const unsigned char *data, std::size_t size, std::size_t &pos,
                     const TgaHeader &h)
{
    const unsigned pixel_bytes = (h.bits + 7) / 8;
    for (unsigned y = 0; y < h.height; ++y) {
        unsigned x = 0;
        while (x < h.width) {
            if (pos >= size)
                return EINVAL;
            const unsigned head = data[pos++];
            const unsigned count = (head & ~tga_run_packet) + 1;
            if (count > h.width - x)
                return EINVAL;
            const std::size_t bytes = (head & tga_run_packet) ? pixel_bytes : count * pixel_bytes;
            if (size - pos < bytes)
                return EINVAL;
            pos += bytes;
            x += count;
        }
    }
    return 0;
}

} // namespace

int check_tga(const unsigned char *data, std::size_t size)
{
    if (size < tga_header_size)
        return EINVAL;
    const TgaHeader h = read_tga_header(data);
    if (int e = check_tga_header(h))
        return e;
    const std::uint64_t offset = tga_pixel_offset(h);
    if (offset > size)
        return EINVAL;
    // The loader reads nothing after the last packet; raw pixels, whose
    // size the dimensions fix, are taken with the whole file.
    std::size_t used = size;
    if (h.image_type & tga_rle_flag) {
        used = static_cast<std::size_t>(offset);
        if (int e = walk_tga_packets(data, size, used, h))
            return e;
    } else {
        const std::uint64_t pixel_bytes = (h.bits + 7) / 8;
        if (size - offset < pixel_bytes * h.width * h.height)
            return EINVAL;
    }
    return check_decoded_size(h.width, h.height, used);
}

std::size_t tga_raw_pixel_offset(const unsigned char *data, std::size_t size)
{
    if (size < tga_header_size)
        return 0;
    const TgaHeader h = read_tga_header(data);
    const bool raw = h.image_type >= tga_mapped && h.image_type <= tga_grey;
    // The check reads the header alone; the decoder reads the identifier
    // and the colour map too, which come before the pixels.
    return raw && h.map_type <= 1 ? static_cast<std::size_t>(tga_pixel_offset(h)) : 0;
}

// The PCX check, modelled on how the library's PCX loader reads a file: a
// 128-byte header, then run-length data, scan line by scan line, then for
// 8-bit images a 256-colour palette after a marker byte. The loader
// decodes runs whatever the header's encoding field says, reads past the
// end of the data as bytes of 255 and never notices, and trusts the
// header's sizes.
#include "fields.h"
#include "input_check.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const std::size_t pcx_header_size = 128;
const unsigned char pcx_manufacturer = 10;
const unsigned char pcx_rle_encoding = 1;
const unsigned char pcx_palette_marker = 12;
const std::size_t pcx_palette_size = 256 * 3;

struct PcxHeader {
    unsigned manufacturer;
    unsigned encoding;
    unsigned bits_per_plane;
    long width; // from the window's corners: zero or below in damaged files
    long height;
    unsigned planes;
    unsigned bytes_per_line; // of one plane
};

PcxHeader read_pcx_header(const unsigned char *data)
{
    PcxHeader h;
    h.manufacturer = data[0];
    h.encoding = data[2];
    h.bits_per_plane = data[3];
    h.width = static_cast<long>(read_le16(data + 8)) - read_le16(data + 4) + 1;
    h.height = static_cast<long>(read_le16(data + 10)) - read_le16(data + 6) + 1;
    h.planes = data[65];
    h.bytes_per_line = read_le16(data + 66);
    return h;
}

// The loader reads 8 bits per plane in 1 plane (paletted) or 3 (RGB); the
// other combinations PCX defines are valid files it cannot read.
int check_pcx_layout(const PcxHeader &h)
{
    const unsigned bits = h.bits_per_plane;
    const unsigned planes = h.planes;
    if (bits == 8 && (planes == 1 || planes == 3))
        return 0;
    const bool known_bits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const bool known_planes = planes >= 1 && planes <= 4;
    const bool defined = (bits == 1 && known_planes) || (bits == 8 && planes == 4) ||
                         (known_bits && planes == 1);
    return defined ? ENOTSUP : EINVAL;
}

int check_pcx_header(const PcxHeader &h)
{
    if (h.manufacturer != pcx_manufacturer)
        return EINVAL;
    if (h.encoding != pcx_rle_encoding)
        return h.encoding == 0 ? ENOTSUP : EINVAL;
    if (int e = check_pcx_layout(h))
        return e;
    if (h.width <= 0 || h.height <= 0)
        return EINVAL;
    if (!bitmap_sizes_fit(static_cast<std::uint64_t>(h.width),
                          static_cast<std::uint64_t>(h.height), h.planes))
        return EOVERFLOW;
    // A scan line shorter than the width leaves pixels the loader never
    // sets (and 0 gives a line of no bytes at all).
    if (h.bytes_per_line < static_cast<unsigned long>(h.width))
        return EINVAL;
    return 0;
}

// One step of the loader's decoding: a byte with both top bits set is a
// run of (byte & 0x3F) copies of the byte after it, any other byte stands
// for itself. Advances `pos` past the step and `x` by the bytes it stands
// for. EINVAL when the data ends inside the step or the run goes past
// `line`.
int pcx_step(const unsigned char *data, std::size_t size, std::size_t &pos,
             std::uint64_t &x, std::uint64_t line)
{
    if (pos >= size)
        return EINVAL;
    std::uint64_t count = 1;
    if ((data[pos] & 0xC0) == 0xC0) {
        count = data[pos] & 0x3F;
        if (++pos >= size)
            return EINVAL;
    }
    ++pos;
    if (count > line - x)
        return EINVAL;
    x += count;
    return 0;
}

// What eight bytes of run-length data stand for, given which of them have
// both top bits set (bit i for byte i) and whether the first is the value
// of a run begun before them (bit 8): a run byte's count is read, its
// value byte skipped.
struct PcxBlock {
    std::uint64_t counts; // 0x3F in each run byte's place (little-endian)
    unsigned literals;    // bytes that stand for themselves
    bool value_next;      // the last is a run byte: its value comes next
};

constexpr std::array<PcxBlock, 512> make_pcx_blocks()
{
    std::array<PcxBlock, 512> blocks{};
    for (unsigned entry = 0; entry < blocks.size(); ++entry) {
        PcxBlock &b = blocks[entry];
        bool value = entry & 256;
        for (unsigned i = 0; i < 8; ++i) {
            if (value) {
                value = false;
            } else if (entry >> i & 1) {
                b.counts |= std::uint64_t{0x3F} << 8 * i;
                value = true;
            } else {
                ++b.literals;
            }
        }
        b.value_next = value;
    }
    return blocks;
}

constexpr std::array<PcxBlock, 512> pcx_blocks = make_pcx_blocks();

// A scan line of `line` bytes from `pos`, eight data bytes at a time while
// it has more than 8 * 63 bytes to go (the most eight bytes can stand for,
// so no run in them can reach the line's end) and nine bytes remain (a
// last run byte's value too), then step by step. Every byte of the file
// passes here, so the fast part has no branch on the data: the run bytes
// of a block come from one mask, its counts are summed in one
// multiplication (eight counts of at most 63 fit in the top byte), and the
// table says the rest. EINVAL as pcx_step.
int walk_pcx_line(const unsigned char *data, std::size_t size, std::size_t &pos,
                  std::uint64_t line)
{
    std::uint64_t x = 0;
    bool value = false;
    while (line - x > 8 * 63 && size - pos > 8) {
        const std::uint64_t bytes = read_le64(data + pos);
        const std::uint64_t high = bytes & bytes << 1 & 0x8080808080808080u;
        // Bit 7 of byte i moved to bit i.
        const unsigned runs = static_cast<unsigned>((high >> 7) * 0x0102040810204080u >> 56);
        const PcxBlock &b = pcx_blocks[(value ? 256 : 0) | runs];
        x += b.literals + ((bytes & b.counts) * 0x0101010101010101u >> 56);
        value = b.value_next;
        pos += 8;
    }
    pos += value;
    while (x < line)
        if (const int e = pcx_step(data, size, pos, x, line))
            return e;
    return 0;
}

// Walks the runs of every scan line (planes * bytes_per_line bytes, the
// loader's unit) from `pos`, the end of the header, and sets `pos` just
// past the data. EINVAL when a run crosses the end of its scan line (the
// loader drops the rest of the run and the following lines shift) or the
// data ends before the last line (the loader fills it with 255).
int walk_pcx_runs(const unsigned char *data, std::size_t size, std::size_t &pos,
                  const PcxHeader &h)
{
    const std::uint64_t line = static_cast<std::uint64_t>(h.planes) * h.bytes_per_line;
    for (long y = 0; y < h.height; ++y)
        if (const int e = walk_pcx_line(data, size, pos, line))
            return e;
    return 0;
}

// The loader takes the first marker byte from `pos`, the end of the data,
// as the start of the 256-colour palette, and `pos` is set just past the
// palette. EINVAL when there is no marker, or fewer than 256 entries after
// it: the loader would leave the palette partly unset.
int find_pcx_palette(const unsigned char *data, std::size_t size, std::size_t &pos)
{
    const void *marker = std::memchr(data + pos, pcx_palette_marker, size - pos);
    if (!marker)
        return EINVAL;
    pos = static_cast<std::size_t>(static_cast<const unsigned char *>(marker) - data);
    if (size - pos - 1 < pcx_palette_size)
        return EINVAL;
    pos += 1 + pcx_palette_size;
    return 0;
}

} // namespace

int check_pcx(const unsigned char *data, std::size_t size)
{
    if (size < pcx_header_size)
        return EINVAL;
    const PcxHeader h = read_pcx_header(data);
    if (int e = check_pcx_header(h))
        return e;
    std::size_t end = pcx_header_size;
    if (int e = walk_pcx_runs(data, size, end, h))
        return e;
    // The loader reads on to the palette of an 8-bit image, and no further.
    if (h.planes == 1) {
        if (int e = find_pcx_palette(data, size, end))
            return e;
    }
    return check_decoded_size(static_cast<std::uint64_t>(h.width),
                              static_cast<std::uint64_t>(h.height), end);
}

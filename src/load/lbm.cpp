// The LBM check, modelled on how the library's IFF loader reads a file:
// "FORM", its length, "ILBM" (planar) or "PBM " (one byte per pixel), a
// 20-byte BMHD chunk, then chunks in turn until it has read both a CMAP
// (palette) and a BODY (pixels). It skips other chunks by their length,
// but after a CMAP or a BODY it reads the next chunk right after what it
// decoded, whatever the chunk's length says. Every line (one plane of a
// row, or a PBM row) is decoded into a buffer of the line's even length,
// and runs are not bounded by that buffer.
#include "fields.h"
#include "input_check.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const std::size_t iff_chunk_header_size = 8;
const std::size_t lbm_bmhd_size = 20;
const std::size_t lbm_first_chunk = 12 + iff_chunk_header_size + lbm_bmhd_size;
const unsigned lbm_max_planes = 8;
const std::uint32_t lbm_max_cmap_bytes = 256 * 3;
const std::uint32_t camg_ham = 0x800; // hold-and-modify display mode
const std::uint32_t camg_ehb = 0x80;  // extra half-brite display mode

enum LbmMasking : unsigned { mask_none, mask_plane, mask_colour, mask_lasso };
enum LbmCompression : unsigned { packing_none, packing_byterun1, packing_vertical };

struct LbmHeader {
    bool pbm; // chunky pixels rather than bit planes
    unsigned width;
    unsigned height;
    unsigned planes;
    unsigned masking;
    unsigned compression;
};

// How the loader lays out the lines of a row. Only the last two bytes of a
// planar line can hold bits the loader turns into pixels at or past the
// width: it takes an alignment byte for the last pixel block when the
// width's blocks are odd in number.
struct LbmLines {
    std::size_t line_bytes;     // even
    unsigned lines_per_row;     // planes, or 1 for PBM
    unsigned char stray_mask[2]; // for the line's last two bytes
};

bool chunk_is(const unsigned char *p, const char *id)
{
    return std::memcmp(p, id, 4) == 0;
}

LbmHeader read_lbm_header(const unsigned char *data)
{
    const unsigned char *bmhd = data + 20;
    LbmHeader h;
    h.pbm = chunk_is(data + 8, "PBM ");
    h.width = read_be16(bmhd);
    h.height = read_be16(bmhd + 2);
    h.planes = bmhd[8];
    h.masking = bmhd[9];
    h.compression = bmhd[10];
    return h;
}

int check_lbm_header(const LbmHeader &h)
{
    if (h.planes == 0)
        return EINVAL;
    if (h.planes > lbm_max_planes)
        return ENOTSUP;
    // A mask plane is stored after each row's planes; the loader reads none.
    if (h.masking == mask_plane)
        return ENOTSUP;
    if (h.masking > mask_lasso)
        return EINVAL;
    if (h.compression == packing_vertical)
        return ENOTSUP;
    if (h.compression > packing_vertical)
        return EINVAL;
    if (h.width == 0 || h.height == 0)
        return EINVAL;
    if (!bitmap_sizes_fit(h.width, h.height, 1))
        return EOVERFLOW;
    // The loader copies each PBM row's even-length line into the bitmap:
    // at an odd width the last row's copy writes one byte past it.
    if (h.pbm && h.width % 2 != 0)
        return ENOTSUP;
    return 0;
}

// Bits of byte x of a planar line that the loader ORs into pixels at or
// past the width: into the next row, or past the bitmap on the last row.
unsigned char stray_bits(unsigned width, std::size_t line_bytes, std::size_t x)
{
    const unsigned partial = width % 8;
    const std::size_t whole_blocks = partial ? line_bytes - 1 : line_bytes;
    unsigned char mask = 0;
    for (unsigned k = 0; k < 8; ++k) {
        const bool written = x < whole_blocks || (x == line_bytes - 1 && k < partial);
        if (written && x * 8 + k >= width)
            mask |= static_cast<unsigned char>(0x80u >> k);
    }
    return mask;
}

LbmLines lbm_lines(const LbmHeader &h)
{
    LbmLines l;
    l.line_bytes = h.pbm ? h.width : (h.width + 7) / 8;
    l.line_bytes += l.line_bytes % 2;
    l.lines_per_row = h.pbm ? 1 : h.planes;
    for (std::size_t i = 0; i < 2; ++i)
        l.stray_mask[i] =
            h.pbm ? 0 : stray_bits(h.width, l.line_bytes, l.line_bytes - 2 + i);
    return l;
}

// True when byte x of a line, of value v, sets a bit the loader would
// write past the width.
bool sets_stray_bit(const LbmLines &l, std::size_t x, unsigned char v)
{
    if (x + 2 < l.line_bytes)
        return false;
    return (v & l.stray_mask[x + 2 - l.line_bytes]) != 0;
}

// Walks the ByteRun1 runs of one line from `pos`, within the BODY chunk's
// data ending at `end`. A run that crosses the end of the line overruns
// the loader's line buffer; data that ends early is decoded as bytes of
// 255.
int walk_byterun1_line(const unsigned char *data, std::size_t end, std::size_t &pos,
                       const LbmLines &l)
{
    std::size_t x = 0;
    while (x < l.line_bytes) {
        if (pos >= end)
            return EINVAL;
        const unsigned n = data[pos++];
        if (n == 128)
            continue; // no operation
        const std::size_t count = n < 128 ? n + 1 : 257 - n;
        if (count > l.line_bytes - x)
            return EINVAL;
        const std::size_t value_bytes = n < 128 ? count : 1;
        if (end - pos < value_bytes)
            return EINVAL;
        // Only the line's last two bytes can hold stray bits.
        const std::size_t first = x + 2 < l.line_bytes ? l.line_bytes - 2 - x : 0;
        for (std::size_t i = first; i < count; ++i)
            if (sets_stray_bit(l, x + i, data[pos + (n < 128 ? i : 0)]))
                return ENOTSUP;
        pos += value_bytes;
        x += count;
    }
    return 0;
}

// Uncompressed lines: all there, and no stray bits in any line's last two
// bytes (read only when the width makes stray bits possible).
int check_raw_lines(const unsigned char *data, std::size_t start, std::size_t end,
                    const LbmHeader &h, const LbmLines &l, std::size_t &pos)
{
    const std::uint64_t lines = static_cast<std::uint64_t>(h.height) * l.lines_per_row;
    if ((end - start) / l.line_bytes < lines)
        return EINVAL;
    pos = start + static_cast<std::size_t>(lines) * l.line_bytes;
    if (l.stray_mask[0] == 0 && l.stray_mask[1] == 0)
        return 0;
    for (std::size_t line = start; line < pos; line += l.line_bytes)
        for (std::size_t x = l.line_bytes - 2; x < l.line_bytes; ++x)
            if (sets_stray_bit(l, x, data[line + x]))
                return ENOTSUP;
    return 0;
}

// Checks the BODY chunk's data [start, end) as the loader decodes it, and
// sets `pos` just past what it decodes.
int check_body(const unsigned char *data, std::size_t start, std::size_t end,
               const LbmHeader &h, std::size_t &pos)
{
    const LbmLines l = lbm_lines(h);
    if (h.compression == packing_none)
        return check_raw_lines(data, start, end, h, l, pos);
    pos = start;
    for (unsigned y = 0; y < h.height; ++y)
        for (unsigned line = 0; line < l.lines_per_row; ++line)
            if (int e = walk_byterun1_line(data, end, pos, l))
                return e;
    return 0;
}

struct ChunkWalk {
    std::size_t pos = lbm_first_chunk;
    bool have_cmap = false;
    bool have_body = false;
};

// The palette: whole entries, at most 256 (the loader writes them all
// into the caller's 256-entry palette). The loader reads no pad byte after
// an odd length, so it can read no chunk after one.
int read_cmap(std::uint32_t length, ChunkWalk &walk)
{
    if (length % 3 != 0 || length > lbm_max_cmap_bytes)
        return EINVAL;
    walk.have_cmap = true;
    if (length % 2 != 0 && !walk.have_body)
        return ENOTSUP;
    walk.pos += iff_chunk_header_size + length;
    return 0;
}

// The pixels, once: a second BODY makes the loader drop the first bitmap
// without freeing it. If the palette is still to come, the BODY's data
// must end exactly at the chunk's even end, where the loader reads on.
int read_body(const unsigned char *data, std::uint32_t length, const LbmHeader &h,
              ChunkWalk &walk)
{
    if (walk.have_body)
        return EINVAL;
    walk.have_body = true;
    const std::size_t start = walk.pos + iff_chunk_header_size;
    const std::size_t end = start + length;
    std::size_t decoded_end = start;
    if (int e = check_body(data, start, end, h, decoded_end))
        return e;
    if (!walk.have_cmap && (decoded_end != end || length % 2 != 0))
        return ENOTSUP;
    walk.pos = decoded_end;
    return 0;
}

// Display modes that change what the pixel values mean, which the loader
// ignores.
int read_camg(const unsigned char *data, std::uint32_t length, ChunkWalk &walk)
{
    if (length >= 4 && (read_be32(data + walk.pos + iff_chunk_header_size) &
                        (camg_ham | camg_ehb)))
        return ENOTSUP;
    walk.pos += iff_chunk_header_size + length + length % 2;
    return 0;
}

// One chunk at walk.pos, whose header and data lie inside the file.
int read_chunk(const unsigned char *data, std::uint32_t length, const LbmHeader &h,
               ChunkWalk &walk)
{
    const unsigned char *id = data + walk.pos;
    if (chunk_is(id, "CMAP"))
        return read_cmap(length, walk);
    if (chunk_is(id, "BODY"))
        return read_body(data, length, h, walk);
    if (chunk_is(id, "CAMG"))
        return read_camg(data, length, walk);
    walk.pos += iff_chunk_header_size + length + length % 2;
    return 0;
}

// Chunks in the loader's order until it has both a palette and the
// pixels. Without a CMAP the loader fails: a valid file it cannot read.
// Sets `end` where the loader stops: past the BODY data it decodes, or
// past a CMAP that follows it.
int walk_chunks(const unsigned char *data, std::size_t size, const LbmHeader &h,
                std::size_t &end)
{
    ChunkWalk walk;
    while (!(walk.have_cmap && walk.have_body)) {
        if (walk.pos == size && walk.have_body)
            return ENOTSUP;
        if (walk.pos > size || size - walk.pos < iff_chunk_header_size)
            return EINVAL;
        const std::uint32_t length = read_be32(data + walk.pos + 4);
        if (length > size - walk.pos - iff_chunk_header_size)
            return EINVAL;
        if (int e = read_chunk(data, length, h, walk))
            return e;
    }
    end = walk.pos;
    return 0;
}

} // namespace

int check_lbm(const unsigned char *data, std::size_t size)
{
    if (size < lbm_first_chunk || !chunk_is(data, "FORM"))
        return EINVAL;
    // A file shorter than its FORM length says has lost its end.
    if (read_be32(data + 4) > size - iff_chunk_header_size)
        return EINVAL;
    if (!chunk_is(data + 8, "ILBM") && !chunk_is(data + 8, "PBM "))
        return ENOTSUP;
    if (!chunk_is(data + 12, "BMHD") || read_be32(data + 16) != lbm_bmhd_size)
        return EINVAL;
    const LbmHeader h = read_lbm_header(data);
    if (int e = check_lbm_header(h))
        return e;
    std::size_t end = 0;
    if (int e = walk_chunks(data, size, h, end))
        return e;
    return check_decoded_size(h.width, h.height, end);
}

// The BMP check, modelled on how the library's BMP reader reads a file: a
// 14-byte file header, a 12-byte (OS/2) or 40-byte (Windows) header, the
// palette (or, for BI_BITFIELDS, three masks), then the pixel rows from
// the bottom up. The reader trusts every field: it allocates the bitmap
// from the header's sizes in int, reads the palette from whatever lies
// between the header and the pixel data's offset, reads past the end of
// the data as bytes of 255 without noticing, and writes RLE runs and
// deltas without bounds, past their row and past the bitmap. Files with a
// 52-, 56-, 108- or 124-byte header or top-down rows are checked in the
// 40-byte form the reader is given in their place (see bmp_classic.h).
#include "bmp_classic.h"
#include "fields.h"
#include "input_check.h"

#include <cerrno>
#include <cstdint>

namespace {

const std::size_t file_header_size = 14;
const std::uint32_t os2_info_size = 12;
const std::uint32_t windows_info_size = 40;

const std::uint32_t bi_rgb = 0;
const std::uint32_t bi_rle8 = 1;
const std::uint32_t bi_rle4 = 2;
const std::uint32_t bi_bitfields = 3;

// The header fields the reader uses, whatever the header's size.
struct BmpFields {
    std::uint32_t data_offset; // bfOffBits
    std::uint32_t info_size;   // biSize
    std::int64_t width;
    std::int64_t height;       // below 0: rows top-down
    unsigned bit_count;
    std::uint32_t compression;
    std::uint32_t colours_used; // 0: all that the bit count allows
    std::uint32_t masks[4];     // red, green, blue, alpha (BI_BITFIELDS);
                                // alpha 0 where the header holds none
    std::size_t header_end;     // end of the header and of any masks after it
    std::size_t entry_size;     // bytes per palette entry
};

// 0 for "BM"; the other OS/2 types (arrays, icons, pointers) are valid
// files the reader cannot read; anything else is not a BMP file.
int check_magic(const unsigned char *data)
{
    const char a = static_cast<char>(data[0]);
    const char b = static_cast<char>(data[1]);
    if (a == 'B' && b == 'M')
        return 0;
    const bool os2_type = (a == 'B' && b == 'A') || (a == 'C' && (b == 'I' || b == 'P')) ||
                          (a == 'I' && b == 'C') || (a == 'P' && b == 'T');
    return os2_type ? ENOTSUP : EINVAL;
}

// The 40-byte fields, then the masks: red, green and blue (52 bytes), or
// those and alpha (56 bytes, as GIMP writes 16- and 32-bit files without
// colour space information); V4 and V5 add colour space and profile
// fields after the same four masks.
const std::uint32_t v2_info_size = 52;
const std::uint32_t v3_info_size = 56;
const std::uint32_t v4_info_size = 108;
const std::uint32_t v5_info_size = 124;

// Header sizes the format defines that neither the reader nor a rewrite to
// 40 bytes takes: OS/2 2.x headers, in full or cut to 16 bytes.
bool other_known_info_size(std::uint32_t size)
{
    return size == 16 || size == 64;
}

bool read_info_size(std::uint32_t size)
{
    return size == os2_info_size || size == windows_info_size || size == v2_info_size ||
           size == v3_info_size || size == v4_info_size || size == v5_info_size;
}

int read_fields(const unsigned char *data, std::size_t size, BmpFields &f)
{
    if (size < file_header_size + 4)
        return EINVAL;
    if (const int magic = check_magic(data))
        return magic;
    f.data_offset = read_le32(data + 10);
    f.info_size = read_le32(data + 14);
    if (!read_info_size(f.info_size))
        return other_known_info_size(f.info_size) ? ENOTSUP : EINVAL;
    f.header_end = file_header_size + f.info_size;
    if (size < f.header_end)
        return EINVAL;
    const unsigned char *info = data + file_header_size;
    f.masks[0] = f.masks[1] = f.masks[2] = f.masks[3] = 0;
    if (f.info_size == os2_info_size) {
        f.width = read_le16(info + 4);
        f.height = read_le16(info + 6);
        f.bit_count = read_le16(info + 10);
        f.compression = bi_rgb;
        f.colours_used = 0;
        f.entry_size = 3;
        return 0;
    }
    f.width = static_cast<std::int32_t>(read_le32(info + 4));
    f.height = static_cast<std::int32_t>(read_le32(info + 8));
    f.bit_count = read_le16(info + 14);
    f.compression = read_le32(info + 16);
    f.colours_used = read_le32(info + 32);
    f.entry_size = 4;
    if (f.info_size > windows_info_size) {
        // Longer headers hold the masks themselves: all four, or the
        // 52-byte one red, green and blue alone.
        const int in_header = f.info_size == v2_info_size ? 3 : 4;
        for (int i = 0; i < in_header; ++i)
            f.masks[i] = read_le32(info + windows_info_size + 4 * i);
    } else if (f.compression == bi_bitfields) {
        // The three masks follow the 40-byte header.
        f.header_end += 12;
        if (size < f.header_end)
            return EINVAL;
        for (int i = 0; i < 3; ++i)
            f.masks[i] = read_le32(info + windows_info_size + 4 * i);
    }
    return 0;
}

bool known_bit_count(unsigned bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Valid in the format, not read by the reader: 0 (embedded JPEG or PNG)
// and 2 (Windows CE) bits per pixel.
bool other_valid_bit_count(unsigned bits) { return bits == 0 || bits == 2; }

// The reader takes BI_BITFIELDS only for these masks (it looks at red and
// blue alone, so green is checked here too): 555 and 565 at 16 bits, 888
// at 32 bits.
bool supported_masks(const BmpFields &f)
{
    const std::uint32_t r = f.masks[0], g = f.masks[1], b = f.masks[2];
    if (f.bit_count == 16)
        return (r == 0x7c00 && g == 0x03e0 && b == 0x001f) ||
               (r == 0xf800 && g == 0x07e0 && b == 0x001f);
    return r == 0xff0000 && g == 0x00ff00 && b == 0x0000ff;
}

// Compression and bit count together: only the pairs the reader decodes.
int check_encoding(const BmpFields &f)
{
    if (!known_bit_count(f.bit_count))
        return other_valid_bit_count(f.bit_count) ? ENOTSUP : EINVAL;
    switch (f.compression) {
    case bi_rgb:
        return 0;
    case bi_rle8:
        return f.bit_count == 8 ? 0 : EINVAL;
    case bi_rle4:
        return f.bit_count == 4 ? 0 : EINVAL;
    case bi_bitfields:
        if (f.bit_count != 16 && f.bit_count != 32)
            return EINVAL;
        return supported_masks(f) ? 0 : ENOTSUP;
    case 4:  // BI_JPEG
    case 5:  // BI_PNG
    case 6:  // BI_ALPHABITFIELDS, after every header size: the reader
             // knows no alpha mask, and no rewrite is made for it
    case 11: // the CMYK encodings
    case 12:
    case 13:
        return ENOTSUP;
    default:
        return EINVAL;
    }
}

// Bytes per pixel of the bitmap the reader makes: 1 for every paletted
// depth.
unsigned bitmap_bytes(unsigned bit_count)
{
    return bit_count <= 8 ? 1 : bit_count / 8;
}

int check_dimensions(const BmpFields &f)
{
    if (f.width <= 0 || f.height == 0)
        return EINVAL;
    if (f.height < 0)
        return ENOTSUP; // top-down rows: misread by the reader
    if (!bitmap_sizes_fit(static_cast<std::uint64_t>(f.width), static_cast<std::uint64_t>(f.height),
                   bitmap_bytes(f.bit_count)))
        return EOVERFLOW;
    return 0;
}

// The number of palette entries the header declares: none above 8 bits,
// else colours_used, where 0 means all that the bit count allows. EINVAL
// when it declares more than that, and `entries` is then that most.
int palette_entries(const BmpFields &f, std::uint64_t &entries)
{
    entries = 0;
    if (f.bit_count > 8)
        return 0;
    const std::uint64_t most = std::uint64_t{1} << f.bit_count;
    entries = f.colours_used && f.colours_used < most ? f.colours_used : most;
    return f.colours_used > most ? EINVAL : 0;
}

// The palette the header declares lies between the header and the pixel
// data, and the pixel data starts where the reader starts reading it
// (right after what it takes for the palette, or the masks).
int check_layout(const BmpFields &f, std::size_t head_size)
{
    std::uint64_t entries = 0;
    if (const int count = palette_entries(f, entries))
        return count;
    if (f.data_offset < f.header_end + entries * f.entry_size)
        return EINVAL;
    if (f.compression == bi_bitfields && f.data_offset != f.header_end)
        return ENOTSUP; // a gap after the masks: the reader would read it as pixels
    return f.data_offset == head_size ? 0 : EINVAL;
}

// Uncompressed rows are padded to 4 bytes. The reader takes paletted rows
// in whole 32-bit words, so the last row needs its padding too; the others
// read pixel by pixel.
int check_uncompressed(const BmpFields &f, std::size_t pixel_size)
{
    const std::uint64_t width = static_cast<std::uint64_t>(f.width);
    const std::uint64_t height = static_cast<std::uint64_t>(f.height);
    const std::uint64_t row_bits = width * f.bit_count;
    const std::uint64_t stride = (row_bits + 31) / 32 * 4;
    const std::uint64_t last_row = f.bit_count <= 8 ? stride : row_bits / 8;
    return (height - 1) * stride + last_row <= pixel_size ? 0 : EINVAL;
}

// Walks RLE8 or RLE4 data as the reader does from `pos`, the start of the
// pixel data, from the bottom row up, without decoding pixels, and sets
// `pos` just past the last byte the reader takes. Refuses (EINVAL) any
// run or delta that would write past its row or move out of the image,
// and data that ends before the reader stops (it would go on reading
// bytes of 255 as runs). The reader stops at the end-of-picture mark or
// after the end-of-line mark of the top row. An end of picture before the
// top row is refused too: the data must reach every row, or two bytes
// could stand for a bitmap of gigabytes that the reader allocates, clears
// and "loads".
int walk_bmp_runs(const unsigned char *data, std::size_t size, std::size_t &pos,
                  const BmpFields &f)
{
    const std::int64_t width = f.width;
    const bool four_bits = f.compression == bi_rle4;
    std::size_t i = pos;
    for (std::int64_t line = f.height - 1; line >= 0; --line) {
        std::int64_t x = 0;
        for (;;) {
            if (size - i < 2)
                return EINVAL;
            const unsigned count = data[i];
            const unsigned code = data[i + 1];
            i += 2;
            if (count > 0) { // a run of one value (RLE4: two alternating)
                if (x + count > width)
                    return EINVAL;
                x += count;
            } else if (code == 0) { // end of line
                break;
            } else if (code == 1) { // end of picture
                pos = i;
                return line == 0 ? 0 : EINVAL;
            } else if (code == 2) { // delta: right and up
                if (size - i < 2)
                    return EINVAL;
                x += data[i];
                line -= data[i + 1];
                i += 2;
                if (x > width || line < 0)
                    return EINVAL;
            } else { // `code` pixels stored as they are, padded to 16 bits
                const std::size_t bytes = four_bits ? (code + 3) / 4 * 2 : code + (code & 1);
                if (x + code > width || size - i < bytes)
                    return EINVAL;
                x += code;
                i += bytes;
            }
        }
    }
    pos = i;
    return 0;
}

// The alpha mask of a 56-byte, V4 or V5 header: none, or the bits the
// colour masks leave free, which the 40-byte form drops as the reader
// drops alpha. A 52-byte header has none.
bool alpha_mask_dropped(const BmpFields &f)
{
    const std::uint32_t a = f.masks[3];
    if (a == 0)
        return true;
    if (f.bit_count == 32)
        return a == 0xff000000;
    return f.bit_count == 16 && f.masks[0] == 0x7c00 && a == 0x8000;
}

void put_le16(unsigned char *&p, unsigned v)
{
    *p++ = static_cast<unsigned char>(v & 0xff);
    *p++ = static_cast<unsigned char>(v >> 8 & 0xff);
}

void put_le32(unsigned char *&p, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<unsigned char>(v >> (8 * i) & 0xff);
}

// The 40-byte form of a 40-, 52-, 56-, 108- or 124-byte header: the same
// fields with the height made positive, then the three masks
// (BI_BITFIELDS) or the palette the header declares, 4 bytes an entry;
// the file's pixel data follows from its own offset.
int write_classic_head(const unsigned char *data, std::size_t size, const BmpFields &f,
                       BmpClassic &form)
{
    const bool masks = f.compression == bi_bitfields;
    std::uint64_t entries = 0;
    if (!masks) {
        if (const int count = palette_entries(f, entries))
            return count;
    }
    const std::uint64_t palette_bytes = entries * 4;
    if (f.header_end + palette_bytes > f.data_offset || f.data_offset > size)
        return EINVAL;
    const std::size_t head_size =
        file_header_size + windows_info_size + (masks ? 12 : palette_bytes);
    const unsigned char *info = data + file_header_size;
    unsigned char *p = form.head;
    *p++ = 'B';
    *p++ = 'M';
    put_le32(p, head_size + (size - f.data_offset));
    put_le32(p, 0);
    put_le32(p, head_size);
    put_le32(p, windows_info_size);
    put_le32(p, static_cast<std::uint64_t>(f.width));
    put_le32(p, static_cast<std::uint64_t>(f.height < 0 ? -f.height : f.height));
    put_le16(p, read_le16(info + 12)); // planes
    put_le16(p, f.bit_count);
    put_le32(p, f.compression);
    for (std::size_t i = 20; i < windows_info_size; ++i) // sizes, resolution, colours
        *p++ = info[i];
    if (masks) {
        for (int i = 0; i < 3; ++i)
            put_le32(p, f.masks[i]);
    } else {
        for (std::size_t i = 0; i < palette_bytes; ++i)
            *p++ = data[f.header_end + i];
    }
    form.head_size = head_size;
    form.data_offset = f.data_offset;
    return 0;
}

// The fields of the classic form that write_classic_head made from `f`:
// a 40-byte header with positive height, then the masks or the palette
// at 4 bytes an entry, the pixel data right after.
BmpFields classic_fields(const BmpFields &f, std::size_t head_size)
{
    BmpFields c = f;
    c.info_size = windows_info_size;
    c.height = f.height < 0 ? -f.height : f.height;
    c.header_end = file_header_size + windows_info_size + (f.compression == bi_bitfields ? 12 : 0);
    c.entry_size = 4;
    c.data_offset = static_cast<std::uint32_t>(head_size);
    c.masks[3] = 0;
    return c;
}

// The checks of a file in the form the reader is given: `head_size` bytes
// of header, palette or masks, then `pixel_size` bytes of pixel data, of
// which the reader decodes the first `pixels_used`: up to where RLE data
// stops, or all of them for uncompressed rows, whose size the dimensions
// fix.
int check_classic(const BmpFields &f, std::size_t head_size, const unsigned char *pixels,
                  std::size_t pixel_size, std::size_t &pixels_used)
{
    pixels_used = pixel_size;
    if (const int encoding = check_encoding(f))
        return encoding;
    if (const int dimensions = check_dimensions(f))
        return dimensions;
    if (const int layout = check_layout(f, head_size))
        return layout;
    if (f.compression == bi_rle8 || f.compression == bi_rle4) {
        pixels_used = 0;
        return walk_bmp_runs(pixels, pixel_size, pixels_used, f);
    }
    return check_uncompressed(f, pixel_size);
}

// The classic form's checks, then the size of the decoded image against
// the bytes it is decoded from: the header, the palette or masks, and the
// pixel data the reader decodes. A gap before the pixel data is left out,
// as the reader skips it (or, in a rewritten form, never sees it).
int check_classic_and_size(const BmpFields &f, std::size_t head_size,
                           const unsigned char *pixels, std::size_t pixel_size)
{
    std::size_t pixels_used = 0;
    if (const int reason = check_classic(f, head_size, pixels, pixel_size, pixels_used))
        return reason;
    std::uint64_t entries = 0;
    (void)palette_entries(f, entries); // 0: check_layout refused the rest
    const std::uint64_t palette_end = f.header_end + entries * f.entry_size;
    return check_decoded_size(static_cast<std::uint64_t>(f.width),
                              static_cast<std::uint64_t>(f.height),
                              static_cast<std::size_t>(palette_end) + pixels_used);
}

// Whether the reader needs a rewritten 40-byte header, and the reasons
// no such header exists.
int needs_rewrite(const BmpFields &f, bool &rewrite)
{
    const bool top_down = f.height < 0;
    const bool modern = f.info_size > windows_info_size;
    const bool gap_after_masks = f.info_size == windows_info_size &&
                                 f.compression == bi_bitfields && f.data_offset > f.header_end;
    rewrite = modern || top_down || gap_after_masks;
    if (!rewrite)
        return 0;
    if (top_down && (f.compression == bi_rle8 || f.compression == bi_rle4))
        return EINVAL; // the format allows top-down rows uncompressed only
    if (f.height < -INT32_MAX)
        return EOVERFLOW;
    if (modern && f.compression == bi_bitfields && !alpha_mask_dropped(f))
        return ENOTSUP;
    return 0;
}

} // namespace

int check_bmp(const unsigned char *data, std::size_t size, BmpClassic &form)
{
    BmpFields f;
    if (const int fields = read_fields(data, size, f))
        return fields;
    form.head_size = 0;
    form.data_offset = 0;
    form.rows_reversed = f.height < 0;
    bool rewrite = false;
    if (const int reason = needs_rewrite(f, rewrite))
        return reason;
    if (!rewrite) {
        // The reader is given the file's own header, which must end
        // before the pixel data.
        if (f.data_offset > size || f.data_offset < f.header_end)
            return EINVAL;
        return check_classic_and_size(f, f.data_offset, data + f.data_offset,
                                      size - f.data_offset);
    }
    if (const int reason = write_classic_head(data, size, f, form))
        return reason;
    return check_classic_and_size(classic_fields(f, form.head_size), form.head_size,
                                  data + form.data_offset, size - form.data_offset);
}

std::size_t bmp_raw_pixel_offset(const unsigned char *data, std::size_t size)
{
    BmpFields f;
    if (read_fields(data, size, f) != 0)
        return 0;
    if (f.compression != bi_rgb && f.compression != bi_bitfields)
        return 0;
    // Everything the checks read lies before the pixel data: the headers,
    // the masks and the palette. A header that declares more entries than
    // its bit count allows is refused before any is read; space is kept for
    // the most it allows.
    std::uint64_t entries = 0;
    (void)palette_entries(f, entries);
    const std::uint64_t palette_end = f.header_end + entries * f.entry_size;
    return f.data_offset >= palette_end ? f.data_offset : 0;
}

int check_bmp(const unsigned char *data, std::size_t size)
{
    BmpClassic form;
    return check_bmp(data, size, form);
}

// The BMP check alone: tables of headers and streams built field by
// field, each valid or broken in one way, and the classic form it hands
// the library's reader. The files netpbm and ImageMagick make are in the
// table of check_fixtures_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_classic.h"
#include "bytes.h"
#include "check_cases.h"
#include "input_check.h"

namespace {

using Bmp = BmpBytes;

// Row data for a whole image, with the padding to 4 bytes included: a 3-pixel row at 24 bits takes
// 12 bytes, so cutting 3 off the end still leaves every pixel.
std::string rows(int width, int height, unsigned bits) { return bmp_rows(width, height, bits); }

// Four bytes an entry, as headers of 40 bytes and more have them. The 12-byte OS/2 header has
// entries of 3 bytes, so its cases build their palettes by hand.
std::string palette_of(unsigned entries) { return std::string(4 * entries, '\x40'); }

// Spells out RLE streams and palettes as numbers. Going through a list rather than a string
// literal keeps zero bytes, which are the escapes of RLE and would end a C string.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int v : list)
        s += static_cast<char>(v);
    return s;
}

// A valid file to break in one way: the palette has all the entries the depth can index (2, 16 or
// 256) and colours_used is left alone, so a case about the count sets both itself.
Bmp paletted(int width, int height, unsigned bits)
{
    Bmp b;
    b.width = width;
    b.height = height;
    b.bits = bits;
    b.palette = palette_of(1u << bits);
    b.pixels = rows(width, height, bits);
    return b;
}

// The stream goes in as it is, with no end mark or padding added, so a case decides exactly where
// the data ends. Compression 1 is BI_RLE8.
Bmp rle8(int width, int height, const std::string &stream)
{
    Bmp b;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = 1;
    b.palette = palette_of(256);
    b.pixels = stream;
    return b;
}

// Starts from the RLE8 file and replaces what differs: depth, compression (2 is BI_RLE4) and the
// palette, which has 16 entries here.
Bmp rle4(int width, int height, const std::string &stream)
{
    Bmp b = rle8(width, height, stream);
    b.bits = 4;
    b.compression = 2;
    b.palette = palette_of(16);
    return b;
}

// Takes the file by value, so a change never reaches the shared rgb24. The change is a plain
// function pointer: a lambda passed here cannot capture anything.
Bmp with(Bmp b, void (*change)(Bmp &))
{
    change(b);
    return b;
}

using Case = CheckCase;

// The valid file most cases start from. Height and depth stay at the builder's 2 rows and 24 bits,
// which the pixels must match. Built, it has 78 bytes: 54 of headers, then two rows of 12. Cases
// that cut it count on these sizes.
const Bmp rgb24 = [] {
    Bmp b;
    b.width = 3; // rows of 9 bytes and 3 of padding
    b.pixels = rows(3, 2, 24);
    return b;
}();

// Each case is a name, the file and the result expected of the check: 0 or an errno value. The
// depths differ in how much of the last row must be there, since the check follows what the reader
// really reads.
std::vector<CheckCase> uncompressed_cases()
{
    // At 24 bits the 78-byte file may lose its last 3 bytes, which are padding, but not a fourth,
    // which belongs to a pixel. At 8 bits a row of 13 pixels takes 16 bytes, and losing even one
    // byte of padding leaves the last 32-bit word incomplete.
    return {
        Case{"24 bits", rgb24.build(), 0},
        Case{"24 bits, last row's padding missing: the reader reads by pixel",
             rgb24.build().substr(0, rgb24.build().size() - 3), 0},
        Case{"24 bits, one pixel byte missing",
             rgb24.build().substr(0, rgb24.build().size() - 4), EINVAL},
        Case{"24 bits, only the header", rgb24.build().substr(0, 54), EINVAL},
        Case{"1 bit", paletted(13, 3, 1).build(), 0},
        Case{"4 bits", paletted(13, 3, 4).build(), 0},
        Case{"8 bits", paletted(13, 3, 8).build(), 0},
        Case{"8 bits, last row's padding missing: the reader reads 32-bit words",
             paletted(13, 3, 8).build().substr(0, paletted(13, 3, 8).build().size() - 1), EINVAL},
        Case{"8 bits, 2 colours used", with(paletted(5, 2, 8), [](Bmp &b) {
                 // The count in the header shortens the palette: 2 entries, 8 bytes, are enough in
                 // place of 1024.
                 b.colours_used = 2;
                 b.palette = palette_of(2);
             }).build(), 0},
        Case{"8 bits, more colours used than 8 bits hold", with(paletted(5, 2, 8), [](Bmp &b) {
                 // All 257 entries are there, so it is the count that gets the file refused and
                 // not missing data.
                 b.colours_used = 257;
                 b.palette = palette_of(257);
             }).build(), EINVAL},
        Case{"8 bits, palette shorter than 256 entries", with(paletted(5, 2, 8), [](Bmp &b) {
                 // Without a count of its own the file needs 256 entries, 1024 bytes. Here 1020
                 // come before the pixels, so the last entry would be read from the rows.
                 b.palette = palette_of(255);
             }).build(), EINVAL},
        Case{"16 bits", with(Bmp{}, [](Bmp &b) { b.bits = 16; b.pixels = rows(4, 2, 16); }).build(), 0},
        Case{"32 bits", with(Bmp{}, [](Bmp &b) { b.bits = 32; b.pixels = rows(4, 2, 32); }).build(), 0},
        Case{"OS/2 header, 8 bits", with(paletted(5, 2, 8), [](Bmp &b) {
                 // Entries of 3 bytes make a palette of 768 bytes; a check counting 4 an entry
                 // would ask for 1024 and refuse this valid file.
                 b.info_size = 12;
                 b.palette = std::string(3 * 256, '\x40');
             }).build(), 0},
        Case{"OS/2 header, 24 bits", with(rgb24, [](Bmp &b) { b.info_size = 12; }).build(), 0},
        Case{"OS/2 header, short palette", with(paletted(5, 2, 8), [](Bmp &b) {
                 // 765 bytes, one 3-byte entry short.
                 b.info_size = 12;
                 b.palette = std::string(3 * 255, '\x40');
             }).build(), EINVAL},
        Case{"data offset past the file's end",
             with(rgb24, [](Bmp &b) { b.data_offset = 1000; }).build(), EINVAL},
        Case{"data offset inside the header",
             with(rgb24, [](Bmp &b) { b.data_offset = 40; }).build(), EINVAL}};
}

// Two kinds of refusal are kept apart. ENOTSUP is for what BMP files can hold but is not read
// here, such as a bitmap array, 2 bits or BI_JPEG; EINVAL is for values that make no valid file,
// such as 7 bits, width 0 or compression 9.
std::vector<CheckCase> header_cases()
{
    return {
        Case{"empty", "", EINVAL},
        Case{"file header only", rgb24.build().substr(0, 14), EINVAL},
        Case{"cut in the 40-byte header", rgb24.build().substr(0, 40), EINVAL},
        Case{"not BM", "PK" + rgb24.build().substr(2), EINVAL},
        Case{"an OS/2 bitmap array", "BA" + rgb24.build().substr(2), ENOTSUP},
        Case{"64-byte OS/2 2 header", with(rgb24, [](Bmp &b) { b.info_size = 64; }).build(),
             ENOTSUP},
        Case{"header size the format does not define",
             with(rgb24, [](Bmp &b) { b.info_size = 44; }).build(), EINVAL},
        Case{"width 0", with(rgb24, [](Bmp &b) { b.width = 0; }).build(), EINVAL},
        Case{"width below 0", with(rgb24, [](Bmp &b) { b.width = -3; }).build(), EINVAL},
        Case{"height 0", with(rgb24, [](Bmp &b) { b.height = 0; }).build(), EINVAL},
        Case{"2 bits", with(rgb24, [](Bmp &b) { b.bits = 2; }).build(), ENOTSUP},
        Case{"0 bits (embedded JPEG or PNG)", with(rgb24, [](Bmp &b) { b.bits = 0; }).build(),
             ENOTSUP},
        Case{"7 bits", with(rgb24, [](Bmp &b) { b.bits = 7; }).build(), EINVAL},
        Case{"BI_JPEG", with(rgb24, [](Bmp &b) { b.compression = 4; }).build(), ENOTSUP},
        Case{"compression 9", with(rgb24, [](Bmp &b) { b.compression = 9; }).build(), EINVAL},
        Case{"RLE8 at 4 bits", with(rle8(4, 1, bytes({4, 0, 0, 1})), [](Bmp &b) {
                 // The palette shrinks with the depth, so that the mismatch of compression and
                 // depth is the one thing wrong.
                 b.bits = 4;
                 b.palette = palette_of(16);
             }).build(), EINVAL},
        Case{"RLE4 at 8 bits", with(rle4(4, 1, bytes({4, 0, 0, 1})), [](Bmp &b) {
                 // Likewise a full palette for 8 bits, leaving only RLE4 at the wrong depth.
                 b.bits = 8;
                 b.palette = palette_of(256);
             }).build(), EINVAL}};
}

// Compression 3 is BI_BITFIELDS. The three masks take the 12 bytes after the 40-byte header, from
// offset 54 to 66, and the rows are for the builder's 4 x 2 pixels.
Bmp bitfields(unsigned bits, std::vector<std::uint32_t> masks)
{
    Bmp b;
    b.bits = bits;
    b.compression = 3;
    b.masks = masks;
    b.pixels = rows(4, 2, bits);
    return b;
}

// Three layouts pass: 555 and 565 at 16 bits and 888 at 32. Other masks are refused as unsupported
// even when they are sound in themselves, such as a 6-bit blue (0x003f) or 888 moved up by 8 bits.
// BI_BITFIELDS at 24 bits is invalid whatever the masks. The file cut to 60 bytes ends inside the
// second mask, which spans 58 to 62.
std::vector<CheckCase> bitfield_cases()
{
    return {
        Case{"555", bitfields(16, {0x7c00, 0x03e0, 0x001f}).build(), 0},
        Case{"565", bitfields(16, {0xf800, 0x07e0, 0x001f}).build(), 0},
        Case{"888", bitfields(32, {0xff0000, 0x00ff00, 0x0000ff}).build(), 0},
        Case{"444 at 16 bits", bitfields(16, {0x0f00, 0x00f0, 0x000f}).build(), ENOTSUP},
        Case{"565 with a 6-bit blue", bitfields(16, {0xf800, 0x07c0, 0x003f}).build(), ENOTSUP},
        Case{"888 as RGBA at 32 bits", bitfields(32, {0xff000000, 0xff0000, 0xff00}).build(),
             ENOTSUP},
        Case{"at 24 bits", bitfields(24, {0xff0000, 0x00ff00, 0x0000ff}).build(), EINVAL},
        Case{"masks missing: pixels straight after the header",
             with(bitfields(16, {0x7c00, 0x03e0, 0x001f}), [](Bmp &b) {
                 // The pixels now start at 54, just where the masks belong, so reading masks there
                 // would take them from the first row.
                 b.masks.clear();
                 b.info_size = 40;
             }).build(), EINVAL},
        Case{"file ends in the masks",
             bitfields(16, {0x7c00, 0x03e0, 0x001f}).build().substr(0, 60), EINVAL}};
}

// Which error comes back shows how far the check got: EOVERFLOW for a size the library cannot
// allocate, EINVAL for one that fits but lacks its data. 2 x 357913941 needs 2147483647 bytes,
// exactly the largest int, and one more row needs 6 too many. 30000 x 30000 at 8 bits is 900
// million bytes in the file, but its 24-bit copy takes 2.7 billion. 20000 x 20000 at 24 bits fits
// with 1.2 billion.
std::vector<CheckCase> size_cases()
{
    return {
        // At 24 bits the library allocates width * height * 3 + 1 bytes in
        // int: 2 x 357913941 is the largest 2-column image, with no data.
        Case{"24 bits at the int limit, no data",
             sized(rgb24, 2, 357913941).build(), EINVAL},
        Case{"24 bits one row past the int limit",
             sized(rgb24, 2, 357913942).build(), EOVERFLOW},
        Case{"8 bits whose 24-bit copy overflows", sized(paletted(5, 2, 8), 30000, 30000).build(),
             EOVERFLOW},
        Case{"32 bits overflowing at its own depth", with(Bmp{}, [](Bmp &b) {
                 // At 3 bytes a pixel this would be 1.875 billion and fit; at its own 4 bytes it
                 // is 2.5 billion and does not. A check that counts only the 24-bit copy would
                 // miss it.
                 b.bits = 32;
                 b.width = 25000;
                 b.height = 25000;
             }).build(), EOVERFLOW},
        Case{"width times 3 overflows",
             sized(rgb24, 0x7fffffff, 1).build(), EOVERFLOW},
        Case{"20000 x 20000 with 6 bytes of pixels",
             sized(rgb24, 20000, 20000).build(), EINVAL}};
}

// A pair is a count and a value. After a 0 come the escapes: 0 ends the row, 1 ends the picture, 2
// moves by the two bytes that follow (right, then up), and 3 or more starts an absolute run of
// that many pixels, padded to an even number of bytes. Rows go from the bottom up, so the top row
// is the last. A stream passes if it reaches the top row and ends there properly, and never leaves
// its row or the image.
std::vector<CheckCase> rle_cases()
{
    // In the absolute run of 3 the bytes 1, 2, 3 are pixels and the 5 is padding; then 1, 9 gives
    // the fourth pixel. Taking the 5 for a count would make a run of 5 in a row of 4. The good
    // delta goes from the start to column 3 of row 1, where one pixel fills the row; the refused
    // ones go to column 5 of 4, or to row 2 of 2. At 4 bits an absolute run of 5 takes 3 bytes and
    // one of padding, and with the run of 3 before it fills the 8 pixels.
    return {
        Case{"RLE8 rows with end-of-line marks, then end of picture",
             rle8(4, 2, bytes({4, 7, 0, 0, 2, 1, 2, 2, 0, 0, 0, 1})).build(), 0},
        Case{"RLE8 without the final end of picture: the reader stops after the top row",
             rle8(4, 2, bytes({4, 7, 0, 0, 4, 1, 0, 0})).build(), 0},
        Case{"RLE8 absolute run of 3 padded to 4 bytes (the pad is not a pair)",
             rle8(4, 1, bytes({0, 3, 1, 2, 3, 5, 1, 9, 0, 0})).build(), 0},
        Case{"RLE8 delta within the image", rle8(4, 3, bytes({0, 2, 3, 1, 1, 9, 0, 0, 0, 1})).build(), 0},
        Case{"RLE8 end of picture on the top row, before its end",
             rle8(4, 2, bytes({4, 7, 0, 0, 2, 7, 0, 1})).build(), 0},
        Case{"RLE8 end of picture before the top row: rows never reached",
             rle8(4, 3, bytes({4, 7, 0, 1})).build(), EINVAL},
        Case{"RLE8 run one pixel past its row", rle8(4, 2, bytes({5, 7, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 runs adding up past the row",
             rle8(4, 2, bytes({3, 7, 2, 7, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 absolute run past its row",
             rle8(4, 1, bytes({0, 5, 1, 2, 3, 4, 5, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 row of width + 1 as ImageMagick writes width 3 (padding as a pixel)",
             rle8(3, 2, bytes({2, 0, 1, 1, 1, 0, 0, 0, 4, 0, 0, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 delta past the row's end", rle8(4, 2, bytes({0, 2, 5, 0, 0, 1})).build(), EINVAL},
        Case{"RLE8 delta above the top row", rle8(4, 2, bytes({0, 2, 0, 2, 0, 1})).build(), EINVAL},
        Case{"RLE8 data ends before the top row", rle8(4, 2, bytes({4, 7, 0, 0, 4, 7})).build(), EINVAL},
        Case{"RLE8 data ends inside a pair", rle8(4, 2, bytes({4, 7, 0})).build(), EINVAL},
        Case{"RLE8 data ends in an absolute run", rle8(4, 1, bytes({0, 4, 1, 2})).build(), EINVAL},
        Case{"RLE8 data ends before an absolute run's padding",
             rle8(4, 1, bytes({0, 3, 1, 2, 3})).build(), EINVAL},
        Case{"RLE8 data ends in a delta", rle8(4, 2, bytes({0, 2, 1})).build(), EINVAL},
        Case{"RLE8 no data", rle8(4, 2, "").build(), EINVAL},
        Case{"RLE4 runs and an absolute run of 5 in 4 bytes",
             rle4(8, 1, bytes({3, 0x12, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1})).build(), 0},
        Case{"RLE4 run past its row", rle4(8, 1, bytes({9, 0x12, 0, 1})).build(), EINVAL},
        Case{"RLE4 absolute run past its row",
             rle4(4, 1, bytes({0, 5, 0x12, 0x34, 0x50, 0, 0, 1})).build(), EINVAL},
        Case{"RLE4 data ends in an absolute run",
             rle4(8, 1, bytes({0, 5, 0x12, 0x34, 0x50})).build(), EINVAL}};
}

// A file whose header holds the masks: 52 bytes (red, green, blue), 56,
// 108 or 124 (and alpha). No masks: BI_RGB, the mask fields zero.
Bmp modern(std::uint32_t info_size, unsigned bits, std::vector<std::uint32_t> masks)
{
    // A depth of 8 gets no palette here; the caller adds one.
    Bmp b;
    b.info_size = info_size;
    b.bits = bits;
    // Masks choose the compression: 3 (BI_BITFIELDS) with them, 0 (BI_RGB) without.
    b.compression = masks.empty() ? 0 : 3;
    // The mask fields are part of these headers even when unused, so they are filled with zeros:
    // three for 52 bytes, four for the longer ones. Leaving them out would shift all that follows.
    b.masks = masks.empty() ? std::vector<std::uint32_t>(info_size == 52 ? 3 : 4, 0) : masks;
    b.pixels = rows(4, 2, bits);
    return b;
}

// A negative height says that rows are stored from the top down. The height must not be -2^31,
// which has no positive counterpart; the case for that value sets the field directly.
Bmp top_down(Bmp b)
{
    b.height = -b.height;
    return b;
}

// V4 and V5 headers and top-down rows are checked in the 40-byte form the
// reader is given.
std::vector<CheckCase> modern_and_top_down_cases()
{
    // An alpha mask is accepted only on bits the colours leave free: 0x8000 is the spare top bit
    // of 555, but in 565 it belongs to red (0xf800). Top-down sizes count by their magnitude, so
    // -357913942 rows pass the int limit just as 357913942 do. RLE has no top-down form, whatever
    // its stream holds.
    return {
        Case{"V5, 24 bits", modern(124, 24, {}).build(), 0},
        Case{"V4, 565 masks", modern(108, 16, {0xf800, 0x07e0, 0x001f, 0}).build(), 0},
        Case{"V5, 888 masks and alpha", modern(124, 32, {0xff0000, 0xff00, 0xff, 0xff000000}).build(), 0},
        Case{"V5, 555 masks and a 1-bit alpha", modern(124, 16, {0x7c00, 0x03e0, 0x1f, 0x8000}).build(), 0},
        Case{"V5, 565 masks with an alpha mask over red",
             modern(124, 16, {0xf800, 0x07e0, 0x001f, 0x8000}).build(), ENOTSUP},
        Case{"V4, 444 masks", modern(108, 16, {0x0f00, 0x00f0, 0x000f, 0xf000}).build(), ENOTSUP},
        Case{"V5, masks at 24 bits", modern(124, 24, {0xff0000, 0xff00, 0xff, 0}).build(), EINVAL},
        Case{"V5, 8 bits, 3 colours", with(modern(124, 8, {}), [](Bmp &b) {
                 // Three entries are enough because the count says so; without it the palette
                 // would need 256.
                 b.colours_used = 3;
                 b.palette = palette_of(3);
                 b.pixels = rows(4, 2, 8);
             }).build(), 0},
        Case{"V5, 8 bits, more colours than 8 bits hold", with(modern(124, 8, {}), [](Bmp &b) {
                 // The palette really has 300 entries, so the count alone, above 256, is refused.
                 b.colours_used = 300;
                 b.palette = palette_of(300);
                 b.pixels = rows(4, 2, 8);
             }).build(), EINVAL},
        Case{"V5, 8 bits, palette running into the pixels", with(modern(124, 8, {}), [](Bmp &b) {
                 // One entry short of 256, with the pixels following at once: the last colour
                 // would come from the rows.
                 b.palette = palette_of(255);
                 b.pixels = rows(4, 2, 8);
             }).build(), EINVAL},
        Case{"V5, a profile between palette and pixels", with(modern(124, 24, {}), [](Bmp &b) {
                 // At 24 bits no palette is needed, so these 100 bytes are only a gap. The file
                 // passes if the pixels are found by the data offset and not by adding up the
                 // header sizes.
                 b.palette = std::string(100, '\x77');
             }).build(), 0},
        Case{"V5, one pixel byte missing",
             modern(124, 24, {}).build().substr(0, modern(124, 24, {}).build().size() - 5), EINVAL},
        Case{"V5, cut in the header", modern(124, 24, {}).build().substr(0, 100), EINVAL},
        Case{"V5, data offset past the end",
             with(modern(124, 24, {}), [](Bmp &b) { b.data_offset = 5000; }).build(), EINVAL},
        Case{"V5, sizes past the int limit", sized(modern(124, 24, {}), 30000, 30000).build(),
             EOVERFLOW},
        Case{"40-byte BI_BITFIELDS with a gap after the masks",
             with(bitfields(16, {0xf800, 0x07e0, 0x001f}), [](Bmp &b) {
                 // Eight bytes between the masks, which end at 66, and the pixels at 74; again the
                 // data offset decides.
                 b.palette = std::string(8, '\x77');
             }).build(), 0},
        Case{"top-down, 24 bits", top_down(rgb24).build(), 0},
        Case{"top-down, 8 bits", top_down(paletted(13, 3, 8)).build(), 0},
        Case{"top-down V5", top_down(modern(124, 32, {})).build(), 0},
        Case{"top-down, one pixel byte missing",
             top_down(rgb24).build().substr(0, rgb24.build().size() - 4), EINVAL},
        Case{"top-down RLE8: not allowed", top_down(rle8(4, 1, bytes({4, 7, 0, 1}))).build(), EINVAL},
        Case{"top-down RLE4: not allowed", top_down(rle4(4, 1, bytes({4, 7, 0, 1}))).build(), EINVAL},
        Case{"height -2^31", with(rgb24, [](Bmp &b) { b.height = INT32_MIN; }).build(), EOVERFLOW},
        Case{"top-down past the int limit",
             sized(rgb24, 2, -357913942).build(), EOVERFLOW}};
}

// Masks as a 52-byte header (three) or a longer one (four) holds them.
const std::vector<std::uint32_t> rgb888 = {0xff0000, 0xff00, 0xff};
// The fourth mask is the alpha field of a longer header; zero means no alpha.
const std::vector<std::uint32_t> rgbx888 = {0xff0000, 0xff00, 0xff, 0};
// Alpha has the top 8 bits, which 888 leaves free, so no masks overlap.
const std::vector<std::uint32_t> rgba888 = {0xff0000, 0xff00, 0xff, 0xff000000};
const std::vector<std::uint32_t> rgb565 = {0xf800, 0x07e0, 0x001f};
// The 565 masks for a header with an alpha field, left at zero.
const std::vector<std::uint32_t> rgbx565 = {0xf800, 0x07e0, 0x001f, 0};

// An RLE8 file of 4 x 2 pixels after a header of `info_size` bytes.
Bmp rle8_after(std::uint32_t info_size, const std::string &stream)
{
    // Compression stays BI_RLE8, so the masks mean nothing, but their fields still take up room in
    // the header.
    Bmp b = rle8(4, 2, stream);
    b.info_size = info_size;
    // Borrows just the zero masks, three or four by header size, so that the palette starts where
    // the header really ends.
    b.masks = modern(info_size, 8, {}).masks;
    return b;
}

// The 52- and 56-byte headers: the 40-byte fields and the masks, checked
// like V4 and V5 in the 40-byte form. The rows' bytes are 0x5a: a 52-byte
// header read as holding an alpha mask would find 0x5a5a5a5a there.
std::vector<CheckCase> masks_in_header_cases()
{
    // 102 bytes: 14 and 56 of headers, then two rows of 16. The rows have no padding, so the case
    // that drops the last byte loses part of a pixel.
    const std::string rgba32 = modern(56, 32, rgba888).build();
    // The refused masks each break one rule: green 0xffff00 shares bits with red, red and blue may
    // not trade places, 0xff0000 does not fit into 16 bits, and alpha may not cover colours. The
    // cut at 14 + 50 bytes falls in the blue mask, which spans header bytes 48 to 52.
    return {
        Case{"56, 888 masks and alpha", rgba32, 0},
        Case{"56, 888 masks, no alpha", modern(56, 32, rgbx888).build(), 0},
        Case{"56, 565 masks", modern(56, 16, rgbx565).build(), 0},
        Case{"56, 555 masks and a 1-bit alpha",
             modern(56, 16, {0x7c00, 0x03e0, 0x1f, 0x8000}).build(), 0},
        Case{"52, 888 masks", modern(52, 32, rgb888).build(), 0},
        Case{"52, 565 masks", modern(52, 16, rgb565).build(), 0},
        Case{"52, 24 bits", modern(52, 24, {}).build(), 0},
        Case{"56, 32 bits without masks", modern(56, 32, {}).build(), 0},
        Case{"52, 8 bits, 3 colours", with(modern(52, 8, {}), [](Bmp &b) {
                 // As with V5, the count allows a palette of 12 bytes, here straight after the
                 // 52-byte header.
                 b.colours_used = 3;
                 b.palette = palette_of(3);
                 b.pixels = rows(4, 2, 8);
             }).build(), 0},
        Case{"56, RLE8", rle8_after(56, bytes({4, 7, 0, 0, 4, 1, 0, 1})).build(), 0},
        Case{"56, 888 masks with a gap before the pixels",
             with(modern(56, 32, rgbx888), [](Bmp &b) { b.palette = std::string(12, '\x77'); })
                 .build(), 0},
        Case{"top-down 56, 888 masks", top_down(modern(56, 32, rgbx888)).build(), 0},
        Case{"top-down 52, 565 masks", top_down(modern(52, 16, rgb565)).build(), 0},

        Case{"56, green overlapping red", modern(56, 32, {0xff0000, 0xffff00, 0xff, 0}).build(),
             ENOTSUP},
        Case{"52, red and blue swapped", modern(52, 32, {0xff, 0xff00, 0xff0000}).build(), ENOTSUP},
        Case{"52, 888 masks at 16 bits: out of range", modern(52, 16, rgb888).build(), ENOTSUP},
        Case{"56, 565 masks with an alpha mask over red",
             modern(56, 16, {0xf800, 0x07e0, 0x001f, 0x8000}).build(), ENOTSUP},
        Case{"56, an alpha mask over the colours",
             modern(56, 32, {0xff0000, 0xff00, 0xff, 0xffffffff}).build(), ENOTSUP},
        Case{"56, BI_ALPHABITFIELDS",
             with(modern(56, 32, rgba888), [](Bmp &b) { b.compression = 6; }).build(), ENOTSUP},
        Case{"V5, BI_ALPHABITFIELDS: refused alike",
             with(modern(124, 32, rgba888), [](Bmp &b) { b.compression = 6; }).build(), ENOTSUP},
        Case{"56, masks at 24 bits", modern(56, 24, rgbx888).build(), EINVAL},
        Case{"52, 8 bits, palette running into the pixels", with(modern(52, 8, {}), [](Bmp &b) {
                 // 1020 bytes of palette where 1024 are needed, as in the V5 case.
                 b.palette = palette_of(255);
                 b.pixels = rows(4, 2, 8);
             }).build(), EINVAL},
        Case{"52, cut in the masks", modern(52, 32, rgb888).build().substr(0, 14 + 50), EINVAL},
        Case{"56, one pixel byte missing", rgba32.substr(0, rgba32.size() - 1), EINVAL},
        Case{"56, data offset past the end",
             with(modern(56, 32, rgbx888), [](Bmp &b) { b.data_offset = 5000; }).build(), EINVAL},
        Case{"top-down 52, RLE8: not allowed",
             top_down(rle8_after(52, bytes({4, 7, 0, 1}))).build(), EINVAL},
        Case{"56, sizes past the int limit", sized(modern(56, 32, rgbx888), 25000, 25000).build(),
             EOVERFLOW},
    };
}

// A table is run only if it is listed here, so a new one needs its own line.
CHECK_CASES(BmpUncompressed, check_bmp, uncompressed_cases());
CHECK_CASES(BmpHeader, check_bmp, header_cases());
CHECK_CASES(BmpBitfields, check_bmp, bitfield_cases());
CHECK_CASES(BmpSizes, check_bmp, size_cases());
CHECK_CASES(BmpRle, check_bmp, rle_cases());
CHECK_CASES(BmpModernAndTopDown, check_bmp, modern_and_top_down_cases());
CHECK_CASES(BmpMasksInHeader, check_bmp, masks_in_header_cases());

// The 40-byte form of a 52-, 56-byte, V4, V5 or top-down file is itself a
// classic file that passes the check, and carries the fields of the
// original.
TEST(BmpClassicForm, IsAClassicFileWithTheSameFields)
{
    // The order counts: the checks after the loop pick the V5, V4, 56- and 52-byte files by index.
    // `reversed` is true for the files with a negative height.
    const struct {
        const char *what;
        std::string file;
        bool reversed;
    } cases[] = {
        {"V5 8 bits", with(modern(124, 8, {}), [](Bmp &b) {
             // Every colour byte differs, so a palette copied from the wrong offset or in the
             // wrong order shows up in the comparison below.
             b.colours_used = 3;
             b.palette = bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0});
             b.pixels = rows(4, 2, 8);
         }).build(), false},
        {"V4 565", modern(108, 16, {0xf800, 0x07e0, 0x001f, 0}).build(), false},
        {"top-down 24 bits", top_down(rgb24).build(), true},
        {"56 888 and alpha", modern(56, 32, rgba888).build(), false},
        {"top-down 52 565", top_down(modern(52, 16, rgb565)).build(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        BmpClassic form;
        const auto *data = reinterpret_cast<const unsigned char *>(c.file.data());
        // Fills the form as well as checking the file; the lines below rely on it, so a refusal
        // ends the test here.
        ASSERT_EQ(check_bmp(data, c.file.size(), form), 0);
        ASSERT_GT(form.head_size, 0u);
        EXPECT_EQ(form.rows_reversed, c.reversed);
        const std::string head(reinterpret_cast<const char *>(form.head), form.head_size);
        // The form holds only headers, masks and palette. The pixels stay in the original file,
        // from data_offset on, and joining the two gives the file as the reader sees it.
        const std::string classic = head + c.file.substr(form.data_offset);
        EXPECT_EQ(run_check(check_bmp, classic), 0);
        EXPECT_EQ(get_le32(classic, 14), 40u);                     // header size
        EXPECT_EQ(get_le32(classic, 10), form.head_size);          // pixel data offset
        EXPECT_EQ(get_le32(classic, 18), get_le32(c.file, 18));    // width
        // A top-down file holds -2 here. The classic form must have 2, and the direction is kept
        // in rows_reversed alone.
        EXPECT_EQ(static_cast<std::int32_t>(get_le32(classic, 22)), 2); // height, positive
        // Two bytes of depth and the low two of the compression, which hold its whole value in
        // these files.
        EXPECT_EQ(classic.substr(28, 4), c.file.substr(28, 4));    // bits, compression
        // The pixel bytes are the same and in the same order, for top-down files too: rows are not
        // turned over here, so whoever uses the form must heed rows_reversed.
        EXPECT_EQ(classic.substr(form.head_size), c.file.substr(get_le32(c.file, 10)));
    }
    // The palette follows the 40-byte header; the masks of a V4 header too.
    BmpClassic form;
    const std::string v5 = cases[0].file;
    // The loop has already asserted that this file passes, so only the form matters now.
    check_bmp(reinterpret_cast<const unsigned char *>(v5.data()), v5.size(), form);
    // The 3 entries of 4 bytes move from offset 138, after the V5 header, to 54, after the 40-byte
    // one.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(form.head) + 54, 12),
              v5.substr(14 + 124, 12));
    const std::string v4 = cases[1].file;
    check_bmp(reinterpret_cast<const unsigned char *>(v4.data()), v4.size(), form);
    // The first 40 bytes of a V4 header are laid out like the short header, with the masks next,
    // so they are at 54 in both files.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(form.head) + 54, 12), v4.substr(54, 12));
    // The masks of a 52- or 56-byte header follow the 40-byte one, the
    // alpha mask dropped.
    for (const std::string &file : {cases[3].file, cases[4].file}) {
        SCOPED_TRACE(get_le32(file, 14));
        check_bmp(reinterpret_cast<const unsigned char *>(file.data()), file.size(), form);
        // 66 bytes; keeping the alpha mask of the 56-byte header would make it 70.
        EXPECT_EQ(form.head_size, 14u + 40 + 12);
        const std::string masks(reinterpret_cast<const char *>(form.head) + 54, 12);
        EXPECT_EQ(masks, file.substr(54, 12));
    }
}

// Files with the masks in a 52- or 56-byte header and rows that need no
// padding: every cut, in the header, the masks or the pixels, is refused.
TEST(BmpMasksInHeader, EveryCutRefused)
{
    // Padding would spoil the test, as a 24-bit file may lose the padding of its last row and
    // still pass. At 4 pixels, rows of 16 or 8 bytes need none, so every byte up to the last one
    // counts.
    const std::string files[] = {
        modern(52, 32, rgb888).build(),
        modern(56, 32, rgba888).build(),
        top_down(modern(56, 16, rgbx565)).build(),
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(get_le32(file, 14));
        // The whole file must pass first; otherwise refusing its cuts would prove nothing.
        ASSERT_EQ(run_check(check_bmp, file), 0);
        // Comparing with an empty list makes a failure print the cuts that were let through.
        EXPECT_EQ(cuts_not_refused(check_bmp, file), std::vector<std::size_t>{});
    }
}

} // namespace

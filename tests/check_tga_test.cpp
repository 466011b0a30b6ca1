// The TGA check: built headers, colour maps and pixel data field by
// field, each with the result the library's loader calls for. The files
// netpbm and ImageMagick make are in the table of check_fixtures_test.cpp.
#include "bytes.h"
#include "check_cases.h"
#include "input_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// The defaults describe a valid image of 4 by 3 pixels, so a case sets just the fields it is
// about. tga_head writes these values as one or two bytes and cuts off any higher bits, so a
// one-byte field must stay within 255 and a two-byte one within 65535.
struct TgaFields {
    unsigned id_length = 0;
    unsigned map_type = 0;
    unsigned image_type = 2; // true colour, raw
    unsigned map_first = 0;
    unsigned map_length = 0;
    unsigned map_entry_bits = 0;
    unsigned width = 4;
    unsigned height = 3;
    unsigned bits = 24;
    unsigned descriptor = 0;
};

unsigned pixel_bytes(const TgaFields &f)
{
    // Rounds up to whole bytes, so 15 bits take (15 + 7) / 8 = 2 bytes and 4 bits take 1.
    return (f.bits + 7) / 8;
}

// The header, the identifier and the colour map the fields promise.
std::string tga_head(const TgaFields &f)
{
    std::string h;
    h += static_cast<char>(f.id_length);
    h += static_cast<char>(f.map_type);
    h += static_cast<char>(f.image_type);
    put_le16(h, f.map_first);
    put_le16(h, f.map_length);
    h += static_cast<char>(f.map_entry_bits);
    put_le16(h, 0); // origin
    put_le16(h, 0);
    put_le16(h, f.width);
    put_le16(h, f.height);
    h += static_cast<char>(f.bits);
    h += static_cast<char>(f.descriptor);
    h.append(f.id_length, 'i');
    // Map bytes follow only when the type is exactly 1. With type 0 or 2 the map length and entry
    // size still stand in the header, but nothing backs them. Entry sizes round up too, so a
    // 15-bit entry takes 2 bytes.
    if (f.map_type == 1)
        h.append(static_cast<std::size_t>(f.map_length) * ((f.map_entry_bits + 7) / 8), 'm');
    return h;
}

std::string raw_pixels(const TgaFields &f)
{
    // The cast comes first so that the whole product is worked out in std::size_t, not in
    // unsigned.
    return std::string(static_cast<std::size_t>(f.width) * f.height * pixel_bytes(f), '\x11');
}

// A run packet of `count` (1 to 128) pixels.
std::string run_packet(const TgaFields &f, unsigned count)
{
    // The top bit marks a run and the low seven bits hold the count less one, so 3 pixels give
    // 0x82 followed by a single pixel value. A count of 129 would come out as 0x80, a run of one.
    return static_cast<char>(0x80 | (count - 1)) + std::string(pixel_bytes(f), '\x22');
}

// A raw packet of `count` (1 to 128) pixels.
std::string raw_packet(const TgaFields &f, unsigned count)
{
    // The top bit stays clear and every pixel is stored: 4 pixels at 24 bits are 0x03 and 12
    // bytes.
    return static_cast<char>(count - 1) + std::string(count * pixel_bytes(f), '\x33');
}

// `rows` rows, each a single run packet.
std::string run_rows(const TgaFields &f, unsigned rows)
{
    // One packet has to cover a row, so the width must be 1 to 128 here.
    std::string data;
    for (unsigned y = 0; y < rows; ++y)
        data += run_packet(f, f.width);
    return data;
}

std::string file(const TgaFields &f)
{
    // Bit 8 alone chooses packets. Types 4, 17 and 32 lack it and so get raw pixels.
    return tga_head(f) + ((f.image_type & 8) ? run_rows(f, f.height) : raw_pixels(f));
}

TgaFields mapped(unsigned entries = 2, unsigned entry_bits = 24)
{
    TgaFields f;
    f.map_type = 1;
    f.image_type = 1;
    f.map_length = entries;
    f.map_entry_bits = entry_bits;
    f.bits = 8;
    return f;
}

TgaFields grey()
{
    TgaFields f;
    f.image_type = 3;
    f.bits = 8;
    return f;
}

TgaFields with_bits(TgaFields f, unsigned bits)
{
    f.bits = bits;
    return f;
}

TgaFields rle(TgaFields f)
{
    // Turns types 1, 2 and 3 into 9, 10 and 11. The argument is a copy, so the caller's fields
    // stay raw.
    f.image_type |= 8;
    return f;
}

std::vector<CheckCase> valid_cases()
{
    const TgaFields t24;
    const TgaFields r24 = rle(t24);
    TgaFields f;
    std::vector<CheckCase> c;
    c.push_back({"24-bit, bottom-up", file(t24), 0});
    // f is assigned afresh before each change, so that no case inherits a field from the one
    // before.
    f = t24; f.descriptor = 0x20;
    c.push_back({"24-bit, top-down", file(f), 0});
    f = with_bits(t24, 32); f.descriptor = 0x08;
    c.push_back({"32-bit with 8 alpha bits", file(f), 0});
    c.push_back({"16-bit", file(with_bits(t24, 16)), 0});
    c.push_back({"15-bit", file(with_bits(t24, 15)), 0});
    c.push_back({"colour-mapped, 24-bit entries", file(mapped()), 0});
    c.push_back({"colour-mapped, 16-bit entries", file(mapped(2, 16)), 0});
    c.push_back({"colour-mapped, 32-bit entries", file(mapped(2, 32)), 0});
    c.push_back({"colour map of 256 entries", file(mapped(256)), 0});
    c.push_back({"grey", file(grey()), 0});
    f = t24; f.id_length = 255;
    c.push_back({"identifier of 255 bytes", file(f), 0});
    // The map type stays 0, so no map bytes are written. Counting the promised 5 * 3 = 15 bytes
    // would make this file look too short.
    f = t24; f.map_length = 5; f.map_entry_bits = 24;
    c.push_back({"map fields without a map are ignored", file(f), 0});
    c.push_back({"bytes after the pixels", file(t24) + "TRUEVISION-XFILE.", 0});
    c.push_back({"RLE, a run packet per row", file(r24), 0});
    // The packets fill the three rows of 4 exactly: 1 + 3, then 4, then 2 + 2.
    c.push_back({"RLE, raw and run packets",
                 tga_head(r24) + raw_packet(r24, 1) + run_packet(r24, 3) + raw_packet(r24, 4) +
                     run_packet(r24, 2) + raw_packet(r24, 2),
                 0});
    c.push_back({"RLE grey", file(rle(grey())), 0});
    c.push_back({"RLE colour-mapped", file(rle(mapped())), 0});
    c.push_back({"RLE 16-bit", file(rle(with_bits(t24, 16))), 0});
    c.push_back({"RLE 32-bit", file(rle(with_bits(t24, 32))), 0});
    return c;
}

// ENOTSUP is expected for layouts that the format defines but the check refuses, EINVAL for fields
// that are malformed or contradict each other.
std::vector<CheckCase> header_cases()
{
    const TgaFields t24;
    TgaFields f;
    std::vector<CheckCase> c;
    // One byte less than the 18 of the fixed header.
    c.push_back({"shorter than a header", file(t24).substr(0, 17), EINVAL});
    f = mapped(); f.map_type = 2;
    c.push_back({"unknown colour map type", file(f), EINVAL});
    c.push_back({"15-bit colour map entries", file(mapped(2, 15)), ENOTSUP});
    c.push_back({"8-bit colour map entries", file(mapped(2, 8)), EINVAL});
    // One entry more than an 8-bit index can reach; valid_cases holds the accepted neighbour, 256.
    c.push_back({"colour map of 257 entries", file(mapped(257)), ENOTSUP});
    f = mapped(); f.map_first = 1;
    c.push_back({"colour map from entry 1", file(f), ENOTSUP});
    f = t24; f.image_type = 0;
    c.push_back({"no image data", tga_head(f), ENOTSUP});
    f = mapped(); f.image_type = 32;
    c.push_back({"Huffman-coded", file(f), ENOTSUP});
    f = t24; f.image_type = 4;
    c.push_back({"image type 4", file(f), EINVAL});
    // 17 is type 1 with a higher bit set, so looking at the low bits alone would take it for a
    // colour-mapped image.
    f = mapped(); f.image_type = 17;
    c.push_back({"image type 17", file(f), EINVAL});
    f = mapped(); f.map_type = 0;
    c.push_back({"colour-mapped without a map", file(f), EINVAL});
    c.push_back({"colour map of no entries", file(mapped(0)), EINVAL});
    c.push_back({"colour-mapped, 16-bit indices", file(with_bits(mapped(), 16)), ENOTSUP});
    c.push_back({"colour-mapped, 4-bit indices", file(with_bits(mapped(), 4)), EINVAL});
    // tga_head supplies the map's bytes as well, so the refusal cannot come from missing data.
    f = t24; f.map_type = 1; f.map_length = 2; f.map_entry_bits = 24;
    c.push_back({"true colour with a colour map", file(f), ENOTSUP});
    c.push_back({"true colour at 8 bits", file(with_bits(t24, 8)), EINVAL});
    c.push_back({"grey at 16 bits", file(with_bits(grey(), 16)), ENOTSUP});
    f = grey(); f.map_type = 1; f.map_length = 2; f.map_entry_bits = 24;
    c.push_back({"grey with a colour map", file(f), ENOTSUP});
    f = t24; f.descriptor = 0x10;
    c.push_back({"right-to-left rows", file(f), ENOTSUP});
    f = t24; f.descriptor = 0x40;
    c.push_back({"interleaved rows", file(f), ENOTSUP});
    // A width of 0 promises no pixel bytes, so a length count alone would accept this file.
    c.push_back({"no columns", file(sized(t24, 0, 3)), EINVAL});
    c.push_back({"no rows", file(sized(t24, 4, 0)), EINVAL});
    return c;
}

// Allegro sizes an image in int: width x height x bytes per pixel (at
// least 3, for the 24-bit copy) plus one.
std::vector<CheckCase> size_cases()
{
    // Only heads are built, so the result shows which test came first: EOVERFLOW means the size
    // was refused before the data was counted, EINVAL that the size passed and the pixels were
    // missing. At 24 bits, 65535 * 10922 * 3 = 2147319810 fits in a 32-bit int, while 10923 rows
    // give 2147516415, which does not.
    const TgaFields t24;
    const TgaFields t32 = with_bits(t24, 32);
    std::vector<CheckCase> c;
    c.push_back({"largest 24-bit height at width 65535 (then no data)",
                 tga_head(sized(t24, 65535, 10922)), EINVAL});
    c.push_back({"one row more", tga_head(sized(t24, 65535, 10923)), EOVERFLOW});
    c.push_back({"largest 32-bit height at width 65535 (then no data)",
                 tga_head(sized(t32, 65535, 8192)), EINVAL});
    c.push_back({"one row more, 32-bit", tga_head(sized(t32, 65535, 8193)), EOVERFLOW});
    // At its one byte per pixel in the file this would be 715838805 and fit; it overflows only
    // when counted at 3 bytes.
    c.push_back({"colour-mapped sized as 24-bit", tga_head(sized(mapped(), 65535, 10923)),
                 EOVERFLOW});
    c.push_back({"65535 x 65535, 16-bit", tga_head(sized(with_bits(t24, 16), 65535, 65535)),
                 EOVERFLOW});
    return c;
}

std::vector<CheckCase> data_cases()
{
    const TgaFields t24;
    const TgaFields r24 = rle(t24);
    TgaFields f;
    std::vector<CheckCase> c;
    f = t24; f.id_length = 10;
    // 18 + 10 bytes are promised, and the cut leaves 5 of the identifier's 10.
    c.push_back({"identifier cut short", tga_head(f).substr(0, 23), EINVAL});
    c.push_back({"colour map cut short", tga_head(mapped(256)).substr(0, 18 + 255 * 3), EINVAL});
    const std::string whole = file(t24);
    c.push_back({"raw pixels one byte short", whole.substr(0, whole.size() - 1), EINVAL});
    // The second run starts at column 3 and has two pixels too many for the row.
    c.push_back({"RLE packet across the end of a row",
                 tga_head(r24) + run_packet(r24, 3) + run_packet(r24, 3) + run_rows(r24, 2),
                 EINVAL});
    // 5 + 3 + 4 is exactly the image's 12 pixels, so only the crossing of the row's end can be the
    // reason for refusal.
    c.push_back({"RLE raw packet across the end of a row",
                 tga_head(r24) + raw_packet(r24, 5) + run_packet(r24, 3) + run_rows(r24, 1),
                 EINVAL});
    c.push_back({"RLE last packet past the image",
                 tga_head(r24) + run_rows(r24, 2) + run_packet(r24, 8), EINVAL});
    // 0x83 announces a run of 4 pixels, but the pixel value it repeats is absent.
    c.push_back({"RLE ends after a packet's first byte",
                 tga_head(r24) + run_rows(r24, 2) + '\x83', EINVAL});
    // A full packet is 13 bytes, so keeping 12 leaves its last pixel one byte short.
    c.push_back({"RLE raw packet's pixels cut short",
                 tga_head(r24) + run_rows(r24, 2) + raw_packet(r24, 4).substr(0, 12), EINVAL});
    c.push_back({"RLE ends before the last row", tga_head(r24) + run_rows(r24, 2), EINVAL});
    return c;
}

CHECK_CASES(TgaReadable, check_tga, valid_cases());
CHECK_CASES(TgaHeader, check_tga, header_cases());
CHECK_CASES(TgaSizes, check_tga, size_cases());
CHECK_CASES(TgaData, check_tga, data_cases());

// Raw pixels are counted, not read: the check runs on a large image whose
// pixel bytes cannot be touched.
TEST(CheckTga, RawPixelsAreNotRead)
{
    const TgaFields big = sized(TgaFields(), 2048, 1024);
    const std::size_t pixels = raw_pixels(big).size();
    const GuardedBytes whole(tga_head(big), pixels);
    ASSERT_NE(whole.data, nullptr);
    EXPECT_EQ(check_tga(whole.data, whole.size), 0);
    // Together with the accepted image above, this fixes the limit to the byte.
    const GuardedBytes short_by_one(tga_head(big), pixels - 1);
    ASSERT_NE(short_by_one.data, nullptr);
    EXPECT_EQ(check_tga(short_by_one.data, short_by_one.size), EINVAL);
    // The 256 * 3 = 768 map bytes belong to the head, so the pixel count has to start after 18 +
    // 768 bytes.
    const TgaFields big_mapped = sized(mapped(256), 4096, 1024);
    const GuardedBytes with_map(tga_head(big_mapped), raw_pixels(big_mapped).size());
    ASSERT_NE(with_map.data, nullptr);
    EXPECT_EQ(check_tga(with_map.data, with_map.size), 0);
}

} // namespace

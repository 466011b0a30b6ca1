// The LBM check: built IFF files chunk by chunk and field by field, each
// with the result the library's loader calls for. The files netpbm makes
// are in the table of check_fixtures_test.cpp.
#include "bytes.h"
#include "check_cases.h"
#include "input_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Builds LBM files in memory from a few header fields and pairs each with the result check_lbm
// must give: 0 or an errno value. A case starts from the default 16 x 2 one-plane image and
// changes a field or a chunk, so that one departure decides the result. The header is written from
// these fields as they stand, even when they contradict the data that follows.
struct LbmFields {
    const char *form_type = "ILBM";
    unsigned width = 16;
    unsigned height = 2;
    unsigned planes = 1;
    unsigned masking = 0;
    unsigned compression = 0;
    unsigned bmhd_length = 20;
};

std::string chunk(const char *id, const std::string &data)
{
    std::string c = id;
    // The length leaves out the padding byte: "abc" is stored with length 3 but takes 4 bytes, so
    // the next chunk starts at an even offset.
    put_be32(c, data.size());
    c += data;
    if (data.size() % 2 != 0)
        c += '\0';
    return c;
}

std::string bmhd_chunk(const LbmFields &f)
{
    std::string d;
    put_be16(d, f.width);
    put_be16(d, f.height);
    put_be32(d, 0); // position
    // The cast keeps one byte, so 200 planes are stored as 0xC8, which is negative when read as a
    // signed char.
    d += static_cast<char>(f.planes);
    d += static_cast<char>(f.masking);
    d += static_cast<char>(f.compression);
    d += '\0';
    put_be16(d, 0); // transparent colour
    d += "\x0A\x0B"; // aspect
    put_be16(d, f.width);
    put_be16(d, f.height);
    std::string c = "BMHD";
    // Taken from the field, not from d.size(): the data is 20 bytes whatever length a case
    // declares.
    put_be32(c, f.bmhd_length);
    return c + d;
}

// "FORM", its length, the type, BMHD, then `chunks` (and `more` bytes the
// FORM length counts but that are not in the string).
std::string form(const LbmFields &f, const std::string &chunks, std::size_t more = 0)
{
    const std::string body = f.form_type + bmhd_chunk(f) + chunks;
    std::string bytes = "FORM";
    // The FORM length counts the type but not the 8 bytes before it. A nonzero `more` makes the
    // file shorter than it claims.
    put_be32(bytes, body.size() + more);
    return bytes + body;
}

bool is_pbm(const LbmFields &f)
{
    return std::string(f.form_type) == "PBM ";
}

std::size_t line_bytes(const LbmFields &f)
{
    // PBM holds a byte per pixel, ILBM a bit per pixel in each plane. Lines are then made even:
    // ILBM width 20 needs 3 bytes and takes 4.
    const std::size_t bytes = is_pbm(f) ? f.width : (f.width + 7) / 8;
    return bytes + bytes % 2;
}

std::size_t line_count(const LbmFields &f)
{
    // An ILBM row has one line per plane, so 2 rows of 8 planes make 16 lines; a PBM row is a
    // single line.
    return static_cast<std::size_t>(f.height) * (is_pbm(f) ? 1 : f.planes);
}

std::string raw_body(const LbmFields &f)
{
    return std::string(line_count(f) * line_bytes(f), '\0');
}

// ByteRun1: a repeat of `count` (2 to 128) bytes, or `count` literal bytes.
std::string repeat(unsigned count, unsigned char value)
{
    // The count byte is 257 - count: 2 gives 0xFF and 128 gives 0x81. It stays clear of 0x80, the
    // no-operation byte.
    return {static_cast<char>(257 - count), static_cast<char>(value)};
}

std::string literal(const std::string &bytes)
{
    // The count byte is the length less one, so `bytes` must hold 1 to 128 bytes; an empty string
    // would wrap to 0xFF, a repeat's count.
    return static_cast<char>(bytes.size() - 1) + bytes;
}

// Every line one repeat of zeros.
std::string packed_body(const LbmFields &f)
{
    std::string body;
    // One repeat can fill a line only if line_bytes() is 2 to 128; the packed images here have
    // lines of 2 or 16 bytes.
    for (std::size_t i = 0; i < line_count(f); ++i)
        body += repeat(static_cast<unsigned>(line_bytes(f)), 0);
    return body;
}

std::string cmap(unsigned entries)
{
    return chunk("CMAP", std::string(entries * 3, '\x40'));
}

// A whole file: palette, then pixels.
std::string lbm(const LbmFields &f)
{
    // Any nonzero compression gets the ByteRun1 body, including the values 2 and 3 that
    // header_cases() expects to be refused.
    return form(f, cmap(2) + chunk("BODY", f.compression ? packed_body(f) : raw_body(f)));
}

// Takes and returns a copy, so variants can be nested, as in packed(pbm()), without changing the
// caller's fields.
LbmFields packed(LbmFields f = LbmFields())
{
    f.compression = 1;
    return f;
}

LbmFields pbm(LbmFields f = LbmFields())
{
    f.form_type = "PBM ";
    f.planes = 8;
    return f;
}

std::vector<CheckCase> valid_cases()
{
    const LbmFields i1;
    LbmFields f;
    std::vector<CheckCase> c;
    c.push_back({"ILBM, 1 plane, uncompressed", lbm(i1), 0});
    c.push_back({"ILBM, ByteRun1", lbm(packed()), 0});
    f = i1; f.planes = 8;
    c.push_back({"ILBM, 8 planes", lbm(packed(f)), 0});
    c.push_back({"PBM", lbm(pbm()), 0});
    c.push_back({"PBM, ByteRun1", lbm(packed(pbm())), 0});
    c.push_back({"palette after the pixels", form(i1, chunk("BODY", raw_body(i1)) + cmap(2)), 0});
    // "abc" is followed by a padding byte. Skipping 3 bytes instead of 4 would misread the CAMG
    // header and everything after it.
    c.push_back({"chunks to skip, one of odd length",
                 form(i1, chunk("ANNO", "abc") + chunk("CAMG", std::string(4, '\0')) + cmap(2) +
                              chunk("BODY", raw_body(i1))),
                 0});
    // Each line still unpacks to 2 bytes, because 0x80 produces no output; it appears before the
    // first line and twice between the lines.
    c.push_back({"ByteRun1 no-operation bytes",
                 form(packed(), cmap(2) + chunk("BODY", "\x80" + repeat(2, 0) + "\x80\x80" +
                                                      literal(std::string(2, '\0')))),
                 0});
    f = i1; f.masking = 2;
    c.push_back({"transparent colour", lbm(f), 0});
    f = i1; f.masking = 3;
    c.push_back({"lasso mask", lbm(f), 0});
    c.push_back({"palette of 256 entries", form(i1, cmap(256) + chunk("BODY", raw_body(i1))), 0});
    c.push_back({"odd palette length after the pixels",
                 form(i1, chunk("BODY", raw_body(i1)) + cmap(3)), 0});
    // The extra header lies beyond the FORM length and claims far more data than the file has, so
    // following it would fail.
    c.push_back({"a chunk after palette and pixels is not read",
                 lbm(i1) + "JUNK\xFF\xFF\xFF\xFF", 0});
    // Width 12: the last byte's 4 low bits lie past the width, and the
    // loader ignores them.
    const LbmFields w12 = sized(packed(), 12, 1);
    c.push_back({"bits past the width that the loader ignores",
                 form(w12, cmap(2) + chunk("BODY", literal("\xAA\x0F"))), 0});
    return c;
}

std::vector<CheckCase> header_cases()
{
    const LbmFields i1;
    LbmFields f;
    std::vector<CheckCase> c;
    // The FORM header and type take 12 bytes and the BMHD chunk 28, so 39 is one byte short of
    // both.
    c.push_back({"shorter than FORM and BMHD", lbm(i1).substr(0, 39), EINVAL});
    std::string not_form = lbm(i1);
    not_form[0] = 'f';
    c.push_back({"not a FORM", not_form, EINVAL});
    c.push_back({"shorter than its FORM length",
                 form(i1, cmap(2) + chunk("BODY", raw_body(i1)), 2), EINVAL});
    f = i1; f.form_type = "ACBM";
    c.push_back({"another FORM type", lbm(f), ENOTSUP});
    f = i1; f.bmhd_length = 22;
    c.push_back({"BMHD of another length", lbm(f), EINVAL});
    std::string no_bmhd = lbm(i1);
    // Offset 12 is the first chunk's id, right after the FORM type. The new id has the same
    // length, so no other byte moves.
    no_bmhd.replace(12, 4, "BMHX");
    c.push_back({"BMHD missing", no_bmhd, EINVAL});
    f = i1; f.planes = 0;
    c.push_back({"no planes", lbm(f), EINVAL});
    f = i1; f.planes = 9;
    c.push_back({"9 planes", lbm(f), ENOTSUP});
    f = i1; f.planes = 200;
    c.push_back({"200 planes (negative to the loader)", lbm(f), ENOTSUP});
    f = i1; f.masking = 1;
    c.push_back({"mask plane", lbm(f), ENOTSUP});
    f = i1; f.masking = 4;
    c.push_back({"unknown masking", lbm(f), EINVAL});
    f = i1; f.compression = 2;
    c.push_back({"vertical compression", lbm(f), ENOTSUP});
    f = i1; f.compression = 3;
    c.push_back({"unknown compression", lbm(f), EINVAL});
    c.push_back({"no columns", lbm(sized(i1, 0, 2)), EINVAL});
    c.push_back({"no rows", lbm(sized(i1, 16, 0)), EINVAL});
    // Allegro sizes the image in int at 24 bits: 3 bytes per pixel plus one.
    c.push_back({"largest height at width 65535 (then no pixels)",
                 form(sized(i1, 65535, 10922), cmap(2)), EINVAL});
    c.push_back({"one row more", form(sized(i1, 65535, 10923), cmap(2)), EOVERFLOW});
    c.push_back({"PBM of odd width", lbm(sized(pbm(), 15, 2)), ENOTSUP});
    return c;
}

std::vector<CheckCase> chunk_cases()
{
    const LbmFields i1;
    const std::string body = chunk("BODY", raw_body(i1));
    std::vector<CheckCase> c;
    c.push_back({"chunk header cut short", form(i1, cmap(2) + "BOD"), EINVAL});
    // Keeps the 8-byte header and 2 of the 4 pixel bytes. form() counts the shortened string, so
    // the FORM length is right and only the chunk's own length is too large.
    c.push_back({"chunk longer than the file", form(i1, cmap(2) + body.substr(0, 10)), EINVAL});
    c.push_back({"palette of part entries", form(i1, chunk("CMAP", "\1\2\3\4") + body), EINVAL});
    // 257 entries are 771 bytes, also an odd length before the pixels, so this also pins that
    // EINVAL takes precedence over the ENOTSUP of the next case.
    c.push_back({"palette of 257 entries", form(i1, cmap(257) + body), EINVAL});
    c.push_back({"odd palette length before the pixels", form(i1, cmap(3) + body), ENOTSUP});
    c.push_back({"no palette", form(i1, body), ENOTSUP});
    c.push_back({"no pixels", form(i1, cmap(2)), EINVAL});
    // The palette comes last so that the second BODY is met while one is still needed; after both,
    // chunks are no longer read.
    c.push_back({"pixels twice", form(i1, body + body + cmap(2)), EINVAL});
    c.push_back({"pixels with spare bytes before the palette",
                 form(i1, chunk("BODY", raw_body(i1) + std::string(2, '\0')) + cmap(2)), ENOTSUP});
    c.push_back({"odd pixel length before the palette",
                 form(i1, chunk("BODY", raw_body(i1) + '\0') + cmap(2)), ENOTSUP});
    // The explicit length 4 keeps the zero bytes; without it the string would end at the first one
    // and the chunk would be empty.
    c.push_back({"hold-and-modify display mode",
                 form(i1, chunk("CAMG", std::string("\0\0\x08\0", 4)) + cmap(2) + body), ENOTSUP});
    c.push_back({"extra half-brite display mode",
                 form(i1, chunk("CAMG", std::string("\0\0\0\x80", 4)) + cmap(2) + body), ENOTSUP});
    return c;
}

std::vector<CheckCase> pixel_cases()
{
    const LbmFields i1;
    const LbmFields p1 = packed();
    std::vector<CheckCase> c;
    // chunk() pads the 3 remaining bytes to 4, so the file is long enough and only the BODY length
    // shows the missing byte.
    c.push_back({"uncompressed pixels one byte short",
                 form(i1, cmap(2) + chunk("BODY", raw_body(i1).substr(1))), EINVAL});
    c.push_back({"repeat across the end of a line",
                 form(p1, cmap(2) + chunk("BODY", repeat(3, 0) + repeat(3, 0))), EINVAL});
    c.push_back({"literal across the end of a line",
                 form(p1, cmap(2) + chunk("BODY", literal("abc") + repeat(3, 0))), EINVAL});
    // 17 + 15 is exactly the 32 bytes of two 16-byte lines, so a check of the total alone would
    // accept this.
    c.push_back({"PBM repeat past the line",
                 form(packed(pbm()), cmap(2) + chunk("BODY", repeat(17, 0) + repeat(15, 0))),
                 EINVAL});
    c.push_back({"ByteRun1 ends before the last line",
                 form(p1, cmap(2) + chunk("BODY", repeat(2, 0))), EINVAL});
    // The BODY length is 3, so a padding byte follows the lone count. It must not be taken as the
    // repeat's value.
    c.push_back({"ByteRun1 ends after a repeat's count",
                 form(p1, cmap(2) + chunk("BODY", repeat(2, 0) + "\xFF")), EINVAL});
    c.push_back({"ByteRun1 literal cut short",
                 form(p1, cmap(2) + chunk("BODY", repeat(2, 0) + literal("ab").substr(0, 2))),
                 EINVAL});
    // Stray bits: the loader ORs them into pixels past the width, into the
    // next row or past the bitmap.
    const LbmFields w8 = sized(i1, 8, 2);
    // Each line is one pixel byte and one alignment byte. Only the last alignment byte, 0x01, has
    // a bit set.
    c.push_back({"alignment byte with bits set, width 8",
                 form(w8, cmap(2) + chunk("BODY", std::string("\x55\x00\x55\x01", 4))), ENOTSUP});
    const LbmFields w20 = sized(packed(), 20, 1);
    // The third byte holds pixels 16 to 19 in its high 4 bits. 0xF1 also sets the lowest bit, past
    // the width, while 0xF0 in the last case does not.
    c.push_back({"width 20, bits past the width in the last pixel byte",
                 form(w20, cmap(2) + chunk("BODY", literal(std::string("\xFF\xFF\xF1\x00", 4)))),
                 ENOTSUP});
    // The repeat writes 0x80 twice: first as pixel 16, which is within the width, then into the
    // alignment byte.
    c.push_back({"width 20, a repeat sets the alignment byte",
                 form(w20, cmap(2) + chunk("BODY", literal("\xFF\xFF") + repeat(2, 0x80))),
                 ENOTSUP});
    c.push_back({"width 20, bits only within the width",
                 form(w20, cmap(2) + chunk("BODY", literal("\xFF\xFF\xF0") +
                                                       literal(std::string(1, '\0')))),
                 0});
    return c;
}

CHECK_CASES(LbmReadable, check_lbm, valid_cases());
CHECK_CASES(LbmHeader, check_lbm, header_cases());
CHECK_CASES(LbmChunks, check_lbm, chunk_cases());
CHECK_CASES(LbmPixelLines, check_lbm, pixel_cases());

// Uncompressed pixels are counted, not read, at widths where no bit can
// stray past the width: the check runs on a large image whose pixel bytes
// cannot be touched.
TEST(CheckLbm, UncompressedPixelsAreNotRead)
{
    // Width 4096 fills 512 bytes a line with no spare bits or alignment byte; 8192 such lines make
    // 4194304 pixel bytes.
    LbmFields big = sized(LbmFields(), 4096, 1024);
    big.planes = 8;
    const std::size_t pixels = raw_body(big).size();
    // The BODY header is written by hand because chunk() would need the pixel bytes themselves.
    // form() gets their number as `more`, so both lengths agree with the whole size.
    std::string body_header = "BODY";
    put_be32(body_header, pixels);
    const GuardedBytes whole(form(big, cmap(256) + body_header, pixels), pixels);
    ASSERT_NE(whole.data, nullptr);
    EXPECT_EQ(check_lbm(whole.data, whole.size), 0);
}

} // namespace

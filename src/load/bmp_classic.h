// The classic form of a BMP file: what the image library's BMP reader,
// which knows only the 12- and 40-byte headers and bottom-up rows, is
// given in place of the file's own header. Files with a 52- or 56-byte
// header (the 40-byte fields and the masks), a 108-byte (V4) or 124-byte
// (V5) header, top-down rows, or 40-byte BI_BITFIELDS files whose
// pixel data does not follow the masks, get a rewritten 40-byte header
// (with the masks or the palette after it) followed by the file's own
// pixel data; every other file is its own classic form. check_bmp
// (input_check.h) yields the form with its verdict.
//
// Pure code: no image library, no files.
#ifndef LUMITRIO_BMP_CLASSIC_H
#define LUMITRIO_BMP_CLASSIC_H

#include <cstddef>

// File header, 40-byte header, and 256 palette entries of 4 bytes (or the
// three masks, which are shorter).
const std::size_t bmp_classic_head_max = 14 + 40 + 256 * 4;

struct BmpClassic {
    unsigned char head[bmp_classic_head_max];
    std::size_t head_size;   // 0: the file is its own classic form
    std::size_t data_offset; // where the file's pixel data starts; the
                             // rewritten head is followed by data from here
    bool rows_reversed;      // the file's rows run top-down, so the reader's
                             // last row is the image's top row
};

#endif

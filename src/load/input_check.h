// Strict checks of an input file's bytes before the image library's loader
// sees them. The library's loaders trust their input: sizes overflow, runs
// write past rows, truncated data loads as garbage. Each check reads the
// header and, for compressed data, walks the runs without decoding pixels,
// and refuses what the loader would mishandle.
//
// Pure code: no image library, no files.
#ifndef LUMITRIO_INPUT_CHECK_H
#define LUMITRIO_INPUT_CHECK_H

#include <cstddef>

#include "bmp_classic.h"
#include "image_format.h"

// Each returns 0 when the library's loader for that format can be trusted
// with these bytes, else an errno value for the reason:
//   EINVAL    damaged or truncated file;
//   ENOTSUP   a valid variant that the library cannot read;
//   EOVERFLOW dimensions beyond the library's limits, or a decompression
//             bomb (check_decoded_size in fields.h, with bomb_floor_bytes
//             and bomb_ratio; the manual page states the rule).
int check_bmp(const unsigned char *data, std::size_t size);
// The same, and the form the library's BMP reader is to be given (valid
// when the check passes).
int check_bmp(const unsigned char *data, std::size_t size, BmpClassic &form);
int check_pcx(const unsigned char *data, std::size_t size);
int check_lbm(const unsigned char *data, std::size_t size);
int check_tga(const unsigned char *data, std::size_t size);

// How a checked file is to be given to the library's reader: `prefix`
// (a rewritten header; none when prefix_size is 0), then the file's own
// bytes from `skip_to` on. With `rows_reversed` the reader yields the
// image bottom row first (a BMP whose rows run top-down is given to the
// reader as a bottom-up one).
struct ReaderForm {
    unsigned char prefix[bmp_classic_head_max];
    std::size_t prefix_size;
    std::size_t skip_to;
    bool rows_reversed;
};

// The check for `format`, and, when it passes, the form the library's
// reader is to be given the file in (for most files the file as it is).
int check_input(ImageFormat format, const unsigned char *data, std::size_t size,
                ReaderForm &form);
int check_input(ImageFormat format, const unsigned char *data, std::size_t size);

// Where the pixel data of an uncompressed BMP or TGA starts, read from the
// first `size` bytes of the file (the first 64 KiB hold every header
// either format has): the checks read no byte from there on, so those
// bytes need not be held for the check, and the decoder may take them as
// they come. 0 for every other file: compressed, another format, or a
// header too short or damaged to tell.
std::size_t raw_pixel_offset(ImageFormat format, const unsigned char *data, std::size_t size);
std::size_t bmp_raw_pixel_offset(const unsigned char *data, std::size_t size);
std::size_t tga_raw_pixel_offset(const unsigned char *data, std::size_t size);

// The most bytes of a file that its check and the library's loader can
// need, read from the header in the file's first `size` bytes (the first
// 64 KiB hold every header): the header, palette and colour map, the
// pixel data of the header's image in the least compact encoding the
// format has (every code storing or skipping at least one pixel), the
// palette that follows a PCX's data, and bytes_without_pixels for what a
// file may hold that stores no pixel (a gap before a BMP's pixel data,
// chunks the LBM loader skips, codes that do nothing). Never less than
// `size`; `size` itself when the header is too damaged to tell, as then the
// check refuses the file on its header. A longer file need not be read past
// the bound: the check and the loader are given its first bytes up to the
// bound as the whole file, which holds every honest file's image whole.
const std::size_t bytes_without_pixels = 1024 * 1024;
std::size_t input_size_bound(ImageFormat format, const unsigned char *data, std::size_t size);

// check_input on a file of `file_size` bytes of which `data` holds the
// first `held`: all of them, or, for an uncompressed BMP or TGA, at least
// those before its pixel data. EINVAL when fewer are held.
int check_held_input(ImageFormat format, const unsigned char *data, std::size_t held,
                     std::size_t file_size, ReaderForm &form);

#endif

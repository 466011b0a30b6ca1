// The largest image each output format's header can describe, as the
// image library's writers fill its fields in for a 24-bit image: past
// them a field would be cut short and the file would claim another size.
//
// Pure code: no files, no image library.
#ifndef LUMITRIO_FORMAT_LIMITS_H
#define LUMITRIO_FORMAT_LIMITS_H

#include "image_format.h"

// 0 when the writer for `format` describes a 24-bit image of width x
// height (both positive) exactly, EOVERFLOW when one of its fields cannot
// hold what it would write there:
//   TGA  width and height, 16 bits each: each at most 65,535;
//   PCX  the bytes of a scan line's plane (the width) and the last
//        column's and last row's coordinates (width - 1, height - 1),
//        16 bits each: the width at most 65,535, the height at most
//        65,536;
//   BMP  the file's size, the 54-byte header and the rows (3 bytes a
//        pixel, padded to a multiple of 4) times the height, which the
//        writer computes in int: at most INT_MAX.
// ENOTSUP for LBM, which has no writer.
int check_output_size(ImageFormat format, int width, int height);

#endif

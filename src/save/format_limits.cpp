#include "format_limits.h"

#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

const std::int64_t field16_max = 65535;
// The BMP writer's file header and 40-byte info header; a 24-bit file
// has no palette.
const std::int64_t bmp_header_bytes = 54;

// The library's save_tga_pf writes the width and the height as they are.
int check_tga(std::int64_t width, std::int64_t height)
{
    return width <= field16_max && height <= field16_max ? 0 : EOVERFLOW;
}

// The library's save_pcx_pf writes xmax = width - 1 and ymax = height - 1,
// and the width again as the bytes per line of each plane and as the
// horizontal screen size. (It also writes the height as the vertical
// screen size, a hint that readers ignore: at 65,536 rows it reads 0.)
int check_pcx(std::int64_t width, std::int64_t height)
{
    return width <= field16_max && height - 1 <= field16_max ? 0 : EOVERFLOW;
}

// The library's save_bmp_pf computes the image's size, (3 * width +
// filler) * height, and the file's, 54 more, in int and writes both; the
// filler pads each row to a multiple of 4 bytes. Width and height, in
// their own signed 32-bit fields, always fit.
int check_bmp(std::int64_t width, std::int64_t height)
{
    const std::int64_t row = (3 * width + 3) / 4 * 4;
    return row <= (INT_MAX - bmp_header_bytes) / height ? 0 : EOVERFLOW;
}

} // namespace

int check_output_size(ImageFormat format, int width, int height)
{
    switch (format) {
    case ImageFormat::tga:
        return check_tga(width, height);
    case ImageFormat::pcx:
        return check_pcx(width, height);
    case ImageFormat::bmp:
        return check_bmp(width, height);
    case ImageFormat::lbm:
        break;
    }
    return ENOTSUP;
}

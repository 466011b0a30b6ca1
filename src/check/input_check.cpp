// check_input: the check for the file's format.
#include "input_check.h"

#include <cerrno>

int check_input(ImageFormat format, const unsigned char *data, std::size_t size,
                BmpClassic &bmp)
{
    // Cleared before the switch because the PCX, LBM and TGA checks never receive bmp: the caller
    // then finds zeros and false, not values left from an earlier file.
    bmp.head_size = 0;
    bmp.data_offset = 0;
    bmp.rows_reversed = false;
    switch (format) {
    case ImageFormat::bmp:
        return check_bmp(data, size, bmp);
    case ImageFormat::pcx:
        return check_pcx(data, size);
    case ImageFormat::lbm:
        return check_lbm(data, size);
    case ImageFormat::tga:
        return check_tga(data, size);
    }
    return EINVAL;
}

int check_input(ImageFormat format, const unsigned char *data, std::size_t size)
{
    BmpClassic bmp;
    return check_input(format, data, size, bmp);
}

std::size_t raw_pixel_offset(ImageFormat format, const unsigned char *data, std::size_t size)
{
    switch (format) {
    case ImageFormat::bmp:
        return bmp_raw_pixel_offset(data, size);
    case ImageFormat::tga:
        return tga_raw_pixel_offset(data, size);
    case ImageFormat::pcx:
    case ImageFormat::lbm:
        break;
    }
    return 0;
}

int check_input(ImageFormat format, const unsigned char *data, std::size_t held,
                std::size_t file_size, BmpClassic &bmp)
{
    // With only the start of the file held, the pixel offset must be known and lie within it. For
    // 5000 bytes held of 90000, an offset of 54 or 5000 goes on to the check, while 5001 gives
    // EINVAL, as does every PCX or LBM.
    if (held < file_size) {
        const std::size_t offset = raw_pixel_offset(format, data, held);
        if (offset == 0 || held < offset)
            return EINVAL;
    }
    return check_input(format, data, file_size, bmp);
}

// check_input: the check for the file's format.
#include "input_check.h"

#include <cerrno>

int check_input(ImageFormat format, const unsigned char *data, std::size_t size,
                BmpClassic &bmp)
{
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

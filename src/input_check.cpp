// check_input: the check for the file's format.
#include "input_check.h"

#include <cerrno>

int check_input(ImageFormat format, const unsigned char *data, std::size_t size)
{
    switch (format) {
    case ImageFormat::bmp:
        return check_bmp(data, size);
    case ImageFormat::pcx:
        return check_pcx(data, size);
    case ImageFormat::lbm:
        return check_lbm(data, size);
    case ImageFormat::tga:
        return check_tga(data, size);
    }
    // Reached only when `format` holds a value outside the enumerators; without a default case,
    // compilers can warn about an enumerator left out above.
    return EINVAL;
}

// check_input: the check for the file's format. A format whose check is
// not part of this library goes to the library's loader unchecked.
#include "input_check.h"

int check_input(ImageFormat format, const unsigned char *data, std::size_t size)
{
    switch (format) {
    case ImageFormat::bmp:
        return check_bmp(data, size);
    case ImageFormat::pcx:
    case ImageFormat::lbm:
    case ImageFormat::tga:
        break;
    }
    (void)data;
    (void)size;
    return 0;
}

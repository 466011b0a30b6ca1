// Images read back with netpbm, a reader independent of the tool and of
// its image library, and written for netpbm's converters.
#ifndef LUMITRIO_TESTS_NETPBM_H
#define LUMITRIO_TESTS_NETPBM_H

#include <string>

#include "image.h"

// Reads a binary or plain PPM. Without `maxval` only maxval 255 is
// accepted; with it, any maxval up to 255, stored there, and the values
// are kept as the file holds them (0 to maxval). False on any format error.
bool read_ppm(const std::string &path, Image &image, int *maxval = nullptr);

// Reads a BMP, PCX, TGA or LBM file through netpbm (bmptopnm, pcxtoppm,
// tgatoppm, ilbmtoppm, chosen by extension, case-insensitively), with
// `maxval` as for read_ppm. False if the reader fails.
bool read_with_netpbm(const std::string &path, Image &image, int *maxval = nullptr);

// The image as a binary PPM (maxval 255).
std::string ppm_of(const Image &image);

#endif

/*
 * Maps a file name to a format, and a format to the library's stream functions; each lookup
 * returns 0 or ENOTSUP and sets its output argument only on 0, so callers must test the result
 * first.
 */
#include "image_format.h"

#include <allegro.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

int format_of_name(const char *name, ImageFormat &format)
{
    // Dropping the directories first keeps their dots from counting: "a.bmp/pic" leaves "pic",
    // which has no extension.
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    const char *dot = std::strrchr(base, '.');
    if (!dot)
        return ENOTSUP;
    const struct {
        const char *ext;
        ImageFormat format;
    } formats[] = {{"bmp", ImageFormat::bmp},
                   {"lbm", ImageFormat::lbm},
                   {"pcx", ImageFormat::pcx},
                   {"tga", ImageFormat::tga}};
    for (const auto &f : formats) {
        // The whole extension must match, so "x.bmp.gz" (compared as "gz") and "x." (compared as
        // "") both end in ENOTSUP.
        if (strcasecmp(dot + 1, f.ext) == 0) {
            format = f.format;
            return 0;
        }
    }
    return ENOTSUP;
}

int format_encoder(ImageFormat format, Encoder &encoder)
{
    switch (format) {
    case ImageFormat::bmp:
        encoder = save_bmp_pf;
        return 0;
    case ImageFormat::pcx:
        encoder = save_pcx_pf;
        return 0;
    case ImageFormat::tga:
        encoder = save_tga_pf;
        return 0;
    // With no default label, compilers can warn here when the enum gains a format.
    case ImageFormat::lbm:
        break;
    }
    return ENOTSUP;
}

int format_stream_decoder(ImageFormat format, StreamDecoder &decoder)
{
    switch (format) {
    case ImageFormat::bmp:
        decoder = load_bmp_pf;
        return 0;
    case ImageFormat::pcx:
        decoder = load_pcx_pf;
        return 0;
    case ImageFormat::tga:
        decoder = load_tga_pf;
        return 0;
    case ImageFormat::lbm:
        break;
    }
    return ENOTSUP;
}

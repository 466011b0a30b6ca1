// The image formats lumitrio knows, which one a file name stands for, and
// the image library's encoder and stream decoder for each. The enum alone
// is pure (the checks use it without the image library); the lookups
// name the library's functions.
#ifndef LUMITRIO_IMAGE_FORMAT_H
#define LUMITRIO_IMAGE_FORMAT_H

enum class ImageFormat { bmp, pcx, lbm, tga };

struct BITMAP;
struct PACKFILE;
struct RGB;

// The library's save function for a format, and its load function over a
// stream.
using Encoder = int (*)(PACKFILE *, BITMAP *, const RGB *);
using StreamDecoder = BITMAP *(*)(PACKFILE *, RGB *);

// The format named by the extension, the text after the last '.' of the
// name's last component, in any case: "bmp", "pcx", "lbm" or "tga" (the
// library's own load_bitmap and save_bitmap use the same rule). ENOTSUP
// for any other extension or none.
int format_of_name(const char *name, ImageFormat &format);

// The library's encoder for `format`; ENOTSUP for LBM, which it cannot
// write.
int format_encoder(ImageFormat format, Encoder &encoder);

// The library's decoder from a stream for `format`; ENOTSUP for LBM,
// whose loader opens files only by name (load_lbm).
int format_stream_decoder(ImageFormat format, StreamDecoder &decoder);

#endif

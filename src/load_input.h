// The load step: the input file, chosen by its name's extension, checked
// byte by byte before the image library's loader sees it, then decoded by
// the library at the current colour depth.
#ifndef LUMITRIO_LOAD_INPUT_H
#define LUMITRIO_LOAD_INPUT_H

struct BITMAP;

struct LoadedInput {
    BITMAP *bitmap;     // null on failure
    int reason;         // 0, or the errno value for the failure
    bool rows_reversed; // the image's top row is the bitmap's last row
};

// Loads `name` ("bmp", "lbm", "pcx" or "tga" extension, in any case) at
// the library's current colour depth; palette entries the file never sets
// come out black. The caller owns the bitmap.
//
// Reasons on failure: ENOTSUP for an extension with no reader or a file
// that is not a regular file or a variant the library cannot read, EISDIR
// for a directory, EINVAL for a file that cannot be decoded (empty,
// truncated, damaged), EOVERFLOW for dimensions beyond the library's
// limits, and the C library's own errno for a failed open or read.
LoadedInput load_input(const char *name);

#endif

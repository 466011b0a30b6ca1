// Saving the output image so that a failure loses nothing: the image is
// encoded into a new temporary file beside the output, every write is
// checked, and only a complete, flushed file is renamed over the output
// name. On any failure the temporary file is removed and the output name
// is left as it was (an existing file keeps its content, no new file
// appears). The temporary file is named ".lumitrio-XXXXXX.<ext>"; one
// is left behind only if the process dies while saving.
#ifndef LUMITRIO_SAVE_OUTPUT_H
#define LUMITRIO_SAVE_OUTPUT_H

struct BITMAP;

// Saves `image` (24-bit) as `output_name`, the file type chosen by the
// name's extension, in any case: "bmp", "pcx" or "tga". Returns 0, or an
// errno value for the reason:
//   ENOTSUP  an extension with no writer (including "lbm" and none);
//   EINVAL   an image with no columns or no rows, which no reader opens;
//   EISDIR   the output name is a folder;
//   else the errno of the step that failed (a missing folder, no
//   permission, a full disk, the file size limit, ...).
// An existing output keeps its permission bits; a symbolic link keeps
// pointing where it did, and the file it points to is replaced.
int save_output(const char *output_name, BITMAP *image);

#endif

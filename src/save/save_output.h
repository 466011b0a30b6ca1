// Saving the output image so that a failure loses nothing and a success
// changes nothing about the file but its bytes: the encode, then the one
// sequence of save_store.h.
//
// The image is encoded into memory first. The output name is then walked
// as the kernel would open it (platform.h's walk_name: its rules for
// symbolic links included, so a link the kernel refuses to follow fails
// with "Permission denied"), an existing output is opened again as the
// walk found it (on Linux from the walk's descriptor), and the new image
// goes in one of two ways, chosen by save_plan.h:
//  - through a file of its own (save_replace.h): a new output, or a
//    regular file with one name in a directory that lets names be renamed
//    and removed, gets the image under a temporary name
//    ".lumitrio-XXXXXX.tmp" beside it, which is renamed to the output's
//    name once whole and flushed (a new name only if it is still free); an
//    old file's owner, group, ACL, xattrs, mode and file flags go with it;
//  - in place (save_in_place.h): anything else, and a replace whose second
//    copy does not fit, is written into the opened file, its space
//    reserved first.
// Nothing but this save's own temporary file is ever removed, and only
// while it still names the file this save made. Once the new image has
// the output's name nothing is removed, even when flushing the directory
// then fails: that failure is reported, and the new image may not survive
// a power cut. A stop (save_calls.h) removes the temporary file and ends
// the process; it waits while a rename, the directory's flush or an
// in-place copy runs.
#ifndef LUMITRIO_SAVE_OUTPUT_H
#define LUMITRIO_SAVE_OUTPUT_H

#include <sys/stat.h>
#include <sys/types.h>

struct BITMAP;

// Saves `image` (24-bit) as `output_name`, the file type chosen by the
// name's extension, in any case: "bmp", "pcx" or "tga". Returns 0, or an
// errno value for the reason:
//   ENOTSUP  an extension with no writer (including "lbm" and none);
//   EINVAL   an image with no columns or no rows, which no reader opens;
//   EOVERFLOW  an image larger than the format's header can describe
//            (format_limits.h);
//   EISDIR   the output name is a directory;
//   ENXIO    a FIFO that no process is reading;
//   EEXIST   a new output's name taken by another process meanwhile;
//   else the errno of the step that failed (a missing directory, no
//   permission, a full disk, the file size limit, the directory's flush,
//   ...).
// A new file gets the permission bits of `input` (the input's fstat), no
// set-id bits, less the umask, as cp gives a copy; its group's bits only
// where it has the input's group (save_plan.h's new_output_group_bits).
int save_output(const char *output_name, BITMAP *image, const struct stat &input);

#endif

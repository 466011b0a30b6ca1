// Saving the output image so that a failure loses nothing and a success
// changes nothing about the file but its bytes.
//
// The image is encoded into memory first. The output name is then opened
// as the kernel walks it (its rules for symbolic links included, so a
// link the kernel refuses to follow fails with "Permission denied"), and
// the new image goes in one of two ways:
//  - replace: a regular file with one name, in a folder that takes a new
//    file, gets a new temporary file ".lumitrio-XXXXXX.<ext>" beside it
//    (mode 0600), given the old file's owner, group, ACL, extended
//    attributes and mode, then filled, flushed and renamed over it; the
//    folder is flushed before success is reported;
//  - overwrite: anything else (a FIFO, a device, a file with more names,
//    a file mounted on its name, a folder that takes no new file, an
//    owner or attribute the new file cannot get) is written in place, as
//    the image library's own save does. A regular file's new size is
//    allocated first, so a full disk or the size limit fails with the old
//    file intact; only an I/O error in the copy itself can leave it
//    damaged.
// A failed save leaves an existing file as it was and removes a file it
// created. SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 and
// SIGUSR2 during the save remove the temporary file (and a file the save
// created), then end the process by that signal; they wait while the
// final copy of an overwrite or the rename runs.
#ifndef LUMITRIO_SAVE_OUTPUT_H
#define LUMITRIO_SAVE_OUTPUT_H

struct BITMAP;

// Saves `image` (24-bit) as `output_name`, the file type chosen by the
// name's extension, in any case: "bmp", "pcx" or "tga". Returns 0, or an
// errno value for the reason:
//   ENOTSUP  an extension with no writer (including "lbm" and none);
//   EINVAL   an image with no columns or no rows, which no reader opens;
//   EISDIR   the output name is a folder;
//   ENXIO    a FIFO that no process is reading;
//   else the errno of the step that failed (a missing folder, no
//   permission, a full disk, the file size limit, ...).
// A new file gets mode 0666 less the umask.
int save_output(const char *output_name, BITMAP *image);

#endif

// The pure decisions of the save: how the new image is put in place, given
// what the opened output is. No system calls here, so each rule can be
// tested alone.
#ifndef LUMITRIO_SAVE_PLAN_H
#define LUMITRIO_SAVE_PLAN_H

#include <sys/types.h>

#include <cstdint>
#include <string>

// What the save learnt about the opened output.
struct OutputFacts {
    mode_t mode;          // st_mode: type and permission bits
    std::uintmax_t links; // st_nlink (POSIX's nlink_t is not in every C library)
    bool mount_root;      // the file is itself mounted on its name
    bool folder_found;    // its folder is open and the name there is the file
};

enum class Placement {
    // A new file made beside the output, given the old file's owner,
    // group, ACL, attributes and mode, filled, then renamed over it.
    replace,
    // The image written into the opened file itself.
    overwrite,
};

// Replace only where that cannot be told from writing in place: a regular
// file with one name, not a mount point, whose folder is known. The save
// still overwrites when making the new file faithfully fails.
Placement choose_placement(const OutputFacts &facts);

// The steps of an overwrite, which depend on the kind of file.
struct OverwriteSteps {
    bool reserve;      // allocate the new size before touching the old bytes
    bool hold_signals; // block the stop signals while the bytes are copied
    bool truncate;     // cut the file to the new size
    bool sync;         // flush to disk before reporting success
};

// A regular file gets all four. A block device is held and flushed. A FIFO
// or character device is a stream: what was sent cannot be taken back, so
// nothing is held (a reader that stops must not make the process deaf to
// Ctrl-C) and there is nothing to reserve, cut or flush.
OverwriteSteps overwrite_steps(mode_t mode);

// Whether a refused rename means "write in place instead" (the name is a
// mount point, or its folder lets the file be written but not replaced)
// rather than a failure of the save.
bool rename_refusal_overwrites(int reason);

// Splits a path at its last '/' into the folder to open and the last name:
// "a/b/c.bmp" gives "a/b" and "c.bmp", "c.bmp" gives "." and "c.bmp",
// "/c.bmp" gives "/" and "c.bmp". The name may not end in '/'.
void split_path(const std::string &path, std::string &folder, std::string &base);

#endif

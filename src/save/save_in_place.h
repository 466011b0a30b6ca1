// Writing the new image into the opened output itself, as the image
// library's own save does: for a FIFO, a device, a file with a second
// name, a file mounted on its name, a file in a folder that takes no new
// file or keeps every name, and a file whose owner, group, attributes or
// flags a new file could not get.
//
// A regular file's room for the new size is reserved first (where the
// file system cannot reserve, the part past the old end is written first,
// and cut away again on failure), so a full disk, a quota or the file size
// limit fails with the old bytes intact. The copy then runs with the stop
// signals held; the file is cut to size and flushed. Only an I/O error
// during the copy can leave the file damaged, and a kill -9 during it
// leaves new bytes followed by old ones.
//
// Returns 0 or an errno value; results through out-parameters.
#ifndef LUMITRIO_SAVE_IN_PLACE_H
#define LUMITRIO_SAVE_IN_PLACE_H

#include <sys/stat.h>

#include "packfile_io.h"

// Writes `image` into `fd`, open for writing, whose fstat is `st`.
// Returns 0 or the errno value of the step that failed.
int write_in_place(int fd, const struct stat &st, const MemoryWriter &image);

#endif

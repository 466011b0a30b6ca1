// Writing the new image into the opened output itself, as the image
// library's own save does: for a FIFO, a device, a file with a second
// name, a file mounted on its name, a file in a directory that takes no
// new file or is append-only, and a file whose owner, mode, ACL, xattrs
// or flags a new file could not get.
//
// A regular file's space for the new size is reserved first (where the
// file system cannot reserve, the part past the old end is written first,
// and cut away again on failure), so a full disk, a quota or the file size
// limit fails with the old bytes intact. The copy then runs with the stops
// blocked; the file is cut to size and flushed. Only an I/O error during
// the copy can leave the file damaged, and a kill -9 during it leaves new
// bytes followed by old ones.
#ifndef LUMITRIO_SAVE_IN_PLACE_H
#define LUMITRIO_SAVE_IN_PLACE_H

#include "packfile_io.h"
#include "save_calls.h"

// Writes `image` into the existing output `out`, in the steps its kind of
// file takes (save_plan.h's in_place_steps).
int write_in_place(OutputFile &out, const MemoryWriter &image);

#endif

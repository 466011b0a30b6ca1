// Writing the new image into the opened output itself, as the image
// library's own save does: for a FIFO, a device, a file with a second
// name, a file mounted on its name, a file in a directory that takes no
// new file or is append-only, and a file whose owner, mode, ACL, xattrs
// or flags a new file could not get.
//
// A regular file's space for the new size is reserved first (where the
// file system cannot reserve, the part past the old end is written first,
// and cut away again on failure), so a full disk, a quota or the file size
// limit fails with the old bytes intact. Where the file system copies the
// file's blocks on write, no reservation holds: the free space is checked
// instead, and another writer taking that space between the check and the
// write is the one way left for a full disk to leave new bytes followed by
// old ones. The copy then runs with the stops
// blocked; the file is cut to size and flushed. Only an I/O error during
// the copy can leave the file damaged, and a kill -9 during it leaves new
// bytes followed by old ones.
#ifndef LUMITRIO_SAVE_IN_PLACE_H
#define LUMITRIO_SAVE_IN_PLACE_H

#include "packfile_io.h"
#include "save_calls.h"

// Writes `image` into the existing output `out`, in the steps its kind of
// file takes (save_plan.h's in_place_steps). `replace_reason` is the
// refusal of the replace that sent the image here (0: none): a regular file
// whose storage copies on write (save_plan.h's reservation_holds), where a
// reservation proves nothing, is not written after a copy that did not fit
// (that reason is returned), and otherwise only where the file system has
// the new size free, which is checked first (ENOSPC where not).
int write_in_place(OutputFile &out, const MemoryWriter &image, int replace_reason);

#endif

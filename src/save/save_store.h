// Putting an encoded image at the output's name: the part of the save
// whose calls depend on the system, behind one function.
//   save_store.cpp                  Linux and POSIX: the walk, the open,
//                                   the choice of placement (save_plan.h),
//                                   the replace or the in-place write, and
//                                   the stop signals, over platform.h's
//                                   calls;
//   platform/windows/save_store.cpp Windows: the same steps with the Win32
//                                   file calls (ReplaceFileW, MoveFileExW,
//                                   a console control handler).
#ifndef LUMITRIO_SAVE_STORE_H
#define LUMITRIO_SAVE_STORE_H

#include <sys/types.h>

#include "packfile_io.h"

// Puts the encoded `image` at `output_name` as save_output.h describes.
// `input_mode` is the input's mode, for a privileged run's new file.
// Returns 0 or an errno value.
int store_output(const char *output_name, mode_t input_mode, const MemoryWriter &image);

#endif

// Putting an encoded image at the output's name, the same sequence on
// every system over save_calls.h's primitives: the output is opened as
// the walk finds it, the placement chosen (save_plan.h), and the image goes
// through a file of its own (save_replace.h) or into the opened file
// itself (save_in_place.h), with the stops caught throughout.
#ifndef LUMITRIO_SAVE_STORE_H
#define LUMITRIO_SAVE_STORE_H

#include <sys/stat.h>
#include <sys/types.h>

#include "packfile_io.h"

// Puts the encoded `image` at `output_name` as save_output.h describes.
// `input` is the input's fstat, for a new file's mode.
int store_output(const char *output_name, const struct stat &input, const MemoryWriter &image);

#endif

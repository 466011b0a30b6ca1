// Putting a new image at the output's name through a file of its own: a
// temporary file ".lumitrio-XXXXXX.tmp" made exclusively in the output's
// directory by this save alone (so "this save made it" is a fact, and
// nothing else is ever removed), filled, flushed, then given the name. Its
// name ends in no image extension, so that a batch run never takes one
// left by a power cut or a kill -9 for an input. The file lives from its
// exclusive create to its rename or its removal; a stop meanwhile removes
// it, and waits while a rename and the directory's flush run.
#ifndef LUMITRIO_SAVE_REPLACE_H
#define LUMITRIO_SAVE_REPLACE_H

#include <sys/types.h>

#include "packfile_io.h"
#include "save_calls.h"

// What a replace came to: `reason` is 0 or an errno value. With
// `in_place_instead` set, `reason` is 0, the old file is untouched, the
// temporary file is gone, and the output is to be written in place
// (`refusal` says why).
struct ReplaceOutcome {
    int reason;
    bool in_place_instead;
    int refusal = 0; // with `in_place_instead`: the refusal that sent it there, if any
};

// Replaces the existing output whole: the new file gets the old one's
// owner, group, ACL, xattrs, mode and file flags, then the image; it is
// flushed, put at the output's name while that still leads to the opened
// file, and the directory is flushed. The output is to be written in place
// instead where save_plan.h says a refusal means so (of the temporary
// file, of the owner and mode, of the space for a second copy, of the
// rename) and where the name now leads elsewhere. Every other reason fails
// the replace, the old file untouched. A temporary file that cannot be
// removed is a failure, never a fall-back. Once renamed nothing is
// removed, even if the directory's flush then fails (that is returned).
ReplaceOutcome replace_output(const OutputFile &out, const char *name, const MemoryWriter &image);

// Makes a new output, the name given only once it holds the whole, flushed
// image and only if it is still free (EEXIST when another process took it
// meanwhile). It is created with save_plan.h's new_output_mode of
// `input`, the input's fstat (less the umask, or as a default ACL says),
// then given its group's bits (give_group_bits) before any byte. In an
// append-only or immutable directory, where a temporary name could never
// go again, the file is made without a name and named only once it holds
// the whole image, so that a failure leaves no name; where the system
// cannot make such a file, it is made at its own name, exclusively, once
// the free space is seen to hold the image, and written there: a failure
// then (another writer took the space, a quota, an I/O error) leaves what
// was written, and is reported.
int create_output(const OutputFile &out, const struct stat &input, const MemoryWriter &image);

#endif

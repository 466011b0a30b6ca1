// Putting a new image at the output's name through a file of its own: a
// temporary file ".lumitrio-XXXXXX.tmp" made exclusively in the output's
// folder by this save alone (so "this save made it" is a fact, and nothing
// else is ever removed), filled, flushed, then renamed. Its name ends in
// no image extension, so that a batch run never takes one left by a power
// cut or a kill -9 for an input.
//
// Functions return 0 or an errno value; results through out-parameters. A
// replace, which may instead send the save to the in-place write, gives
// that reason in a ReplaceOutcome. Call them with a CaughtStopSignals alive
// (stop_signals.h): a stop signal then removes the temporary file, and
// waits while a rename and the folder's flush run.
#ifndef LUMITRIO_SAVE_REPLACE_H
#define LUMITRIO_SAVE_REPLACE_H

#include <sys/stat.h>

#include <string>

#include "packfile_io.h"

// The opened output, and where it lives.
struct Output {
    int fd = -1;        // open for writing; -1 for a new output
    struct stat st {};  // fstat of fd
    int folder_fd = -1; // O_PATH: the folder whose entry `base` is the file; -1 when unknown
    std::string base;   // the file's name in that folder
};

// What a replace came to: `reason` is 0 or an errno value. With
// `in_place_instead` set, `reason` is 0, the old file is untouched, the
// temporary file is gone, and the output is to be written in place.
struct ReplaceOutcome {
    int reason;
    bool in_place_instead;
};

// Replaces the output whole: the new file gets the old one's owner, group,
// ACL, extended attributes, mode and file flags (chattr), then the image;
// it is flushed, renamed over the output once the name still leads to the
// opened file, and the folder is flushed. The output is to be written in
// place instead where save_plan.h says a refusal means so: the folder
// takes no new file (temporary_refusal_goes_in_place), the new file cannot
// be made the same as the old one (identity_refusal_goes_in_place), the
// new copy does not fit (room_refusal_goes_in_place), the folder refuses
// the rename (rename_refusal_goes_in_place); and where the name now leads
// elsewhere. Every other reason fails the replace, the old file untouched.
// A temporary file that cannot be removed is a failure, never a fall-back.
// Once renamed nothing is removed, even if the folder's flush then fails
// (that failure is returned).
ReplaceOutcome replace_output(const Output &out, const char *name, const MemoryWriter &image);

// Makes a new output `base` in `folder_fd`, the name given only once it
// holds the whole, flushed image and only if it is still free
// (platform.h's put_in_place: renameat2 RENAME_NOREPLACE on Linux, else
// a second link then removal of the temporary name). EEXIST when another process took the name meanwhile.
// `mode` is given to the create (less the umask, or as a default ACL
// says). In a folder that keeps every name (`keeps_names`: append-only),
// where a temporary name could never go again, the file is made at its own
// name, exclusively, and written there; a failure then leaves what was
// written, and is reported.
int create_output(int folder_fd, const std::string &base, mode_t mode, bool keeps_names,
                  const MemoryWriter &image);

#endif

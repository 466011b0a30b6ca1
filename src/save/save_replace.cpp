#include "save_replace.h"

#include <cerrno>
#include <string>

#include "save_plan.h"

namespace {

// Creates ".lumitrio-XXXXXX.tmp" beside the output, a new tag for each
// name found taken. A replace passes 0600, so that only its maker can open
// the file until it has the old one's owner and mode.
int create_temporary(const OutputFile &out, mode_t mode, TemporaryFile &temp)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".lumitrio-" + random_tag(attempt) + ".tmp";
        const int reason = create_recorded(out, name, mode, temp);
        if (reason != EEXIST)
            return reason;
    }
    return EEXIST;
}

// Writes the image into the new file and flushes it.
int fill(TemporaryFile &temp, const MemoryWriter &image)
{
    const int reason = write_temporary(temp, image.data, image.size);
    return reason != 0 ? reason : finish_temporary(temp);
}

// The outcome of a step the save may leave for the in-place write: a
// refusal that `goes_in_place` becomes that, any other reason stays a
// failure.
ReplaceOutcome refused(int reason, bool goes_in_place)
{
    return goes_in_place ? ReplaceOutcome{0, true, reason} : ReplaceOutcome{reason, false};
}

// The new file over the output, while the output's name still leads to the
// opened file, then the directory flushed; the stops wait meanwhile.
ReplaceOutcome commit(const OutputFile &out, TemporaryFile &temp)
{
    const BlockedStops blocked;
    bool still_same = true;
    bool named = false;
    const int reason = replace_if_same(out, temp, still_same, named);
    if (!still_same)
        return {0, true};
    if (!named)
        return refused(reason, rename_refusal_goes_in_place(reason));
    // The new image has the output's name: nothing is removed from here
    // on, even if the directory fails to reach the disk.
    forget_temporary();
    return {reason != 0 ? reason : flush_directory(out, temp), false};
}

// The new file made the same as the old one, then filled and flushed.
ReplaceOutcome make_copy(const OutputFile &out, TemporaryFile &temp, const char *name,
                         const MemoryWriter &image)
{
    int reason = copy_owner_mode_acl_xattrs(out, temp, name);
    if (reason != 0)
        return refused(reason, owner_mode_refusal_goes_in_place(reason));
    reason = fill(temp, image);
    return refused(reason, space_refusal_goes_in_place(reason));
}

// Closes the new file and removes it if it is still recorded: the end of
// its life on every path. `reason` is the save's so far, which comes first.
int end_temporary(TemporaryFile &temp, int reason)
{
    const int closed = close_temporary(temp);
    if (reason == 0)
        reason = closed;
    const int left = remove_temporary(temp);
    return reason != 0 ? reason : left;
}

// A new output's file, just made without group bits: the group's bits
// once its group is known to be the input's (give_group_bits), then the
// image.
int fill_new(TemporaryFile &file, const struct stat &input, const MemoryWriter &image)
{
    const int reason = give_group_bits(file, input);
    return reason != 0 ? reason : fill(file, image);
}

// The new output as a file without a name, named once it holds the whole
// image: EOPNOTSUPP where no such file can be made.
int create_then_name(const OutputFile &out, const struct stat &input, const MemoryWriter &image)
{
    TemporaryFile file;
    int reason = create_unnamed(out, new_output_mode(input.st_mode), file);
    if (reason != 0)
        return reason;
    reason = fill_new(file, input, image);
    if (reason == 0)
        reason = name_unnamed(out, file);
    if (reason == 0)
        reason = flush_directory(out, file);
    const int closed = close_temporary(file);
    return reason != 0 ? reason : closed;
}

// The new output in an append-only or immutable directory, where a name
// once made stays: made without a name and named once whole, or, where
// that cannot be, made at its own name once the free space is seen to
// hold it (a check, not a reservation).
int create_at_name(const OutputFile &out, const struct stat &input, const MemoryWriter &image)
{
    int reason = create_then_name(out, input, image);
    if (reason != EOPNOTSUPP)
        return reason;
    reason = check_free_space(out, static_cast<off_t>(image.size));
    if (reason != 0)
        return reason;
    TemporaryFile file;
    reason = create_recorded(out, out.base, new_output_mode(input.st_mode), file);
    if (reason != 0)
        return reason;
    reason = fill_new(file, input, image);
    if (reason == 0) {
        const BlockedStops blocked;
        forget_temporary();
        reason = flush_directory(out, file);
    }
    return end_temporary(file, reason);
}

} // namespace

ReplaceOutcome replace_output(const OutputFile &out, const char *name, const MemoryWriter &image)
{
    TemporaryFile temp;
    const int made = create_temporary(out, 0600, temp);
    if (made != 0)
        return refused(made, temporary_refusal_goes_in_place(made));
    ReplaceOutcome outcome = make_copy(out, temp, name, image);
    const int closed = close_temporary(temp);
    if (closed != 0 && !outcome.in_place_instead && outcome.reason == 0)
        outcome.reason = closed;
    if (!outcome.in_place_instead && outcome.reason == 0)
        outcome = commit(out, temp);
    const int left = remove_temporary(temp);
    if (left != 0) {
        // A file of this save's would stay behind: never report success,
        // nor write in place over an old file that is still whole.
        return {outcome.reason != 0 ? outcome.reason : left, false};
    }
    return outcome;
}

int create_output(const OutputFile &out, const struct stat &input, const MemoryWriter &image)
{
    if (out.facts.directory_append_only)
        return create_at_name(out, input, image);
    TemporaryFile temp;
    int reason = create_temporary(out, new_output_mode(input.st_mode), temp);
    if (reason != 0)
        return reason;
    reason = fill_new(temp, input, image);
    if (reason == 0) {
        const BlockedStops blocked;
        reason = put_in_place(out, temp);
        if (reason == 0) {
            // The new image has the output's name: nothing is removed from
            // here on, even if the directory fails to reach the disk.
            forget_temporary();
            reason = flush_directory(out, temp);
        }
    }
    return end_temporary(temp, reason);
}

#include "save_store.h"

#include "platform.h"
#include "save_calls.h"
#include "save_in_place.h"
#include "save_plan.h"
#include "save_replace.h"

namespace {

// The mode a new output is created with (less the umask): 0666, or, for a
// privileged run (running_privileged: one that may pass the permission
// checks of files it does not own), no permission its input lacks, as cp
// gives its copies.
mode_t new_output_mode(mode_t input_mode)
{
    return running_privileged() ? (0666 & input_mode) : 0666;
}

int place_image(OutputFile &out, const char *name, mode_t input_mode, const MemoryWriter &image)
{
    if (!out.found)
        return create_output(out, new_output_mode(input_mode), image);
    int refusal = 0;
    if (choose_placement(out.facts) == Placement::replace) {
        const ReplaceOutcome replaced = replace_output(out, name, image);
        if (!replaced.in_place_instead)
            return replaced.reason;
        refusal = replaced.refusal;
    }
    return write_in_place(out, image, refusal);
}

} // namespace

int store_output(const char *output_name, mode_t input_mode, const MemoryWriter &image)
{
    const CaughtStops caught;
    OutputFile out;
    int reason = open_output(output_name, out);
    if (reason == 0)
        reason = place_image(out, output_name, input_mode, image);
    close_output(out);
    return reason;
}

/*
 * Runs one save from opening the output to closing it, trying a replace before an in-place write
 * where the facts allow both.
 */
#include "save_store.h"

#include "platform.h"
#include "save_calls.h"
#include "save_in_place.h"
#include "save_plan.h"
#include "save_replace.h"

namespace {

int place_image(OutputFile &out, const char *name, const struct stat &input,
                const MemoryWriter &image)
{
    if (!out.found)
        return create_output(out, input, image);
    int refusal = 0;
    if (choose_placement(out.facts) == Placement::replace) {
        const ReplaceOutcome replaced = replace_output(out, name, image);
        if (!replaced.in_place_instead)
            return replaced.reason;
        // Stays 0 when the name had come to lead elsewhere, since no errno caused that fallback.
        refusal = replaced.refusal;
    }
    return write_in_place(out, image, refusal);
}

} // namespace

int store_output(const char *output_name, const struct stat &input, const MemoryWriter &image)
{
    // Declared first, so it outlives close_output, which runs even after a failed open.
    const CaughtStops caught;
    OutputFile out;
    int reason = open_output(output_name, out);
    if (reason == 0)
        reason = place_image(out, output_name, input, image);
    close_output(out);
    return reason;
}

#include "save_in_place.h"

#include <cerrno>
#include <optional>

#include "save_plan.h"

namespace {

// Where nothing could be reserved, the bytes past the old end are written
// first: a full disk then fails before any old byte is touched, and the
// file is cut back to its old size. Leaves the position at the start.
int write_tail_first(OutputFile &out, const MemoryWriter &image)
{
    const std::size_t old_size = static_cast<std::size_t>(out.size);
    if (old_size < image.size) {
        if (const int reason = seek_output(out, out.size))
            return reason;
        const int reason = write_output(out, image.data + old_size, image.size - old_size);
        if (reason != 0) {
            // Back to the old length; the old bytes were never touched.
            const int cut = truncate_output(out, out.size);
            static_cast<void>(cut);
            return reason;
        }
    }
    return seek_output(out, 0);
}

// The copy itself, once the space is known: with `tail_first`, nothing
// could be reserved.
int copy_in(OutputFile &out, const MemoryWriter &image, const InPlaceSteps &steps,
            bool tail_first)
{
    std::size_t head = image.size;
    if (tail_first) {
        if (const int reason = write_tail_first(out, image))
            return reason;
        if (static_cast<std::size_t>(out.size) < head)
            head = static_cast<std::size_t>(out.size);
    }
    if (const int reason = write_output(out, image.data, head))
        return reason;
    if (steps.truncate)
        if (const int reason = truncate_output(out, static_cast<off_t>(image.size)))
            return reason;
    return steps.sync ? sync_output(out) : 0;
}

// Where a reservation proves nothing (the blocks are copied on write), the
// free space is checked instead; after a copy that did not fit, not even
// that is tried.
int check_storage(const OutputFile &out, off_t size, int replace_reason)
{
    StorageFacts storage{};
    if (const int reason = storage_facts(out, storage))
        return reason;
    if (const int refused = in_place_refusal(storage, replace_reason))
        return refused;
    return reservation_holds(storage) ? 0 : check_free_space(out, size);
}

} // namespace

int write_in_place(OutputFile &out, const MemoryWriter &image, int replace_reason)
{
    if (const int reason = open_in_place(out))
        return reason;
    const InPlaceSteps steps = in_place_steps(out.facts.mode);
    if (steps.reserve)
        if (const int reason = check_storage(out, static_cast<off_t>(image.size), replace_reason))
            return reason;
    std::optional<BlockedStops> blocked;
    if (steps.block_stops && block_stops_over_reservation)
        blocked.emplace();
    bool tail_first = false;
    if (steps.reserve) {
        const int reason = reserve_space(out, static_cast<off_t>(image.size));
        if (reason != 0 && reason != EOPNOTSUPP)
            return reason;
        tail_first = reason == EOPNOTSUPP;
    }
    if (steps.block_stops && !blocked)
        blocked.emplace();
    return copy_in(out, image, steps, tail_first);
}

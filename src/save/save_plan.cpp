/*
 * Turns facts and errno values handed in by the caller into decisions, keeping no state between
 * calls. choose_placement picks the route and in_place_steps the work of an in-place write; the
 * refusal tests then sort the errno of a failed replace into fall back or fail. A fallback for
 * want of space meets a second test, in_place_refusal, which weighs the storage as well. The
 * remaining functions derive modes, file flags and the parts of a path.
 */
#include "save_plan.h"

#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/stat.h>

#include <cerrno>

Placement choose_placement(const OutputFacts &facts)
{
    // A rename gives the name a new inode, so with two links the other name would keep the old
    // image.
    if (!S_ISREG(facts.mode) || facts.links != 1 || facts.mount_root || !facts.directory_known ||
        facts.directory_append_only || !facts.replace_keeps_owner_mode)
        return Placement::in_place;
    return Placement::replace;
}

InPlaceSteps in_place_steps(mode_t mode)
{
    // The values follow the field order: reserve, block_stops, truncate, sync.
    if (S_ISREG(mode))
        return {true, true, true, true};
    if (S_ISBLK(mode))
        return {false, true, false, true};
    return {false, false, false, false};
}

bool rename_refusal_goes_in_place(int reason)
{
    return reason == EBUSY || reason == EPERM || reason == EACCES;
}

bool space_refusal_goes_in_place(int reason)
{
#ifdef EDQUOT // POSIX's; Windows' C library has no quotas to report
    if (reason == EDQUOT)
        return true;
#endif
    return reason == ENOSPC;
}

bool temporary_refusal_goes_in_place(int reason)
{
    return reason == EACCES || reason == EPERM || space_refusal_goes_in_place(reason);
}

bool owner_mode_refusal_goes_in_place(int reason)
{
    // ENOTSUP and EOPNOTSUPP are one value on Linux, two in some C libraries.
    return reason == EPERM || reason == EACCES || reason == ENOTSUP || reason == EOPNOTSUPP ||
           reason == ENOTTY ||
           reason == EINVAL || space_refusal_goes_in_place(reason);
}

// An input of 04754 gives 0704.
mode_t new_output_mode(mode_t input_mode) { return input_mode & 0707; }

mode_t new_output_group_bits(mode_t input_mode, mode_t umask, bool same_group)
{
    // With the same group, 0664 under umask 022 gives 060, then 040.
    return same_group ? (input_mode & 070 & ~umask) : 0;
}

bool reservation_holds(const StorageFacts &storage)
{
    switch (storage.kind) {
    case FileSystemKind::writes_in_place:
    case FileSystemKind::shares_extents:
        return !storage.shared_extents;
    case FileSystemKind::btrfs:
        return storage.nocow && !storage.shared_extents;
    case FileSystemKind::copies_on_write:
        return false;
    }
    // Reached only by a value outside the enumerators, which counts as no reservation.
    return false;
}

int in_place_refusal(const StorageFacts &storage, int replace_reason)
{
    // A reason of 0 or EPERM is no space refusal, so it passes whatever the storage.
    if (space_refusal_goes_in_place(replace_reason) && !reservation_holds(storage))
        return replace_reason;
    return 0;
}

#ifdef __linux__
bool append_only_or_immutable(unsigned directory_flags)
{
    return (directory_flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

namespace {

// The flags chattr sets on a regular file, less append-only and immutable.
const unsigned file_flags_given = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL |
                                  FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                                  FS_DAX_FL | FS_PROJINHERIT_FL;

} // namespace

unsigned flags_to_give(unsigned old_flags, unsigned new_flags)
{
    // Bits outside the mask stay as the new file has them, even where the old file's differ.
    return (new_flags & ~file_flags_given) | (old_flags & file_flags_given);
}

bool flags_match(unsigned old_flags, unsigned new_flags)
{
    const unsigned compared = file_flags_given | FS_APPEND_FL | FS_IMMUTABLE_FL;
    // XOR leaves the bits that differ; the mask then drops those no user sets.
    return ((old_flags ^ new_flags) & compared) == 0;
}
#endif

void split_name(const std::string &path, std::string &directory, std::string &base,
                bool &must_be_directory)
{
    std::string p = path;
    must_be_directory = false;
    // The size test keeps the root: "//" becomes "/" with must_be_directory set.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
        must_be_directory = true;
    }
    if (p == "/") {
        directory = "/";
        base.clear();
        return;
    }
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        directory = ".";
        base = p;
        return;
    }
    // With the slash at 0, substr would give an empty directory.
    directory = slash == 0 ? std::string("/") : p.substr(0, slash);
    base = p.substr(slash + 1);
}

/*
 * Turns a mode, an errno or a path that the caller already holds into a choice, keeping no state
 * between calls.
 */
#include "save_plan.h"

#include <sys/stat.h>

#include <cerrno>

Placement choose_placement(const OutputFacts &facts)
{
    // With two links, a rename would move only this name to the new file and leave the other on
    // the old bytes.
    if (!S_ISREG(facts.mode) || facts.links != 1 || facts.mount_root || !facts.folder_found)
        return Placement::overwrite;
    return Placement::replace;
}

OverwriteSteps overwrite_steps(mode_t mode)
{
    if (S_ISREG(mode))
        return {true, true, true, true};
    if (S_ISBLK(mode))
        return {false, true, false, true};
    return {false, false, false, false};
}

bool rename_refusal_overwrites(int reason)
{
    return reason == EBUSY || reason == EPERM || reason == EACCES;
}

void split_path(const std::string &path, std::string &folder, std::string &base)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
        return;
    }
    // For "/c.bmp" the substr would be empty, and an empty path opens nothing.
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    base = path.substr(slash + 1);
}

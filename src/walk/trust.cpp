/*
 * Turns facts about owners, modes, ACL entries and mounts into verdicts, and kernel and mount
 * texts into the structs those verdicts read. The checks build on each other: mount_verdict sends
 * a loop device's file through backing_verdict, which applies the directory, entry and file rules,
 * and these rest on trusted_owner and writers_verdict. Nothing is kept between calls, so the
 * caller must gather the facts and ask in the right order. In particular, directory_verdict and
 * entry_verdict are two halves of one rule and belong together.
 */
#include "trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Capabilities that let a process pass over file permissions.
const int cap_dac_override = 1;
const int cap_dac_read_search = 2;
const int cap_fowner = 3;

// The text after "key=" in a comma-separated list of options; false when
// the key is absent.
bool option_value(const std::string &options, const std::string &key, std::string &value)
{
    std::istringstream in(options);
    for (std::string option; std::getline(in, option, ',');) {
        // The "=" is part of the comparison, so key "user" does not match "user_id=5". The first
        // match wins, and `value` is left as it was when there is none.
        if (option.compare(0, key.size() + 1, key + "=") == 0) {
            value = option.substr(key.size() + 1);
            return true;
        }
    }
    return false;
}

// Compares whole items: "user" matches neither "users" nor "user=ann", which is why mount_verdict
// asks for the bare and the "key=" forms separately.
bool has_option(const std::string &options, const std::string &name)
{
    std::istringstream in(options);
    for (std::string option; std::getline(in, option, ',');)
        if (option == name)
            return true;
    return false;
}

// A whole decimal number, nothing around it.
bool parse_number(const std::string &text, unsigned long &value)
{
    // strtoul alone would take leading blanks, a sign, or digits followed by other text.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul reports overflow through errno but does not clear it on success, so an older error
    // would look like a failure here.
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool is_fuse(const std::string &fstype)
{
    for (const char *kind : {"fuse", "fuseblk"}) {
        const std::string k = kind;
        // The dot keeps the match to subtypes: "fuse.x" counts, "fusectl" does not.
        if (fstype == k || fstype.compare(0, k.size() + 1, k + ".") == 0)
            return true;
    }
    return false;
}

// Group write counts for root's group too: its members need not be root.
// With an ACL the group bits are its mask, which lets the entries write.
bool written_by_others(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// The mode bits and the ACL entries that grant write let no one but the
// owner and trusted users write.
int writers_verdict(mode_t mode, const std::vector<AclWriter> &acl_writers, uid_t euid)
{
    if (written_by_others(mode))
        return EACCES;
    for (const AclWriter &w : acl_writers)
        if (w.kind != AclWriter::named_user || !trusted_owner(w.id, euid))
            return EACCES;
    return 0;
}

// The loop device's file and the way to it, each directory checked as
// the walk checks it, each entry as one of its directory's.
int backing_verdict(const BackingFile &b, uid_t euid)
{
    // An empty directory list must be refused here: the loop below would not run, and the file
    // would pass with its path unchecked.
    if (!b.known || b.directories.empty() || b.mounts != 0)
        return EACCES;
    for (std::size_t i = 0; i < b.directories.size(); ++i) {
        const DirectoryFacts &d = b.directories[i];
        // For directories "/" and "/srv", the first round checks "/" with "/srv" as its entry, the
        // second "/srv" with the file as its entry. The link count of 1 given for a directory is a
        // filler that entry_verdict does not read.
        const bool file_next = i + 1 == b.directories.size();
        const EntryFacts next = file_next ? EntryFacts{b.file.uid, b.file.links, false}
                                          : EntryFacts{b.directories[i + 1].uid, 1, true};
        if (directory_verdict(d, euid) != 0 || entry_verdict(d.mode, next, euid) != 0)
            return EACCES;
    }
    return file_verdict(b.file, euid);
}

} // namespace

bool privileged_by(uid_t euid, std::uint64_t effective_caps)
{
    // Bits 1, 2 and 3 give the mask 14; a single one of them in the effective set is enough.
    const std::uint64_t overriding = (std::uint64_t{1} << cap_dac_override) |
                                     (std::uint64_t{1} << cap_dac_read_search) |
                                     (std::uint64_t{1} << cap_fowner);
    return euid == 0 || (effective_caps & overriding) != 0;
}

bool maps_one_id_not_root(const std::string &map, unsigned long as_id)
{
    std::istringstream lines(map);
    std::string line;
    if (!std::getline(lines, line))
        return false;
    std::istringstream fields(line);
    std::string inside, outside, count, extra;
    unsigned long number;
    // `number` is reused, so each value is compared before the next parse overwrites it. With
    // `as_id` 1000, "1000 1000 1" passes; "0 0 1" fails for any `as_id`, its outside id being
    // root's.
    if (!(fields >> inside >> outside >> count) || (fields >> extra) ||
        !parse_number(inside, number) || number != as_id ||
        !parse_number(outside, number) || number == 0 ||
        !parse_number(count, number) || number != 1)
        return false;
    // Blank lines may follow, but a second mapping means more than one id.
    for (std::string more; std::getline(lines, more);)
        if (more.find_first_not_of(" \t") != std::string::npos)
            return false;
    return true;
}

bool trusted_owner(uid_t owner, uid_t euid) { return owner == 0 || owner == euid; }

int directory_verdict(const DirectoryFacts &directory, uid_t euid)
{
    // Ownership comes before the sticky bit, because the owner of a sticky directory may still
    // remove or rename other users' entries in it.
    if (!trusted_owner(directory.uid, euid))
        return EACCES;
    if (directory.mode & S_ISVTX)
        return 0;
    return writers_verdict(directory.mode, directory.acl_writers, euid);
}

int file_verdict(const FileFacts &file, uid_t euid)
{
    if (!trusted_owner(file.uid, euid))
        return EACCES;
    return writers_verdict(file.mode, file.acl_writers, euid);
}

int entry_verdict(mode_t directory_mode, const EntryFacts &entry, uid_t euid)
{
    // Without the sticky bit nothing is checked here: this relies on directory_verdict having
    // refused a directory that others can write.
    if (!(directory_mode & S_ISVTX))
        return 0;
    if (!trusted_owner(entry.uid, euid))
        return EACCES;
    // A directory cannot be hard-linked; its count is its subdirectories.
    if (!entry.is_directory && entry.links != 1)
        return EACCES;
    return 0;
}

int link_verdict(uid_t owner, const std::string &text, bool on_proc, uid_t euid)
{
    if (!trusted_owner(owner, euid))
        return EACCES;
    if (on_proc && text[0] != '/') {
        // "pipe:[123]", "anon_inode:[eventfd]", "mnt:[4026531840]": a kind,
        // a colon, then no path. /proc's own links ("self" -> "1234") are
        // plain relative names.
        const std::size_t colon = text.find(':');
        // In "pipe:[123]" the first character outside the set is the colon itself, at 4, so it is
        // refused. In "task/a:b" the slash at 4 comes before the colon at 6, so it is taken as a
        // path.
        if (colon != std::string::npos && colon > 0 &&
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == colon)
            return EACCES;
    }
    return 0;
}

int proc_link_verdict(int kernel_reason, int text_reason, bool same_object)
{
    // `same_object` means something only when both reasons are 0, so failures are settled first,
    // the kernel's before the text's.
    if (kernel_reason != 0)
        return unchecked_verdict(kernel_reason);
    if (text_reason != 0)
        return unchecked_verdict(text_reason);
    return same_object ? 0 : EACCES;
}

int output_kind_verdict(mode_t mode)
{
    return S_ISREG(mode) || S_ISFIFO(mode) || S_ISDIR(mode) ? 0 : EACCES;
}

bool parse_mountinfo_line(const std::string &line, MountEntry &mount)
{
    std::istringstream in(line);
    std::string id, parent, device, root, point, options;
    if (!(in >> id >> parent >> device >> root >> point >> options))
        return false;
    unsigned long number;
    if (!parse_number(id, number))
        return false;
    // Up to here a failure leaves the caller's `mount` untouched; after it, a false result may
    // leave it partly filled.
    mount = MountEntry();
    mount.id = static_cast<int>(number);
    const std::size_t colon = device.find(':');
    unsigned long major, minor;
    if (colon == std::string::npos || !parse_number(device.substr(0, colon), major) ||
        !parse_number(device.substr(colon + 1), minor))
        return false;
    mount.major = static_cast<unsigned>(major);
    mount.minor = static_cast<unsigned>(minor);
    // Names are unescaped only after the line is split at blanks; the other way round,
    // "/mnt/a\040b" would break into two fields.
    mount.root = unescape_octal(root);
    mount.mount_point = unescape_octal(point);
    mount.options = options;
    // Optional fields up to the lone "-".
    std::string field;
    while (in >> field && field != "-") {
    }
    // The loop stops at the "-" or at the end of the line, and this tells which. Source and super
    // options may be absent and stay empty; a FUSE mount then shows no user_id and is refused by
    // mount_verdict.
    if (field != "-" || !(in >> mount.fstype))
        return false;
    std::string source;
    in >> source >> mount.super_options;
    mount.source = unescape_octal(source);
    return true;
}

bool parse_fdinfo_mount_id(const std::string &text, int &id)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 7, "mnt_id:") != 0)
            continue;
        // In "mnt_id:" followed by a tab and "29", the search starts past the 7 characters of the
        // label and finds the digits at 8.
        const std::size_t digits = line.find_first_not_of(" \t", 7);
        unsigned long number;
        if (digits == std::string::npos || !parse_number(line.substr(digits), number))
            return false;
        id = static_cast<int>(number);
        return true;
    }
    return false;
}

bool parse_utab_line(const std::string &line, UtabEntry &entry)
{
    entry = UtabEntry();
    std::istringstream in(line);
    bool any = false;
    for (std::string field; in >> field;) {
        // Splitting at the first "=" keeps "OPTS=user=ann" whole, with "user=ann" as its value. An
        // ID that is not a number is passed over like an unknown key.
        const std::size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
        unsigned long number;
        if (key == "ID" && parse_number(value, number))
            entry.id = static_cast<int>(number);
        else if (key == "TARGET")
            entry.target = unescape_octal(value);
        else if (key == "ROOT")
            entry.root = unescape_octal(value);
        else if (key == "OPTS")
            entry.options = value;
        else
            continue;
        any = true;
    }
    return any;
}

bool utab_names(const UtabEntry &entry, const MountEntry &mount)
{
    // An id, when recorded, decides alone; the target and root are compared only without one, and
    // an empty root matches any.
    if (entry.id >= 0)
        return entry.id == mount.id;
    return entry.target == mount.mount_point && (entry.root.empty() || entry.root == mount.root);
}

std::string unescape_octal(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length test comes first, so the later ones stay inside the text. A first digit of at
        // most 3 keeps the result within a byte: "\377" is 255, and "\040" is 4 * 8 = 32, a blank.
        const bool escape = text[i] == '\\' && i + 4 <= text.size() &&
                            text.find_first_not_of("01234567", i + 1) >= i + 4 &&
                            text[i + 1] <= '3';
        if (escape) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            // The loop's own increment passes the fourth character. Decoded output is not scanned
            // again, so "\134040" becomes the four characters "\040".
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

int mount_verdict(const MountFacts &facts, uid_t euid)
{
    if (is_fuse(facts.mount.fstype)) {
        std::string user;
        unsigned long uid;
        // A user_id that is absent or not a plain number refuses the mount, just as an untrusted
        // one does.
        if (!option_value(facts.mount.super_options, "user_id", user) ||
            !parse_number(user, uid) || !trusted_owner(static_cast<uid_t>(uid), euid))
            return EACCES;
    }
    std::string value;
    if (option_value(facts.utab_options, "user", value) ||
        option_value(facts.utab_options, "uhelper", value) ||
        has_option(facts.utab_options, "user") || has_option(facts.utab_options, "users"))
        return EACCES;
    if (has_option(facts.mount.options, "idmapped"))
        return EACCES;
    return facts.loop ? backing_verdict(facts.backing, euid) : 0;
}

int unchecked_verdict(int reason)
{
    // A reason of 0 would come out as EACCES, so this is to be called only once a check has
    // failed.
    return reason == EMFILE || reason == ENFILE || reason == ENOMEM ? reason : EACCES;
}

int root_mount_verdict(std::uint64_t mount_id, std::uint64_t root_mount_id)
{
    return mount_id == root_mount_id ? 0 : EACCES;
}

std::string next_component(std::string &todo, bool &last, bool &slash_after)
{
    const std::size_t start = todo.find_first_not_of('/');
    if (start == std::string::npos) {
        todo.clear();
        last = true;
        slash_after = false;
        return "";
    }
    const std::size_t end = todo.find('/', start);
    std::string part = todo.substr(start, end == std::string::npos ? end : end - start);
    todo = end == std::string::npos ? std::string() : todo.substr(end);
    slash_after = !todo.empty();
    last = todo.find_first_not_of('/') == std::string::npos;
    return part;
}

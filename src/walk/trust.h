// The pure decisions of a privileged path walk: which directories, entries,
// links and mounts a run that may override file permissions walks
// through, and the parsing of the kernel's texts they are read from. A
// privileged run works only where no other user can change the path under
// it; "trusted" owners are root and the run's own effective user. No
// system calls here, so each rule can be tested alone.
//
// Verdicts are 0 (go on) or EACCES (refused).
#ifndef LUMITRIO_WALK_TRUST_H
#define LUMITRIO_WALK_TRUST_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Effective uid 0, or CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH or CAP_FOWNER
// in the effective set (bit n stands for capability n).
bool privileged_by(uid_t euid, std::uint64_t effective_caps);

// Whether the text of /proc/self/uid_map (or gid_map) maps exactly one id,
// and not root's, to `as_id`: a single line whose count is 1, whose inside
// id is `as_id` (the run's effective id: an id the map leaves out reads
// as the overflow id, and the kernel still checks the one outside) and
// whose outside id is not 0. In a user namespace that maps only its maker's user and group
// (unshare -r), capabilities reach only files whose owner and group are
// mapped, her own, which the kernel's ordinary checks already let her
// change: such a run is not privileged. Root's files are the system's, so
// a namespace that maps root alone keeps root's rule.
bool maps_one_id_not_root(const std::string &map, unsigned long as_id);

bool trusted_owner(uid_t owner, uid_t euid);

// An entry of a directory's access ACL that grants write, other than its
// owner's.
struct AclWriter {
    enum Kind { owning_group, named_user, named_group, others } kind;
    unsigned id; // the named user or group; the directory's gid for owning_group
};

struct DirectoryFacts {
    uid_t uid;
    gid_t gid;
    mode_t mode;                        // st_mode
    std::vector<AclWriter> acl_writers; // empty without an ACL
};

// A directory may be walked through when a trusted user owns it and no
// untrusted user or group may write it: group write counts for every
// group, root's too (a member of group 0 need not be root), and every ACL
// entry that grants write counts, whatever the mask, unless it names a
// trusted user. A sticky directory of a trusted owner (like /tmp) may be
// written by anyone; its entries are then checked (entry_verdict).
int directory_verdict(const DirectoryFacts &directory, uid_t euid);

// A file whose contents a privileged run trusts: a disk image behind a
// loop device, whose every byte becomes its file system's owners, modes
// and links.
struct FileFacts {
    uid_t uid;
    gid_t gid;
    mode_t mode;                        // st_mode
    nlink_t links;
    std::vector<AclWriter> acl_writers; // empty without an ACL
};

// Such a file must belong to a trusted user whom alone it lets write, by
// the rule of directory_verdict (no group or other write bit, no ACL
// entry that grants write but a trusted user's), sticky bit or not.
int file_verdict(const FileFacts &file, uid_t euid);

struct EntryFacts {
    uid_t uid;
    nlink_t links;
    bool is_directory;
};

// In a sticky directory an entry (directory, link or file, the last one
// included) must belong to a trusted user, and, unless it is a directory,
// have a single name: another user may have hard-linked root's file there.
int entry_verdict(mode_t directory_mode, const EntryFacts &entry, uid_t euid);

// A symbolic link is followed only if a trusted user owns it, and, on
// /proc, only if its text is a path: "pipe:[123]" or "socket:[9]" names an
// object that has none.
int link_verdict(uid_t owner, const std::string &text, bool on_proc, uid_t euid);

// A link on /proc may lead to what its text does not name (the root of a
// process in another mount namespace reads "/"): it is followed only when
// the kernel could open what it leads to (`kernel_reason` 0), its text,
// walked, leads somewhere (`text_reason` 0) and both are one file
// (`same_object`). A check that could not be made is unchecked_verdict's.
int proc_link_verdict(int kernel_reason, int text_reason, bool same_object);

// The last object's kind: an output must be a regular file or a FIFO (a
// directory is let through, for the caller's "Is a directory").
int output_kind_verdict(mode_t mode);

// What a check that could not be made gives: the run's own shortage (no
// descriptor or memory left, EMFILE, ENFILE, ENOMEM) as itself, anything
// else as a refusal, since what cannot be checked is not trusted.
int unchecked_verdict(int reason);

// Without /proc the mount table cannot be read and no mount's maker can be
// told: an object is walked only on the mount of the root directory
// itself (root's own choice of root, as in a chroot), told by mount id.
int root_mount_verdict(std::uint64_t mount_id, std::uint64_t root_mount_id);

// As many links as the Linux kernel follows in one name (POSIX asks for
// at least 8): a privileged walk follows no more by hand.
const int max_walk_links = 40;

// The next component of `todo`, which loses it and the '/' after it;
// `last` when nothing but slashes follows, `slash_after` when at least one
// does. Empty when only slashes (or nothing) were left.
std::string next_component(std::string &todo, bool &last, bool &slash_after);

// One line of /proc/self/mountinfo.
struct MountEntry {
    int id = -1;
    unsigned major = 0, minor = 0;
    std::string root;          // the mounted directory within its file system
    std::string mount_point;   // unescaped
    std::string options;       // the mount's own options (rw, nosuid, idmapped)
    std::string fstype;
    std::string source;        // unescaped
    std::string super_options; // the file system's own options
};

bool parse_mountinfo_line(const std::string &line, MountEntry &mount);

// The mount id ("mnt_id:") in the text of /proc/self/fdinfo/N.
bool parse_fdinfo_mount_id(const std::string &text, int &id);

// One line of /run/mount/utab, where mount(8) records what it mounted
// for a user (user=, uhelper=); id is -1 where the line has no ID=.
struct UtabEntry {
    int id = -1;
    std::string target; // unescaped
    std::string root;   // unescaped; empty when absent
    std::string options;
};

bool parse_utab_line(const std::string &line, UtabEntry &entry);

// Whether a utab line stands for this mount.
bool utab_names(const UtabEntry &entry, const MountEntry &mount);

// "\040" and the like, as the kernel and libmount escape blanks,
// tabs, newlines and backslashes in names.
std::string unescape_octal(const std::string &text);

// A file a loop device reads from, as found at the name the device
// reports, walked to from the root directory without following a link.
struct BackingFile {
    bool known = false;                     // found, and it is the file the device holds
    FileFacts file{0, 0, 0, 0, {}};
    std::vector<DirectoryFacts> directories; // from the root directory down to the file's own
    int mounts = 0; // the verdict on the mounts the file and those directories lie on
};

struct MountFacts {
    MountEntry mount;
    std::string utab_options; // of the utab line for this mount, if any
    bool loop;                // its device is a loop device
    BackingFile backing;      // when `loop`
};

// A mount that a user made is refused, whatever owners its files show:
// FUSE (fuse, fuseblk, fuse.*) whose user_id is not trusted, a mount
// recorded with user= or uhelper=, a loop device over a file that is not
// known, or that another user could have written: the file fails
// file_verdict, or a directory on its way fails directory_verdict or
// entry_verdict, or a mount on its way is refused. An idmapped mount is
// refused too: the owners it shows are not those on the disk, and
// mountinfo does not tell its mapping, so that one which leaves every
// owner as it is cannot be told from one which makes a user's file root's.
int mount_verdict(const MountFacts &facts, uid_t euid);

#endif

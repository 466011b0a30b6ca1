// The pure decisions of a privileged run's path walk: who counts as
// privileged, which directories, entries, links and mounts are walked
// through, and the kernel's texts they are read from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "trust.h"

namespace {

// The run's own user in these cases, when it is not root.
const uid_t me = 1000;
// A third id beside root's 0 and the run's own, so a case can tell "not root" from "not trusted".
// The FUSE cases further down spell these ids out as text (user_id=1000, user_id=1001), so
// changing either constant means changing those strings as well.
const uid_t eve = 1001;

// Capabilities come as a bit set, with bit n standing for capability number n. Bits 1, 2 and 3
// each make the run privileged on their own, because each lets a process past file permission
// checks that would stop an ordinary user.
TEST(WalkTrust, PrivilegedIsRootOrAPermissionOverridingCapability)
{
    // The last row guards against a test for "any bit set": ~0xe clears bits 1, 2 and 3 and leaves
    // all the others on, and the answer must still be false.
    const struct {
        const char *what;
        uid_t euid;
        std::uint64_t caps;
        bool privileged;
    } cases[] = {
        {"root without capabilities", 0, 0, true},
        {"a user without capabilities", me, 0, false},
        {"CAP_CHOWN only", me, 1u << 0, false},
        {"CAP_DAC_OVERRIDE", me, 1u << 1, true},
        {"CAP_DAC_READ_SEARCH", me, 1u << 2, true},
        {"CAP_FOWNER", me, 1u << 3, true},
        {"CAP_SYS_ADMIN only", me, std::uint64_t{1} << 21, false},
        {"every capability but those three", me, ~std::uint64_t{0xe}, false},
    };
    for (const auto &c : cases) {
        // All rows fail at the same source line, so the row's text is put on the trace to tell
        // which one it was.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(privileged_by(c.euid, c.caps), c.privileged);
    }
}

// The kernel writes each line of a user namespace's map as three numbers
// in columns ten wide. The run's effective id is 0 unless a case says.
TEST(WalkTrust, AUserNamespaceMappingOneIdAloneThatIsNotRoots)
{
    // A map line reads: first id inside, first id outside, count. The answer is true only for a
    // single line whose count is 1, whose outside id is not 0 and whose inside id equals as_id. So
    // "1000 12345 1" is true for as_id 1000 and false for 65534, while "0 0 1" is false because
    // the outside id is root's.
    const struct {
        const char *what;
        const char *map;
        unsigned long as_id;
        bool one;
    } cases[] = {
        {"unshare -r: her id as 0", "         0      12345          1\n", 0, true},
        {"without its newline", "0 12345 1", 0, true},
        {"her id as 1000", "      1000      12345          1\n", 1000, true},
        {"her id as 1000, the run not her (the overflow id)", "1000 12345 1\n", 65534, false},
        {"her id as 0, the run not her", "0 12345 1\n", 65534, false},
        {"root's id alone, as 0", "         0          0          1\n", 0, false},
        {"the first namespace: every id", "         0          0 4294967295\n", 0, false},
        {"a range of subordinate ids", "         0     100000      65536\n", 0, false},
        {"her id and a range besides",
         "         0      12345          1\n         1     100000      65536\n", 0, false},
        {"two single ids", "0 12345 1\n1 12346 1\n", 0, false},
        {"no map written yet", "", 0, false},
        {"a count of none", "0 12345 0\n", 0, false},
        {"a field missing", "0 1\n", 0, false},
        {"a field too many", "0 12345 1 1\n", 0, false},
        {"not a number", "0 x 1\n", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Text that does not parse must come out false, like an empty map: a wrong true would take
        // an ordinary namespace for one that holds a single user.
        EXPECT_EQ(maps_one_id_not_root(c.map, c.as_id), c.one);
    }
}

// A directory passes with 0 or is refused with EACCES. The owner is judged whatever the mode says;
// then write access for group, others or ACL entries refuses it, unless the sticky bit is set.
TEST(WalkTrust, DirectoriesNoUntrustedUserOrGroupMayChange)
{
    using W = AclWriter;
    // The facts are owner, group, mode and the ACL entries that grant write. With an ACL present
    // the mode's group bits show the mask, which is why 0775 is refused even where the one listed
    // entry is root's.
    const struct {
        const char *what;
        DirectoryFacts directory;
        uid_t euid;
        int verdict;
    } cases[] = {
        {"root's 0755", {0, 0, S_IFDIR | 0755, {}}, 0, 0},
        {"the run's own 0700", {me, me, S_IFDIR | 0700, {}}, me, 0},
        {"another user's 0755", {eve, eve, S_IFDIR | 0755, {}}, 0, EACCES},
        {"root's, owned by the run's group but another user",
         {eve, 0, S_IFDIR | 0755, {}}, 0, EACCES},
        {"root's, world-writable", {0, 0, S_IFDIR | 0777, {}}, 0, EACCES},
        {"root's, writable by root's group, whose members need not be root",
         {0, 0, S_IFDIR | 0775, {}}, 0, EACCES},
        {"root's, setgid, writable by root's group", {0, 0, S_IFDIR | 02775, {}}, 0, EACCES},
        {"root's, writable by another group", {0, 50, S_IFDIR | 0775, {}}, 0, EACCES},
        {"root's, another group may only read", {0, 50, S_IFDIR | 0755, {}}, 0, 0},
        {"sticky, world-writable, root's (/tmp)", {0, 0, S_IFDIR | 01777, {}}, 0, 0},
        {"sticky, world-writable, another user's", {eve, eve, S_IFDIR | 01777, {}}, 0, EACCES},
        {"an ACL entry lets another user write", {0, 0, S_IFDIR | 0775, {{W::named_user, eve}}},
         0, EACCES},
        {"an ACL entry lets the run's own user write",
         {0, 0, S_IFDIR | 0755, {{W::named_user, me}}}, me, 0},
        {"an ACL entry lets root write", {0, 0, S_IFDIR | 0755, {{W::named_user, 0}}}, 0, 0},
        {"an ACL entry lets root write, the mask lets the group entries write",
         {0, 0, S_IFDIR | 0775, {{W::named_user, 0}}}, 0, EACCES},
        {"an ACL entry lets another group write, the mask does not",
         {0, 0, S_IFDIR | 0755, {{W::named_group, 50}}}, 0, EACCES},
        {"an ACL entry lets root's group write", {0, 0, S_IFDIR | 0755, {{W::named_group, 0}}},
         0, EACCES},
        {"the ACL's owning-group entry, root's group, mask closed",
         {0, 0, S_IFDIR | 0755, {{W::owning_group, 0}}}, 0, EACCES},
        {"the ACL's owning-group entry, another group, mask closed",
         {0, 50, S_IFDIR | 0755, {{W::owning_group, 50}}}, 0, EACCES},
        {"the ACL's other entry", {0, 0, S_IFDIR | 0755, {{W::others, 0}}}, 0, EACCES},
        {"sticky, root's, an ACL entry for another user",
         {0, 0, S_IFDIR | 01775, {{W::named_user, eve}}}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A closed mask does not excuse an entry: mode 0755 with a write entry for group 50 is
        // still refused. Sticky does excuse it: 01775 with an entry for eve passes, since in a
        // sticky directory she cannot remove or rename what others own. That leaves the entries
        // themselves to entry_verdict.
        EXPECT_EQ(directory_verdict(c.directory, c.euid), c.verdict);
    }
}

// This check completes directory_verdict, which lets a root-owned sticky directory through
// although anyone may add names to it. Without the sticky bit the entry is not judged here, so
// even another user's file gives 0.
TEST(WalkTrust, EntriesOfAStickyDirectoryAreTrustedAndHaveOneName)
{
    // The entry's facts are owner, link count and whether it is a directory. A hard link keeps its
    // file's owner, so ownership alone cannot tell who put the name there; a file must therefore
    // have exactly one link. A directory's count may grow with its subdirectories, so 5 is
    // accepted for one.
    const struct {
        const char *what;
        mode_t directory_mode;
        EntryFacts entry;
        int verdict;
    } cases[] = {
        {"root's file in /tmp", S_IFDIR | 01777, {0, 1, false}, 0},
        {"the run's own file in /tmp", S_IFDIR | 01777, {me, 1, false}, 0},
        {"another user's file in /tmp", S_IFDIR | 01777, {eve, 1, false}, EACCES},
        {"root's file hard-linked into /tmp", S_IFDIR | 01777, {0, 2, false}, EACCES},
        {"root's directory in /tmp, with subdirectories", S_IFDIR | 01777, {0, 5, true}, 0},
        {"another user's directory in /tmp", S_IFDIR | 01777, {eve, 2, true}, EACCES},
        {"another user's file in a directory that is not sticky", S_IFDIR | 0755,
         {eve, 1, false}, 0},
        {"a file with two names in a directory that is not sticky", S_IFDIR | 0755,
         {0, 2, false}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry_verdict(c.directory_mode, c.entry, me), c.verdict);
    }
}

// Two separate conditions: the link's owner is root or the run's user, and on /proc its text must
// not be a kernel label of the form "kind:[number]", which names an object and no path.
TEST(WalkTrust, LinksOfTrustedOwnersWhoseTextIsAPath)
{
    // The on_proc flag matters because "pipe:[4231]" is a legal file name elsewhere. A relative
    // text such as "1234" on /proc is still a path and passes.
    const struct {
        const char *what;
        uid_t owner;
        const char *text;
        bool on_proc;
        int verdict;
    } cases[] = {
        {"root's link", 0, "/data/home", false, 0},
        {"the run's own link", me, "../b.bmp", false, 0},
        {"another user's link", eve, "b.bmp", false, EACCES},
        {"a /proc descriptor of a file", 0, "/tmp/out.bmp", true, 0},
        {"/proc/self", 0, "1234", true, 0},
        {"/proc/thread-self", 0, "1234/task/1234", true, 0},
        {"a descriptor of a pipe", 0, "pipe:[4231]", true, EACCES},
        {"a descriptor of a socket", 0, "socket:[77]", true, EACCES},
        {"an event descriptor", 0, "anon_inode:[eventfd]", true, EACCES},
        {"a namespace", 0, "mnt:[4026531841]", true, EACCES},
        {"a file named like a pipe, not on /proc", 0, "pipe:[4231]", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(link_verdict(c.owner, c.text, c.on_proc, me), c.verdict);
    }
}

// Following such a link in the kernel can lead somewhere other than walking its text, so both are
// tried and must arrive at the same place.
TEST(WalkTrust, AProcLinkIsFollowedOnlyWhereItsTextLeadsWhereTheKernelDoes)
{
    // The two reasons are errno values, 0 meaning that way succeeded; same tells whether both
    // reached one object. A process in another root directory shows why it is needed: its link
    // reads "/", both ways succeed, yet they end at different directories.
    const struct {
        const char *what;
        int kernel_reason, text_reason;
        bool same;
        int verdict;
    } cases[] = {
        {"/proc/self/cwd: its text names it", 0, 0, true, 0},
        {"another namespace's root, reading \"/\"", 0, 0, false, EACCES},
        {"the text leads nowhere here", 0, ENOENT, false, EACCES},
        {"the text passes a directory another user may change", 0, EACCES, false, EACCES},
        {"the kernel may not follow it (another user's process)", EACCES, 0, false, EACCES},
        {"the process is gone", ENOENT, 0, false, EACCES},
        {"no descriptor left to look", EMFILE, 0, false, EMFILE},
        {"no memory left to walk the text", 0, ENOMEM, false, ENOMEM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // ENOENT from either side becomes EACCES, while EMFILE and ENOMEM come back unchanged, so
        // that a lack of resources is not reported as a refusal.
        EXPECT_EQ(proc_link_verdict(c.kernel_reason, c.text_reason, c.same), c.verdict);
    }
}

// The file type decides here, not the permission bits: a character device at 0666 and a socket at
// 0777 are refused all the same.
TEST(WalkTrust, AnOutputIsAFileOrAFifo)
{
    EXPECT_EQ(output_kind_verdict(S_IFREG | 0644), 0);
    EXPECT_EQ(output_kind_verdict(S_IFIFO | 0600), 0);
    EXPECT_EQ(output_kind_verdict(S_IFDIR | 0755), 0); // the caller's EISDIR
    EXPECT_EQ(output_kind_verdict(S_IFBLK | 0660), EACCES);
    EXPECT_EQ(output_kind_verdict(S_IFCHR | 0666), EACCES);
    EXPECT_EQ(output_kind_verdict(S_IFSOCK | 0777), EACCES);
}

TEST(WalkTrust, ReadsMountinfoLines)
{
    // One entry is reused by all the parses below, so each later line carries values that differ
    // from the earlier ones; a field left over from the previous parse would show up in the
    // checks.
    MountEntry m;
    // The optional fields before the lone "-" vary in number: two here, none in the next line, one
    // in the third. The file system type can therefore be found only by looking for the separator,
    // not by counting fields.
    ASSERT_TRUE(parse_mountinfo_line(
        "36 35 98:0 /mnt1 /mnt\\040two rw,noatime master:1 shared:7 - ext3 /dev/root "
        "rw,errors=continue",
        m));
    EXPECT_EQ(m.id, 36);
    EXPECT_EQ(m.major, 98u);
    EXPECT_EQ(m.minor, 0u);
    EXPECT_EQ(m.root, "/mnt1");
    // The kernel writes a space in a path as \040 so that fields can be split at spaces. Decoding
    // has to come after the split, or this mount point would break into two fields.
    EXPECT_EQ(m.mount_point, "/mnt two");
    EXPECT_EQ(m.options, "rw,noatime");
    EXPECT_EQ(m.fstype, "ext3");
    EXPECT_EQ(m.source, "/dev/root");
    EXPECT_EQ(m.super_options, "rw,errors=continue");

    ASSERT_TRUE(parse_mountinfo_line(
        "412 29 0:61 / /home/eve/m rw,nosuid,nodev - fuse.sshfs host:/ "
        "rw,user_id=1001,group_id=1001",
        m));
    EXPECT_EQ(m.fstype, "fuse.sshfs");
    EXPECT_EQ(m.super_options, "rw,user_id=1001,group_id=1001");

    ASSERT_TRUE(parse_mountinfo_line(
        "72 52 254:0 /home/eve /srv/eve rw,relatime,idmapped shared:1 - ext4 /dev/vda rw", m));
    // The idmapped flag has to land in the mount's own options, not in super_options, because
    // mount_verdict looks for it only there.
    EXPECT_EQ(m.options, "rw,relatime,idmapped");

    // In turn: an empty line, one that ends too early, an id that is no number, a device without
    // its colon, and a line without the "-" separator. Only the false result is checked; what m
    // holds after a failure is not promised.
    for (const char *bad : {"", "36 35 98:0 /", "x 35 98:0 / / rw - ext4 /dev/sda rw",
                            "36 35 980 / / rw - ext4 /dev/sda rw", "36 35 98:0 / / rw ext4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_mountinfo_line(bad, m));
    }
}

TEST(WalkTrust, ReadsTheMountIdOfADescriptor)
{
    // Starts at -1 so that a parser returning true without storing anything would fail the
    // comparison with 29.
    int id = -1;
    EXPECT_TRUE(parse_fdinfo_mount_id("pos:\t0\nflags:\t012100000\nmnt_id:\t29\nino:\t2\n", id));
    EXPECT_EQ(id, 29);
    // An absent mnt_id line and one whose value is not a number both give false, so a caller can
    // tell "unknown" from a real id.
    EXPECT_FALSE(parse_fdinfo_mount_id("pos:\t0\nflags:\t02\n", id));
    EXPECT_FALSE(parse_fdinfo_mount_id("mnt_id:\tx\n", id));
}

TEST(WalkTrust, ReadsUtabLinesAndMatchesThemToMounts)
{
    // Fields are KEY=value in the same octal escaping as mountinfo. ID is optional, and -1 marks
    // its absence.
    UtabEntry u;
    ASSERT_TRUE(parse_utab_line("SRC=/dev/sdb1 TARGET=/media/eve/USB\\040KEY ROOT=/ "
                                "OPTS=uhelper=udisks2",
                                u));
    EXPECT_EQ(u.id, -1);
    EXPECT_EQ(u.target, "/media/eve/USB KEY");
    EXPECT_EQ(u.root, "/");
    EXPECT_EQ(u.options, "uhelper=udisks2");
    MountEntry m;
    ASSERT_TRUE(parse_mountinfo_line(
        "90 29 8:17 / /media/eve/USB\\040KEY rw - vfat /dev/sdb1 rw", m));
    // With no id in the utab line the match rests on the path: changing the mount point alone, as
    // the next lines do, is enough to break it.
    EXPECT_TRUE(utab_names(u, m));
    m.mount_point = "/media/eve/other";
    EXPECT_FALSE(utab_names(u, m));

    // The target here is deliberately wrong, and m still has the changed mount point. Only ID=90
    // agrees with m.id, so the match shows that an id overrides the paths; with m.id at 91 it
    // fails.
    ASSERT_TRUE(parse_utab_line("ID=90 SRC=/dev/sdb1 TARGET=/elsewhere OPTS=user=eve", u));
    EXPECT_EQ(u.id, 90);
    EXPECT_TRUE(utab_names(u, m)); // the id decides where there is one
    m.id = 91;
    EXPECT_FALSE(utab_names(u, m));
    // A line without a single KEY=value field is not an entry.
    EXPECT_FALSE(parse_utab_line("no fields here", u));
}

// An escape is a backslash and exactly three octal digits: \040 is 4*8 = 32, a space, and \134 is
// 64 + 24 + 4 = 92, the backslash itself.
TEST(WalkTrust, UnescapesOctalAsTheKernelWritesIt)
{
    EXPECT_EQ(unescape_octal("a\\040b\\011c\\012d\\134e"), "a b\tc\nd\\e");
    EXPECT_EQ(unescape_octal("plain"), "plain");
    // What is not a complete escape stays as it stands: here two digits, then 8 and 9, which are
    // not octal, then \400, which is 256 and does not fit in a byte.
    EXPECT_EQ(unescape_octal("cut\\04"), "cut\\04");
    EXPECT_EQ(unescape_octal("not\\089"), "not\\089");
    EXPECT_EQ(unescape_octal("over\\400"), "over\\400");
}

// A name taken one component at a time, as the walk takes it: repeated
// slashes skipped, a trailing slash told apart from the name's end, and
// an empty part only once nothing but slashes is left.
TEST(WalkTrust, SplitsANameIntoComponents)
{
    // Both marks can follow one part. "/a//b/" gives "a+ b+.": b is the last component and a slash
    // still follows it, which is how a caller can tell "b/" from "b".
    const struct {
        const char *name;
        const char *parts; // each part, then '+' when a slash follows it and '.' when it is last
    } cases[] = {
        {"a", "a."},
        {"a/b", "a+ b."},
        {"/a//b/", "a+ b+."},
        {"..//./c", "..+ .+ c."},
        {"/", "."},
        {"", "."},
        {"a///", "a+."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string todo = c.name, seen;
        // The bound only stops a splitter that never reports the last part; no case has more than
        // three components.
        for (int i = 0; i < 10; ++i) {
            bool last = false, slash_after = false;
            const std::string part = next_component(todo, last, slash_after);
            // An empty part means no component was left, as for "/" or "". It must also report
            // last, no slash after, and nothing remaining, or a caller looping on these flags
            // could go on without end.
            if (part.empty()) {
                EXPECT_TRUE(last);
                EXPECT_FALSE(slash_after);
                EXPECT_EQ(todo, "");
                break;
            }
            seen += (seen.empty() ? "" : " ") + part + (slash_after ? "+" : "") +
                    (last ? "." : "");
            if (last)
                break;
        }
        // A name without components leaves seen empty, and the table writes that as a lone ".". A
        // real component named "." as the last part would read "..", so the two do not collide.
        EXPECT_EQ(seen.empty() ? std::string(".") : seen, c.parts);
    }
}

// What could not be checked is refused, but the run's own shortage keeps
// its reason.
TEST(WalkTrust, AnUncheckedStepIsRefusedUnlessTheRunRanShort)
{
    // These three say the process or the system ran out of descriptors or memory, which tells
    // nothing about the path.
    for (int reason : {EMFILE, ENFILE, ENOMEM})
        EXPECT_EQ(unchecked_verdict(reason), reason);
    // EIO and ENOTSUP are in the list on purpose: a check that failed or is not supported counts
    // as a refusal, never as a pass.
    for (int reason : {EIO, ENOENT, EINVAL, ENOTSUP, EACCES})
        EXPECT_EQ(unchecked_verdict(reason), EACCES);
}

// Without /proc: the root directory's mount is 31 in these cases.
TEST(WalkTrust, WithoutTheMountTableOnlyTheRootsOwnMountIsWalked)
{
    // The comparison is for equality, not order: id 1 is refused just as 32 is when the root's
    // mount is 31.
    const struct {
        const char *what;
        std::uint64_t id;
        int verdict;
    } cases[] = {
        {"the root directory's own mount", 31, 0},
        {"a tmpfs mounted inside", 32, EACCES},
        {"a mount with a lower id", 1, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(root_mount_verdict(c.id, 31), c.verdict);
    }
}

TEST(WalkTrust, FilesOnlyTheirTrustedOwnerMayWrite)
{
    using W = AclWriter;
    // The facts are owner, group, mode, link count and ACL write entries. As with directories, an
    // entry for another user or for any group refuses the file even when the mode's group bits
    // show no write, as in the 0640 cases.
    const struct {
        const char *what;
        FileFacts file;
        uid_t euid;
        int verdict;
    } cases[] = {
        {"root's 0644", {0, 0, S_IFREG | 0644, 1, {}}, 0, 0},
        {"the run's own 0600", {me, me, S_IFREG | 0600, 1, {}}, me, 0},
        {"another user's 0600", {eve, eve, S_IFREG | 0600, 1, {}}, 0, EACCES},
        {"root's, world-writable", {0, 0, S_IFREG | 0666, 1, {}}, 0, EACCES},
        {"root's, writable by root's group", {0, 0, S_IFREG | 0660, 1, {}}, 0, EACCES},
        {"root's, writable by another group", {0, 50, S_IFREG | 0660, 1, {}}, 0, EACCES},
        {"root's 0640, an ACL entry lets another user write",
         {0, 0, S_IFREG | 0640, 1, {{W::named_user, eve}}}, 0, EACCES},
        {"root's 0640, an ACL entry lets root's group write",
         {0, 0, S_IFREG | 0640, 1, {{W::named_group, 0}}}, 0, EACCES},
        {"root's 0640, an ACL entry lets the run's own user write",
         {0, 0, S_IFREG | 0640, 1, {{W::named_user, me}}}, me, 0},
        {"root's, sticky, world-writable", {0, 0, S_IFREG | 01666, 1, {}}, 0, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Sticky excuses a directory but not a file: on a file it does nothing to hold back
        // writers, so 01666 is refused like 0666.
        EXPECT_EQ(file_verdict(c.file, c.euid), c.verdict);
    }
}

TEST(WalkTrust, MountsAUserMadeAreRefused)
{
    // A default BackingFile stands for a loop device's file that could not be found. It has no
    // effect while the loop flag is false, and refuses the mount when the flag is true, as the
    // last case shows.
    const BackingFile none;
    // Sets just the three fields these cases vary and leaves the others at their defaults.
    auto mount = [](const char *fstype, const char *super_options, const char *options = "rw") {
        MountEntry m;
        m.fstype = fstype;
        m.super_options = super_options;
        m.options = options;
        return m;
    };
    // The facts are the mount entry, its utab options, whether a loop device backs it, and that
    // device's file.
    const struct {
        const char *what;
        MountFacts facts;
        int verdict;
    } cases[] = {
        {"ext4", {mount("ext4", "rw"), "", false, none}, 0},
        {"FUSE of root", {mount("fuse", "rw,user_id=0,group_id=0"), "", false, none}, 0},
        {"FUSE of the run's own user", {mount("fuse.sshfs", "rw,user_id=1000"), "", false, none},
         0},
        {"FUSE of another user", {mount("fuse.sshfs", "rw,user_id=1001"), "", false, none},
         EACCES},
        {"fuseblk of another user", {mount("fuseblk", "rw,user_id=1001"), "", false, none},
         EACCES},
        {"FUSE that names no user", {mount("fuse", "rw"), "", false, none}, EACCES},
        {"a file system named like FUSE", {mount("fusectl", "rw"), "", false, none}, 0},
        {"mounted by udisks", {mount("vfat", "rw"), "uhelper=udisks2", false, none}, EACCES},
        {"a user mount", {mount("ext4", "rw"), "user=eve", false, none}, EACCES},
        {"utab with other options", {mount("ext4", "rw"), "helper=nfs", false, none}, 0},
        {"idmapped", {mount("ext4", "rw", "rw,relatime,idmapped"), "", false, none}, EACCES},
        {"idmapped, the option first", {mount("tmpfs", "rw", "idmapped,ro"), "", false, none},
         EACCES},
        {"an option that only begins like it",
         {mount("ext4", "rw", "rw,idmapped_x"), "", false, none}, 0},
        {"idmapped in the file system's own options only",
         {mount("ext4", "rw,idmapped"), "", false, none}, 0},
        {"a loop device whose file is gone or moved",
         {mount("ext2", "rw"), "", true, none}, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Names and options must match whole. "fuse", "fuse.sshfs" and "fuseblk" need a user_id of
        // root or the run's user, and a missing one is refused, but "fusectl" is another file
        // system. Likewise "uhelper=" refuses where "helper=" does not, and "idmapped_x" is not
        // idmapped.
        EXPECT_EQ(mount_verdict(c.facts, me), c.verdict);
    }
}

// The loop device's file: a trusted owner's, written by no one else, on a
// way no one else may change, on mounts that are not refused.
TEST(WalkTrust, LoopDevicesOverFilesOnlyATrustedUserCouldHaveWritten)
{
    using W = AclWriter;
    // The three pieces that pass on their own; each refused case below swaps in or adds one thing,
    // so the refusal can be traced to it.
    const DirectoryFacts root_dir{0, 0, S_IFDIR | 0755, {}};
    const DirectoryFacts tmp{0, 0, S_IFDIR | 01777, {}};
    const FileFacts image{0, 0, S_IFREG | 0640, 1, {}};
    // The way lists the directories from the root down to the one holding the file. The mounts
    // argument is the verdict already reached for the mounts along it: 0, or the errno of a
    // refusal.
    auto backing = [&](std::vector<DirectoryFacts> way, FileFacts file, int mounts = 0) {
        BackingFile b;
        b.known = true;
        b.file = file;
        b.directories = way;
        b.mounts = mounts;
        return b;
    };
    // Each directory on the way counts, not just the last: a 0777 directory followed by a good one
    // is refused. In /tmp the file is also judged as an entry of a sticky directory, so a link
    // count of 2 refuses an image that passes with 1. An empty way is refused, since nothing on it
    // was checked.
    const struct {
        const char *what;
        BackingFile backing;
        int verdict;
    } cases[] = {
        {"root's image in root's directories", backing({root_dir, root_dir}, image), 0},
        {"root's image in /tmp", backing({root_dir, tmp}, image), 0},
        {"another user's image", backing({root_dir}, {eve, eve, S_IFREG | 0644, 1, {}}), EACCES},
        {"root's image, world-writable", backing({root_dir}, {0, 0, S_IFREG | 0666, 1, {}}),
         EACCES},
        {"root's 0640 image, an ACL entry lets another user write",
         backing({root_dir}, {0, 0, S_IFREG | 0660, 1, {{W::named_user, eve}}}), EACCES},
        {"root's 0640 image, an ACL entry lets another user write, masked to read",
         backing({root_dir}, {0, 0, S_IFREG | 0640, 1, {{W::named_user, eve}}}), EACCES},
        {"root's image in another user's directory",
         backing({root_dir, {eve, eve, S_IFDIR | 0755, {}}}, image), EACCES},
        {"root's image in a directory root's group may write",
         backing({root_dir, {0, 0, S_IFDIR | 0775, {}}}, image), EACCES},
        {"root's image under a directory another user may write",
         backing({root_dir, {0, 0, S_IFDIR | 0777, {}}, root_dir}, image), EACCES},
        {"root's image in /tmp, a second name of it there",
         backing({root_dir, tmp}, {0, 0, S_IFREG | 0640, 2, {}}), EACCES},
        {"another user's directory in /tmp, root's image in it",
         backing({root_dir, tmp, {eve, eve, S_IFDIR | 0700, {}}}, image), EACCES},
        {"root's image on a mount that is refused", backing({root_dir}, image, EACCES), EACCES},
        {"a way with no directory", backing({}, image), EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An empty mount entry and no utab options give no other ground for refusal, so the
        // verdict comes from the backing file alone. The run is root here, so root is the only
        // trusted owner.
        EXPECT_EQ(mount_verdict({MountEntry(), "", true, c.backing}, 0), c.verdict);
    }
}

} // namespace

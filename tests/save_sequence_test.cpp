// The save's one sequence (src/save/) over a record of its primitives
// instead of a system's: each case sets what the output is and which
// primitive refuses with which reason, and checks the reason the save
// returns and the calls it made, in order. The order is the contract the
// systems rely on: a new name given with the stops blocked and the record
// forgotten before the directory's flush, the temporary file removed
// before any in-place write, nothing removed once the image has the name,
// the space reserved before any old byte is touched. The whole program
// meets the same sequence on a real file system in save_test.cpp and
// save_around_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "packfile_io.h"
#include "platform.h"
#include "save_calls.h"
#include "save_store.h"

namespace {

// What the primitives find, and what they answer.
struct Scenario {
    // A new output leaves this false, and the sequence then takes the route that creates and names
    // a file rather than replacing one.
    bool found = false;
    OutputFacts facts{};
    // The old output's length, which sets where a write without a reservation splits: with 4 here
    // and an image of 6, the tail is the last 2 bytes.
    off_t size = 0;
    // A key is the bare text passed to answer(), without the sizes, names or modes that call()
    // records: "write temp", not "write temp 6". A key that matches no primitive changes nothing.
    std::map<std::string, int> refusals; // a primitive's name: the reason it gives (once)
    bool name_moved = false;             // the output's name leads to another file now
    StorageFacts storage{};              // what storage_facts finds
};

// The primitives are free functions with fixed signatures, so a case reaches them through these
// globals. They outlive a case, and each case has to set them afresh before it saves.
Scenario scenario;
std::string calls;
// Stands for the record of a named file to remove if the save is stopped. A create that succeeds
// sets it; forgetting or removing the file clears it.
bool recorded = false;

void call(const std::string &what)
{
    // The separator goes in front of every call but the first, so the whole trace compares equal
    // to one string such as "catch, open, close output, release".
    calls += calls.empty() ? what : ", " + what;
}

// The reason `primitive` gives this time: a refusal is given once.
int answer(const std::string &primitive)
{
    const auto it = scenario.refusals.find(primitive);
    // Zero is success throughout, so a primitive the case does not mention succeeds.
    if (it == scenario.refusals.end())
        return 0;
    const int reason = it->second;
    // Once erased, the refusal no longer applies: a second call to the same primitive in the same
    // case would succeed.
    scenario.refusals.erase(it);
    return reason;
}

} // namespace

// The primitives, as the sequence calls them.

bool running_privileged() { return false; }

// The facts are filled in even when the open is refused, so a refusal case tests that the sequence
// goes by the returned reason.
int open_output(const char *, OutputFile &out)
{
    call("open");
    out.found = scenario.found;
    out.facts = scenario.facts;
    out.size = scenario.size;
    // This name shows up in the trace when a file is created directly under its final name:
    // "create out.bmp 604".
    out.base = "out.bmp";
    return answer("open");
}

void close_output(OutputFile &) { call("close output"); }

// The guards record their own construction and destruction, so the trace shows their scope as well
// as their order. "release" has to come last, after "close output", and each "block" needs its
// "unblock", on the refused paths too.
CaughtStops::CaughtStops() { call("catch"); }
CaughtStops::~CaughtStops() { call("release"); }
BlockedStops::BlockedStops() { call("block"); }
BlockedStops::~BlockedStops() { call("unblock"); }

// Clears the record without removing anything. The file has its final name by then, and a later
// remove_temporary() has to find nothing to do.
void forget_temporary()
{
    call("forget");
    recorded = false;
}

// A fixed tag makes the temporary name predictable, so the expected traces can spell out
// .lumitrio-XXXXXX.tmp.
std::string random_tag(unsigned) { return "XXXXXX"; }

int create_recorded(const OutputFile &, const std::string &name, mode_t mode, TemporaryFile &)
{
    // Room for seven octal digits and the terminating NUL; a mode of 0600 is printed as "600",
    // without the leading zero.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    call("create " + name + " " + octal);
    const int reason = answer("create");
    // A refused create leaves no file and so no record, which is why no "remove" follows it in the
    // expected traces.
    recorded = reason == 0;
    return reason;
}

int copy_owner_mode_acl_xattrs(const OutputFile &, TemporaryFile &, const char *)
{
    call("copy owner");
    return answer("copy owner");
}

// Leaves `recorded` alone, since a file without a name has none to remove. The traces that succeed
// here end with "close temp" and no removal.
int create_unnamed(const OutputFile &, mode_t mode, TemporaryFile &)
{
    char octal[8];
    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
    call(std::string("create unnamed ") + octal);
    return answer("create unnamed");
}

int name_unnamed(const OutputFile &, TemporaryFile &)
{
    call("name");
    return answer("name");
}

// Follows the creation of a new output, which is made without its group bits: an input of 0644
// gives "create ... 604", then "group bits".
int give_group_bits(TemporaryFile &, const struct stat &)
{
    call("group bits");
    return answer("group bits");
}

int write_temporary(TemporaryFile &, const unsigned char *, std::size_t size)
{
    call("write temp " + std::to_string(size));
    return answer("write temp");
}

int finish_temporary(TemporaryFile &)
{
    call("finish");
    return answer("finish");
}

int close_temporary(TemporaryFile &)
{
    call("close temp");
    return answer("close temp");
}

int remove_temporary(TemporaryFile &)
{
    // Recorded under a different name so that a trace tells a real removal from the call that
    // comes after the record was forgotten. A "remove" after a successful rename would mean the
    // finished image was deleted.
    if (!recorded) {
        call("remove nothing");
        return 0;
    }
    call("remove");
    // Cleared before the answer is known, so even a refused removal ends the case with nothing
    // recorded, and the case is judged by its reason and its calls.
    recorded = false;
    return answer("remove");
}

int put_in_place(const OutputFile &, TemporaryFile &)
{
    call("put");
    return answer("put");
}

// The result has three outcomes. A moved name returns 0 with still_same false, so the caller
// cannot take 0 alone as success; a refusal returns its reason with named false; only a real
// replacement sets named.
int replace_if_same(const OutputFile &, TemporaryFile &, bool &still_same, bool &named)
{
    call(scenario.name_moved ? "replace: moved" : "replace");
    still_same = !scenario.name_moved;
    if (!still_same)
        return 0;
    const int reason = answer("replace");
    named = reason == 0;
    return reason;
}

// Comes after the image has its name, so a refusal here is returned to the caller but must not
// lead to a removal or to an in-place write.
int flush_directory(const OutputFile &, const TemporaryFile &)
{
    call("flush");
    return answer("flush");
}

int open_in_place(OutputFile &)
{
    call("open in place");
    return answer("open in place");
}

// Asked once the output is open in place and before any byte is changed, so a refusal, or facts
// that rule the write out, leaves the old content whole.
int storage_facts(const OutputFile &, StorageFacts &storage)
{
    call("storage");
    storage = scenario.storage;
    return answer("storage");
}

int check_free_space(const OutputFile &, off_t size)
{
    call("free space " + std::to_string(size));
    return answer("free space");
}

int reserve_space(OutputFile &, off_t size)
{
    call("reserve " + std::to_string(size));
    return answer("reserve");
}

// Matters where space cannot be reserved. With 4 old bytes and 6 new, the trace is seek 4, write
// 2, seek 0, write 4: the part past the old end goes first, so a full disk shows up before an old
// byte is overwritten.
int seek_output(OutputFile &, off_t offset)
{
    call("seek " + std::to_string(offset));
    return answer("seek");
}

int write_output(OutputFile &, const unsigned char *, std::size_t size)
{
    call("write out " + std::to_string(size));
    return answer("write out");
}

// Serves two ends: 6 sets the image's final length, which also cuts off what a longer old file
// would leave behind, while 4 takes back the tail after its write failed and restores the old
// length.
int truncate_output(OutputFile &, off_t size)
{
    call("truncate " + std::to_string(size));
    return answer("truncate");
}

int sync_output(OutputFile &)
{
    call("sync");
    return answer("sync");
}

namespace {

// The input: a 0644 file.
struct stat input_file_of(mode_t mode)
{
    // The braces zero every other field, so the sequence sees nothing but the type and the mode.
    struct stat st {};
    st.st_mode = S_IFREG | mode;
    return st;
}
const struct stat input_file = input_file_of(0644);

// The base for the replaced files. Further cases change one point of it: a second link, another
// file type, or the last flag set to false, and each of these skips the temporary file and goes
// straight to the in-place write.
const OutputFacts plain_file{S_IFREG | 0644, 1, false, true, false, true};
const StorageFacts ext4{FileSystemKind::writes_in_place, false, false};
// Differs from ext4 in its kind alone, and that changes two things: free space is checked before
// the reservation, and an in-place write is given up after "storage" if the second copy already
// ran out of space.
const StorageFacts btrfs{FileSystemKind::btrfs, false, false};

// Takes the facts by value, so plain_file itself stays as it is.
OutputFacts with_links(OutputFacts facts, unsigned links)
{
    facts.links = links;
    return facts;
}

// The calls from the in-place write's reservation on: Windows blocks the
// stops before it, as its reservation grows the file; POSIX after it.
std::string reserved_then(const std::string &after)
{
    return block_stops_over_reservation ? "block, reserve 6, " + after
                                        : "reserve 6, block, " + after;
}

struct SequenceCase {
    const char *what;
    bool found;
    OutputFacts facts;
    std::map<std::string, int> refusals;
    bool name_moved;
    int reason;           // what the save returns
    std::string expected; // the calls between "catch, open" and "close output, release"
    // Last, with a default, so that a case leaves it out unless its storage is what matters.
    StorageFacts storage = ext4;
};

// Six bytes of image over an old file of four.
TEST(SaveSequence, EachStepInItsOrderAndEachRefusalToItsEnd)
{
    // Describes an output that does not exist yet, hence the zero mode and links; the fifth flag
    // is what sets it apart from plain_file and leads to the unnamed file.
    const OutputFacts append_only{0, 0, false, true, true, true};
    const OutputFacts two_names = with_links(plain_file, 2);
    // Created as 600, open to its owner alone, because the old file's owner and mode are copied on
    // afterwards. It stops short of "block", where the cases part ways.
    const std::string replaced_until_rename =
        "create .lumitrio-XXXXXX.tmp 600, copy owner, write temp 6, finish, close temp";
    const std::string in_place =
        "open in place, storage, " + reserved_then("write out 6, truncate 6, sync, unblock");
    // Has no "finish", since the write was refused, and ends in a separator because each user
    // appends what follows.
    const std::string no_copy =
        "create .lumitrio-XXXXXX.tmp 600, copy owner, write temp 6, close temp, remove, ";
    // For an existing output, the reason decides what a refusal leads to. EACCES at the create,
    // EPERM at the owner, ENOSPC at the write and EBUSY at the rename fall back to writing in
    // place, once the temporary file is gone; EMFILE, EIO and EROFS end the save. A new output has
    // nothing to write over, so its refusals end the save, except EOPNOTSUPP for the unnamed file,
    // which leads to a create under the final name.
    const SequenceCase cases[] = {
        {"a new output", false, {}, {}, false, 0,
         "create .lumitrio-XXXXXX.tmp 604, group bits, write temp 6, finish, block, put, forget, flush, "
         "unblock, close temp, remove nothing"},
        {"a new output's name taken meanwhile", false, {}, {{"put", EEXIST}}, false, EEXIST,
         "create .lumitrio-XXXXXX.tmp 604, group bits, write temp 6, finish, block, put, unblock, "
         "close temp, remove"},
        {"a new output that cannot be flushed", false, {}, {{"finish", EIO}}, false, EIO,
         "create .lumitrio-XXXXXX.tmp 604, group bits, write temp 6, finish, close temp, remove"},
        {"a new output whose group's bits cannot be given", false, {}, {{"group bits", EIO}},
         false, EIO, "create .lumitrio-XXXXXX.tmp 604, group bits, close temp, remove"},
        {"a new output in an append-only directory", false, append_only, {}, false, 0,
         "create unnamed 604, group bits, write temp 6, finish, name, flush, close temp"},
        {"a new output in a full append-only directory", false, append_only,
         {{"write temp", ENOSPC}}, false, ENOSPC,
         "create unnamed 604, group bits, write temp 6, close temp"},
        {"a new output's name taken meanwhile in an append-only directory", false, append_only,
         {{"name", EEXIST}}, false, EEXIST,
         "create unnamed 604, group bits, write temp 6, finish, name, close temp"},
        {"an append-only directory without unnamed files", false, append_only,
         {{"create unnamed", EOPNOTSUPP}}, false, 0,
         "create unnamed 604, free space 6, create out.bmp 604, group bits, write temp 6, "
         "finish, block, forget, flush, unblock, close temp, remove nothing"},
        {"an append-only directory without unnamed files or the space", false, append_only,
         {{"create unnamed", EOPNOTSUPP}, {"free space", ENOSPC}}, false, ENOSPC,
         "create unnamed 604, free space 6"},
        {"an append-only directory that takes no new file", false, append_only,
         {{"create unnamed", EACCES}}, false, EACCES, "create unnamed 604"},
        {"a plain file", true, plain_file, {}, false, 0,
         replaced_until_rename + ", block, replace, forget, flush, unblock, remove nothing"},
        {"a directory that takes no new file", true, plain_file, {{"create", EACCES}}, false, 0,
         "create .lumitrio-XXXXXX.tmp 600, " + in_place},
        {"no descriptor left for the temporary file", true, plain_file, {{"create", EMFILE}},
         false, EMFILE, "create .lumitrio-XXXXXX.tmp 600"},
        {"an owner this user may not give", true, plain_file, {{"copy owner", EPERM}}, false, 0,
         "create .lumitrio-XXXXXX.tmp 600, copy owner, close temp, remove, " + in_place},
        {"an I/O error giving the owner", true, plain_file, {{"copy owner", EIO}}, false, EIO,
         "create .lumitrio-XXXXXX.tmp 600, copy owner, close temp, remove"},
        {"no space for a second copy", true, plain_file, {{"write temp", ENOSPC}}, false, 0,
         "create .lumitrio-XXXXXX.tmp 600, copy owner, write temp 6, close temp, remove, " +
             in_place},
        {"a temporary file that cannot be closed", true, plain_file, {{"close temp", EIO}},
         false, EIO, replaced_until_rename + ", remove"},
        {"the name leading to another file now", true, plain_file, {}, true, 0,
         replaced_until_rename + ", block, replace: moved, unblock, remove, " + in_place},
        {"a rename a mount point refuses", true, plain_file, {{"replace", EBUSY}}, false, 0,
         replaced_until_rename + ", block, replace, unblock, remove, " + in_place},
        {"a rename on a read-only file system", true, plain_file, {{"replace", EROFS}}, false,
         EROFS, replaced_until_rename + ", block, replace, unblock, remove"},
        {"a directory's flush that fails after the rename", true, plain_file, {{"flush", EIO}},
         false, EIO,
         replaced_until_rename + ", block, replace, forget, flush, unblock, remove nothing"},
        {"a temporary file that will not go after a refusal", true, plain_file,
         {{"copy owner", EPERM}, {"remove", EPERM}}, false, EPERM,
         "create .lumitrio-XXXXXX.tmp 600, copy owner, close temp, remove"},
        {"a system whose replace drops the owner", true,
         OutputFacts{S_IFREG | 0644, 1, false, true, false, false}, {}, false, 0, in_place},
        {"a file with two names", true, two_names, {}, false, 0, in_place},
        {"a file that cannot be opened again", true, two_names, {{"open in place", EACCES}},
         false, EACCES, "open in place"},
        {"a full disk at the reservation", true, two_names, {{"reserve", ENOSPC}}, false, ENOSPC,
         block_stops_over_reservation ? "open in place, storage, block, reserve 6, unblock"
                                      : "open in place, storage, reserve 6"},
        {"a file system that cannot reserve", true, two_names, {{"reserve", EOPNOTSUPP}}, false,
         0,
         "open in place, storage, " + reserved_then("seek 4, write out 2, seek 0, write out 4, "
                                           "truncate 6, sync, unblock")},
        {"a full disk for the tail", true, two_names,
         {{"reserve", EOPNOTSUPP}, {"write out", ENOSPC}}, false, ENOSPC,
         "open in place, storage, " + reserved_then("seek 4, write out 2, truncate 4, unblock")},
        {"no space for a second copy on btrfs", true, plain_file, {{"write temp", ENOSPC}},
         false, ENOSPC, no_copy + "open in place, storage", btrfs},
#ifdef EDQUOT // POSIX's; Windows' C library has no quotas to report
        {"no quota for a second copy of a reflinked file", true, plain_file,
         {{"write temp", EDQUOT}}, false, EDQUOT, no_copy + "open in place, storage",
         StorageFacts{FileSystemKind::shares_extents, false, true}},
#endif
        {"a file with two names on btrfs, the space free", true, two_names, {}, false, 0,
         "open in place, storage, free space 6, " +
             reserved_then("write out 6, truncate 6, sync, unblock"),
         btrfs},
        {"a file with two names on btrfs, too little free", true, two_names,
         {{"free space", ENOSPC}}, false, ENOSPC, "open in place, storage, free space 6", btrfs},
        {"a storage that cannot be asked", true, two_names, {{"storage", EIO}}, false, EIO,
         "open in place, storage"},
        {"a FIFO", true, OutputFacts{S_IFIFO | 0644, 1, false, true, false, true}, {}, false, 0,
         "open in place, write out 6"},
        {"a block device", true, OutputFacts{S_IFBLK | 0660, 1, false, true, false, true}, {},
         false, 0, "open in place, block, write out 6, sync, unblock"},
    };
    // Six characters and a NUL; the image is given a length of 6, so the NUL is never part of it.
    unsigned char bytes[] = "BMnew!";
    const MemoryWriter image{bytes, 6, 6, 0};
    for (const SequenceCase &c : cases) {
        // All cases share the same checks, so a failure needs the case's description to tell which
        // one it was.
        SCOPED_TRACE(c.what);
        // The values follow the field order of Scenario. The refusals are copied, so answer()
        // erases from the copy and leaves the table as it is.
        scenario = Scenario{c.found, c.facts, 4, c.refusals, c.name_moved, c.storage};
        calls.clear();
        recorded = false;
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
        EXPECT_EQ(store_output("out.bmp", input_file, image), c.reason);
        // The calls that every case shares are added here, which also checks that each path,
        // refused or not, closes the output before it releases the stops.
        EXPECT_EQ(calls, std::string("catch, open, ") + c.expected + ", close output, release");
        EXPECT_FALSE(recorded) << "a file left recorded for the stop handler";
    }
}

// A failure to find or open the output ends the save there.
TEST(SaveSequence, AnOutputThatCannotBeOpenedIsReportedAlone)
{
    scenario = Scenario{};
    scenario.refusals = {{"open", EISDIR}};
    calls.clear();
    unsigned char bytes[] = "BM";
    EXPECT_EQ(store_output("out.bmp", input_file, MemoryWriter{bytes, 2, 2, 0}), EISDIR);
    // Even a refused open is followed by the close and the release, and no temporary file is
    // tried.
    EXPECT_EQ(calls, "catch, open, close output, release");
}

} // namespace

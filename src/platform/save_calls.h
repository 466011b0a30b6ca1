// What the save asks of the operating system, as primitives: the save's
// sequence (src/save/: new output, replace, in place) is written once over
// them, and a system supplies only these calls, never a sequence of its
// own.
//   linux/, posix/  descriptors: the walk's directory and name, openat
//                   O_EXCL, renameat (Linux: renameat2's RENAME_NOREPLACE;
//                   POSIX: a second link), fsync of the directory, fchown,
//                   fchmod, ACLs and xattrs, fallocate or posix_fallocate,
//                   and the stop signals (sigaction, sigprocmask);
//   windows/        handles: full paths, CreateFileW CREATE_NEW,
//                   MoveFileExW with MOVEFILE_WRITE_THROUGH, ReplaceFileW,
//                   the owner's SID, SetEndOfFile, and a console control
//                   handler behind a lock.
//
// The stop-signal record: while a CaughtStops lives, a stop (POSIX:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2;
// Windows: Ctrl-C, Ctrl-Break, the console's closing, logoff, shutdown)
// removes the file create_recorded made, if its name still names that
// file, and ends the process as that stop ends it (a shell sees 128+n; a
// signal the caller ignored stays ignored). A BlockedStops keeps a stop
// waiting until it ends; the record is changed only with stops blocked, so
// the handler never sees it half-written. It is the one variable of the
// program outside its functions: a handler can learn nothing any other
// way.
//
// A question a system cannot answer (is the file a mount point? is the
// directory append-only?) answers no, which the step that follows then
// meets and reports.
#ifndef LUMITRIO_SAVE_CALLS_H
#define LUMITRIO_SAVE_CALLS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

#include "save_plan.h"

// The output as open_output found it.
struct OutputFile {
    bool found = false;   // an existing output, opened for writing
    OutputFacts facts {}; // what the placement is chosen from (for a new output
                          // only directory_append_only counts)
    off_t size = 0;       // an existing regular file's size when opened
    std::string base;     // the output's name in its directory
#ifdef _WIN32
    std::wstring name;      // the full path, as given
    std::wstring file_path; // an existing file's own path, links followed
    std::wstring directory; // where the temporary file goes, with its separator
    void *handle = nullptr; // for the in-place write (open_in_place)
#else
    int fd = -1;           // open for writing; -1 for a new output
    struct stat st {};     // fstat of fd
    int directory_fd = -1; // the directory whose entry `base` is the file; -1 when unknown
#endif
};

// A file create_recorded made: the temporary file, or a new output made at
// its own name.
struct TemporaryFile {
#ifdef _WIN32
    std::wstring name;      // its full path
    void *handle = nullptr; // open until finish_temporary or remove_temporary
#else
    int fd = -1;
    std::string name; // in the output's directory
#endif
};

// ---------------------------------------------------------------------
// The output

// Finds what `name` stands for and opens an existing output for writing
// without truncating it: a directory gives EISDIR, a FIFO with no reader
// ENXIO (never a hang). Fills `out.facts`. A missing output is no failure
// (`found` false): its directory is then known.
int open_output(const char *name, OutputFile &out);

// Closes what open_output and open_in_place opened.
void close_output(OutputFile &out);

// ---------------------------------------------------------------------
// The stop-signal record

// Catches the stops for its life; on its end forgets the record and puts
// the old handling back. Cannot fail with these fixed stops.
struct CaughtStops {
    CaughtStops();
    ~CaughtStops();
    CaughtStops(const CaughtStops &) = delete;
    CaughtStops &operator=(const CaughtStops &) = delete;
#ifndef _WIN32
    static const int count = 8;
    struct sigaction old[count];
    bool replaced[count]; // old[i] is to be put back
#endif
};

// Blocks the stops for its life: one that comes meanwhile waits, and takes
// effect when they are unblocked.
struct BlockedStops {
    BlockedStops();
    ~BlockedStops();
    BlockedStops(const BlockedStops &) = delete;
    BlockedStops &operator=(const BlockedStops &) = delete;
#ifndef _WIN32
    sigset_t before;
#endif
};

// Forgets the record: the file has the output's name now, and nothing may
// remove it. Call with a BlockedStops alive.
void forget_temporary();

// ---------------------------------------------------------------------
// The save's own file

// A tag of six letters or digits for a temporary name, different from run
// to run and attempt to attempt.
std::string random_tag(unsigned attempt);

// Creates `name` in the output's directory exclusively (EEXIST when it
// exists), never through a link, with `mode` less the umask (Windows: its
// default), and records it for the stop handler with stops blocked, so
// that no stop comes between its birth and its record.
int create_recorded(const OutputFile &out, const std::string &name, mode_t mode,
                    TemporaryFile &temp);

// Adds to the new output's mode the group's bits save_plan.h's
// new_output_group_bits gives it from `input` (the input's fstat), the
// umask and the new file's group. Windows: nothing to add (0).
int give_group_bits(TemporaryFile &temp, const struct stat &input);

// Makes a new output as a file with no name yet in the output's directory
// (Linux: O_TMPFILE), with `mode` less the umask: for an append-only
// directory, where a name once made can never go again, it gets its name
// (name_unnamed) only once it holds the whole image. EOPNOTSUPP where the
// file system or the system cannot (POSIX, Windows).
int create_unnamed(const OutputFile &out, mode_t mode, TemporaryFile &temp);

// Gives the file create_unnamed made the output's name, if that is still
// free (EEXIST when not). Linux: linkat of /proc/self/fd/N, following it,
// else (no /proc) linkat AT_EMPTY_PATH, which only a privileged run may.
int name_unnamed(const OutputFile &out, TemporaryFile &temp);

// Gives the new file what the old output has besides its bytes: owner,
// group, ACL, xattrs and mode, and (Linux) the file flags, in an order that
// never lets anyone read it whom the old file would not. Windows: the owner
// (the replace itself keeps the rest). EPERM where the system took part of
// it and kept back the rest. `name` names the files in the libraries'
// messages.
int copy_owner_mode_acl_xattrs(const OutputFile &out, TemporaryFile &temp, const char *name);

// Writes `size` bytes into the new file at its position.
int write_temporary(TemporaryFile &temp, const unsigned char *data, std::size_t size);

// Flushes the new file to disk. Windows also closes it: it is renamed
// only closed.
int finish_temporary(TemporaryFile &temp);

// Closes the new file, where it is still open and no longer needed for its
// removal (Windows removes it through its own handle).
int close_temporary(TemporaryFile &temp);

// Removes the recorded file, if its name still names it, then forgets the
// record. 0 also when nothing is recorded or the name is gone; else why it
// could not go (an append-only directory: EPERM).
int remove_temporary(TemporaryFile &temp);

// Puts the new file at the new output's name only if that name is still
// free: EEXIST when another process took it meanwhile. Call with a
// BlockedStops alive.
int put_in_place(const OutputFile &out, TemporaryFile &temp);

// Replaces the output by the new file while the name still leads to the
// opened file: `still_same` false (and nothing done) where it does not
// (POSIX: fstatat just before renameat; Windows' ReplaceFileW replaces the
// file the path leads to at that moment, so `still_same` stays true).
// `named` is set once the new file has the output's name, or the old file
// has left it (Windows' ReplaceFileW, which then moves the new file there;
// the reason is that move's): nothing may then be removed or written in
// place. Else the reason is the refusal. Call with a BlockedStops alive.
int replace_if_same(const OutputFile &out, TemporaryFile &temp, bool &still_same, bool &named);

// Flushes the output's directory, so that a new name in it is on disk.
// Where the directory cannot be opened, the file system (Linux, through
// the file) or the file (POSIX). Windows: the moves were write-through.
int flush_directory(const OutputFile &out, const TemporaryFile &written);

// ---------------------------------------------------------------------
// The in-place write

// Whether the stops are blocked from before the reservation, not just over
// the copy: Windows' reservation grows the file, and a stop between it and
// the copy would leave zeros after the old bytes.
#ifdef _WIN32
const bool block_stops_over_reservation = true;
#else
const bool block_stops_over_reservation = false;
#endif

// Opens the output for the in-place write, where open_output left it
// closed (Windows: by name again).
int open_in_place(OutputFile &out);

// What a regular output's storage does with a write over its blocks
// (save_plan.h's StorageFacts). Linux: fstatfs's f_type names the file
// system, FS_IOC_GETFLAGS the NOCOW flag, FIEMAP the shared blocks (where
// FIEMAP cannot answer on a file system that shares blocks, they count as
// shared). POSIX cannot tell, nor Windows (ReFS copies on write): the file
// system counts as one that writes in place.
int storage_facts(const OutputFile &out, StorageFacts &storage);

// Whether the output's file system (a new output's: its directory's) has
// `size` bytes free for this process, and a margin for its own records: ENOSPC where not. A check, not a
// reservation: another writer may take the space afterwards.
int check_free_space(const OutputFile &out, off_t size);

// Reserves space for `size` bytes in the regular output before any old
// byte is touched, the position left at the start. Linux: fallocate, the
// size kept; POSIX: posix_fallocate of the part past the old end (cut back
// on failure); both fail first with EFBIG past the file size limit.
// Windows: the file grown. EOPNOTSUPP where the file system cannot reserve:
// the caller writes the tail first instead.
int reserve_space(OutputFile &out, off_t size);

// The output's position, bytes written there, its length cut to `size`,
// and its flush to disk.
int seek_output(OutputFile &out, off_t offset);
int write_output(OutputFile &out, const unsigned char *data, std::size_t size);
int truncate_output(OutputFile &out, off_t size);
int sync_output(OutputFile &out);

#endif

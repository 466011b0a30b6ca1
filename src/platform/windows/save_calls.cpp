// The save with the Win32 file calls, in the same steps as on Linux and
// POSIX (save_output.h): a new output is written under a temporary name
// ".lumitrio-XXXXXX.tmp" in its folder, flushed (FlushFileBuffers) and
// given its name only if that is still free (MoveFileExW, write-through);
// an existing regular file with one name is replaced the same way by
// ReplaceFileW, which keeps the old file's ACL, attributes, streams and
// creation time, once the new file has the old one's owner (a link at the
// name is followed to the file, which is replaced where it lives); anything
// else (a device, a pipe, a file with a second name, one whose path cannot
// be told), and a replace that the folder or the old file's owner refuses,
// is written in place, its room reserved first (so is every existing file
// under Wine, whose ReplaceFileW keeps nothing of the Unix file's).
// Ctrl-C, Ctrl-Break and closing the console remove the temporary file (a
// console control handler), and wait while a rename or an in-place copy
// runs.
#include "save_store.h"

#include <windows.h>

#include <aclapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "save_plan.h"
#include "win_calls.h"

namespace {

// A file as the system tells one from another.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
};

bool same_id(const FileId &a, const FileId &b)
{
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

bool id_of(HANDLE h, FileId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return false;
    id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

// The temporary file the control handler removes, and the lock that keeps
// the handler out of a rename or an in-place copy. The handler runs on a
// thread of its own, so the record is read and changed only under the lock.
SRWLOCK save_lock = SRWLOCK_INIT;
struct Watched {
    bool set = false;
    std::wstring name;
    FileId id;
};
Watched watched;

struct HeldSave {
    HeldSave() { AcquireSRWLockExclusive(&save_lock); }
    ~HeldSave() { ReleaseSRWLockExclusive(&save_lock); }
    HeldSave(const HeldSave &) = delete;
    HeldSave &operator=(const HeldSave &) = delete;
};

// Marks the open file `h` (opened with DELETE) for deletion: it goes when
// its last handle closes. Returns 0 or the reason.
int delete_through(HANDLE h)
{
    FILE_DISPOSITION_INFO info{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? 0
                                                                                   : last_errno();
}

// Removes `name` if it is still the file `id`: opened by name without
// following a link there, its identity compared, and marked for deletion
// through that same handle. Returns 0 (also when the name is gone) or the
// reason.
int remove_if_same(const std::wstring &name, const FileId &id)
{
    HANDLE h = CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_errno();
    int reason = 0;
    FileId now;
    if (!id_of(h, now))
        reason = last_errno();
    else if (same_id(now, id))
        reason = delete_through(h);
    CloseHandle(h);
    return reason;
}

// Ctrl-C, Ctrl-Break, the console's closing, logoff and shutdown: the
// temporary file goes, and the process ends as Windows ends it for Ctrl-C.
// The lock is never let go: the process is ending.
BOOL WINAPI on_console_stop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    AcquireSRWLockExclusive(&save_lock);
    if (watched.set)
        remove_if_same(watched.name, watched.id);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

struct CaughtConsoleStops {
    CaughtConsoleStops() { SetConsoleCtrlHandler(on_console_stop, TRUE); }
    ~CaughtConsoleStops()
    {
        SetConsoleCtrlHandler(on_console_stop, FALSE);
        HeldSave held;
        watched = Watched();
    }
    CaughtConsoleStops(const CaughtConsoleStops &) = delete;
    CaughtConsoleStops &operator=(const CaughtConsoleStops &) = delete;
};

// The folder part of the full path `name`, with its separator.
std::wstring folder_of(const std::wstring &name)
{
    const std::size_t end = name.find_last_of(L"/\\");
    return end == std::wstring::npos ? std::wstring() : name.substr(0, end + 1);
}

int write_handle(HANDLE h, const MemoryWriter &image)
{
    std::size_t done = 0;
    while (done < image.size) {
        const std::size_t left = image.size - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, image.data + done, chunk, &wrote, nullptr))
            return last_errno();
        if (wrote == 0)
            return EIO;
        done += wrote;
    }
    return 0;
}

// The save's own file beside the output.
struct Temporary {
    std::wstring name;
    HANDLE h = INVALID_HANDLE_VALUE;
};

// Creates ".lumitrio-XXXXXX.tmp" in `folder` exclusively, and records it
// for the handler in the same held instant. Others may only remove it
// while it is open (the handler's removal needs that). The handle has
// DELETE access of its own: a folder that lets files be made but not
// removed by name still lets this one go through its handle.
int create_temporary(const std::wstring &folder, Temporary &temp)
{
    HeldSave held;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp.name = folder + L".lumitrio-" + random_tag(6, attempt) + L".tmp";
        temp.h = CreateFileW(temp.name.c_str(),
                             GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_OWNER,
                             FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (temp.h != INVALID_HANDLE_VALUE) {
            if (!id_of(temp.h, watched.id)) {
                // Unrecorded, the handler could not tell it from another.
                const int reason = last_errno();
                delete_through(temp.h);
                CloseHandle(temp.h);
                temp.h = INVALID_HANDLE_VALUE;
                return reason;
            }
            watched.set = true;
            watched.name = temp.name;
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            return last_errno();
    }
    return EEXIST;
}

// Removes the temporary file if it is still ours (through its own handle
// while that is open, else by name), and closes it. Returns 0 or the
// reason it could not be removed.
int drop_temporary(Temporary &temp)
{
    HeldSave held;
    int reason = 0;
    if (temp.h != INVALID_HANDLE_VALUE) {
        reason = delete_through(temp.h);
        CloseHandle(temp.h);
        temp.h = INVALID_HANDLE_VALUE;
    } else if (watched.set) {
        reason = remove_if_same(watched.name, watched.id);
    }
    watched = Watched();
    return reason;
}

// The image into the temporary file and flushed; once whole, the file is
// closed (the rename needs it closed), else it stays open for its removal.
int fill_temporary(Temporary &temp, const MemoryWriter &image)
{
    int reason = write_handle(temp.h, image);
    if (reason == 0 && !FlushFileBuffers(temp.h))
        reason = last_errno();
    if (reason == 0) {
        CloseHandle(temp.h);
        temp.h = INVALID_HANDLE_VALUE;
    }
    return reason;
}

// Runs a rename (`call` returns the Win32 call's result) again, a few
// times 20 ms apart, while another process has the file open without
// sharing: on Windows a virus scanner or an indexer opens a file just
// written for a moment. Returns whether it succeeded; GetLastError then
// holds the last failure.
template <typename Call>
bool retry_while_shared(Call call)
{
    for (int attempt = 0;; ++attempt) {
        if (call())
            return true;
        const DWORD code = GetLastError();
        if (attempt == 4 || (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED))
            return false;
        Sleep(20);
    }
}

// Gives the new file the old one's owner where they differ; where this
// process may not (that takes the restore privilege), EPERM. ReplaceFileW
// then gives it the old file's DACL, attributes and the rest, but not the
// owner.
int keep_owner(const std::wstring &old_name, HANDLE new_file)
{
    PSID old_owner = nullptr;
    PSECURITY_DESCRIPTOR old_sd = nullptr;
    DWORD code = GetNamedSecurityInfoW(old_name.c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION, &old_owner, nullptr, nullptr,
                                       nullptr, &old_sd);
    if (code != ERROR_SUCCESS)
        return errno_of(code);
    PSID new_owner = nullptr;
    PSECURITY_DESCRIPTOR new_sd = nullptr;
    code = GetSecurityInfo(new_file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &new_owner,
                           nullptr, nullptr, nullptr, &new_sd);
    int reason = code == ERROR_SUCCESS ? 0 : errno_of(code);
    if (reason == 0 && old_owner && new_owner && !EqualSid(old_owner, new_owner)) {
        code = SetSecurityInfo(new_file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, old_owner,
                               nullptr, nullptr, nullptr);
        if (code != ERROR_SUCCESS)
            reason = code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_OWNER ||
                             code == ERROR_PRIVILEGE_NOT_HELD
                         ? EPERM
                         : errno_of(code);
    }
    LocalFree(old_sd);
    if (new_sd)
        LocalFree(new_sd);
    return reason;
}

struct ReplaceOutcome {
    int reason;
    bool in_place_instead;
};

ReplaceOutcome fail_or_in_place(int reason, bool in_place)
{
    return in_place ? ReplaceOutcome{0, true} : ReplaceOutcome{reason, false};
}

// Replaces the output whole through a file of its own. The in-place write
// follows where the shared rules (save_plan.h) say a refusal means so; a
// temporary file that cannot be removed is a failure, never a fall-back.
ReplaceOutcome replace_output(const std::wstring &name, const MemoryWriter &image)
{
    Temporary temp;
    int reason = create_temporary(folder_of(name), temp);
    if (reason != 0)
        return fail_or_in_place(reason, temporary_refusal_goes_in_place(reason));
    bool in_place = false;
    reason = keep_owner(name, temp.h);
    if (reason != 0) {
        in_place = identity_refusal_goes_in_place(reason);
    } else {
        reason = fill_temporary(temp, image);
        in_place = reason != 0 && room_refusal_goes_in_place(reason);
    }
    if (reason == 0) {
        HeldSave held;
        if (retry_while_shared([&] {
                return ReplaceFileW(name.c_str(), temp.name.c_str(), nullptr, 0, nullptr, nullptr);
            })) {
            watched = Watched();
            return {0, false};
        }
        const DWORD code = GetLastError();
        if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file has left the name and the new one did not get
            // it: the new one is the image now, and is never removed.
            watched = Watched();
            if (MoveFileExW(temp.name.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH))
                return {0, false};
            return {last_errno(), false};
        }
        reason = errno_of(code);
        in_place = rename_refusal_goes_in_place(reason);
    }
    if (const int left = drop_temporary(temp))
        return {left, false};
    return fail_or_in_place(reason, in_place);
}

// A new output: made whole under a temporary name, then given its name
// only if that is still free (EEXIST when another process took it).
int create_output(const std::wstring &name, const MemoryWriter &image)
{
    Temporary temp;
    int reason = create_temporary(folder_of(name), temp);
    if (reason != 0)
        return reason;
    reason = fill_temporary(temp, image);
    if (reason == 0) {
        HeldSave held;
        if (retry_while_shared([&] {
                return MoveFileExW(temp.name.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH);
            })) {
            watched = Watched();
            return 0;
        }
        reason = last_errno();
    }
    const int left = drop_temporary(temp);
    return reason != 0 ? reason : left;
}

// Writes the image into the file itself, as the image library's own save
// does, in the steps its kind takes (save_plan.h's in_place_steps): a disk
// file is first grown to the new size, so that a full disk fails before an
// old byte is touched, and is cut to size and flushed after. A disk file's
// steps run with the control handler kept waiting, the growing too (a stop
// between it and the copy would leave the old bytes with zeros after
// them); a pipe's or a device's do not, so that a reader that stops cannot
// make the process deaf to Ctrl-C.
int write_in_place(const std::wstring &name, mode_t mode, const MemoryWriter &image)
{
    const InPlaceSteps steps = in_place_steps(mode);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_errno();
    std::optional<HeldSave> held;
    if (steps.hold_signals)
        held.emplace();
    LARGE_INTEGER size;
    size.QuadPart = static_cast<LONGLONG>(image.size);
    LARGE_INTEGER old_size{};
    const LARGE_INTEGER start{};
    int reason = 0;
    if (steps.reserve && GetFileSizeEx(h, &old_size) && old_size.QuadPart < size.QuadPart &&
        (!SetFilePointerEx(h, size, nullptr, FILE_BEGIN) || !SetEndOfFile(h)))
        reason = last_errno();
    if (reason == 0 && steps.reserve && !SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
        reason = last_errno();
    if (reason == 0)
        reason = write_handle(h, image);
    if (reason == 0 && steps.truncate && !SetEndOfFile(h))
        reason = last_errno();
    if (reason == 0 && steps.sync && !FlushFileBuffers(h))
        reason = last_errno();
    held.reset();
    CloseHandle(h);
    return reason;
}

// The text a Win32 call writes into a wide buffer, in its two steps:
// `call(nullptr, 0)` gives the length the text needs (with its nul), then
// `call(buffer, length)` fills it and gives the length written (without).
template <typename Call>
int wide_text(Call call, std::wstring &text)
{
    const DWORD length = call(nullptr, 0);
    if (length == 0)
        return last_errno();
    std::wstring buffer(length, L'\0');
    const DWORD written = call(&buffer[0], length);
    if (written == 0 || written >= length)
        return written == 0 ? last_errno() : ENAMETOOLONG;
    buffer.resize(written);
    text = buffer;
    return 0;
}

// The full path of `name`, the current folder's and drive's at this
// moment: the temporary file then lives in the very folder the output does,
// and ReplaceFileW is given two names in it (Wine's takes no other).
int full_path(const std::wstring &name, std::wstring &full)
{
    return wide_text([&](wchar_t *buffer, DWORD length) {
        return GetFullPathNameW(name.c_str(), length, buffer, nullptr);
    }, full);
}

// Whether ReplaceFileW keeps what the old file has. Under Wine it keeps
// none of what the Unix file system holds for it (measured: the new file
// is the running user's, mode 0644, without the old ACL or extended
// attributes), so an existing file is written in place there, which keeps
// all of it, as the Linux save does where a replace could not. The
// Windows build's tests under Wine set LUMITRIO_WINE_REPLACE=1 to run the
// replace itself.
bool replace_keeps_identity()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        return true;
    const char *forced = std::getenv("LUMITRIO_WINE_REPLACE");
    return forced && std::strcmp(forced, "1") == 0;
}

// Whether the full path `path` names a named stream of a file: a ':' in
// its last part (a drive's ':' is in the first, "C:\" or "\\?\C:\").
bool names_a_stream(const std::wstring &path)
{
    const std::size_t last = path.find_last_of(L"/\\");
    return path.find(L':', last == std::wstring::npos ? 0 : last + 1) != std::wstring::npos;
}

// The path the open file `h` has now, links followed, as a DOS path.
int final_path(HANDLE h, std::wstring &path)
{
    return wide_text([&](wchar_t *buffer, DWORD length) {
        return GetFinalPathNameByHandleW(h, buffer, length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }, path);
}

} // namespace

int store_output(const char *output_name, mode_t, const MemoryWriter &image)
{
    std::wstring given;
    if (const int reason = wide_name(output_name, given))
        return reason;
    std::wstring name;
    if (const int reason = full_path(given, name))
        return reason;
    const CaughtConsoleStops caught;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            return errno_of(code);
        return ends_in_separator(given) ? EISDIR : create_output(name, image);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    if (ends_in_separator(given))
        return ENOTDIR;

    // Opened for writing first, as POSIX's open is, so that a file this
    // user may not write (read-only, another's) fails before anything.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_errno();
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    // The file's own path, links at the name or in its folders followed:
    // the replace goes there, so that a link at the name stays a link to
    // the new image, as on Linux. Unknown, or a named stream ("x:y.bmp",
    // which a replace of its file would miss), the file is written in place.
    std::wstring file_path;
    const bool found = disk && final_path(h, file_path) == 0 &&
                       !names_a_stream(name) && !names_a_stream(file_path);
    CloseHandle(h);
    const mode_t mode = disk ? S_IFREG : type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR;
    const OutputFacts facts{mode, disk ? info.nNumberOfLinks : 1u, false, found, false};
    if (choose_placement(facts) == Placement::replace && replace_keeps_identity()) {
        const ReplaceOutcome replaced = replace_output(file_path, image);
        if (!replaced.in_place_instead)
            return replaced.reason;
    }
    return write_in_place(name, mode, image);
}

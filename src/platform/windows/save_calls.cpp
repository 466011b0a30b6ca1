// save_calls.h's primitives with the Win32 file calls: a new file made
// CREATE_NEW beside the output and flushed (FlushFileBuffers); a new
// output's name given only if still free (MoveFileExW, write-through); an
// existing file replaced by ReplaceFileW, which keeps the old file's ACL,
// attributes, streams and creation time, once the new file has the old
// one's owner (a link at the name is followed to the file, which is
// replaced where it lives); and a console control handler for Ctrl-C,
// Ctrl-Break and the console's closing, kept out of a rename or an
// in-place copy by a lock. A file whose path cannot be told, or a named
// stream, is written in place; so is every existing file under Wine, whose
// ReplaceFileW keeps nothing of the Unix file's.
#include "save_calls.h"

#include <windows.h>

#include <aclapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Marks the open file `h` (opened with DELETE) for deletion: it goes when
// its last handle closes. Returns 0 or the reason.
int delete_through(HANDLE h)
{
    FILE_DISPOSITION_INFO info{TRUE};
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? 0
                                                                                   : last_errno();
}

// Removes `name` if it is still the file `id`: opened by name without
// following a link there, its file id compared, and marked for deletion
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

// The directory part of the full path `name`, with its separator.
std::wstring directory_of(const std::wstring &name)
{
    const std::size_t end = name.find_last_of(L"/\\");
    return end == std::wstring::npos ? std::wstring() : name.substr(0, end + 1);
}

int write_handle(HANDLE h, const unsigned char *data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, data + done, chunk, &wrote, nullptr))
            return last_errno();
        if (wrote == 0)
            return EIO;
        done += wrote;
    }
    return 0;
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

// The full path of `name`, the current directory's and drive's at this
// moment: the temporary file then lives in the very directory the output does,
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
bool replace_keeps_owner_mode()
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

int open_output(const char *output_name, OutputFile &out)
{
    std::wstring given;
    if (const int reason = wide_name(output_name, given))
        return reason;
    if (const int reason = full_path(given, out.name))
        return reason;
    out.directory = directory_of(out.name);
    out.base = utf8_name(out.name.c_str() + out.directory.size());
    const DWORD attributes = GetFileAttributesW(out.name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            return errno_of(code);
        return ends_in_separator(given) ? EISDIR : 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EISDIR;
    if (ends_in_separator(given))
        return ENOTDIR;

    // Opened for writing first, as POSIX's open is, so that a file this
    // user may not write (read-only, another's) fails before anything.
    HANDLE h = CreateFileW(out.name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_errno();
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    // The file's own path, links at the name or in its directories
    // followed: the replace goes there, so that a link at the name stays a
    // link to the new image, as on Linux. Unknown, or a named stream
    // ("x:y.bmp", which a replace of its file would miss), the file is
    // written in place.
    const bool known = disk && final_path(h, out.file_path) == 0 && !names_a_stream(out.name) &&
                       !names_a_stream(out.file_path);
    CloseHandle(h);
    const mode_t mode = disk ? S_IFREG : type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR;
    out.found = true;
    out.facts = OutputFacts{mode, disk ? info.nNumberOfLinks : 1u, false, known, false,
                            replace_keeps_owner_mode()};
    if (known)
        out.directory = directory_of(out.file_path);
    out.size = disk ? static_cast<off_t>((static_cast<unsigned long long>(info.nFileSizeHigh)
                                          << 32) | info.nFileSizeLow)
                    : 0;
    return 0;
}

void close_output(OutputFile &out)
{
    if (out.handle)
        CloseHandle(out.handle);
    out.handle = nullptr;
}

CaughtStops::CaughtStops() { SetConsoleCtrlHandler(on_console_stop, TRUE); }

CaughtStops::~CaughtStops()
{
    SetConsoleCtrlHandler(on_console_stop, FALSE);
    const BlockedStops blocked;
    watched = Watched();
}

BlockedStops::BlockedStops() { AcquireSRWLockExclusive(&save_lock); }

BlockedStops::~BlockedStops() { ReleaseSRWLockExclusive(&save_lock); }

void forget_temporary() { watched = Watched(); }

std::string random_tag(unsigned attempt) { return utf8_name(random_tag(6, attempt).c_str()); }

// Others may only remove the file while it is open (the handler's removal
// needs that). The handle has DELETE access of its own: a directory that
// lets files be made but not removed by name still lets this one go
// through its handle. An unreadable file id is a failure: unrecorded, the
// handler could not tell the file from another.
int create_recorded(const OutputFile &out, const std::string &name, mode_t,
                    TemporaryFile &temp)
{
    std::wstring wide;
    if (const int reason = wide_name(name.c_str(), wide))
        return reason;
    const BlockedStops blocked;
    temp.name = out.directory + wide;
    HANDLE h = CreateFileW(temp.name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_OWNER,
                           FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS ? EEXIST : last_errno();
    if (!id_of(h, watched.id)) {
        const int reason = last_errno();
        delete_through(h);
        CloseHandle(h);
        return reason;
    }
    watched.set = true;
    watched.name = temp.name;
    temp.handle = h;
    return 0;
}

int create_unnamed(const OutputFile &, mode_t, TemporaryFile &) { return EOPNOTSUPP; }

int name_unnamed(const OutputFile &, TemporaryFile &) { return EOPNOTSUPP; }

int give_group_bits(TemporaryFile &, const struct stat &) { return 0; }

int copy_owner_mode_acl_xattrs(const OutputFile &out, TemporaryFile &temp, const char *)
{
    return keep_owner(out.file_path, temp.handle);
}

int write_temporary(TemporaryFile &temp, const unsigned char *data, std::size_t size)
{
    return write_handle(temp.handle, data, size);
}

// Once whole the file is closed (the rename needs it closed); else it
// stays open for its removal.
int finish_temporary(TemporaryFile &temp)
{
    if (!FlushFileBuffers(temp.handle))
        return last_errno();
    CloseHandle(temp.handle);
    temp.handle = nullptr;
    return 0;
}

// Still open, the file is removed through its handle: remove_temporary
// closes it.
int close_temporary(TemporaryFile &) { return 0; }

int remove_temporary(TemporaryFile &temp)
{
    const BlockedStops blocked;
    int reason = 0;
    if (temp.handle) {
        reason = delete_through(temp.handle);
        CloseHandle(temp.handle);
        temp.handle = nullptr;
    } else if (watched.set) {
        reason = remove_if_same(watched.name, watched.id);
    }
    watched = Watched();
    return reason;
}

int put_in_place(const OutputFile &out, TemporaryFile &temp)
{
    if (retry_while_shared([&] {
            return MoveFileExW(temp.name.c_str(), out.name.c_str(), MOVEFILE_WRITE_THROUGH);
        }))
        return 0;
    return last_errno();
}

// ReplaceFileW replaces the file the path leads to now. Where it took the
// old file from the name and could not give the new one it, the new one is
// the image now: it is moved there, and never removed.
int replace_if_same(const OutputFile &out, TemporaryFile &temp, bool &still_same, bool &named)
{
    still_same = true;
    if (retry_while_shared([&] {
            return ReplaceFileW(out.file_path.c_str(), temp.name.c_str(), nullptr, 0, nullptr,
                                nullptr);
        })) {
        named = true;
        return 0;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT && code != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        return errno_of(code);
    named = true;
    return MoveFileExW(temp.name.c_str(), out.file_path.c_str(), MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_errno();
}

// The moves were write-through: nothing is left to flush.
int flush_directory(const OutputFile &, const TemporaryFile &) { return 0; }

int open_in_place(OutputFile &out)
{
    HANDLE h = CreateFileW(out.name.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_errno();
    out.handle = h;
    return 0;
}

// A file shorter than the new image is grown to its size, so that a full
// disk fails before an old byte is touched.
// Windows cannot tell here whether the volume copies on write (ReFS's
// block cloning): it counts as one that writes in place, as before.
int storage_facts(const OutputFile &, StorageFacts &storage)
{
    storage = StorageFacts{FileSystemKind::writes_in_place, false, false};
    return 0;
}

// Never asked: storage_facts gives no file system that copies on write.
int check_free_space(const OutputFile &, off_t) { return 0; }

int reserve_space(OutputFile &out, off_t size)
{
    LARGE_INTEGER new_size;
    new_size.QuadPart = static_cast<LONGLONG>(size);
    LARGE_INTEGER old_size{};
    if (GetFileSizeEx(out.handle, &old_size) && old_size.QuadPart < new_size.QuadPart &&
        (!SetFilePointerEx(out.handle, new_size, nullptr, FILE_BEGIN) || !SetEndOfFile(out.handle)))
        return last_errno();
    return seek_output(out, 0);
}

int seek_output(OutputFile &out, off_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(out.handle, at, nullptr, FILE_BEGIN) ? 0 : last_errno();
}

int write_output(OutputFile &out, const unsigned char *data, std::size_t size)
{
    return write_handle(out.handle, data, size);
}

int truncate_output(OutputFile &out, off_t size)
{
    if (const int reason = seek_output(out, size))
        return reason;
    return SetEndOfFile(out.handle) ? 0 : last_errno();
}

int sync_output(OutputFile &out) { return FlushFileBuffers(out.handle) ? 0 : last_errno(); }

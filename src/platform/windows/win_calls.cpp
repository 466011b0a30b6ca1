/*
 * Carries file names between UTF-8 and UTF-16 and turns Win32 error codes into errno values.
 * wide_name relies on the system's strict conversion and can fail, while utf8_name encodes by hand
 * and has no failure result, so a name it writes with a lone surrogate does not convert back. The
 * functions share no state of their own, but last_errno depends on the calling thread's last
 * error.
 */
#include "win_calls.h"

#include <cerrno>
#include <vector>

int wide_name(const char *name, std::wstring &wide)
{
    if (!name[0])
        return ENOENT;
    // This call only measures: with -1 as the input size the count includes the terminating null,
    // so "ab" gives 3 and zero can only mean failure. Both error returns leave `wide` untouched.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (length <= 0)
        return EILSEQ;
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, buffer.data(), length);
    wide.assign(buffer.data());
    return 0;
}

std::string utf8_name(const wchar_t *wide)
{
    std::string name;
    for (const wchar_t *p = wide; *p; ++p) {
        unsigned long c = static_cast<unsigned short>(*p);
        // p[1] is at worst the terminating null, which fails the range test. D83D DE00 joins to
        // 0x1F600 and comes out as F0 9F 98 80; a lone D800 takes the three-byte case as ED A0 80.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned short>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else if (c < 0x800) {
            name += static_cast<char>(0xC0 | (c >> 6));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            name += static_cast<char>(0xE0 | (c >> 12));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            name += static_cast<char>(0xF0 | (c >> 18));
            name += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return name;
}

bool ends_in_separator(const std::wstring &name)
{
    return !name.empty() && (name.back() == L'/' || name.back() == L'\\');
}

int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
    case ERROR_DRIVE_LOCKED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
        return EFBIG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return ENOTSUP;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return EIO;
    // Code 0 lands here too, so the result means something only after a failure.
    default:
        return EINVAL;
    }
}

// Must run before another Win32 call can replace the thread's last error.
int last_errno() { return errno_of(GetLastError()); }

std::wstring random_tag(int length, unsigned attempt)
{
    static const wchar_t letters[] =
        L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    unsigned long long v = static_cast<unsigned long long>(now.QuadPart) ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                           (attempt * 0x9E3779B97F4A7C15ull);
    std::wstring tag;
    for (int i = 0; i < length; ++i) {
        tag += letters[v % 62];
        // Division alone would bring v to zero within eleven rounds, leaving 'a' for the rest of a
        // long tag; the added term, different each round, prevents that.
        v = v / 62 + 0x9E3779B97F4A7C15ull * (i + 1);
    }
    return tag;
}

// What a name stands for, with the Windows calls: the name is looked at as
// the system would open it and opened again by name (the system follows
// its links); there is no directory to hold open, and no privileged walk.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "win_calls.h"

#include <shellapi.h>

// Windows has no uid 0; an elevated administrator passes over file
// permissions, but the walk that refuses paths others may change exists
// only for Linux and POSIX (the README says so), so no run counts here.
bool running_privileged() { return false; }

int walk_name(const char *name, WalkFor purpose, WalkedName &walked)
{
    std::wstring wide;
    if (const int reason = wide_name(name, wide))
        return reason;
    walked = WalkedName();
    walked.base = name;
    const bool must_be_directory = ends_in_separator(wide);
    struct _stat64 st;
    if (_wstat64(wide.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return errno;
        if (must_be_directory && purpose == WalkFor::output)
            return EISDIR;
        return 0; // absent: walked_found is false
    }
    if (must_be_directory && !S_ISDIR(st.st_mode))
        return ENOTDIR;
    walked.st = st;
    return 0;
}

void close_walked(WalkedName &walked) { walked = WalkedName(); }

// Opened with every share mode, as POSIX opens a file: another process may
// still rename, remove or write it, which the load's own copy of the bytes
// is made for.
int reopen_walked(const WalkedName &walked, int flags, int &fd)
{
    std::wstring wide;
    if (const int reason = wide_name(walked.base.c_str(), wide))
        return reason;
    const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    DWORD access = GENERIC_READ;
    if (access_mode == O_WRONLY)
        access = GENERIC_WRITE;
    else if (access_mode == O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    HANDLE h = CreateFileW(wide.c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_errno();
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), access_mode | _O_BINARY);
    if (fd < 0) {
        const int reason = errno;
        CloseHandle(h);
        return reason;
    }
    return 0;
}

char **start_program(int argc, char **argv)
{
    // Nothing the tool reads or writes is text: binary streams, and every
    // open that names no mode (the load's open by name again, where the
    // file went between the look and the open) binary too, so that no CR
    // is added or taken and no ^Z ends a file early.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _fmode = _O_BINARY;
    static std::vector<std::string> names;
    static std::vector<char *> pointers;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return argv;
    if (count == argc) {
        for (int i = 0; i < count; ++i)
            names.push_back(utf8_name(wide[i]));
        for (std::string &name : names)
            pointers.push_back(&name[0]);
        pointers.push_back(nullptr);
    }
    LocalFree(wide);
    return pointers.empty() ? argv : pointers.data();
}

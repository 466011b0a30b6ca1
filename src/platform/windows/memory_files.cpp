// The LBM loader's private copy with the Windows calls: a file in the
// user's temporary directory, held open by this process with a share mode
// that lets others only read it, so that no other process can change,
// rename or remove it while the loader reads it. The input's copy is in
// malloc'd memory (heap_memory.cpp).
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fd_io.h"
#include "win_calls.h"

// The loader opens the copy by name for reading; the share mode allows
// that, and nothing else, while this handle stays open. A kill that cannot
// be caught during the load leaves the file behind (lumitrio-XXXXXXXX.lbm
// in the temporary directory).
int open_private_copy(const unsigned char *data, std::size_t size, PrivateCopy &copy)
{
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH)
        return length == 0 ? last_errno() : ENAMETOOLONG;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring name;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        name = std::wstring(directory) + L"lumitrio-" + random_tag(8, attempt) + L".lbm";
        h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return last_errno();
    }
    if (h == INVALID_HANDLE_VALUE)
        return EEXIST;
    copy.name = utf8_name(name.c_str());
    copy.fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    int reason = 0;
    if (copy.fd < 0) {
        reason = errno;
        CloseHandle(h);
    } else {
        reason = write_all(copy.fd, data, size);
    }
    if (reason != 0)
        close_private_copy(copy);
    return reason;
}

void close_private_copy(PrivateCopy &copy)
{
    if (copy.fd >= 0)
        close(copy.fd);
    std::wstring wide;
    if (!copy.name.empty() && wide_name(copy.name.c_str(), wide) == 0)
        DeleteFileW(wide.c_str());
    copy = PrivateCopy();
}

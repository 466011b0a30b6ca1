// The save's steps with plain POSIX calls: a name given only if free by a
// second link, space reserved by posix_fallocate, the access ACL through
// POSIX.1e where the build found it. What plain POSIX cannot see (mount
// points, append-only directories, file flags, xattrs) it does
// not ask about.
#include "posix_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if LUMITRIO_POSIX_ACL
#include <sys/acl.h>
#endif

int open_refusal(int directory_fd, const struct stat &file)
{
    static_cast<void>(directory_fd);
    static_cast<void>(file);
    return 0;
}

bool is_mount_root(int fd)
{
    static_cast<void>(fd);
    return false;
}

bool directory_is_append_only(int directory_fd)
{
    static_cast<void>(directory_fd);
    return false;
}

// The walk opened the directory for reading, so it may be read; should it
// have lost that since, the file itself is flushed, the most plain POSIX
// (which has no syncfs, and sync only as an X/Open extension) can do.
int flush_directory_fd(int directory_fd, int file_fd)
{
    const int dir = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno == EACCES ? (fsync(file_fd) != 0 ? errno : 0) : errno;
    const int reason = fsync(dir) != 0 ? errno : 0;
    close(dir);
    return reason;
}

#if LUMITRIO_POSIX_ACL
namespace {

// Whether the ACL has entries beyond the owner's, the group's and the
// others' (which the mode already gives).
bool extended(acl_t acl)
{
    int entries = 0;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY)
        ++entries;
    return entries > 3;
}

} // namespace
#endif

int copy_acl_and_xattrs(int old_fd, int new_fd, const char *name)
{
    static_cast<void>(name);
#if LUMITRIO_POSIX_ACL
    acl_t acl = acl_get_fd(old_fd);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS ? 0 : errno; // no ACLs here
    int reason = 0;
    if (extended(acl) && acl_set_fd(new_fd, acl) != 0)
        reason = errno != 0 ? errno : ENOTSUP;
    acl_free(acl);
    return reason;
#else
    static_cast<void>(old_fd);
    static_cast<void>(new_fd);
    return 0;
#endif
}

int copy_file_flags(int old_fd, int new_fd)
{
    static_cast<void>(old_fd);
    static_cast<void>(new_fd);
    return 0;
}

int put_at_free_name(int directory_fd, const std::string &temp_name, const std::string &base)
{
    if (linkat(directory_fd, temp_name.c_str(), directory_fd, base.c_str(), 0) != 0)
        return errno;
    return unlinkat(directory_fd, temp_name.c_str(), 0) == 0 ? 0 : errno;
}

int open_unnamed(int directory_fd, mode_t mode, int &fd)
{
    static_cast<void>(directory_fd);
    static_cast<void>(mode);
    fd = -1;
    return EOPNOTSUPP;
}

int link_unnamed(int fd, int directory_fd, const std::string &base)
{
    static_cast<void>(fd);
    static_cast<void>(directory_fd);
    static_cast<void>(base);
    return EOPNOTSUPP;
}

int storage_of(int fd, StorageFacts &storage)
{
    static_cast<void>(fd);
    storage = StorageFacts{FileSystemKind::writes_in_place, false, false};
    return 0;
}

int reserve_file_space(int fd, off_t old_size, off_t size)
{
    if (size <= old_size)
        return 0; // the old blocks hold the new bytes
    const int reason = posix_fallocate(fd, old_size, size - old_size);
    if (reason == 0)
        return 0;
    // It may have grown the file part way: back to the old length.
    const int cut = ftruncate(fd, old_size);
    static_cast<void>(cut);
    return reason == EINVAL || reason == EOPNOTSUPP ? EOPNOTSUPP : reason;
}

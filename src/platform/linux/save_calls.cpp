// The save's Linux calls: the sticky-directory rule of fs.protected_regular
// and fs.protected_fifos, statx's mount-root attribute, file flags
// (FS_IOC_GETFLAGS), syncfs, libacl and libattr, renameat2, fallocate, and
// the storage's facts (fstatfs, FIEMAP).
#include "posix_save.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "save_plan.h"

namespace {

// The value of a kernel setting under /proc/sys/fs, or `otherwise` when it
// cannot be read.
int fs_setting(const char *name, int otherwise)
{
    const std::string path = std::string("/proc/sys/fs/") + name;
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return otherwise;
    int value = otherwise;
    if (std::fscanf(f, "%d", &value) != 1)
        value = otherwise;
    std::fclose(f);
    return value;
}

} // namespace

// The kernel refuses to open with O_CREAT another user's file or FIFO in
// a sticky directory that others may write, where fs.protected_regular or
// fs.protected_fifos asks it to (as the shell's > meets it). The output is
// opened from its descriptor, where the kernel does not ask, so the same
// rule is applied here.
int open_refusal(int directory_fd, const struct stat &file)
{
    if (directory_fd < 0)
        return 0;
    struct stat directory;
    if (fstat(directory_fd, &directory) != 0)
        return errno;
    const int level = S_ISREG(file.st_mode)    ? fs_setting("protected_regular", 1)
                      : S_ISFIFO(file.st_mode) ? fs_setting("protected_fifos", 1)
                                               : 0;
    if (!(directory.st_mode & S_ISVTX) || level == 0 || directory.st_uid == file.st_uid ||
        file.st_uid == geteuid())
        return 0;
    if ((directory.st_mode & S_IWOTH) || (level >= 2 && (directory.st_mode & S_IWGRP)))
        return EACCES;
    return 0;
}

bool is_mount_root(int fd)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0)
        return false;
    return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

bool directory_is_append_only(int directory_fd)
{
    const int dir = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false; // not readable (a drop box): the replace finds out
    int flags = 0;
    const bool known = ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0;
    close(dir);
    return known && append_only_or_immutable(static_cast<unsigned>(flags));
}

int flush_directory_fd(int directory_fd, int file_fd)
{
    const int dir = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return errno == EACCES ? (syncfs(file_fd) != 0 ? errno : 0) : errno;
    const int reason = fsync(dir) != 0 ? errno : 0;
    close(dir);
    return reason;
}

int copy_acl_and_xattrs(int old_fd, int new_fd, const char *name)
{
    // libacl and libattr return -1 with the failing call's errno.
    if (perm_copy_fd(name, old_fd, name, new_fd, nullptr) != 0 ||
        attr_copy_fd(name, old_fd, name, new_fd, nullptr, nullptr) != 0)
        return errno != 0 ? errno : ENOTSUP;
    return 0;
}

// Where the old file's flags cannot be read (ENOTTY and the like: a file
// system with no flags) there is nothing to give.
int copy_file_flags(int old_fd, int new_fd)
{
    int old_flags = 0, new_flags = 0;
    if (ioctl(old_fd, FS_IOC_GETFLAGS, &old_flags) != 0)
        return 0;
    if (ioctl(new_fd, FS_IOC_GETFLAGS, &new_flags) != 0)
        return errno;
    const unsigned old_bits = static_cast<unsigned>(old_flags);
    if (flags_match(old_bits, static_cast<unsigned>(new_flags)))
        return 0;
    int wanted = static_cast<int>(flags_to_give(old_bits, static_cast<unsigned>(new_flags)));
    if (ioctl(new_fd, FS_IOC_SETFLAGS, &wanted) != 0 ||
        ioctl(new_fd, FS_IOC_GETFLAGS, &new_flags) != 0)
        return errno;
    return flags_match(old_bits, static_cast<unsigned>(new_flags)) ? 0 : ENOTSUP;
}

// Where the file system cannot rename so (EINVAL, ENOSYS), a second link
// then removal of the temporary name, as on POSIX.
int put_at_free_name(int directory_fd, const std::string &temp_name, const std::string &base)
{
    if (renameat2(directory_fd, temp_name.c_str(), directory_fd, base.c_str(),
                  RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (linkat(directory_fd, temp_name.c_str(), directory_fd, base.c_str(), 0) != 0)
        return errno;
    return unlinkat(directory_fd, temp_name.c_str(), 0) == 0 ? 0 : errno;
}

namespace {

// f_type values (linux/magic.h) of the file systems that copy blocks on
// write; bcachefs's and ZFS's are not in the kernel's headers.
const unsigned long btrfs_magic = 0x9123683E;
const unsigned long xfs_magic = 0x58465342;
const unsigned long bcachefs_magic = 0xCA451A4E;
const unsigned long zfs_magic = 0x2FC12FC1;

FileSystemKind kind_of(unsigned long type)
{
    if (type == btrfs_magic)
        return FileSystemKind::btrfs;
    if (type == xfs_magic)
        return FileSystemKind::shares_extents;
    if (type == bcachefs_magic || type == zfs_magic)
        return FileSystemKind::copies_on_write;
    return FileSystemKind::writes_in_place;
}

// Whether FIEMAP shows a block of the file shared with another file; true
// where it cannot answer on `kind`, a file system that may share them.
bool has_shared_extents(int fd, FileSystemKind kind)
{
    const unsigned batch = 64;
    alignas(struct fiemap) unsigned char buffer[sizeof(struct fiemap) +
                                                batch * sizeof(struct fiemap_extent)];
    struct fiemap *map = reinterpret_cast<struct fiemap *>(buffer);
    __u64 start = 0;
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0)
            return kind != FileSystemKind::writes_in_place;
        if (map->fm_mapped_extents == 0)
            return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent &e = map->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED)
                return true;
            if (e.fe_flags & FIEMAP_EXTENT_LAST)
                return false;
            start = e.fe_logical + e.fe_length;
        }
    }
}

} // namespace

// A kernel without O_TMPFILE takes it for O_DIRECTORY (EISDIR); a file
// system without it gives EOPNOTSUPP.
int open_unnamed(int directory_fd, mode_t mode, int &fd)
{
    fd = openat(directory_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0)
        return 0;
    return errno == EISDIR || errno == EOPNOTSUPP ? EOPNOTSUPP : errno;
}

int link_unnamed(int fd, int directory_fd, const std::string &base)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, path.c_str(), directory_fd, base.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    return linkat(fd, "", directory_fd, base.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int storage_of(int fd, StorageFacts &storage)
{
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return errno;
    storage.kind = kind_of(static_cast<unsigned long>(fs.f_type));
    int flags = 0;
    storage.nocow = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    (static_cast<unsigned>(flags) & FS_NOCOW_FL) != 0;
    storage.shared_extents = has_shared_extents(fd, storage.kind);
    return 0;
}

int reserve_file_space(int fd, off_t old_size, off_t size)
{
    static_cast<void>(old_size); // the size is kept: the reservation starts at 0
    return fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0 ? 0 : errno;
}

#include "save_output.h"

#include <allegro.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "packfile_io.h"

namespace {

using Writer = int (*)(PACKFILE *, BITMAP *, const RGB *);

// The text after the last '.' of the name's last component; empty when
// there is none. The library's own save_bitmap uses the same rule.
std::string extension_of(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    const char *dot = std::strrchr(base, '.');
    return dot ? std::string(dot + 1) : std::string();
}

// The library's encoder for this extension, or nullptr.
Writer writer_for(const std::string &ext)
{
    if (strcasecmp(ext.c_str(), "bmp") == 0)
        return save_bmp_pf;
    if (strcasecmp(ext.c_str(), "pcx") == 0)
        return save_pcx_pf;
    if (strcasecmp(ext.c_str(), "tga") == 0)
        return save_tga_pf;
    return nullptr;
}

// The folder part of a path, with its trailing '/'; empty for a bare name.
std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the output name through symbolic links to the file that is to
// be replaced (or created, if the last link dangles). `exists` tells
// whether that file exists, and `st` then holds its status.
int resolve_target(const char *output_name, std::string &path, bool &exists,
                   struct stat &st)
{
    path = output_name;
    for (int links = 0; links <= 40; ++links) {
        if (lstat(path.c_str(), &st) != 0) {
            exists = false;
            // A missing folder shows when the temporary file is made.
            return errno == ENOENT ? 0 : errno;
        }
        exists = true;
        if (!S_ISLNK(st.st_mode))
            return 0;
        char target[PATH_MAX];
        const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
        if (len < 0)
            return errno;
        if (len == static_cast<ssize_t>(sizeof target - 1))
            return ENAMETOOLONG;
        target[len] = '\0';
        path = target[0] == '/' ? std::string(target) : folder_of(path) + target;
    }
    return ELOOP;
}

// Refuses to replace what the library's own save would not have opened
// for writing: a folder, or a file without write permission.
int check_replaceable(const std::string &path, const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (access(path.c_str(), W_OK) != 0)
        return errno;
    return 0;
}

// Six letters or digits that differ from run to run and attempt to attempt.
std::string random_tag(unsigned attempt)
{
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(getpid()) << 32) ^
                           (static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ull);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        tag += letters[v % 62];
        v /= 62;
    }
    return tag;
}

// Creates a new file ".lumitrio-XXXXXX.<ext>" in `folder`, exclusively,
// with mode 0666 less the umask (the mode a new output would get).
int create_temporary(const std::string &folder, const std::string &ext,
                     std::string &temp_name, int &fd)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temp_name = folder + ".lumitrio-" + random_tag(attempt) + "." + ext;
        fd = open(temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Gives the new file the permission bits of the file it replaces. Only
// changes what differs, so folders whose files all share one fixed mode
// (and refuse chmod) still work.
int copy_mode(int fd, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return errno;
    const mode_t want = old.st_mode & 07777;
    if ((now.st_mode & 07777) != want && fchmod(fd, want) != 0)
        return errno;
    return 0;
}

// Encodes the image into the open file. Returns 0 or the reason.
int encode(int fd, Writer writer, BITMAP *image)
{
    FdWriter sink;
    PACKFILE *f = open_fd_writer(sink, fd);
    if (!f)
        return errno ? errno : ENOMEM;
    // The writer says only "failed"; its reason is in errno unless a
    // write failed, whose reason the sink keeps.
    const int written = writer(f, image, nullptr);
    const int reason = written != 0 ? errno : 0;
    pack_fclose(f);
    if (sink.error)
        return sink.error;
    if (written != 0)
        return reason ? reason : EIO;
    return 0;
}

// Flushes the file to disk and closes it; the descriptor is gone after.
int finish_file(int fd)
{
    int reason = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && reason == 0)
        reason = errno;
    return reason;
}

// Everything after the temporary file exists; on failure the caller
// removes it.
int fill_and_place(int fd, const std::string &temp_name, const std::string &target,
                   bool exists, const struct stat &old, Writer writer, BITMAP *image)
{
    int reason = exists ? copy_mode(fd, old) : 0;
    if (reason == 0)
        reason = encode(fd, writer, image);
    if (reason != 0) {
        close(fd);
        return reason;
    }
    reason = finish_file(fd);
    if (reason == 0 && rename(temp_name.c_str(), target.c_str()) != 0)
        reason = errno;
    return reason;
}

} // namespace

int save_output(const char *output_name, BITMAP *image)
{
    const std::string ext = extension_of(output_name);
    const Writer writer = writer_for(ext);
    if (!writer)
        return ENOTSUP;
    if (image->w <= 0 || image->h <= 0)
        return EINVAL;

    std::string target;
    bool exists = false;
    struct stat old {};
    int reason = resolve_target(output_name, target, exists, old);
    if (reason == 0 && exists)
        reason = check_replaceable(target, old);
    if (reason != 0)
        return reason;

    std::string temp_name;
    int fd = -1;
    reason = create_temporary(folder_of(target), ext, temp_name, fd);
    if (reason != 0)
        return reason;
    reason = fill_and_place(fd, temp_name, target, exists, old, writer, image);
    if (reason != 0)
        unlink(temp_name.c_str());
    return reason;
}

/*
 * Passes each input to load_input by way of a file, since that function takes a name rather than
 * bytes. The file's name is built on the first call and kept for the life of the process, so its
 * extension stays that of the first format passed.
 */
#include "tool_loader.h"

#include "load_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

char scratch_name[256];

const char *extension_of(ImageFormat format)
{
    switch (format) {
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::pcx: return "pcx";
    case ImageFormat::lbm: return "lbm";
    case ImageFormat::tga: return "tga";
    }
    return "";
}

// Replaces the scratch file's contents; aborts if it cannot, since every
// later input would be lost.
void write_scratch(ImageFormat format, const unsigned char *data, std::size_t size)
{
    // An empty first byte marks the name as not yet built.
    if (!scratch_name[0]) {
        const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::snprintf(scratch_name, sizeof scratch_name, "%s/lumitrio-fuzz-%ld.%s",
                      dir ? dir : "/tmp", static_cast<long>(getpid()), extension_of(format));
    }
    const int fd = open(scratch_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as failure too, so load_input never sees a cut-off input; an empty
    // input passes, as 0 bytes written equals its size.
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) {
        std::perror(scratch_name);
        std::abort();
    }
}

} // namespace

BITMAP *load_through_tool(ImageFormat format, const unsigned char *data,
                          std::size_t size)
{
    write_scratch(format, data, size);
    BITMAP *image = nullptr;
    struct stat file {};
    (void)load_input(scratch_name, image, file); // a refusal leaves it null

    unlink(scratch_name);
    return image;
}

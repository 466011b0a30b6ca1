#include "bytes_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A read-only view of the bytes for a packfile vtable.
struct MemoryFile {
    const unsigned char *data;
    long size;
    long pos;
};

int memory_fclose(void *) { return 0; }

int memory_getc(void *userdata)
{
    MemoryFile *f = static_cast<MemoryFile *>(userdata);
    return f->pos < f->size ? f->data[f->pos++] : EOF;
}

// The packfile layer only ungets the byte it has just read.
int memory_ungetc(int c, void *userdata)
{
    MemoryFile *f = static_cast<MemoryFile *>(userdata);
    if (f->pos > 0 && f->data[f->pos - 1] == static_cast<unsigned char>(c)) {
        --f->pos;
        return c;
    }
    return EOF;
}

long memory_fread(void *p, long n, void *userdata)
{
    MemoryFile *f = static_cast<MemoryFile *>(userdata);
    const long count = n < f->size - f->pos ? n : f->size - f->pos;
    if (count <= 0)
        return 0;
    std::memcpy(p, f->data + f->pos, static_cast<std::size_t>(count));
    f->pos += count;
    return count;
}

int memory_putc(int, void *) { return EOF; }
long memory_fwrite(const void *, long, void *) { return 0; }

// Forward only, as the library's own read-mode seek; past the end fails.
int memory_fseek(void *userdata, int offset)
{
    MemoryFile *f = static_cast<MemoryFile *>(userdata);
    if (offset < 0)
        return -1;
    if (offset > f->size - f->pos) {
        f->pos = f->size;
        return -1;
    }
    f->pos += offset;
    return 0;
}

int memory_feof(void *userdata)
{
    MemoryFile *f = static_cast<MemoryFile *>(userdata);
    return f->pos >= f->size;
}

int memory_ferror(void *) { return 0; }

const PACKFILE_VTABLE memory_vtable = {
    memory_fclose, memory_getc,   memory_ungetc, memory_fread, memory_putc,
    memory_fwrite, memory_fseek,  memory_feof,   memory_ferror,
};

BITMAP *load_through_packfile(ImageFormat format, const unsigned char *data,
                              std::size_t size, RGB *palette)
{
    MemoryFile file{data, static_cast<long>(size), 0};
    PACKFILE *f = pack_fopen_vtable(&memory_vtable, &file);
    if (!f)
        return nullptr;
    BITMAP *image = nullptr;
    switch (format) {
    case ImageFormat::bmp: image = load_bmp_pf(f, palette); break;
    case ImageFormat::pcx: image = load_pcx_pf(f, palette); break;
    case ImageFormat::tga: image = load_tga_pf(f, palette); break;
    case ImageFormat::lbm: break;
    }
    pack_fclose(f);
    return image;
}

// One in-memory file for the whole process, rewritten for each input.
BITMAP *load_through_memfd(const unsigned char *data, std::size_t size,
                           RGB *palette)
{
    static int fd = -1;
    static char name[64];
    if (fd < 0) {
        fd = memfd_create("lumitrio-fuzz.lbm", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("writing the in-memory file");
        std::abort();
    }
    return load_lbm(name, palette);
}

} // namespace

void start_library()
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(24);
}

BITMAP *load_bytes(ImageFormat format, const unsigned char *data,
                   std::size_t size)
{
    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    if (format == ImageFormat::lbm)
        return load_through_memfd(data, size, palette);
    return load_through_packfile(format, data, size, palette);
}

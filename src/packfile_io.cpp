/*
 * Supplies the callbacks behind three kinds of Allegro PACKFILE stream, each kind a vtable plus a
 * state struct that comes back as `userdata`. Reads drain a buffer that is refilled from the
 * descriptor; descriptor writes fill a buffer that is flushed when full and again on close; memory
 * writes append to a growing block. In each kind the first failure is stored in the struct's
 * `error`, and later refills, flushes or growth stop there. The stream refers to the caller's
 * struct, so that struct must outlive it.
 */
#include "packfile_io.h"

#include <allegro.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Overwrites the buffer from its start, so it may run only once every buffered byte is consumed,
// as buffer_ready ensures. False means either end of file or failure; `error` tells them apart.
bool refill(FdReader &s)
{
    if (s.error)
        return false;
    ssize_t got;
    do {
        got = read(s.fd, s.buffer, sizeof s.buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        s.error = errno;
        return false;
    }
    if (got == 0) {
        // With a file_size of 1000, a zero read at file_pos 600 is a truncation and sets EINVAL;
        // at 1000 it is a normal end and `error` stays 0.
        if (s.file_pos < s.file_size)
            s.error = EINVAL;
        return false;
    }
    s.file_pos += got;
    s.buffer_pos = 0;
    s.buffer_len = static_cast<std::size_t>(got);
    return true;
}

bool buffer_ready(FdReader &s)
{
    return s.buffer_pos < s.buffer_len || refill(s);
}

int reader_getc(void *userdata)
{
    FdReader &s = *static_cast<FdReader *>(userdata);
    // The buffer holds unsigned char, so a 0xFF byte comes back as 255 and cannot be mistaken for
    // EOF.
    return buffer_ready(s) ? s.buffer[s.buffer_pos++] : EOF;
}

int reader_ungetc(int c, void *userdata)
{
    FdReader &s = *static_cast<FdReader *>(userdata);
    // Nothing can be pushed back before the first byte of the current buffer is taken. A
    // successful reader_getc has just advanced buffer_pos, so one push-back after it always fits.
    if (s.buffer_pos == 0)
        return EOF;
    s.buffer[--s.buffer_pos] = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(c);
}

// Copies in runs as long as the buffer allows, refilling in between; a count below `n` means the
// input ended or failed on the way.
long reader_fread(void *p, long n, void *userdata)
{
    FdReader &s = *static_cast<FdReader *>(userdata);
    unsigned char *out = static_cast<unsigned char *>(p);
    long done = 0;
    while (done < n && buffer_ready(s)) {
        std::size_t part = s.buffer_len - s.buffer_pos;
        if (part > static_cast<std::size_t>(n - done))
            part = static_cast<std::size_t>(n - done);
        std::memcpy(out + done, s.buffer + s.buffer_pos, part);
        s.buffer_pos += part;
        done += static_cast<long>(part);
    }
    return done;
}

// Forward only: the stream is read once.
int reader_fseek(void *userdata, int offset)
{
    FdReader &s = *static_cast<FdReader *>(userdata);
    if (offset < 0)
        return -1;
    // Skips by discarding bytes, so it also works across a prefix that is not in the file. From a
    // full 65536-byte buffer, an offset of 70000 drops 65536, refills, then drops the other 4464.
    for (int left = offset; left > 0;) {
        if (!buffer_ready(s))
            return -1;
        std::size_t part = s.buffer_len - s.buffer_pos;
        if (part > static_cast<std::size_t>(left))
            part = static_cast<std::size_t>(left);
        s.buffer_pos += part;
        left -= static_cast<int>(part);
    }
    return 0;
}

int reader_feof(void *userdata)
{
    FdReader &s = *static_cast<FdReader *>(userdata);
    // Turns true as soon as the last byte is taken, with no failed read needed first. Buffered
    // bytes come first: even after an error they are still delivered.
    return s.buffer_pos >= s.buffer_len && (s.error || s.file_pos >= s.file_size);
}

int reader_ferror(void *userdata) { return static_cast<FdReader *>(userdata)->error != 0; }

// Read-only: writes fail, and the descriptor is closed by its owner.
int reader_putc(int, void *) { return EOF; }
long reader_fwrite(const void *, long, void *) { return 0; }
int reader_fclose(void *) { return 0; }

// Entries are matched by position, and several callbacks share a signature, so a swapped pair
// would still compile.
const PACKFILE_VTABLE reader_vtable = {
    reader_fclose, reader_getc,  reader_ungetc, reader_fread, reader_putc,
    reader_fwrite, reader_fseek, reader_feof,   reader_ferror,
};

// Writes the whole buffer, through short writes and interruptions. The
// library's writers take any errno left set as a failure, so a retried
// interruption leaves errno as it found it.
void flush_writer(FdWriter &sink)
{
    const int entry_errno = errno;
    std::size_t done = 0;
    while (sink.error == 0 && done < sink.used) {
        const ssize_t n = write(sink.fd, sink.buffer + done, sink.used - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0)
            sink.error = EIO;
        else if (errno != EINTR)
            sink.error = errno;
    }
    if (sink.error == 0)
        errno = entry_errno;
    // Emptied on failure too, so writer_putc always has room for its next byte.
    sink.used = 0;
}

int writer_putc(int c, void *userdata)
{
    FdWriter &sink = *static_cast<FdWriter *>(userdata);
    if (sink.error)
        return EOF;
    sink.buffer[sink.used++] = static_cast<unsigned char>(c);
    // Flushing at the moment the buffer fills keeps `used` below its size between calls. If this
    // flush fails, the byte is still reported as written; the next call, ferror or fclose shows
    // the error.
    if (sink.used == sizeof sink.buffer)
        flush_writer(sink);
    return c & 0xFF;
}

long writer_fwrite(const void *p, long n, void *userdata)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(p);
    for (long i = 0; i < n; ++i) {
        if (writer_putc(bytes[i], userdata) == EOF)
            return i;
    }
    return n;
}

// Closing the packfile flushes; the descriptor is closed by its owner.
int writer_fclose(void *userdata)
{
    FdWriter &sink = *static_cast<FdWriter *>(userdata);
    flush_writer(sink);
    return sink.error ? -1 : 0;
}

int writer_ferror(void *userdata) { return static_cast<FdWriter *>(userdata)->error != 0; }

// The sink is written only; reading and seeking fail.
int writer_getc(void *) { return EOF; }
int writer_ungetc(int, void *) { return EOF; }
long writer_fread(void *, long, void *) { return 0; }
int writer_fseek(void *, int) { return -1; }
int writer_feof(void *) { return 0; }

const PACKFILE_VTABLE writer_vtable = {
    writer_fclose, writer_getc,  writer_ungetc, writer_fread, writer_putc,
    writer_fwrite, writer_fseek, writer_feof,   writer_ferror,
};

// Makes room for `more` bytes, doubling the buffer. Leaves errno as it
// was, since the library's writers take any errno set as a failure.
bool memory_room(MemoryWriter &sink, std::size_t more)
{
    if (sink.error)
        return false;
    // Subtracting cannot wrap, since size never exceeds capacity, whereas size + more could.
    if (more <= sink.capacity - sink.size)
        return true;
    std::size_t capacity = sink.capacity ? sink.capacity : packfile_buffer_size;
    // With 65000 bytes held in 65536 and 100000 more wanted, 131072 leaves only 66072, so the
    // capacity doubles again to 262144.
    while (more > capacity - sink.size) {
        if (capacity > static_cast<std::size_t>(-1) / 2) {
            sink.error = ENOMEM;
            return false;
        }
        capacity *= 2;
    }
    const int entry_errno = errno;
    void *grown = std::realloc(sink.data, capacity);
    // A failed realloc leaves the old block valid and still in `data`, for free_memory_writer to
    // release.
    if (!grown) {
        sink.error = ENOMEM;
        return false;
    }
    errno = entry_errno;
    sink.data = static_cast<unsigned char *>(grown);
    sink.capacity = capacity;
    return true;
}

int memory_putc(int c, void *userdata)
{
    MemoryWriter &sink = *static_cast<MemoryWriter *>(userdata);
    if (!memory_room(sink, 1))
        return EOF;
    sink.data[sink.size++] = static_cast<unsigned char>(c);
    return c & 0xFF;
}

// All or nothing, unlike writer_fwrite, which can report a partial count.
long memory_fwrite(const void *p, long n, void *userdata)
{
    MemoryWriter &sink = *static_cast<MemoryWriter *>(userdata);
    // A negative count would turn into a huge size_t below.
    if (n <= 0)
        return 0;
    if (!memory_room(sink, static_cast<std::size_t>(n)))
        return 0;
    std::memcpy(sink.data + sink.size, p, static_cast<std::size_t>(n));
    sink.size += static_cast<std::size_t>(n);
    return n;
}

// The bytes stay with the writer after the stream is closed.
int memory_fclose(void *userdata)
{
    return static_cast<MemoryWriter *>(userdata)->error ? -1 : 0;
}

int memory_ferror(void *userdata) { return static_cast<MemoryWriter *>(userdata)->error != 0; }

const PACKFILE_VTABLE memory_vtable = {
    memory_fclose, writer_getc,  writer_ungetc, writer_fread, memory_putc,
    memory_fwrite, writer_fseek, writer_feof,   memory_ferror,
};

} // namespace

PACKFILE *open_fd_reader(FdReader &reader, int fd, off_t start, off_t file_size,
                         const unsigned char *prefix, std::size_t prefix_size)
{
    reader.fd = fd;
    reader.file_pos = start;
    reader.file_size = file_size;
    reader.error = 0;
    reader.buffer_pos = 0;
    reader.buffer_len = prefix_size;
    // The prefix is placed as if already read, so it is delivered before the first refill;
    // file_pos does not count it.
    std::memcpy(reader.buffer, prefix, prefix_size);
    if (lseek(fd, start, SEEK_SET) < 0)
        return nullptr;
    return pack_fopen_vtable(&reader_vtable, &reader);
}

PACKFILE *open_fd_writer(FdWriter &writer, int fd)
{
    writer.fd = fd;
    writer.error = 0;
    writer.used = 0;
    return pack_fopen_vtable(&writer_vtable, &writer);
}

PACKFILE *open_memory_writer(MemoryWriter &writer)
{
    // Overwrites the pointer without freeing it, so a writer used before must go through
    // free_memory_writer first.
    writer.data = nullptr;
    writer.size = 0;
    writer.capacity = 0;
    writer.error = 0;
    return pack_fopen_vtable(&memory_vtable, &writer);
}

// Calling it twice is harmless, because the pointer is cleared; `error` keeps its value.
void free_memory_writer(MemoryWriter &writer)
{
    std::free(writer.data);
    writer.data = nullptr;
    writer.size = 0;
    writer.capacity = 0;
}

#include "packfile_io.h"

#include <allegro.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "release_pages.h"

namespace {

// Releases the held pages that lie wholly below `upto`.
void release_below(InputReader &r, const unsigned char *upto)
{
    if (r.source.pages && upto > r.released)
        r.released = release_pages(r.released, upto);
}

// The next part of the descriptor's bytes into the buffer, never more than
// are left to stream.
bool read_stream(InputReader &r)
{
    if (r.error || r.stream_left == 0)
        return false;
    const std::size_t want =
        r.stream_left < sizeof r.buffer ? static_cast<std::size_t>(r.stream_left) : sizeof r.buffer;
    ssize_t got;
    do {
        got = read(r.source.fd, r.buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        r.error = got < 0 ? errno : EINVAL; // the file was truncated
        return false;
    }
    r.stream_left -= static_cast<std::uint64_t>(got);
    r.next = r.buffer;
    r.end = r.buffer + got;
    return true;
}

// Makes the next bytes ready, from the current part or the following
// ones. False at the end of the stream or after a failed read.
bool refill(InputReader &r)
{
    while (r.next == r.end) {
        if (r.part == 0) {
            r.part = 1;
            r.next = r.end = r.source.held;
        } else if (r.part == 1) {
            const unsigned char *held_end = r.source.held + r.source.held_size;
            if (r.next != r.source.held)
                release_below(r, r.next - 1); // the last byte stays, for an unget
            if (r.end == held_end) {
                r.part = 2;
                r.next = r.end = r.buffer;
            } else {
                const std::size_t left = static_cast<std::size_t>(held_end - r.end);
                // Made ready a step at a time, so that the pages passed are
                // released as the stream goes.
                r.end += left < release_step ? left : release_step;
            }
        } else if (r.part == 2) {
            if (!read_stream(r)) {
                r.part = 3;
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Whether any byte follows the ready ones.
bool more_follows(const InputReader &r)
{
    const bool streaming = r.stream_left > 0 && r.error == 0;
    switch (r.part) {
    case 0:
        return r.source.held_size > 0 || streaming;
    case 1:
        return r.end != r.source.held + r.source.held_size || streaming;
    case 2:
        return streaming;
    default:
        return false;
    }
}

// The next byte once the ready ones are used up: out of line, so that
// reader_getc's own path stays free of the refill's registers.
[[gnu::noinline]] int getc_after_refill(InputReader &r)
{
    return refill(r) ? *r.next++ : EOF;
}

// The library's loaders call this once per byte of a run-length file (a
// PCX's every byte): the usual path is one compare and one load.
int reader_getc(void *userdata)
{
    InputReader &r = *static_cast<InputReader *>(userdata);
    if (r.next < r.end)
        return *r.next++;
    return getc_after_refill(r);
}

// Only the byte just read, within the current part, can be put back.
int reader_ungetc(int c, void *userdata)
{
    InputReader &r = *static_cast<InputReader *>(userdata);
    const unsigned char *start = r.part == 0   ? r.source.prefix
                                 : r.part == 1 ? r.source.held
                                               : r.buffer;
    if (r.next == nullptr || r.next == start || r.next[-1] != static_cast<unsigned char>(c))
        return EOF;
    --r.next;
    return static_cast<unsigned char>(c);
}

long reader_fread(void *p, long n, void *userdata)
{
    InputReader &r = *static_cast<InputReader *>(userdata);
    unsigned char *out = static_cast<unsigned char *>(p);
    long done = 0;
    while (done < n && (r.next < r.end || refill(r))) {
        std::size_t part = static_cast<std::size_t>(r.end - r.next);
        if (part > static_cast<std::size_t>(n - done))
            part = static_cast<std::size_t>(n - done);
        std::memcpy(out + done, r.next, part);
        r.next += part;
        done += static_cast<long>(part);
    }
    return done;
}

// Forward only: the stream is read once.
int reader_fseek(void *userdata, int offset)
{
    InputReader &r = *static_cast<InputReader *>(userdata);
    if (offset < 0)
        return -1;
    for (int left = offset; left > 0;) {
        if (r.next == r.end && !refill(r))
            return -1;
        std::size_t part = static_cast<std::size_t>(r.end - r.next);
        if (part > static_cast<std::size_t>(left))
            part = static_cast<std::size_t>(left);
        r.next += part;
        left -= static_cast<int>(part);
    }
    return 0;
}

int reader_feof(void *userdata)
{
    const InputReader &r = *static_cast<InputReader *>(userdata);
    return r.next == r.end && !more_follows(r);
}

int reader_ferror(void *userdata) { return static_cast<InputReader *>(userdata)->error != 0; }

// Read-only: writes fail, and the descriptor is closed by its owner.
int reader_putc(int, void *) { return EOF; }
long reader_fwrite(const void *, long, void *) { return 0; }
int reader_fclose(void *) { return 0; }

const PACKFILE_VTABLE reader_vtable = {
    reader_fclose, reader_getc,  reader_ungetc, reader_fread, reader_putc,
    reader_fwrite, reader_fseek, reader_feof,   reader_ferror,
};

// A memory writer is written only; reading and seeking fail.
int writer_getc(void *) { return EOF; }
int writer_ungetc(int, void *) { return EOF; }
long writer_fread(void *, long, void *) { return 0; }
int writer_fseek(void *, int) { return -1; }
int writer_feof(void *) { return 0; }

// Marks the writer failed. Its capacity shrinks to what it holds, so that
// memory_putc's short path, which looks at no error, fails from now on too.
bool memory_failed(MemoryWriter &sink)
{
    sink.error = ENOMEM;
    sink.capacity = sink.size;
    return false;
}

// Reserves space for `more` bytes, doubling the buffer. Leaves errno as it
// was, since the library's writers take any errno set as a failure.
bool reserve_bytes(MemoryWriter &sink, std::size_t more)
{
    if (sink.error)
        return false;
    if (more <= sink.capacity - sink.size)
        return true;
    std::size_t capacity = sink.capacity ? sink.capacity : packfile_buffer_size;
    while (more > capacity - sink.size) {
        if (capacity > static_cast<std::size_t>(-1) / 2)
            return memory_failed(sink);
        capacity *= 2;
    }
    const int entry_errno = errno;
    void *grown = std::realloc(sink.data, capacity);
    if (!grown)
        return memory_failed(sink);
    errno = entry_errno;
    sink.data = static_cast<unsigned char *>(grown);
    sink.capacity = capacity;
    return true;
}

// One byte once the buffer is full (or the writer failed): out of line,
// as getc_after_refill is.
[[gnu::noinline]] int putc_after_growing(int c, MemoryWriter &sink)
{
    if (!reserve_bytes(sink, 1))
        return EOF;
    sink.data[sink.size++] = static_cast<unsigned char>(c);
    return c & 0xFF;
}

// The library's writers call this once per byte: the usual path is one
// compare and one store.
int memory_putc(int c, void *userdata)
{
    MemoryWriter &sink = *static_cast<MemoryWriter *>(userdata);
    if (sink.size < sink.capacity) {
        sink.data[sink.size++] = static_cast<unsigned char>(c);
        return c & 0xFF;
    }
    return putc_after_growing(c, sink);
}

long memory_fwrite(const void *p, long n, void *userdata)
{
    MemoryWriter &sink = *static_cast<MemoryWriter *>(userdata);
    if (n <= 0)
        return 0;
    if (!reserve_bytes(sink, static_cast<std::size_t>(n)))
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

// The library's only failure to open a stream of callbacks is no memory
// for its record.
int open_pack_stream(const PACKFILE_VTABLE *vtable, void *state, PACKFILE *&stream)
{
    PACKFILE *f = pack_fopen_vtable(vtable, state);
    if (!f)
        return ENOMEM;
    stream = f;
    return 0;
}

} // namespace

int open_input_reader(InputReader &reader, const InputSource &source, PACKFILE *&stream)
{
    reader.source = source;
    reader.part = 0;
    reader.next = source.prefix;
    reader.end = source.prefix + source.prefix_size;
    reader.released = source.pages;
    reader.stream_left = source.fd >= 0 ? source.streamed : 0;
    reader.error = 0;
    return open_pack_stream(&reader_vtable, &reader, stream);
}

int open_memory_writer(MemoryWriter &writer, PACKFILE *&stream)
{
    writer.data = nullptr;
    writer.size = 0;
    writer.capacity = 0;
    writer.error = 0;
    return open_pack_stream(&memory_vtable, &writer, stream);
}

void free_memory_writer(MemoryWriter &writer)
{
    std::free(writer.data);
    writer.data = nullptr;
    writer.size = 0;
    writer.capacity = 0;
}

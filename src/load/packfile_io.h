// The image library's PACKFILE streams of ours, so that the library's
// loaders and writers read and write through code that keeps every error's
// true reason: a reader for the load step over checked bytes in memory
// (then raw pixel bytes from a descriptor), and a writer into memory for
// the save step.
//
// A stream's state keeps the first failure of its callbacks in an `error`
// field, since the library's callbacks can only say "failed" (EOF, a short
// count) and the reason must outlive them.
#ifndef LUMITRIO_PACKFILE_IO_H
#define LUMITRIO_PACKFILE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct PACKFILE;

// Large enough that reads and writes cost little, small beside an image.
const std::size_t packfile_buffer_size = 64 * 1024;

// What a reader stream delivers, in order: `prefix` (a rewritten header,
// or nothing), `held` bytes held in memory (the checked copy), then
// `streamed` bytes read from the descriptor's current position, never
// more, so bytes added to the file after the check are never read.
// With `pages` set, the held bytes lie in that page-aligned memory of this
// process's own, and the pages the stream has passed are released to the
// system about every MiB: they must not be read again.
struct InputSource {
    const unsigned char *prefix;
    std::size_t prefix_size;
    const unsigned char *held;
    std::size_t held_size;
    unsigned char *pages; // null: the held bytes are kept
    int fd;               // -1 when nothing is streamed
    std::uint64_t streamed;
};

// A reader stream's state. The first failed read's errno is kept in
// `error`; a file that ends before `streamed` bytes counts as a failed read
// (EINVAL: it was truncated).
struct InputReader {
    InputSource source;
    int part;                  // 0 prefix, 1 held bytes, 2 stream, 3 the end
    const unsigned char *next; // the next byte of the current part
    const unsigned char *end;  // the end of what is ready in it
    const unsigned char *released; // the held pages below it are released
    std::uint64_t stream_left;
    int error;
    unsigned char buffer[packfile_buffer_size];
};

// Opens a reader stream over `source` into `stream` (ENOMEM when the
// library has no memory for it). Closing the stream leaves the descriptor
// open and the memory mapped.
int open_input_reader(InputReader &reader, const InputSource &source, PACKFILE *&stream);

// Where a memory writer stream's bytes go: a buffer grown as needed, so
// that a whole encoded file is at hand, and its size known, before any
// file is touched. `error` is ENOMEM once growing failed; nothing is kept
// after it. The reason is kept here, not returned: the library's encoders
// reach the sink only through the stream's callbacks, which can answer no
// more than "failed" (EOF), and never ask the stream for its error, so
// whoever closes the stream reads it here.
struct MemoryWriter {
    unsigned char *data;
    std::size_t size;
    std::size_t capacity;
    int error;
};

// Opens a writer stream into `writer`, empty, into `stream` (ENOMEM when
// the library has no memory for it). Closing the stream keeps the bytes;
// free_memory_writer frees them.
int open_memory_writer(MemoryWriter &writer, PACKFILE *&stream);
void free_memory_writer(MemoryWriter &writer);

#endif

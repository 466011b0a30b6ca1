// The image library's PACKFILE streams over a file descriptor of ours, so
// that the library's loaders and writers read and write through code that
// keeps every error's true reason: a reader for the load step, a buffered
// writer onto a descriptor and a writer into memory for the save step.
#ifndef LUMITRIO_PACKFILE_IO_H
#define LUMITRIO_PACKFILE_IO_H

#include <sys/types.h>

#include <cstddef>

struct PACKFILE;

// Large enough that reads and writes cost little, small beside an image.
const std::size_t packfile_buffer_size = 64 * 1024;

// What a reader stream delivers: first `prefix` (a rewritten header, or
// nothing), then the file from the descriptor's position until the size it
// had when checked. Keeps the first failed read's errno; a file that ends
// before that size counts as a failed read (EINVAL: it is now truncated).
struct FdReader {
    int fd;
    off_t file_pos;  // the descriptor's position
    off_t file_size; // when checked
    int error;
    std::size_t buffer_pos;
    std::size_t buffer_len;
    unsigned char buffer[packfile_buffer_size];
};

// Seeks `fd` to `start` and opens a reader stream of `prefix_size` bytes of
// `prefix` (at most packfile_buffer_size), then the file from `start` to
// `file_size`. Null with errno set on failure. Closing the stream leaves
// the descriptor open.
PACKFILE *open_fd_reader(FdReader &reader, int fd, off_t start, off_t file_size,
                         const unsigned char *prefix, std::size_t prefix_size);

// Where a writer stream's bytes go: a buffer in front of the descriptor.
// The first failing write's errno is kept in `error`, and nothing is
// written after it, so a failure costs no more than a success.
struct FdWriter {
    int fd;
    int error;
    std::size_t used;
    unsigned char buffer[packfile_buffer_size];
};

// Opens a writer stream onto `fd`. Null with errno set on failure.
// Closing the stream flushes the buffer and leaves the descriptor open.
PACKFILE *open_fd_writer(FdWriter &writer, int fd);

// Where a memory writer stream's bytes go: a buffer grown as needed, so
// that a whole encoded file is at hand, and its size known, before any
// file is touched. `error` is ENOMEM once growing failed; nothing is kept
// after it.
struct MemoryWriter {
    unsigned char *data;
    std::size_t size;
    std::size_t capacity;
    int error;
};

// Opens a writer stream into `writer`, empty. Null with errno set on
// failure. Closing the stream keeps the bytes; free_memory_writer releases
// them.
PACKFILE *open_memory_writer(MemoryWriter &writer);
void free_memory_writer(MemoryWriter &writer);

#endif

// The library's streams of ours, driven through the library's own
// pack_getc and pack_putc as its loaders and savers drive them: every
// byte of every part in order and nothing after, a truncated file's
// reason, and a failed writer that keeps nothing more.
#include <gtest/gtest.h>

#include <allegro.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <ostream>
#include <vector>

#include "library_start.h"
#include "packfile_io.h"
#include "release_pages.h"
#include "test_name.h"

namespace {

// Started as the tool starts it: the library's stream calls report
// failures through its errno pointer, which only the start-up sets.
class ImageLibrary : public ::testing::Environment {
    void SetUp() override { start_image_library(); }
};
const ::testing::Environment *const image_library =
    ::testing::AddGlobalTestEnvironment(new ImageLibrary);

// Bytes that differ from their neighbours, so that a byte lost, repeated
// or read from the wrong part shows.
std::vector<unsigned char> pattern(std::size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
    return bytes;
}

// A descriptor whose file holds `bytes`, at its start.
int file_of(const std::vector<unsigned char> &bytes)
{
    const int fd = memfd_create("packfile_io_test", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return -1;
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Every byte pack_getc gives until it gives EOF.
std::vector<unsigned char> read_all(PACKFILE *f)
{
    std::vector<unsigned char> got;
    for (int c; (c = pack_getc(f)) != EOF;)
        got.push_back(static_cast<unsigned char>(c));
    return got;
}

struct ReaderCase {
    const char *name;
    std::size_t prefix, held, streamed;
    bool pages; // the held bytes in page-aligned memory, released as read
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class ReaderParts : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderParts, GiveEveryByteInOrderThenEof)
{
    const ReaderCase &c = GetParam();
    const std::vector<unsigned char> prefix = pattern(c.prefix, 1);
    const std::vector<unsigned char> held = pattern(c.held, 2);
    const std::vector<unsigned char> streamed = pattern(c.streamed, 3);
    // One byte more in the file than is to be streamed: it must stay unread.
    std::vector<unsigned char> file = streamed;
    file.push_back(0xAA);
    const int fd = c.streamed ? file_of(file) : -1;
    ASSERT_TRUE(c.streamed == 0 || fd >= 0);
    unsigned char *pages = nullptr;
    const unsigned char *held_at = held.data();
    if (c.pages) {
        void *mapping =
            mmap(nullptr, c.held, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        pages = static_cast<unsigned char *>(mapping);
        std::copy(held.begin(), held.end(), pages);
        held_at = pages;
    }
    InputReader reader;
    PACKFILE *f = nullptr;
    const InputSource source{prefix.data(), prefix.size(), held_at, held.size(), pages, fd,
                             streamed.size()};
    ASSERT_EQ(open_input_reader(reader, source, f), 0);

    std::vector<unsigned char> want = prefix;
    want.insert(want.end(), held.begin(), held.end());
    want.insert(want.end(), streamed.begin(), streamed.end());
    EXPECT_EQ(read_all(f), want);
    EXPECT_EQ(pack_getc(f), EOF); // and again, once the end is reached
    EXPECT_TRUE(pack_feof(f));
    EXPECT_EQ(reader.error, 0);
    pack_fclose(f);
    if (pages)
        munmap(pages, c.held);
    if (fd >= 0)
        close(fd);
}

// Sizes on both sides of the reader's buffer and of the release step, so
// that every refill path runs.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReaderParts,
    ::testing::Values(ReaderCase{"held only", 0, 3, 0, false},
                      ReaderCase{"prefix then stream", 4, 0, 5, false},
                      ReaderCase{"all three parts, stream over two buffers", 2, 7,
                                 2 * packfile_buffer_size + 9, false},
                      ReaderCase{"held pages over three release steps", 0,
                                 3 * release_step + 5, 0, true},
                      ReaderCase{"nothing at all", 0, 0, 0, false}),
    case_name<ReaderCase>);

TEST(Reader, AFileShorterThanItsStreamFailsWithEinval)
{
    const std::vector<unsigned char> file = pattern(4, 5);
    const int fd = file_of(file);
    ASSERT_GE(fd, 0);
    InputReader reader;
    PACKFILE *f = nullptr;
    const InputSource source{nullptr, 0, nullptr, 0, nullptr, fd, 10};
    ASSERT_EQ(open_input_reader(reader, source, f), 0);
    EXPECT_EQ(read_all(f), file);
    EXPECT_EQ(reader.error, EINVAL);
    EXPECT_TRUE(pack_ferror(f));
    pack_fclose(f);
    close(fd);
}

TEST(MemoryWriter, KeepsEveryByteAsItGrows)
{
    // Past the first buffer and two doublings, by bytes and by blocks.
    const std::vector<unsigned char> bytes = pattern(4 * packfile_buffer_size + 3, 7);
    MemoryWriter writer;
    PACKFILE *f = nullptr;
    ASSERT_EQ(open_memory_writer(writer, f), 0);
    const std::size_t half = bytes.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
        ASSERT_EQ(pack_putc(bytes[i], f), bytes[i]);
    EXPECT_EQ(pack_fwrite(bytes.data() + half, static_cast<long>(bytes.size() - half), f),
              static_cast<long>(bytes.size() - half));
    EXPECT_EQ(pack_fclose(f), 0);
    EXPECT_EQ(writer.error, 0);
    EXPECT_EQ(std::vector<unsigned char>(writer.data, writer.data + writer.size), bytes);
    free_memory_writer(writer);
}

// A block too large for any buffer fails the writer without allocating;
// a byte written after it must fail too, though the buffer has space.
TEST(MemoryWriter, KeepsNothingAfterAFailedWrite)
{
    MemoryWriter writer;
    PACKFILE *f = nullptr;
    ASSERT_EQ(open_memory_writer(writer, f), 0);
    ASSERT_EQ(pack_putc('a', f), 'a');
    const unsigned char block[1] = {'x'};
    EXPECT_EQ(pack_fwrite(block, LONG_MAX, f), 0);
    EXPECT_EQ(writer.error, ENOMEM);
    EXPECT_EQ(pack_putc('b', f), EOF);
    EXPECT_EQ(pack_fwrite(block, 1, f), 0);
    EXPECT_NE(pack_fclose(f), 0);
    ASSERT_EQ(writer.size, 1u);
    EXPECT_EQ(writer.data[0], 'a');
    free_memory_writer(writer);
}

} // namespace

/*
 * Runs input checks on built or fixture bytes and sets up memory in which a read too far faults.
 * run_check hands a check its own copy of the bytes, and cuts_not_refused calls it for each
 * shorter prefix. GuardedBytes instead offers its data and size for a check to be called on
 * directly.
 */
#include "check_bytes.h"

#include "tool_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void put_le16(std::string &bytes, unsigned value)
{
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8 & 0xFF);
}

void put_be16(std::string &bytes, unsigned value)
{
    bytes += static_cast<char>(value >> 8 & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
}

void put_be32(std::string &bytes, unsigned long value)
{
    put_be16(bytes, static_cast<unsigned>(value >> 16 & 0xFFFF));
    put_be16(bytes, static_cast<unsigned>(value & 0xFFFF));
}

std::string checks_fixture(const std::string &name)
{
    return read_file(std::string(fixture_dir()) + "/checks/" + name);
}

int run_check(CheckFunction check, const std::string &bytes)
{
    // A copy of exactly the bytes' length, so that memory checkers see a
    // read past the end.
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    return check(copy.data(), copy.size());
}

std::vector<std::size_t> cuts_not_refused(CheckFunction check, const std::string &bytes)
{
    std::vector<std::size_t> lengths;
    // Stops short of the full length, so the whole file is never tried; n = 0 tries empty input.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        if (run_check(check, bytes.substr(0, n)) != EINVAL)
            lengths.push_back(n);
    return lengths;
}

namespace {

std::size_t whole_pages(std::size_t bytes, std::size_t page)
{
    // Rounds up to a multiple of page: with 4096, 1 gives 4096, 4097 gives 8192 and 0 stays 0.
    return (bytes + page - 1) / page * page;
}

} // namespace

GuardedBytes::GuardedBytes(const std::string &head, std::size_t tail_size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t head_span = whole_pages(head.size(), page);
    mapping_size_ = head_span + whole_pages(tail_size, page);
    void *m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure data stays null and size 0, which a test can look for before using them.
    if (m == MAP_FAILED)
        return;
    mapping_ = static_cast<unsigned char *>(m);
    // The head ends where the guarded pages begin.
    data = mapping_ + head_span - head.size();
    std::memcpy(data, head.data(), head.size());
    // Must follow the copy, since the head's pages can no longer be written after this.
    mprotect(mapping_, head_span, PROT_READ);
    mprotect(mapping_ + head_span, mapping_size_ - head_span, PROT_NONE);
    size = head.size() + tail_size;
}

GuardedBytes::~GuardedBytes()
{
    // Unmapping needs the whole rounded span from its start, not data and size.
    if (mapping_)
        munmap(mapping_, mapping_size_);
}

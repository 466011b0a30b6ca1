/*
 * Runs tables of check cases as one parameterised test, and supplies the cut and guarded-memory
 * helpers for Windows and POSIX. cases_for puts the check into each case before the table reaches
 * the test, which passes the case's bytes through run_check. GuardedBytes has one constructor and
 * destructor per system, with the same layout and the same empty state on failure.
 */
#include "check_cases.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstring>

// Works on its own copy of the table and overwrites any check already set there.
std::vector<CheckCase> cases_for(CheckFunction check, std::vector<CheckCase> cases)
{
    for (CheckCase &c : cases)
        c.check = check;
    return cases;
}

TEST_P(CheckBytes, GivesTheExpectedReason)
{
    const CheckCase &c = GetParam();
    // A fatal assertion, so a case that skipped cases_for ends here and no null pointer is called.
    ASSERT_NE(c.check, nullptr);
    EXPECT_EQ(run_check(c.check, c.bytes), c.expected);
}

int run_check(CheckFunction check, const std::string &bytes)
{
    std::vector<unsigned char> copy(bytes.begin(), bytes.end());
    return check(copy.data(), copy.size());
}

std::vector<std::size_t> cuts_not_refused(CheckFunction check, const std::string &bytes,
                                          std::size_t unread_tail)
{
    std::vector<std::size_t> lengths;
    // Adding to n rather than subtracting from the size keeps the unsigned sum from wrapping when
    // the tail is longer than the bytes. With 100 bytes and a tail of 10, n runs from 0 to 89.
    for (std::size_t n = 0; n + unread_tail < bytes.size(); ++n)
        if (run_check(check, bytes.substr(0, n)) != EINVAL)
            lengths.push_back(n);
    return lengths;
}

namespace {

std::size_t whole_pages(std::size_t bytes, std::size_t page)
{
    return (bytes + page - 1) / page * page;
}

} // namespace

// The same guard on each system: pages read-only for the head, then pages
// without access.
#ifdef _WIN32

GuardedBytes::GuardedBytes(const std::string &head, std::size_t tail_size)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t head_span = whole_pages(head.size(), page);
    mapping_size_ = head_span + whole_pages(tail_size, page);
    void *m = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!m)
        return;
    mapping_ = static_cast<unsigned char *>(m);
    // With 4096-byte pages a head of 100 bytes starts at 3996 and ends at the page boundary, so
    // the next byte is already guarded.
    data = mapping_ + head_span - head.size();
    std::memcpy(data, head.data(), head.size());
    // VirtualProtect is not documented for an empty span: skip one.
    DWORD old;
    if (head_span)
        VirtualProtect(mapping_, head_span, PAGE_READONLY, &old);
    if (mapping_size_ > head_span)
        VirtualProtect(mapping_ + head_span, mapping_size_ - head_span, PAGE_NOACCESS, &old);
    size = head.size() + tail_size;
}

GuardedBytes::~GuardedBytes()
{
    // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned, hence mapping_ and
    // not data.
    if (mapping_)
        VirtualFree(mapping_, 0, MEM_RELEASE);
}

#else

GuardedBytes::GuardedBytes(const std::string &head, std::size_t tail_size)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t head_span = whole_pages(head.size(), page);
    mapping_size_ = head_span + whole_pages(tail_size, page);
    void *m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return;
    mapping_ = static_cast<unsigned char *>(m);
    // The head ends where the guarded pages begin.
    data = mapping_ + head_span - head.size();
    std::memcpy(data, head.data(), head.size());
    mprotect(mapping_, head_span, PROT_READ);
    // The tail is guarded in whole pages, so reads somewhat past size fault as well.
    mprotect(mapping_ + head_span, mapping_size_ - head_span, PROT_NONE);
    size = head.size() + tail_size;
}

GuardedBytes::~GuardedBytes()
{
    // mapping_ is null when mmap failed, and then there is nothing to unmap.
    if (mapping_)
        munmap(mapping_, mapping_size_);
}

#endif

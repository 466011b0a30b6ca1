#include "page_handback.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// POSIX has no destructive hand-back: posix_madvise's POSIX_MADV_DONTNEED
// only advises (glibc ignores it), so the pages may stay held; callers
// never read them again either way.
const unsigned char *hand_back_pages(const unsigned char *begin, const unsigned char *end)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(end) / page * page;
    if (lo >= hi)
        return begin;
    posix_madvise(reinterpret_cast<void *>(lo), hi - lo, POSIX_MADV_DONTNEED);
    return begin + (hi - reinterpret_cast<std::uintptr_t>(begin));
}

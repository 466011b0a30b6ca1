// The whole pages inside a range of memory, for the platforms' page
// release: each rounds the same way and differs only in the call that
// releases the pages.
#ifndef LUMITRIO_PAGE_RANGE_H
#define LUMITRIO_PAGE_RANGE_H

#include <unistd.h>

#include <cstdint>

struct PageRange {
    std::uintptr_t lo; // the first whole page's start
    std::uintptr_t hi; // the end of the last whole page; lo >= hi: none
};

inline PageRange whole_pages(const unsigned char *begin, const unsigned char *end)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return {(reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page,
            reinterpret_cast<std::uintptr_t>(end) / page * page};
}

// What release_pages returns for `pages` of [begin, ...).
inline const unsigned char *after_pages(const unsigned char *begin, const PageRange &pages)
{
    if (pages.lo >= pages.hi)
        return begin;
    return begin + (pages.hi - reinterpret_cast<std::uintptr_t>(begin));
}

#endif

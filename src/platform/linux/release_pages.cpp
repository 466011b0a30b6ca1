/*
 * Tells the kernel to drop a range's whole pages; a failed madvise goes unreported.
 */
#include "release_pages.h"

#include <sys/mman.h>

#include "page_range.h"

const unsigned char *release_pages(const unsigned char *begin, const unsigned char *end)
{
    const PageRange pages = whole_pages(begin, end);
    // With lo above hi, the subtraction would give madvise a wrong length.
    if (pages.lo < pages.hi)
        madvise(reinterpret_cast<void *>(pages.lo), pages.hi - pages.lo, MADV_DONTNEED);
    return after_pages(begin, pages);
}

#include "release_pages.h"

#include <sys/mman.h>

#include "page_range.h"

// POSIX has no destructive release: posix_madvise's POSIX_MADV_DONTNEED
// only advises (glibc ignores it), so the pages may stay held; callers
// never read them again either way.
const unsigned char *release_pages(const unsigned char *begin, const unsigned char *end)
{
    const PageRange pages = whole_pages(begin, end);
    if (pages.lo < pages.hi)
        posix_madvise(reinterpret_cast<void *>(pages.lo), pages.hi - pages.lo, POSIX_MADV_DONTNEED);
    return after_pages(begin, pages);
}

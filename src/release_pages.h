// Releasing the pages of memory that has been read for the last time,
// so that a run holds about one image at a time: the load's copy of the
// file as the decoder passes it, the input image's rows as they are
// filtered.
#ifndef LUMITRIO_RELEASE_PAGES_H
#define LUMITRIO_RELEASE_PAGES_H

#include <cstddef>

// How much memory is passed between two releases: each costs a system
// call, so a MiB at a time costs little per byte and keeps little held.
const std::size_t release_step = 1024 * 1024;

// Releases the whole pages that lie inside [begin, end) of memory this
// process owns privately (an anonymous mapping, a malloc'd block); they
// read as zeros afterwards, so they must not be read again. Returns the
// end of the last page released (`end` rounded down to a page), or
// `begin` when no whole page lies inside.
const unsigned char *release_pages(const unsigned char *begin, const unsigned char *end);

#endif

// Handing memory that has been read for the last time back to the system,
// so that a run holds about one image at a time: the load's copy of the
// file as the decoder passes it, the input image's rows as they are
// filtered.
#ifndef LUMITRIO_PAGE_HANDBACK_H
#define LUMITRIO_PAGE_HANDBACK_H

#include <cstddef>

// How much memory is passed between two hand-backs: each costs a system
// call, so a MiB at a time costs little per byte and keeps little held.
const std::size_t hand_back_step = 1024 * 1024;

// Hands back the whole pages that lie inside [begin, end) of memory this
// process owns privately (an anonymous mapping, a malloc'd block); they
// read as zeros afterwards, so they must not be read again. Returns the
// end of the last page handed back (`end` rounded down to a page), or
// `begin` when no whole page lies inside.
const unsigned char *hand_back_pages(const unsigned char *begin, const unsigned char *end);

#endif

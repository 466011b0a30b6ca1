#include "release_pages.h"

// Windows releases memory only by freeing or decommitting it, and the
// pages passed here lie inside blocks the C library or the image library
// still own: nothing is released, and a run holds its input's copy and
// image until it frees them.
const unsigned char *release_pages(const unsigned char *begin, const unsigned char *)
{
    return begin;
}

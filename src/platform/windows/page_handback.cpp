#include "page_handback.h"

// Windows hands memory back only by freeing or decommitting it, and the
// pages passed here lie inside blocks the C library or the image library
// still own: nothing is handed back, and a run holds its input's copy and
// image until it frees them.
const unsigned char *hand_back_pages(const unsigned char *begin, const unsigned char *)
{
    return begin;
}

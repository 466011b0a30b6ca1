/*
 * Brings Allegro up first, then sets the depth later bitmaps default to.
 */
#include "library_start.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

void start_image_library()
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(24);
}

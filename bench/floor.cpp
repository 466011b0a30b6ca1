// The floor for the whole-process comparison: what lumitrio does minus the
// filter. Starts the library as lumitrio does, loads the input at 24 bits,
// creates the one-third-width output, releases the input, saves the output
// (never filled) and flushes the saved file to disk, as lumitrio's save
// does. Usage: lumitrio_floor infile outfile. Exit status 1 on failure.
#include <allegro.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "library_start.h"

namespace {

// Opens the saved file and waits until its bytes are on disk.
bool flush_to_disk(const char *name)
{
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: lumitrio_floor infile outfile\n", stderr);
        return 1;
    }
    start_image_library();

    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    BITMAP *input = load_bitmap(argv[1], palette);
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    BITMAP *output = create_bitmap(input->w / 3, input->h);
    destroy_bitmap(input);
    if (!output) {
        std::perror("create_bitmap");
        return 1;
    }
    const bool saved = save_bitmap(argv[2], output, nullptr) == 0 &&
                       flush_to_disk(argv[2]);
    destroy_bitmap(output);
    if (!saved) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}

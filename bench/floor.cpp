// The floor for the whole-process comparison: what lumitrio does minus the
// filter. Starts the library as lumitrio does, loads the input at 24 bits,
// creates the one-third-width output, releases the input, saves the output
// and flushes the saved file to disk, as lumitrio's save does.
// Usage: lumitrio_floor [--filled] infile outfile. Exit status 1 on failure.
//
// The output is never filled, unless --filled copies the input's left
// third into it (a plain copy, no filter). Uncompressed BMP and TGA files
// are the same size either way; a PCX is run-length encoded, and an empty
// image's file is about a thirtieth the size of one of random pixels, so
// on PCX only the filled floor encodes and writes as much as lumitrio.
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
    const bool filled = argc == 4 && std::strcmp(argv[1], "--filled") == 0;
    if (argc != 3 && !filled) {
        std::fputs("usage: lumitrio_floor [--filled] infile outfile\n", stderr);
        return 1;
    }
    const char *in_name = argv[argc - 2];
    const char *out_name = argv[argc - 1];
    start_image_library();

    PALETTE palette;
    std::memset(palette, 0, sizeof palette);
    BITMAP *input = load_bitmap(in_name, palette);
    if (!input) {
        std::perror(in_name);
        return 1;
    }
    BITMAP *output = create_bitmap(input->w / 3, input->h);
    if (output && filled)
        blit(input, output, 0, 0, 0, 0, output->w, output->h);
    destroy_bitmap(input);
    if (!output) {
        std::perror("create_bitmap");
        return 1;
    }
    const bool saved = save_bitmap(out_name, output, nullptr) == 0 &&
                       flush_to_disk(out_name);
    destroy_bitmap(output);
    if (!saved) {
        std::perror(out_name);
        return 1;
    }
    return 0;
}

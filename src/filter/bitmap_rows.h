// The image library's side of the row step: where a 24-bit memory
// bitmap keeps each colour, which of its rows holds an image row, and
// releasing the memory of input rows that have been filtered.
#ifndef LUMITRIO_BITMAP_ROWS_H
#define LUMITRIO_BITMAP_ROWS_H

#include "row_filter.h"

struct BITMAP;

// Everything one run's row steps share: the loaded input (top row first,
// as the load gives it), the output one third as wide, the channel
// offsets for the stripe order, and the two row buffers.
struct RowPass {
    BITMAP *input;
    BITMAP *output;
    ChannelBytes bytes;
    Sample *row_samples; // space for 3 * output width records
    Sum *row_sums;       // space for output width records
};

// The channel offsets of a 24-bit memory bitmap's pixels under `order`.
ChannelBytes channel_bytes_24(SubpixelOrder order);

// Unpacks row y (0 is the top row) of the input, reduces it, and packs it
// into row y of the output.
void filter_row(const RowPass &pass, int y);

// Called after each row y, top to bottom: about every release_step bytes
// of input rows (and after the last row), releases the memory of the input
// rows filtered since the last release to the system, so that the run
// holds about one image at a time. The input must not be read at those
// rows again.
void release_rows_read(const RowPass &pass, int y);

#endif

// The expected filter, written the plain way and apart from the tool's
// code: every tap of every output pixel goes through a clamp to the row,
// and each sum is rounded here, not by the tool's helpers. Slow, but
// obviously right; the tests hold the tool to it.
#ifndef LUMITRIO_TESTS_REFERENCE_H
#define LUMITRIO_TESTS_REFERENCE_H

#include "image.h"
#include "row_filter.h"

// Same contract as reduce_row: reads row_samples[0 .. 3n-1], writes
// row_sums[0 .. n-1], each sum the 1,3,4,3,1 weighted sum of its channel
// around its column, taps clamped to columns 0 and 3n-1; n = 0 touches
// nothing.
void reduce_row_clamped(const Sample *row_samples, Sum *row_sums, unsigned n);

// A source colour as a sample record, channels placed by the stripe order.
Sample sample_from_rgb(Pixel colour, SubpixelOrder order);

// The output colour of one sum record, always ordinary RGB: each channel
// the nearest integer to sum / 12, halves up.
Pixel rgb_from_sum(Sum sum, SubpixelOrder order);

// The image narrowed to a third of its width: in each row the first 3n
// columns placed by the order, filtered and rounded; the remainder
// columns take no part.
Image narrowed(const Image &in, SubpixelOrder order);

#endif

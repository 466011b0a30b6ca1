// The row filter written the plain way: every tap of every output pixel
// goes through a clamp to the row. Slow, but obviously right; the tests
// hold the tool's reduce_row to it and the benchmark measures against it.
#ifndef LUMITRIO_TESTS_REFERENCE_FILTER_H
#define LUMITRIO_TESTS_REFERENCE_FILTER_H

#include "row_filter.h"

// Same contract as reduce_row: reads row_samples[0 .. 3n-1], writes
// row_sums[0 .. n-1], clamps taps to columns 0 and 3n-1; n = 0 touches
// nothing.
void reduce_row_clamped(const Sample *row_samples, Sum *row_sums, unsigned n);

#endif

#pragma once

#include <cstddef>

namespace convert {

// qsort's contract, sorted as a top-down merge sort that splits at count / 2 and takes
// the left element on a tie: the order glibc's qsort gives (its merge sort, used
// whenever the array fits in memory), for any comparison function, even one that
// contradicts itself. Windows builds hand libimagequant this function for qsort (see
// stable_qsort.cpp); the Linux build's libimagequant calls glibc's own.
void StableQsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));

} // namespace convert

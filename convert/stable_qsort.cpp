#include "stable_qsort.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// libimagequant sorts its palette by popularity, the colours of a node of its
// nearest-colour tree by distance, and a box's channels by variance, all with qsort:
// ties, which are common, come out in whatever order the C library leaves them.
// glibc's merge sort keeps them in order; the Microsoft C runtime's qsort (and Wine's)
// does not, and gave Windows other palettes (the same colours in another order, or
// slightly different ones, for 30 of the 109 reduced pictures of the corpora). Windows
// links every program that links the converter's library with -Wl,--wrap=qsort, so that
// libimagequant's (static) calls to qsort, and any other, come here and sort as glibc
// does. The only other libm functions it uses that differ between the two C libraries,
// pow and powf, do not reach its output: the gamma table it makes with pow is the same
// on both, and its powf results differ only below the byte they are rounded to (checked
// for every float input up to 2 at the gamma the converter uses).

namespace convert {

namespace {

using TCompare = int (*)(const void *, const void *);

void MergeSort(char *base, size_t count, size_t size, TCompare compare, char *scratch)
{
    if (count <= 1)
        return;
    const size_t leftCount = count / 2;
    char *left = base, *right = base + leftCount * size;
    MergeSort(left, leftCount, size, compare, scratch);
    MergeSort(right, count - leftCount, size, compare, scratch);
    size_t leftLeft = leftCount, rightLeft = count - leftCount;
    char *out = scratch;
    while (leftLeft > 0 && rightLeft > 0) {
        if (compare(left, right) <= 0) {
            std::memcpy(out, left, size);
            left += size;
            --leftLeft;
        } else {
            std::memcpy(out, right, size);
            right += size;
            --rightLeft;
        }
        out += size;
    }
    // What is left of the right half is already in place.
    std::memcpy(out, left, leftLeft * size);
    std::memcpy(base, scratch, (count - rightLeft) * size);
}

} // namespace

void StableQsort(void *base, size_t count, size_t size, TCompare compare)
{
    if (count <= 1 || size == 0)
        return;
    char *bytes = static_cast<char *>(base);
    char *scratch =
        count <= SIZE_MAX / size ? static_cast<char *>(std::malloc(count * size)) : nullptr;
    if (scratch) {
        MergeSort(bytes, count, size, compare, scratch);
        std::free(scratch);
        return;
    }
    // No memory for a copy: insertion by neighbour swaps keeps ties in order too.
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = i; j > 0 && compare(bytes + (j - 1) * size, bytes + j * size) > 0; --j) {
            char *a = bytes + (j - 1) * size, *b = bytes + j * size;
            for (size_t k = 0; k < size; ++k)
                std::swap(a[k], b[k]);
        }
    }
}

} // namespace convert

#ifdef _WIN32
extern "C" void __wrap_qsort(void *base, size_t count, size_t size,
                             int (*compare)(const void *, const void *))
{
    convert::StableQsort(base, count, size, compare);
}
#endif

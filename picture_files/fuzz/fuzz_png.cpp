/*
 * Fuzzes TPNGObject by loading and drawing arbitrary bytes through LoadAndDraw.
 */
#include "fuzz_common.h"
#include "png_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TPNGObject graphic;
    LoadAndDraw(graphic, data, size);
    return 0;
}

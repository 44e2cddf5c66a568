/*
 * Fuzzes TBitmap by loading and drawing arbitrary bytes through LoadAndDraw.
 */
#include "bitmap.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TBitmap graphic;
    LoadAndDraw(graphic, data, size);
    return 0;
}

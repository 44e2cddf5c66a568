/*
 * Fuzzes TIcon by loading and drawing arbitrary bytes through LoadAndDraw.
 */
#include "fuzz_common.h"
#include "icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TIcon graphic;
    LoadAndDraw(graphic, data, size);
    return 0;
}

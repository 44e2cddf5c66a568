/*
 * Fuzzes TJPEGImage by loading and drawing arbitrary bytes through LoadAndDraw.
 */
#include "fuzz_common.h"
#include "jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJPEGImage graphic;
    LoadAndDraw(graphic, data, size);
    return 0;
}

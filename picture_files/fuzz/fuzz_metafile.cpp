/*
 * Connects libFuzzer's set-up and per-input hooks to the shared metafile fuzzing functions.
 */
#include "metafile_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    MetafileFuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MetafileFuzzOne(data, size);
    return 0;
}

/*
 * Detects processor features and sets up the floating-point unit before the cosine tables are
 * built.
 */
#include "codec/codec_library.h"

#include "codec/model_set_pool.h"
#include "codec/transform.h"
#include "stdlib/processor.h"

void InitializeCodecLibrary() {
    EnableProcessorType(0);
    InitializeFPU();
    BuildCosineTables();
}

void InitializeCodecTask() { InitializeFPU(); }

void CloseCodecLibrary() { FreeKeptModelSets(); }

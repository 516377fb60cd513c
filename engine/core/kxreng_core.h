// Life cycle: bring-up, mode and shutdown.
#pragma once

#include "engine/core/kxr_api.h"

// Declares the host's entry points: kxrInit settles the mode kxrGetCpuMode reports and returns a
// frame buffer the engine owns.
KXR_EXTERN_C KXR_API void kxrDllInit();
KXR_EXTERN_C KXR_API uint32_t* kxrInit(int rows, int columns, uint64_t pointMemoryMB, bool stereo, wchar_t* folder);
KXR_EXTERN_C KXR_API void kxrFree();
KXR_EXTERN_C KXR_API bool kxrGetCpuMode();
KXR_EXTERN_C KXR_API uint64_t kxrGetTotalCudaMemory_bytes(unsigned device);

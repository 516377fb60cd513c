// Life cycle: bring-up, mode and shutdown; progress and errors; diagnostics; user
// settings.
#pragma once

#include "engine/base/kxr_api.h"

// Bring-up and shutdown. Call kxrDllInit first, kxrInit once, kxrFree last.
KXR_EXTERN_C KXR_API void kxrDllInit();
KXR_EXTERN_C KXR_API void kxrDlgSystemInit(void* parentWindow);
KXR_EXTERN_C KXR_API void kxrSetTelemetrySession(int a, int b, int c, int d, int e);
KXR_EXTERN_C KXR_API void kxrTelemetryWindow(bool force);
// Rows, then columns, of the frame budget; returns the frame buffer (null when
// the frame memory cannot be had).
KXR_EXTERN_C KXR_API uint32_t* kxrInit(int rows, int columns, uint64_t pointMemoryMB, bool stereo, wchar_t* folder);
// Stops and restarts the workers with the arguments of the first kxrInit; the old
// frame buffer pointer is invalid afterwards.
KXR_EXTERN_C KXR_API uint32_t* kxrReInit();
KXR_EXTERN_C KXR_API void kxrFree();

// Mode and memory.
KXR_EXTERN_C KXR_API void kxrSetCpuMode(bool on);
KXR_EXTERN_C KXR_API bool kxrGetCpuMode();
KXR_EXTERN_C KXR_API bool kxrGetTeslaMode();
KXR_EXTERN_C KXR_API uint64_t kxrGetGPUDetectedMemory();
KXR_EXTERN_C KXR_API uint64_t kxrGetTotalCudaMemory_bytes(unsigned device);
KXR_EXTERN_C KXR_API uint64_t kxrCalcFrameBufMemory(int rows, int columns, bool stereo);
KXR_EXTERN_C KXR_API void kxrSetCpuMemoryUsageLimit(uint64_t megabytes);
KXR_EXTERN_C KXR_API void kxrSetShadowBlockSize(unsigned size);
// Bits per colour component of the host's 16-bit colours and of every LAS file
// (8: the low byte, 16: the high byte); 0, as kxrDllInit leaves it: each LAS file
// is read at the width its points show (LasReader), other colours at 16 bits.
KXR_EXTERN_C KXR_API void kxrSetRgbInputWidth(unsigned bits);
// The image memory budget in MB (photos and Gaussian splats; 10 GB until set):
// the Gaussian splat buffers are sized from it at the next frame that draws splats.
KXR_EXTERN_C KXR_API void kxrSetImageMem(unsigned megabytes);

// Progress and errors. The description buffer holds at least 2048 characters,
// the error buffer at least 1024 (or is null).
// An error a job raised stays pending until kxrGetError takes it, and while it is
// pending every job reports 100 (done) at once and stops at its first check: a host
// reads kxrGetError whenever a job reports 100, before it starts the next job.
// kxrGetError also says why a call was refused while a job runs (a project asked
// for while a conversion or channel job reads the loaded one); such a refusal is
// no error of the job, which goes on.
KXR_EXTERN_C KXR_API int kxrCalculateGetProgressStatus();
KXR_EXTERN_C KXR_API void kxrCalculateGetProgressStatusDescription(wchar_t* out);
KXR_EXTERN_C KXR_API bool kxrCalculateSetProgressTopLevel(unsigned count, float* weights);
KXR_EXTERN_C KXR_API void kxrCalculateInterrupt();
KXR_EXTERN_C KXR_API bool kxrGetError(wchar_t* out);
// A text for the user that is no error, which the engine has had since the last
// call (a project's store made again and why, where its edits not committed were
// kept): the host shows it. The buffer holds at least 2048 characters (or is null).
KXR_EXTERN_C KXR_API bool kxrGetNotice(wchar_t* out);

// Diagnostics.
KXR_EXTERN_C KXR_API void kxrInitDebug(int level);
KXR_EXTERN_C KXR_API void kxrSetDebug(bool on);
KXR_EXTERN_C KXR_API void kxrDebug(void* reserved);

// User settings: one preferences file that the host names. The output buffer of
// kxrGetDefaultUserSetting holds 1025 characters. Note the order of
// kxrSetUserSetting: value first, then key.
KXR_EXTERN_C KXR_API int kxrInitUserSettings(const wchar_t* path);
KXR_EXTERN_C KXR_API int kxrCloseUserSettings();
KXR_EXTERN_C KXR_API int kxrGetDefaultUserSetting(wchar_t* out, const wchar_t* key, const wchar_t* defaultValue);
KXR_EXTERN_C KXR_API void kxrSetUserSetting(const wchar_t* value, const wchar_t* key);

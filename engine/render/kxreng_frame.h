// Frame buffer exports: clearing the host frame and the z-buffer queries.
#pragma once

#include "engine/base/kxr_api.h"

// Fills the whole frame budget (both eyes of a stereo budget) with the frame
// template's clear colour.
KXR_API void kxrClear();
// Fills min(rows (x 2 in stereo), budget height) rows of width words, packed from
// the start of the frame buffer, never past the buffer.
KXR_API void kxrClear(int rows, int width, bool stereo);

// The engine keeps no separate float or 16-bit z-buffer: both return null and
// kxrGetZBuffer16 leaves its buffer untouched.
KXR_EXTERN_C KXR_API float* kxrGetZBufferFloat();
KXR_EXTERN_C KXR_API float* kxrGetZBuffer16(unsigned short* buffer);

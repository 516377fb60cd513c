// Session files: what a user was looking at (the project and its companion files,
// the trajectory folder override, channel and class masks, scanners, the host's
// tool settings, the rolling front clip and every view's display settings), saved
// to a preferences file and read back into the caller's records.
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/base/class_mask.h"

// The host's tool settings; the engine only stores and returns them.
struct SessionToolConfig {
    int32_t classificationTarget;  // "Classification Target"
    int32_t cameraEnableMask;      // "Camera Enable Mask"
    float cursorDepth;             // "Cursor Depth"
    int32_t zOffsetX;              // "Z Offset X"
    int32_t zOffsetZ;              // "Z Offset Z"
    float zOffsetSlope;            // "Z Offset Slope"
    int32_t useZInAutoInc;         // "Use Z in AutoInc"
};
static_assert(sizeof(SessionToolConfig) == 28);

// Writes the session of the loaded project to sessionPath (written aside and
// renamed, so a failed save leaves an older file as it was). The three paths may
// be empty (then not written). False when no project is loaded or the file
// cannot be written.
KXR_EXTERN_C KXR_API bool kxrSaveSession(const wchar_t* pointCloudPath, const wchar_t* missionPath,
                                         const wchar_t* imageListPath, const SessionToolConfig* tools,
                                         const wchar_t* sessionPath);

// Reads a session: the four paths into buffers of 1025 characters, the tool
// settings (in and out), two view records and two class masks (reset, then
// filled); sets the trajectory override, the scanner list and the rolling front
// clip. Opens nothing. False, with a message and nothing changed, when the file
// cannot be opened or is not a session file.
KXR_EXTERN_C KXR_API bool kxrLoadSession(wchar_t* projectPath, wchar_t* pointCloudPath, wchar_t* missionPath,
                                         wchar_t* imageListPath, SessionToolConfig* tools,
                                         ProjectionImageData* firstView, ProjectionImageData* secondView,
                                         kxr::ClassificationMask256* firstMask,
                                         kxr::ClassificationMask256* secondMask, const wchar_t* sessionPath);

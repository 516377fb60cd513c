// Point channels: channel kinds, names and widths.
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/store/point_types.h"

// Name of a channel kind (a static text of the engine); "Deprecated Channel" for ids
// without a kind. Works without a loaded project.
KXR_EXTERN_C KXR_API const wchar_t* kxrGetChannelName(int channel);
// Bytes of one point's value; 0 for ids without a kind.
KXR_EXTERN_C KXR_API unsigned int kxrGetChannelWidth(int channel);
KXR_EXTERN_C KXR_API bool kxrChannelUsesGroups(int channel);
KXR_EXTERN_C KXR_API bool kxrChannelUsesClassification(int channel);
KXR_EXTERN_C KXR_API bool kxrChannelUsesGeometry(int channel);
KXR_EXTERN_C KXR_API bool kxrChannelHasDensityEmbedded(int channel);

// Resolves a channel of the plug-in's menu into the channel to load (base) and the
// one to show (display), given the channels the loaded project holds. False, with
// both outputs unchanged, when no project is loaded.
KXR_EXTERN_C KXR_API bool kxrGetChannelFromChannelMask(int* baseChannel, int* displayChannel, int channel);
// Bit i (1 to 51) set when channel i can be loaded for the loaded project; 0 without one.
KXR_EXTERN_C KXR_API void kxrGetAvailableChannels(uint64_t* channels);
// Copies the group edits the GPU made into the host channels of the resident blocks.
// 1 at once in CPU mode; 0 when the shown channel is not a group channel.
KXR_EXTERN_C KXR_API unsigned int kxrChannelReflect();

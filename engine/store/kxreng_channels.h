// Point channels: channel kinds, names and widths.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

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
// Whether the loaded project's points have colours, judged by ColourBytesSeen on
// every point when the store's RGB channel was made (a store made before that: from
// the node values of its overview, the com tree): 0 when the project has no RGB
// channel or every colour byte is 0, or every one 255 (the points would all be
// drawn in one colour); 1 when they have colours; -1 without a project or while the
// channel shown is not RGB (kxrSetProjectChannel(1) first).
KXR_EXTERN_C KXR_API int kxrGetProjectColours();
// Copies the group edits the GPU made into the host channels of the resident blocks.
// 1 at once in CPU mode; 0 when the shown channel is not a group channel.
KXR_EXTERN_C KXR_API unsigned int kxrChannelReflect();

// Adds a channel to the project at path by running the channel conversion pass for
// it in the background (the project is loaded again at its end); classMask is not
// used. 1 when the conversion has started.
KXR_EXTERN_C KXR_API int kxrCreateProjectChannel(const wchar_t* path, int channelId, const void* classMask);
// Rebuilds the project level (com-tree node values, look-up table, statistics) of a
// channel of the loaded project from its blocks' channels, for all classes. 1 when
// the job has started; 0 without a project or for a channel without node values.
KXR_EXTERN_C KXR_API int kxrUpdateChannel(int channelId);

// Bringing points into the engine: Update Loaded (Pelvado's points), Load PLY or
// Splat Project, Reload; all end in openProject, which converts and loads the
// project under a completion bar and selects the channel the views show. A
// project of LAS or fast binary files chosen in Load PLY is shown as Update
// Loaded shows points: in their colours, by their intensity when they have none.
//
// Text files the plug-in writes (LoadedPoints.prj, splat projects) are 8-bit text, or
// UTF-8 with its mark when they name a path the code page cannot spell. Update Loaded
// makes its data folder with every missing parent and says so when it cannot; it
// removes the store of the points it handed over before whole (by the store's file
// names, store_files.cpp), and a file that stays is said in a message box and loads
// nothing.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/point_types.h"
#include "platform/pelvado/pelvado.h"

namespace brsca {

inline constexpr uint64_t kSplatChannels = 0x4000000000080ull;  // channels 7 and 50
inline constexpr uint64_t kPointChannels = 0x100000a2ull;       // channels 1, 5, 7 and 28

// Command handlers (the argument text is not used).
void updateLoaded(const wchar_t* argument);
void loadPlyOrSplatProject(const wchar_t* argument);
void reloadProject(const wchar_t* argument);

// Converts and loads the project at path ("RELOAD" reopens the last one; empty
// asks for a file) and selects the default channel.
void openProject(const wchar_t* path);
// Shows the engine's progress until it reports 100.
void pollProgress();
void selectChannel(int channel);

// The summary handed to the engine with Pelvado's points: the count, scale
// 1 / resolution and the set-up's origin as offset. False (nothing set) for a
// resolution of 0 or less.
bool pelvadoSummary(PointCloudSummary& summary, int64_t count, int32_t resolution, const PelvaCoordSetup& setup);

// The text of the splat project of a PLY file: false (and no text) when a name
// holds a control character.
bool splatProjectText(std::wstring& text, const wchar_t* plyPath, const wchar_t* projectPath);

// Removes the store of the points Update Loaded handed over before, whole (its
// shadow project in the data folder, and in its "octree" folder the files of the
// project "LoadedPoints" and of the block "singleblock" with every sub-block), so
// that nothing of it is taken for the new points' store; the project file
// "LoadedPoints.prj" stays. Its channel files that hold edits not committed are
// first kept aside by the engine, and the user is told where. False, after telling
// the user why (an edit that could not be kept, a file that stayed), when the
// store stays.
bool removeLoadedStore(const wchar_t* dataFolder);

}  // namespace brsca

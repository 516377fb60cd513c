// MERGE SEAM (viewreq -> cpurender): the CPU renderer's entry points that render
// command 1 calls, with the signatures of engine/render/cpu_render.h and
// engine/core/frame_finish.h, so that the command's order of steps compiles and is
// tested before the CPU renderer arrives. The lead replaces this file with those
// headers at merge (CpuBlockSet comes with the renderer's slot-table view).
#pragma once

#include <cstdint>

#include "engine/core/view_record.h"
#include "engine/render/streamer_seam_viewreq.h"

namespace kxr {

struct ViewPage;

// True while the renderer below is this seam (it draws no points): the tests that
// need drawn points skip. Removed with the seam.
inline constexpr bool kCpuRendererIsSeam = true;

// What renderViewCpu draws: the slot array and the loaded-block list in drawing order.
struct CpuBlockSet {
    const BlockSlot* slots = nullptr;
    int32_t slotCount = 0;
    const LoadedBlockEntry* loaded = nullptr;
    int32_t loadedCount = 0;
};

// The page's two halves and the barrier the finishing passes meet at.
struct FrameHalves {
    uint32_t* colour[2] = {};
    uint32_t* depth[2] = {};
    int32_t front = 0;
    ViewPage* page = nullptr;
    void (*barrier)(int stage, int worker, void* context) = nullptr;
    void* barrierContext = nullptr;

    static FrameHalves ofPage(ViewPage& page);
};

// Fills this worker's band of rows of the view's frame with the background word
// and depth 9e25.
void clearViewDataCpu(const ProjectionImageData& view);
// Draws this worker's share of the loaded blocks and the com tree; the points drawn.
uint64_t renderViewCpu(OctGrid* comTree, const ProjectionImageData& view, const CpuBlockSet& blocks);
// Finishes this worker's band (discs and shading) into the other half; 1 when it ran.
int finishCpuFrame(float pointSpacing, ProjectionImageData& view, bool userRender, const FrameHalves& halves);
// Halves a supersampled frame; the passes it made.
int halveHiresFrame(ProjectionImageData& view, int pass, const FrameHalves& halves);

}  // namespace kxr

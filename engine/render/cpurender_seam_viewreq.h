// MERGE SEAM (viewreq -> cpurender): the CPU renderer's entry points that render
// command 1 calls, so that the command's order of steps compiles and is tested
// before the CPU renderer arrives. The lead replaces this file with
// engine/render/cpu_render.h and engine/core/frame_finish.h at merge.
#pragma once

#include "engine/core/view_record.h"

namespace kxr {

struct OctGrid;
struct BlockSlot;

// True while the renderer below is this seam (it draws no points): the tests that
// need drawn points skip. Removed with the seam.
inline constexpr bool kCpuRendererIsSeam = true;

// Fills this worker's band of rows of the view's frame with the background word
// and depth 9e25.
void clearViewDataCpu(ProjectionImageData* view);
// Draws this worker's share of the loaded blocks and the com tree.
void renderViewCpu(OctGrid* tree, ProjectionImageData* view, BlockSlot* slots);
// Finishes this worker's band (discs and shading); 1 when it ran a pass.
int finishCpuFrame(float pointSpacing, ProjectionImageData* view, bool userRender);
// Halves a supersampled frame; the passes it made.
int halveHiresFrame(ProjectionImageData* view, int pass);

}  // namespace kxr

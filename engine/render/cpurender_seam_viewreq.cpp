// MERGE SEAM (viewreq -> cpurender): see cpurender_seam_viewreq.h. Only the clear
// does its work here; the draw and the finishing passes do nothing and say so
// through their results (no points, no pass made).
#include "engine/render/cpurender_seam_viewreq.h"

#include <algorithm>
#include <cstring>

#include "engine/render/view_page.h"

namespace kxr {

FrameHalves FrameHalves::ofPage(ViewPage& page) {
    FrameHalves h;
    auto* depth = reinterpret_cast<uint32_t*>(page.depthSlice);
    for (int i = 0; i < 2; ++i) {
        h.colour[i] = page.colourSlice ? page.colourSlice + size_t(i) * page.wordsPerHalf : nullptr;
        h.depth[i] = depth ? depth + size_t(i) * page.wordsPerHalf : nullptr;
    }
    h.front = page.frontIndex & 1;
    h.page = &page;
    return h;
}

void clearViewDataCpu(const ProjectionImageData& view) {
    const int rows = view.height * ((view.viewFlags & kViewStereo) ? 2 : 1);
    const int n = int(view.workerStride) + 1;
    const int band = rows / n;
    const int first = view.workerIndex * band;
    const int last = view.workerIndex == n - 1 ? rows : first + band;
    const uint32_t colour = (uint32_t(view.tagBytes[0]) << 24) | view.backgroundColour;
    const float far = 9e25f;
    uint32_t farWord;
    std::memcpy(&farWord, &far, sizeof farWord);
    for (int r = first; r < last; ++r) {
        uint32_t* frame = view.frameSlice + size_t(r) * size_t(view.width);
        uint32_t* depth = view.depthSlice + size_t(r) * size_t(view.width);
        std::fill(frame, frame + view.width, colour);
        std::fill(depth, depth + view.width, farWord);
    }
}

uint64_t renderViewCpu(OctGrid*, const ProjectionImageData&, const CpuBlockSet&) { return 0; }

int finishCpuFrame(float, ProjectionImageData&, bool, const FrameHalves&) { return 0; }

int halveHiresFrame(ProjectionImageData&, int, const FrameHalves&) { return 0; }

}  // namespace kxr

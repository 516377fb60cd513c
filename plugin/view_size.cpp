/*
 * Works out what a view costs in engine frame pixels and explains a refused render to the user
 * when that cost is the cause.
 */
#include "plugin/view_size.h"

#include <iterator>

#include "common/utils/text_utils.h"
#include "plugin/host_adapter.h"
#include "plugin/plugin_state.h"

namespace brsca {

long long framePixelsNeeded(const ProjectionImageData& view) {
    // Widened before multiplying, so large sizes do not overflow int.
    const long long pixels = (long long)view.width * view.height;
    // A 1920 x 1080 stereo view with bit 3 needs 2073600 * 2 * 4 = 16588800 pixels, above the
    // limit of 8553600.
    return pixels * ((view.viewFlags & kViewStereo) ? 2 : 1) * ((view.renderFlags & 8u) ? 4 : 1);
}

bool tellIfViewTooLarge(const ProjectionImageData& view) {
    const long long needed = framePixelsNeeded(view);
    if (view.width <= 0 || view.height <= 0 || needed <= kEngineViewPixels) return false;
    // Views of different sizes drawn in turn each tell theirs once, not at every redraw.
    if (!state().toldViewSizes.emplace(view.width, view.height, needed).second) return true;
    wchar_t text[400];
    StrFormat(text, int(std::size(text)),
              L"This view is %d x %d pixels: drawn, it needs %lld pixels of the point cloud engine's frame, which "
              L"holds %lld.\nMake the view smaller to see the points in it.\n",
              int(view.width), int(view.height), needed, kEngineViewPixels);
    showMessageBox(L"%ls", text);
    return true;
}

}  // namespace brsca

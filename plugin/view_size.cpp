#include "plugin/view_size.h"

#include <iterator>

#include "common/utils/text_utils.h"
#include "plugin/host_adapter.h"

namespace brsca {
namespace {

// The view last told of, so that redraws do not repeat the message.
long long gToldWidth = 0, gToldHeight = 0, gToldNeeded = 0;

}  // namespace

long long framePixelsNeeded(const ProjectionImageData& view) {
    const long long pixels = (long long)view.width * view.height;
    return pixels * ((view.viewFlags & kViewStereo) ? 2 : 1) * ((view.renderFlags & 8u) ? 4 : 1);
}

bool tellIfViewTooLarge(const ProjectionImageData& view) {
    const long long needed = framePixelsNeeded(view);
    if (view.width <= 0 || view.height <= 0 || needed <= kEngineViewPixels) return false;
    if (gToldWidth == view.width && gToldHeight == view.height && gToldNeeded == needed) return true;
    gToldWidth = view.width;
    gToldHeight = view.height;
    gToldNeeded = needed;
    wchar_t text[400];
    StrFormat(text, int(std::size(text)),
              L"This view is %d x %d pixels: drawn, it needs %lld pixels of the point cloud engine's frame, which "
              L"holds %lld.\nMake the view smaller to see the points in it.\n",
              int(view.width), int(view.height), needed, kEngineViewPixels);
    showMessageBox(L"%ls", text);
    return true;
}

}  // namespace brsca

#include "plugin/view_size.h"

#include <iterator>

#include "common/utils/text_utils.h"
#include "plugin/host_adapter.h"

namespace brsca {
namespace {

struct ToldSize {
    int width = 0, height = 0;
    bool stereo = false;
};
ToldSize gTold;

}  // namespace

bool viewFitsEngine(int width, int height, bool stereo) {
    return width > 0 && height > 0 && (long long)width * height * (stereo ? 2 : 1) <= kEngineViewPixels;
}

bool tellIfViewTooLarge(int width, int height, bool stereo) {
    if (width <= 0 || height <= 0 || viewFitsEngine(width, height, stereo)) return false;
    if (gTold.width == width && gTold.height == height && gTold.stereo == stereo) return true;
    gTold = {width, height, stereo};
    wchar_t text[400];
    StrFormat(text, int(std::size(text)),
              L"This %lsview is %d x %d pixels, larger than the point cloud engine draws (%lld pixels%ls).\n"
              L"Make the view smaller to see the points in it.\n",
              stereo ? L"stereo " : L"", width, height, kEngineViewPixels, stereo ? L" for both eyes" : L"");
    showMessageBox(L"%ls", text);
    return true;
}

}  // namespace brsca

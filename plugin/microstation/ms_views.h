// Host view rendering and raster drawing: the transient handler renders each host
// view into the engine's page 1 before the host's update and draws the frame
// into the view as rasters after it; a timer redraws the views while background
// loading improves the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/view_record.h"
#include "platform/msstation/msstation.h"
#include "plugin/microstation/ms_view_geometry.h"

namespace brsca::ms {

inline constexpr int kRasterTile = 2048;
inline constexpr int kViewPage = 1;

// The view records: reset to engine defaults with quality 3.0; the two pages.
void resetViewRecords();
void setupViewPages();
ProjectionImageData& viewRecord(int viewIndex);

// Fills the fields of a render pass from the host view (everything but near and
// far, which clipDistances and the depth estimation give).
void fillViewRecord(ProjectionImageData& r, const Viewport& viewport, const ModelUnits& units, int viewIndex,
                    int channel, bool cpuMode);

void renderHostView(Viewport& viewport);
void drawHostView(ViewContext& context);

// One raster of a view: its pixel rectangle (rows from the top), the frame row
// and column it starts at, and its texel counts.
struct RasterTile {
    int left, top, width, height;
    int frameRow, frameColumn;
    int texelsX, texelsY;
};
// One raster for views of at most 2048 x 2048 pixels, else 2048-pixel tiles with
// one texel fewer in each direction.
std::vector<RasterTile> rasterTiles(int width, int height);
// Draws a frame slice (width x height words, bottom row first) into a viewport.
void drawViewRaster(const uint32_t* frame, int width, int height, bool parallel, IViewOutput& output,
                    Viewport& viewport, bool cpuMode);

// The transient handler, registered from start-up until unload.
class ViewTransients : public IViewTransients {
public:
    void DrawViewTransients(ViewContext& context, bool isPreUpdate) override;
};
ViewTransients& viewTransients();

// The view-data lock: created at start-up, closed at unload.
void createViewLock();
void closeViewLock();
// The busy state the lock guards (for tests).
int busyView();
bool busyFlag();

// Redraws every open view while the engine reports news.
void pollEngineUpdate(void* argument, int timerId);

}  // namespace brsca::ms

/*
 * Renders each host view into the engine's shared page before the host's update and puts the
 * finished frame into the view afterwards. DrawViewTransients steers both passes: renderHostView
 * fills a working record, has the engine render it and copies the pixels into the view's own
 * buffer, and drawHostView hands that buffer to the host as rasters. The busy state admits one
 * view at a time; gViewLock guards its changes, not the rendering itself. createViewLock comes
 * before the first pass, and a pass that cannot take the lock does nothing.
 */
#include "plugin/microstation/ms_views.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/frame/kxreng.h"
#include "platform/threads.h"
#include "plugin/closed_views.h"
#include "plugin/pelvado_link.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/view_depth.h"
#include "plugin/view_size.h"

namespace brsca::ms {
namespace {

ProjectionImageData gRecords[8];
// A pass works on this copy, which replaces the view's record only when the engine has rendered
// it; a failed pass leaves the last good record in place.
ProjectionImageData gWorking;
// The frame of each view as its render pass left it: the views share page 1, so
// each keeps its own pixels until its draw pass.
struct ViewPixels {
    std::vector<uint32_t> words;
    int width = 0, height = 0;
    bool parallel = true;
} gPixels[8];

plat::Mutex gViewLock;
// -1 means that no view is busy. A render pass claims both variables and is turned away by gBusy
// even for its own view; a draw pass claims and tests only gBusyView.
int gBusyView = -1;
bool gBusy = false;

bool lockViews() { return gViewLock.wait() == plat::WaitResult::Acquired; }
void unlockViews() { gViewLock.release(); }

// A busy view that has closed never gets its draw pass: it holds nobody up.
void forgetClosedBusyView() {
    if (gBusyView >= 0 && !mdlView_getViewport(gBusyView)) {
        gBusyView = -1;
        gBusy = false;
    }
}

DPoint3d sub(const DPoint3d& a, const DPoint3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot3(const double row[3], const DPoint3d& v) { return row[0] * v.x + row[1] * v.y + row[2] * v.z; }

DPoint3d lerp(const DPoint3d& a, const DPoint3d& b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

}  // namespace

void resetViewRecords() {
    for (ProjectionImageData& r : gRecords) {
        kxrSetDefaultView(&r);
        r.renderingQuality = 3.0f;
    }
    // With no words stored, a draw pass puts nothing into the view until the next successful
    // render.
    for (ViewPixels& p : gPixels) p = ViewPixels{};
}

void setupViewPages() {
    ProjectionImageData& stereo = gRecords[6];
    ProjectionImageData& mono = gRecords[0];
    kxrSetDefaultView(&stereo);
    kxrSetDefaultView(&mono);
    stereo.viewFlags |= kViewStereo;
    stereo.pageIndex = 0;
    stereo.height = 10;
    stereo.width = 10;
    mono.viewFlags &= ~kViewStereo;
    mono.pageIndex = kViewPage;
    mono.height = 3960;
    mono.width = 2160;
    stereo.renderFlags &= ~8u;
    mono.renderFlags &= ~8u;
    ProjectionImageData* pages[2] = {&stereo, &mono};
    kxrSetMultiWindow(2, pages);
}

ProjectionImageData& viewRecord(int viewIndex) { return gRecords[std::clamp(viewIndex, 0, 7)]; }

// Writes onto whatever the record already holds, so fields set only in some branches, such as
// renderingQuality, surfelSizeLimit and brightnessLevel, keep their value from an earlier pass.
// Lengths are divided by uorPerMaster, while ratios of two host lengths need no conversion.
void fillViewRecord(ProjectionImageData& r, const Viewport& viewport, const ModelUnits& units, int viewIndex,
                    int channel, bool cpuMode) {
    const ViewGeomInfo& g = viewport.GetViewInfo().GetGeomInfo();
    BSIRect rect;
    viewport.GetViewRect(&rect);
    const int width = rect.corner.x - rect.origin.x + 1, height = rect.corner.y - rect.origin.y + 1;
    const bool camera = viewport.IsCameraOn();
    const DPoint3d eye = eyeFromGeometry(g, units);
    // The engine's zoom and focal length scale one world unit to half the frame's
    // height (the width follows from the aspect), so both come from the view's
    // height: from its width they would draw every view that is not square too
    // small or too large by height / width.
    const double viewHeight = g.delta.y / units.uorPerMaster;
    const PluginSettings& s = settings();

    r.cameraN = eye.x;
    r.cameraE = eye.y;
    r.cameraZ = eye.z;
    // The record carries bits from the last pass; without clearing them first, a view switched to
    // its camera would stay parallel and view numbers would mix.
    r.viewFlags &= ~(kViewParallel | kViewStereo | kViewHostNumberMask);
    if (!camera) r.viewFlags |= kViewParallel;
    r.viewFlags |= uint32_t(viewIndex & 7) << kViewHostNumberShift;
    r.stereoDistance = 0;
    r.aspect = float(height) / float(width);
    r.height = height;
    r.width = width;
    r.pageIndex = kViewPage;
    r.tagBytes[0] = 0;
    r.tagBytes[1] = r.tagBytes[2] = r.tagBytes[3] = 255;
    r.renderFlags = uint32_t(s.renderingMode);
    if (!cpuMode) r.renderFlags &= ~9u;
    if (channel == 50) r.renderingQuality = 4.0f;
    r.contrast = 0.25f;
    // Where the frame draws nothing the view keeps its own background: in CPU mode
    // the raster is opaque and paints the engine's background colour, on the GPU
    // its background alpha of 0 lets the view's show. Both show the same colour.
    const RgbColorDef background = viewport.GetBackgroundColor();
    r.backgroundColour = (uint32_t(background.red) << 16) | (uint32_t(background.green) << 8) | background.blue;
    if (camera) {
        const DPoint3d target = pointToEngine(g.GetTargetPoint(), units);
        const DPoint3d d = sub(eye, target);
        // Twice the distance from eye to target over the view height: 200 units away from a view
        // 100 high gives 4. The target only sets the scale here; the direction comes from the
        // rotation below.
        r.focalLength = float(2 * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) / viewHeight);
        r.zoom = 1.0f;
    } else {
        r.focalLength = 1.0f;
        // Half the height maps to one: a view 100 units high gets 0.02.
        r.zoom = float(2 / viewHeight);
    }
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            r.rotation[row][column] = float(g.rotation.GetComponentByRowAndColumn(row, column));
    const bool geometry = channel != 50 && kxrChannelUsesGeometry(channel);
    r.contrastDetail = geometry ? 0 : 5;
    r.contrastAngle = geometry ? 0 : 5;
    if (geometry) r.surfelSizeLimit = 128;
    const int v = viewIndex & 7;
    if (channel == 50) {
        r.brightnessLevel = float(s.brightness[v] * 512 - 255);
        r.rgbIntensityMix = float(s.classHueMix[v]);
    } else if (geometry) {
        r.rgbIntensityMix = kxrChannelUsesGroups(channel) ? 1.0f : 0.0f;
    }
    // In a camera view the size grows with the focal length and uses the same setting for each
    // view number; in a parallel view the number chooses the setting.
    r.pointSize = camera ? float(s.pointSize * r.focalLength) : float(pointSizeOfView(s, v));
    r.stereoOffset = 0;
    r.stereoMode = 2;
    r.reserved520 = 0;
    r.returnDepth = 0;
    if (camera) {
        // Where the eye projects, relative to the view's centre, in pixels.
        const DPoint3d rel = sub(g.camera, g.origin);
        const double x = dot3(g.rotation.form3d[0], rel) / g.delta.x;
        const double y = dot3(g.rotation.form3d[1], rel) / g.delta.y;
        // An eye a quarter of the way across a 400-pixel view gives (0.25 - 0.5) * 400 = -100; a
        // centred one gives 0.
        r.principalOffsetX = float((x - 0.5) * width);
        r.principalOffsetY = float((y - 0.5) * height);
    } else {
        r.principalOffsetX = r.principalOffsetY = 0;
    }
    r.channel = channel;
}

// Claims the busy state under the lock and renders without it, so another view's pass returns at
// once instead of waiting for the engine. The view number indexes the arrays unchecked:
// DrawViewTransients lets only 0 to 7 through.
void renderHostView(Viewport& viewport) {
    if (!state().projectLoaded) return;
    const int v = viewport.GetViewNumber();
    if (!lockViews()) return;
    forgetClosedBusyView();
    if (gBusy || (gBusyView != -1 && gBusyView != v)) {
        unlockViews();
        return;
    }
    gBusyView = v;
    gBusy = true;
    unlockViews();

    gWorking = gRecords[v];
    const ModelUnits units = activeModelUnits();
    const ViewGeomInfo& g = viewport.GetViewInfoP()->GetGeomInfo();
    fillViewRecord(gWorking, viewport, units, v, state().currentChannel, state().cpuMode);
    kxrClearFixedFrontClip(&gWorking);
    kxrClearFixedRearClip(&gWorking);
    float nearDepth = 0, farDepth = 0;
    clipDistances(nearDepth, farDepth, g, eyeFromGeometry(g, units), units);
    if (depthEstimationOn()) narrowByDepthEstimate(gWorking, nearDepth, farDepth);
    gWorking.clipFront = nearDepth;
    gWorking.clipFar = farDepth;

    const bool rendered = kxrSetView(&gWorking) > 0;
    noteSteeringView(v);
    if (!rendered) tellIfViewTooLarge(gWorking);
    if (rendered) {
        // When the pass found no closest depth, the view keeps the one from its last stored
        // record.
        if (gWorking.closestDepth == gWorking.noDepth) gWorking.closestDepth = gRecords[v].closestDepth;
        gRecords[v] = gWorking;
        ViewPixels& pixels = gPixels[v];
        pixels.width = gWorking.width;
        pixels.height = gWorking.height;
        pixels.parallel = (gWorking.viewFlags & kViewParallel) != 0;
        // The words must be copied before the page lock is released at the end, as the next view
        // renders into the same page.
        if (gWorking.frameSlice)
            pixels.words.assign(gWorking.frameSlice,
                                gWorking.frameSlice + size_t(gWorking.width) * size_t(gWorking.height));
        else
            pixels.words.clear();
        if (lockViews()) {
            if (gBusyView == -1 || gBusyView == v) {
                gBusyView = -1;
                gBusy = false;
            }
            unlockViews();
        }
    }
    kxrReleasePageLockPri(gWorking.pageIndex);
}

// Draws the last stored frame, which after a failed render is an older one, and clears the busy
// state even when there was nothing to draw.
void drawHostView(ViewContext& context) {
    if (!state().projectLoaded) return;
    Viewport* viewport = context.GetViewport();
    const int v = viewport->GetViewNumber();
    if (!lockViews()) return;
    forgetClosedBusyView();
    if (gBusyView != -1 && gBusyView != v) {
        unlockViews();
        return;
    }
    gBusyView = v;
    unlockViews();
    const ViewPixels& pixels = gPixels[v];
    if (!pixels.words.empty() && context.GetIViewDraw())
        drawViewRaster(pixels.words.data(), pixels.width, pixels.height, pixels.parallel, *context.GetIViewDraw(),
                       *viewport, state().cpuMode);
    if (lockViews()) {
        if (gBusyView == -1 || gBusyView == v) {
            gBusyView = -1;
            gBusy = false;
        }
        unlockViews();
    }
}

std::vector<RasterTile> rasterTiles(int width, int height) {
    std::vector<RasterTile> tiles;
    if (width <= 0 || height <= 0) return tiles;
    if (width <= kRasterTile && height <= kRasterTile) {
        tiles.push_back({0, 0, width, height, 0, 0, width, height});
        return tiles;
    }
    for (int top = 0; top < height; top += kRasterTile)
        for (int left = 0; left < width; left += kRasterTile) {
            const int w = std::min(kRasterTile, width - left), h = std::min(kRasterTile, height - top);
            // Tiles count from the top but the frame from the bottom, hence the row flip: at
            // height 2500 the tile at top 0 with 2048 rows starts at frame row 452, the one below
            // it at row 0.
            tiles.push_back({left, top, w, h, height - h - top, left, w - 1, h - 1});
        }
    return tiles;
}

void drawViewRaster(const uint32_t* frame, int width, int height, bool parallel, IViewOutput& output,
                    Viewport& viewport, bool cpuMode) {
    if (!frame) return;
    BSIRect rect;
    viewport.GetViewRect(&rect);
    DPoint3d box[8];
    viewport.GetViewBox(box, 4, true);
    output.EnableZTesting(false);
    output.EnableZWriting(false);
    // The plane the raster lies in: halfway between rear and front in a camera
    // view, on the rear plane in a parallel view.
    const double toFront = parallel ? 0.0 : 0.5;
    // Box corners 0 to 3 are the rear face and 4 to 7 the front; 1 and 2 are the x and y
    // neighbours of 0.
    const DPoint3d origin = lerp(box[0], box[4], toFront);
    const DPoint3d xEnd = lerp(box[1], box[5], toFront);
    const DPoint3d yEnd = lerp(box[2], box[6], toFront);
    const double viewWidth = rect.corner.x - rect.origin.x + 1, viewHeight = rect.corner.y - rect.origin.y + 1;
    // The world point of a pixel position (x from the left, y from the top).
    const auto at = [&](double x, double y) {
        // y runs down and w up, so y = 0 gives w = 1, the top edge. Tiles are in frame pixels
        // while this divides by the view's present size; the rasters fill the view exactly when
        // both agree.
        const double u = x / viewWidth, w = (viewHeight - y) / viewHeight;
        return DPoint3d{origin.x + (xEnd.x - origin.x) * u + (yEnd.x - origin.x) * w,
                        origin.y + (xEnd.y - origin.y) * u + (yEnd.y - origin.y) * w,
                        origin.z + (xEnd.z - origin.z) * u + (yEnd.z - origin.z) * w};
    };
    for (const RasterTile& t : rasterTiles(width, height)) {
        // The first texel row is the tile's bottom row.
        const DPoint3d corners[4] = {at(t.left, t.top + t.height), at(t.left + t.width, t.top + t.height),
                                     at(t.left, t.top), at(t.left + t.width, t.top)};
        const uint32_t* texels = frame + size_t(t.frameRow) * size_t(width) + size_t(t.frameColumn);
        // The pitch is that of the whole frame, so that a tile steps from row to row inside the
        // larger image.
        output.DrawRaster(corners, width * 4, t.texelsX, t.texelsY, cpuMode ? 0 : 1, 1,
                          reinterpret_cast<const uint8_t*>(texels), nullptr);
    }
}

void ViewTransients::DrawViewTransients(ViewContext& context, bool isPreUpdate) {
    Viewport* viewport = context.GetViewport();
    if (!viewport || viewport->GetViewNumber() > 7 || viewport->GetViewNumber() < 0) return;
    // The poll may hand the engine the visibility function again, so it precedes the render pass;
    // on false the view gets neither pass.
    if (state().projectLoaded && !pollDisplayMode(viewport->GetViewNumber())) return;
    const int purpose = context.GetDrawPurpose();
    if (purpose < 1 || purpose > 3) return;
    if (isPreUpdate) {
        DPoint3d box[8];
        viewport->GetViewBox(box, 4, true);
        const DPoint3d line[2] = {box[0], box[0]};
        if (context.GetIViewDraw()) context.GetIViewDraw()->DrawLineString3d(2, line, 0, 1);
        renderHostView(*viewport);
    } else {
        drawHostView(context);
    }
}

ViewTransients& viewTransients() {
    static ViewTransients handler;
    return handler;
}

void createViewLock() {
    gViewLock.create();
    gBusyView = -1;
    gBusy = false;
}

void closeViewLock() { gViewLock.close(); }

int busyView() { return gBusyView; }
bool busyFlag() { return gBusy; }

// forgetClosedViews runs on each call, even when the engine has nothing new. The update then
// brings the visible views back through DrawViewTransients, which renders them again.
void pollEngineUpdate(void*, int) {
    forgetClosedViews();
    if (!kxrUpdateRequested()) return;
    bool views[8];
    for (int i = 0; i < 8; ++i) views[i] = mdlView_isVisible(i) != 0;
    mdlView_updateMulti(views, false, 0);
}

}  // namespace brsca::ms

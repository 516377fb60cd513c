/*
 * Renders host views 0 to 7 through one shared engine record and replaces host points by the cloud
 * points picked under them. A view update goes from onViewUpdate to renderView, which fills the
 * record from the host view, narrows its depth range, renders, and hands the raster to the host
 * while the record lock is held. snapFilter and inputListener both end in pickUnder, which takes a
 * copy of the record under the lock and refills that copy for the view concerned.
 * setupSharedRecord has to give the engine its page before anything is rendered.
 */
#include "plugin/tavrik/tv_views.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/frame/kxreng.h"
#include "plugin/closed_views.h"
#include "plugin/pelvado_link.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "plugin/view_depth.h"
#include "plugin/view_size.h"

namespace brsca::tv {
namespace {

constexpr uint32_t kTagWord = 0x00FFFF00;  // colour word of the host's raster
constexpr int32_t kHostStereoMode = 5;  // mono views: no separation at all
constexpr int kPixelFormat = 5;            // 32-bit 0x00RRGGBB words

// Not recursive: renderView holds it while it calls fillViewRecord, so nothing called from there
// may lock it again. fillViewRecord takes no lock itself; whoever passes the shared record must
// hold this.
std::mutex gRecordMutex;
ProjectionImageData gRecord{};
int gCursorX = 0, gCursorY = 0;

struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }
Vec vec(const TvPoint3d& p) { return {p.x, p.y, p.z}; }

struct HostViewParams {
    Vec origin, extent;
    double rotation[9];
};

// Origin and extent through the current transform; the rotation as the host gives it.
bool viewParams(int index, HostViewParams& out) {
    TvPoint3d origin{}, extent{};
    if (!VwGetParams(index, &origin, &extent, out.rotation)) return false;
    TvPoint3d o{}, d{};
    CurrTransTransformPts(&o, &origin, 1);
    CurrTransTransformDelta(&d, &extent, 1);
    out.origin = vec(o);
    out.extent = vec(d);
    return true;
}

// A stereo view shows depth. Without an eye distance of the host the engine
// derives the separation from the depth of the nearest points; with one the
// separation and screen offset follow from it, the perspective scale s and the
// height-to-width ratio a.
void setStereoSeparation(ProjectionImageData& r, double eyeDistance) {
    // Written as a negated comparison so that a NaN distance also falls back to the automatic
    // separation.
    if (!(eyeDistance > 0)) {
        r.stereoMode = kStereoAuto;
        return;
    }
    const double s = r.focalLength, a = r.aspect;
    // With eyeDistance 6, s 2 and a 0.5 the spread is 0.24, which gives a stereoDistance of 0.12
    // and a stereoOffset of 0.24 / 12 = 0.02.
    const double spread = eyeDistance * 0.01 * s * s * 2 * a;
    r.stereoMode = kStereoFixed;
    r.stereoDistance = float(spread / 2);
    r.stereoOffset = float(spread / (4 * s + 8 * a));
}

// Success guarantees both sizes are above zero, which fillViewRecord relies on when it divides by
// the width.
bool viewPixelSize(int index, int& width, int& height) {
    const uint32_t* block = nullptr;
    if (VwParamsByDocAndIndex(DocGetActive(), index, &block) < 0 || !block) return false;
    width = int32_t(block[kTvDocBlockWidth]);
    height = int32_t(block[kTvDocBlockHeight]);
    return width > 0 && height > 0;
}

// The stored float is converted through the current transform before the host is asked for the
// camera; without a block the question is still asked, with 0. On false, camera and target stay as
// they were.
bool perspective(int index, Vec& camera, Vec& target) {
    const uint32_t* block = nullptr;
    double scalar = 0;
    if (VwParamsByDocAndIndex(DocGetActive(), index, &block) >= 0 && block) {
        float raw = 0;
        std::memcpy(&raw, &block[kTvDocBlockScalar], sizeof raw);
        const double in = raw;
        CurrTransTransformScalar(&scalar, &in, 1);
    }
    TvPoint3d c{}, t{};
    if (!VwIsPerspective(index, &c, &t, scalar)) return false;
    TvPoint3d ct{}, tt{};
    CurrTransTransformPts(&ct, &c, 1);
    CurrTransTransformPts(&tt, &t, 1);
    camera = vec(ct);
    target = vec(tt);
    return true;
}

// The host point replaced by the picked point under it: false (point unchanged)
// when there is nothing to pick there.
bool pickUnder(TvPoint3d& point, void* view) {
    const int index = ViewGetIndex(view);
    // The range test must precede the shift. Each view has its own bit: a mask of 5 lets views 0
    // and 2 pick.
    if (index < 0 || index > 7 || !(settings().snappingMask >> index & 1)) return false;
    if (!engineRuns() || !kxrIsProjectLoaded()) return false;
    void* file = CadFileGetActive();
    if (!file) return false;
    // The engine works in main units, the host in world units: with k = 1000 a host coordinate of
    // 2500 is looked up as 2.5, and the hit is multiplied by 1000 again.
    const double k = CadFileGetWorldsPerMainUnit(file);
    if (!(k > 0)) return false;
    lockRecord();
    ProjectionImageData copy = gRecord;
    unlockRecord();
    fillViewRecord(copy, view);
    Point3Dd world{point.x / k, point.y / k, point.z / k};
    int left = 0, right = 0, row = 0;
    float depth = 0;
    if (!kxrCalculateProjection(&left, &right, &row, &depth, nullptr, &world, &copy)) return false;
    SnapMouse request{};
    // The projection gives a left and a right column; the pick uses the middle, so 500 and 510 ask
    // at 505. In a frame 1080 high, row 0 becomes mouse row 1079.
    request.x = int16_t((left + right) / 2);
    request.y = int16_t(copy.height - 1 - row);  // mouse rows count from the top, frame rows from the bottom
    request.state = 1;
    request.hitIndex = -1;
    if (!kxrFindPoint(&copy, &request) || request.hitIndex < 0) return false;
    point = {request.world[0] * k, request.world[1] * k, request.world[2] * k};
    return true;
}

}  // namespace

bool engineRuns() { return state().started; }

ProjectionImageData& sharedRecord() { return gRecord; }
void lockRecord() { gRecordMutex.lock(); }
void unlockRecord() { gRecordMutex.unlock(); }

void setupSharedRecord() {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    // Defaults go in first so that the values set below survive them.
    kxrSetDefaultView(&gRecord);
    gRecord.viewFlags &= ~kViewStereo;
    gRecord.height = 2160;
    gRecord.width = 3960;
    gRecord.pageIndex = 0;
    // The page is laid out without the doubled (hires) frame of render bit 3:
    // with it the page would claim four times its frame, more than the frame
    // buffer holds in CPU mode, and get no slices at all. Frames ask for it per
    // render through the rendering mode.
    ProjectionImageData* pages[1] = {&gRecord};
    kxrSetMultiWindow(1, pages);
}

// All host queries are made before the first write, so when one fails the record keeps its former
// contents. Page, channel and rendering fields are left to the caller.
void fillViewRecord(ProjectionImageData& r, void* view) {
    const int index = ViewGetIndex(view);
    if (index < 0 || index > 7) return;
    HostViewParams p{};
    int width = 0, height = 0;
    const uint8_t* block = VwParamsByView(view);
    if (!viewParams(index, p) || !viewPixelSize(index, width, height) || !block) return;
    double q[9];
    std::memcpy(q, block + kTvViewBlockRotation, sizeof q);
    const double* R = p.rotation;
    // The second row changes sign between host and engine: an identity rotation becomes rows
    // (1,0,0), (0,-1,0), (0,0,1).
    for (int j = 0; j < 3; ++j) {
        r.rotation[0][j] = float(R[j]);
        r.rotation[1][j] = float(-R[3 + j]);
        r.rotation[2][j] = float(R[6 + j]);
    }
    const Vec r2{R[6], R[7], R[8]};
    r.height = height;
    r.width = width;
    r.aspect = float(height) / float(width);
    const Vec& D = p.extent;
    bool stereo = false;
    double eyeDistance = 0;
    Vec eye{};
    Vec camera{}, target{};
    const bool hasCamera = perspective(index, camera, target);
    if (!hasCamera) {
        // The extent is turned by the block's matrix into the view's diagonal. With an identity
        // matrix and extent (6,8,0) the diagonal is 10 long, so the eye sits 10 along r2 from the
        // view's centre, outside the box, and zoom is 2 / 8 = 0.25.
        const Vec v{q[0] * D.x + q[1] * D.y + q[2] * D.z, q[3] * D.x + q[4] * D.y + q[5] * D.z,
                    q[6] * D.x + q[7] * D.y + q[8] * D.z};
        const double size = length(v);
        r.focalLength = 1;
        r.principalOffsetX = 0;
        r.principalOffsetY = 0;
        r.viewFlags = (r.viewFlags | kViewParallel) & ~kViewStereo;
        eye = p.origin + v * 0.5 + r2 * size;
        r.zoom = float(2 / D.y);
        r.pointSize = float(settings().pointSizeParallel);
    } else {
        eyeDistance = 0;
        stereo = VwIsStereo(index, &eyeDistance) != 0;
        r.zoom = 1;
        r.viewFlags = (r.viewFlags & ~(kViewParallel | kViewStereo)) | (stereo ? kViewStereo : 0);
        // The two words are the host's own; the engine reads them bit for bit.
        std::memcpy(&r.principalOffsetX, block + kTvViewBlockWords, 4);
        std::memcpy(&r.principalOffsetY, block + kTvViewBlockWords + 4, 4);
        // The camera distance measured in half view heights: distance 10 over a height of 8 gives
        // 2.5. Points grow with its square root, so a scale of 4 doubles them.
        const double s = 2 * length(camera - target) / D.y;
        r.focalLength = float(s);
        eye = camera;
        r.pointSize = float(settings().pointSize * std::sqrt(s));
    }
    r.cameraN = eye.x;
    r.cameraE = eye.y;
    r.cameraZ = eye.z;
    // Reset for each view, since the record may still hold the last stereo view's values. The
    // separation comes after focalLength and aspect, which it reads.
    r.stereoDistance = 0;
    r.stereoOffset = 0;
    r.stereoMode = kHostStereoMode;
    if (stereo) setStereoSeparation(r, eyeDistance);
    std::memcpy(r.tagBytes, &kTagWord, sizeof kTagWord);
    kxrClearFixedFrontClip(&r);
    kxrClearFixedRearClip(&r);
    // Read after the clear calls and before the field is overwritten below; in a camera view
    // neither depth may lie under it.
    const float rolling = r.userClipFront;
    // Depth is measured from the eye back along r2. With the origin at 100 and D.z 30, the range
    // runs from 70 to 100.
    const double d = dot(eye - p.origin, r2);
    float farDepth = float(d), nearDepth = float(d - D.z);
    if (hasCamera) {
        nearDepth = std::max(nearDepth, rolling);
        farDepth = std::max(farDepth, rolling);
    }
    // renderView later narrows clipFront and clipFar alone; the user pair keeps the view's full
    // range.
    r.userClipFront = r.clipFront = nearDepth;
    r.userClipFar = r.clipFar = farDepth;
}

int onViewUpdate(int flag, void* view) {
    if (flag) renderView(view);
    return 1;
}

void renderView(void* view) {
    const int index = ViewGetIndex(view);
    if (index < 0 || index > 7 || !engineRuns() || !kxrIsProjectLoaded()) return;
    if (!pollDisplayMode(index)) return;
    std::lock_guard<std::mutex> lock(gRecordMutex);
    ProjectionImageData& r = gRecord;
    fillViewRecord(r, view);
    int width = 0, height = 0;
    if (!viewPixelSize(index, width, height)) return;
    float nearDepth = r.clipFront, farDepth = r.clipFar;
    narrowByDepthEstimate(r, nearDepth, farDepth);
    r.clipFront = nearDepth;
    r.clipFar = farDepth;
    r.pageIndex = 0;
    r.returnDepth = 0;
    r.contrast = 0.25f;
    r.renderFlags = uint32_t(settings().renderingMode);
    r.channel = state().currentChannel;
    if (r.channel == 50) {
        r.rgbIntensityMix = float(settings().classHueMix[index]);
        r.renderingQuality = 4.0f;
        // Maps a brightness of 0 to -255 and of 1 to 257.
        r.brightnessLevel = float(settings().brightness[index] * 512 - 255);
    }
    r.viewFlags = (r.viewFlags & ~kViewHostNumberMask) | (uint32_t(index) << kViewHostNumberShift);
    const bool rendered = kxrSetView(&r) > 0;
    noteSteeringView(index);
    if (!rendered) {
        tellIfViewTooLarge(r);
        return;
    }
    if (r.frameSlice) {
        if (r.viewFlags & kViewStereo) {
            DrawRasterStereo(view, 0, 0, 0, width, height, width, height, kPixelFormat, r.frameSlice);
            // The second eye's image follows the first directly: at 1920 x 1080 it starts 2073600
            // elements in.
            DrawRasterStereo(view, 1, 0, 0, width, height, width, height, kPixelFormat,
                             r.frameSlice + size_t(r.height) * size_t(r.width));
        } else {
            DrawRaster(view, 0, 0, width, height, width, height, kPixelFormat, r.frameSlice);
        }
    }
    // Released after drawing, because the raster calls read frameSlice; a failed render returns
    // earlier without reaching this.
    kxrReleasePageLockPri(0);
}

int snapFilter(int flag, TvPoint3d* point, void* view) {
    if (flag || !point) return 0;
    return pickUnder(*point, view) ? 1 : 0;
}

// The pick's result is dropped: without a hit the host's point simply stays.
void inputListener(int kind, TvPoint3d* point, void* view) {
    if (kind != 2 || !point) return;
    pickUnder(*point, view);
}

// The two travels have opposite signs: moving from (100,100) to (110,130) gives dx -10 and dy 30.
// Each call moves the base, so callers share one travel.
void trackCursor(int* x, int* y, int* dx, int* dy) {
    int cx = 0, cy = 0;
    GetCursorPos(&cx, &cy);
    if (dx) *dx = gCursorX - cx;
    if (dy) *dy = cy - gCursorY;
    gCursorX = cx;
    gCursorY = cy;
    if (x) *x = cx;
    if (y) *y = cy;
}

// The next travel is then counted from (0,0).
void resetCursorTracker() { gCursorX = gCursorY = 0; }

void redrawVisibleViews() {
    for (int i = 0; i < 8; ++i)
        if (VwGetIsVisible(i)) VwUpdate(i);
}

}  // namespace brsca::tv

/*
 * Converts view geometry between the host's units and the engine's, derives eye position and clip
 * depths from it, and keeps mouse movement state. Points are scaled and shifted by the model's
 * global origin, while vectors are only scaled. The eye must be computed first, in engine units,
 * because the clip depths are measured from it. Mouse functions share one file-level tracker,
 * which cursor nudges also update.
 */
#include "plugin/microstation/ms_view_geometry.h"

namespace brsca::ms {
namespace {

struct Tracker {
    int x = 0, y = 0, dx = 0, dy = 0;
    int direction = 1;
    bool nudgePending = false;
} gTracker;

bool gDepthEstimation = false;

// Multiplies by the transpose, which for a pure rotation is the inverse, so view-axis offsets
// become model-axis offsets.
DPoint3d rotateBack(const RotMatrix& m, const DPoint3d& v) {
    return {m.form3d[0][0] * v.x + m.form3d[1][0] * v.y + m.form3d[2][0] * v.z,
            m.form3d[0][1] * v.x + m.form3d[1][1] * v.y + m.form3d[2][1] * v.z,
            m.form3d[0][2] * v.x + m.form3d[1][2] * v.y + m.form3d[2][2] * v.z};
}

}  // namespace

ModelUnits activeModelUnits() {
    ModelUnits u;
    void* model = mdlModelRef_getActive();
    if (!model) return u;
    mdlModelRef_getGlobalOrigin(model, &u.origin);
    const double perMaster = mdlModelRef_getUorPerMaster(model);
    // Keeps a zero or negative scale out of the divisions below; the default stays instead.
    if (perMaster > 0) u.uorPerMaster = perMaster;
    return u;
}

// With origin 1000 and 100 units per master, x = 1500 becomes 5; pointToHost reverses this.
DPoint3d pointToEngine(const DPoint3d& p, const ModelUnits& u) {
    return {(p.x - u.origin.x) / u.uorPerMaster, (p.y - u.origin.y) / u.uorPerMaster,
            (p.z - u.origin.z) / u.uorPerMaster};
}
DPoint3d pointToHost(const DPoint3d& p, const ModelUnits& u) {
    return {p.x * u.uorPerMaster + u.origin.x, p.y * u.uorPerMaster + u.origin.y, p.z * u.uorPerMaster + u.origin.z};
}
DPoint3d vectorToEngine(const DPoint3d& v, const ModelUnits& u) {
    return {v.x / u.uorPerMaster, v.y / u.uorPerMaster, v.z / u.uorPerMaster};
}
DPoint3d vectorToHost(const DPoint3d& v, const ModelUnits& u) {
    return {v.x * u.uorPerMaster, v.y * u.uorPerMaster, v.z * u.uorPerMaster};
}

DPoint3d frontFaceCentre(const ViewGeomInfo& g) {
    const DPoint3d d = rotateBack(g.rotation, {g.delta.x / 2, g.delta.y / 2, g.delta.z});
    return {g.origin.x + d.x, g.origin.y + d.y, g.origin.z + d.z};
}

DPoint3d eyeFromGeometry(const ViewGeomInfo& g, const ModelUnits& u) {
    if (g.flags[0] & kMsViewCameraOn) return pointToEngine(g.camera, u);
    return pointToEngine(frontFaceCentre(g), u);
}

// Leaves out untouched when it returns false.
bool eyePoint(int viewIndex, DPoint3d& out) {
    Viewport* viewport = viewIndex >= 0 && viewIndex <= 7 ? mdlView_getViewport(viewIndex) : nullptr;
    if (!viewport) return false;
    out = eyeFromGeometry(viewport->GetViewInfoP()->GetGeomInfo(), activeModelUnits());
    return true;
}

bool clipDistances(float& nearDepth, float& farDepth, const ViewGeomInfo& g, const DPoint3d& eye,
                   const ModelUnits& u) {
    const DPoint3d o = pointToEngine(g.origin, u);
    const DPoint3d d = vectorToEngine(g.delta, u);
    const double z[3] = {g.rotation.form3d[2][0], g.rotation.form3d[2][1], g.rotation.form3d[2][2]};
    const bool camera = (g.flags[0] & kMsViewCameraOn) != 0;
    // Projects origin-to-eye onto the view's z row, giving the back plane's depth. If that is 10
    // and d.z is 4, near is 6. With the camera off and the eye from eyeFromGeometry, near comes
    // out about 0.
    const double far = (eye.x - o.x) * z[0] + (eye.y - o.y) * z[1] + (eye.z - o.z) * z[2];
    float nearOut = float(far - d.z), farOut = float(far);
    if (g.flags[1] & kMsViewNoFrontClip) nearOut = camera ? 0.001f : -9e25f;
    if (g.flags[1] & kMsViewNoBackClip) farOut = 9e25f;
    if (camera) {
        if (farOut <= 0) nearOut = 0.11f;
        else if (nearOut <= 0) nearOut = 0.1f;
    }
    nearDepth = nearOut;
    farDepth = farOut;
    return camera;
}

void trackMouse(int x, int y) {
    if (gTracker.nudgePending) {
        gTracker.nudgePending = false;
        if (gTracker.direction > 0) x -= gTracker.direction;
    }
    // dx is positive when x decreases, whereas dy is positive when y increases.
    gTracker.dx = gTracker.x - x;
    gTracker.dy = y - gTracker.y;
    gTracker.x = x;
    gTracker.y = y;
}

// Null pointers are skipped, and reading does not clear the deltas.
void trackedMouseState(int* x, int* y, int* dx, int* dy) {
    if (x) *x = gTracker.x;
    if (y) *y = gTracker.y;
    if (dx) *dx = gTracker.dx;
    if (dy) *dy = gTracker.dy;
}

int nudgeCursor() {
    gTracker.direction = gTracker.direction <= 0 ? 1 : -1;
    // Set before the cursor moves, so a trackMouse call caused by the move already sees it.
    gTracker.nudgePending = true;
    int x = 0, y = 0;
    GetCursorPos(&x, &y);
    SetCursorPos(x + gTracker.direction, y);
    return gTracker.direction;
}

// The next trackMouse call measures its deltas from (0, 0).
void resetTracker() { gTracker = Tracker{}; }

bool depthEstimationOn() { return gDepthEstimation; }
void setDepthEstimation(bool on) { gDepthEstimation = on; }

}  // namespace brsca::ms

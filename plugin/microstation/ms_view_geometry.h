// MicroStation view geometry: units between the host and the engine, the eye of a
// view, the centre of its front face, the clip distances handed to the engine,
// the mouse tracker with its one-pixel cursor nudge, and the depth-estimation
// switch.
#pragma once

#include "platform/msstation/msstation.h"

namespace brsca::ms {

// The active model's global origin (UOR) and UOR per master unit: (0, 0, 0) and
// 100 without an active model.
struct ModelUnits {
    DPoint3d origin{0, 0, 0};
    double uorPerMaster = 100;
};
ModelUnits activeModelUnits();

DPoint3d pointToEngine(const DPoint3d& p, const ModelUnits& u);
DPoint3d pointToHost(const DPoint3d& p, const ModelUnits& u);
DPoint3d vectorToEngine(const DPoint3d& v, const ModelUnits& u);
DPoint3d vectorToHost(const DPoint3d& v, const ModelUnits& u);

// Host units: origin + rotation^T * (delta.x / 2, delta.y / 2, delta.z).
DPoint3d frontFaceCentre(const ViewGeomInfo& g);
// Engine units: the camera with the camera on, else the front-face centre.
DPoint3d eyeFromGeometry(const ViewGeomInfo& g, const ModelUnits& u);
// The eye of a view index; false (out unchanged) without a viewport.
bool eyePoint(int viewIndex, DPoint3d& out);
// Near and far for the engine; true when the view has a camera.
bool clipDistances(float& nearDepth, float& farDepth, const ViewGeomInfo& g, const DPoint3d& eye,
                   const ModelUnits& u);

// The mouse tracker: called by the host's motion function.
void trackMouse(int x, int y);
void trackedMouseState(int* x, int* y, int* dx, int* dy);
// Moves the screen cursor one pixel, alternating; returns the direction used.
int nudgeCursor();
void resetTracker();

bool depthEstimationOn();
void setDepthEstimation(bool on);

}  // namespace brsca::ms

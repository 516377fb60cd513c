/*
 * Maps points between the world, the integer grid and the pixels of a view, in both directions.
 * Going forward, a world point is first turned into grid units, then projected, then tested
 * against the clip planes and the frame; the entry points differ in precision and in what they
 * still write when a test fails. Going back, a pixel and a depth become eye coordinates, then a
 * world point and, where asked, a grid point. Both directions read the same view record, and its
 * hostMatrix has to agree with the rotation, camera and zoom fields, because the forward path uses
 * the matrix and the way back uses the fields.
 */
#include "engine/base/projection.h"

#include <cmath>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"

namespace kxr {

namespace {

// A grid point projected in precision T. The screen fields are valid only when
// betweenClips is set.
template <typename T>
struct ScreenPoint {
    T depth = 0, size = 0;
    T columnLeft = 0, columnRight = 0, row = 0;
    bool betweenClips = false;
};

template <typename T>
ScreenPoint<T> project(const Point3Di& g, const ProjectionImageData& view) {
    const double gx = g.x, gy = g.y, gz = g.z;
    // The sum runs in double and is narrowed to T once, so large grid coordinates don't lose
    // digits term by term in the float form.
    const auto clipRow = [&](int r) {
        const auto& m = view.hostMatrix[r];
        return static_cast<T>(m[0] * gx + m[1] * gy + m[2] * gz + m[3]);
    };

    ScreenPoint<T> p;
    T e;
    if (isParallel(view)) {
        const PointCloudSummary& s = view.summary;
        const double dx = gx * s.scaleX + s.offsetX - view.cameraN;
        const double dy = gy * s.scaleY + s.offsetY - view.cameraE;
        const T z0 = view.elevationZ0;
        // Gives z relative to the camera after exaggeration about elevationZ0. With z0 100,
        // elevationK 2 and cameraZ 150, a point at 110 is shown at 120, and the line yields -30.
        const T z = (static_cast<T>(gz * s.scaleZ + s.offsetZ) - z0) * static_cast<T>(view.elevationK) -
                    static_cast<T>(view.cameraZ) + z0;
        const auto& back = view.rotation[2];
        // The third rotation row points backwards from the view, so the sign is flipped to make
        // points ahead of the camera positive.
        p.depth = static_cast<T>(-(dx * back[0] + dy * back[1] + static_cast<double>(z) * back[2]));
        p.size = view.zoom;
        e = 1;
    } else {
        // A point exactly in the camera plane would divide by zero, so noDepth stands in for the
        // reciprocal. The size takes the absolute value because points behind the camera have a
        // negative depth.
        p.depth = clipRow(2);
        e = p.depth == 0 ? static_cast<T>(view.noDepth) : 1 / p.depth;
        p.size = std::abs(e);
    }
    p.betweenClips = view.clipFront < p.depth && p.depth <= view.clipFar;
    if (!p.betweenClips) return p;

    // Half the width scales the row as well as the columns. The matrix's second row must therefore
    // already account for the frame's height, or screenToWorld, which divides rows by half the
    // height, would not undo this.
    const T h = static_cast<T>(view.width) * static_cast<T>(0.5) * e;
    const T x = clipRow(0);
    // The eyes shift in opposite directions before scaling, so in perspective the gap shrinks with
    // depth: distance 2 at depth 100 in a 400 wide frame moves each eye 4 pixels.
    p.columnLeft = (x + view.stereoDistance) * h + view.centreColumnLeft;
    p.columnRight = (x - view.stereoDistance) * h + view.centreColumnRight;
    p.row = clipRow(1) * h + view.centreRow;
    return p;
}

template <typename T>
bool insideFrame(const ScreenPoint<T>& p, const ProjectionImageData& view) {
    // The limit itself is outside: in a frame 400 wide, 399.9 passes and 400 fails. Both eye
    // columns must pass, so a point that one eye alone can see counts as outside.
    const auto inside = [](T v, int32_t limit) { return v >= 0 && v < limit; };
    return inside(p.columnLeft, view.width) && inside(p.columnRight, view.width) && inside(p.row, view.height);
}

template <typename Out, typename In>
void put(Out* out, In value) {
    if (out != nullptr) *out = static_cast<Out>(value);
}

}  // namespace

int projectGridPoint(float* columnLeft, float* columnRight, float* row, float* depth, float* size,
                     const Point3Di& grid, const ProjectionImageData& view) {
    const ScreenPoint<float> p = project<float>(grid, view);
    // Depth goes out before the clip test because projectToIntegers reads it to find out why the
    // result was 0.
    put(depth, p.depth);
    put(size, p.size);
    if (!p.betweenClips) return 0;
    put(columnLeft, p.columnLeft);
    put(columnRight, p.columnRight);
    put(row, p.row);
    return insideFrame(p, view) ? 1 : 0;
}

int projectWorldPointD(double* columnLeft, double* columnRight, double* row, double* depth, double* size,
                       const glm::dvec3& world, const ProjectionImageData& view) {
    // Even the double form passes through the integer grid, so detail finer than one grid unit is
    // lost before projecting.
    const ScreenPoint<double> p = project<double>(worldToGridPoint(world.x, world.y, world.z, view), view);
    if (!p.betweenClips || !insideFrame(p, view)) return 0;
    // The outputs carry single precision, as the float form does.
    put(columnLeft, static_cast<float>(p.columnLeft));
    put(columnRight, static_cast<float>(p.columnRight));
    put(row, static_cast<float>(p.row));
    put(depth, static_cast<float>(p.depth));
    put(size, static_cast<float>(p.size));
    return 1;
}

Point3Di worldToGridPoint(double x, double y, double z, const ProjectionImageData& view) {
    const PointCloudSummary& s = view.summary;
    return {worldToGrid(x, s.offsetX, s.scaleX), worldToGrid(y, s.offsetY, s.scaleY),
            worldToGrid(z, s.offsetZ, s.scaleZ)};
}

// Inverts the left eye's projection, so the column must be a left one. Zoom, aspect, elevationK
// and the frame size are divisors and must not be zero; in perspective the same holds for the
// focal length.
Point3Dd screenToWorld(double column, double row, double depth, const ProjectionImageData& view) {
    // Offsets from the centre in half frames: column 180 in a 400 wide frame centred at 200 gives
    // -0.1.
    const double a = (column - view.centreColumnLeft) * (2.0 / view.width);
    const double b = (row - view.centreRow) * (2.0 / view.height);
    const double zoom = view.zoom;
    const double aspect = view.aspect;
    double eyeX;
    double eyeY;
    if (isParallel(view)) {
        eyeX = a / (zoom * aspect);
        eyeY = b / zoom;
    } else {
        const double focal = view.focalLength;
        // Multiplying by the depth undoes the perspective division; the stereo shift comes off
        // afterwards, as it was added before that division.
        eyeX = (a * depth - view.stereoDistance) / (focal * aspect * zoom);
        eyeY = b * depth / (focal * zoom);
    }
    const double eyeZ = -depth;

    // World = rotation transposed times eye, plus the camera; then z is taken
    // back from the exaggeration about elevationZ0.
    const auto& r = view.rotation;
    const double z0 = view.elevationZ0;
    // This height is still exaggerated; the return line divides that out. With z0 100 and
    // elevationK 2, 120 goes back to 110.
    const double z = r[0][2] * eyeX + r[1][2] * eyeY + r[2][2] * eyeZ + view.cameraZ;
    return {r[0][0] * eyeX + r[1][0] * eyeY + r[2][0] * eyeZ + view.cameraN,
            r[0][1] * eyeX + r[1][1] * eyeY + r[2][1] * eyeZ + view.cameraE, (z - z0) / view.elevationK + z0};
}

Point3Di screenToGrid(double column, double row, double depth, const ProjectionImageData& view) {
    const Point3Dd w = screenToWorld(column, row, depth, view);
    return worldToGridPoint(w.x, w.y, w.z, view);
}

}  // namespace kxr

namespace {

// The integer exports: columns and row are delivered, truncated, whenever the
// point lies between the clip planes, also when it is off-screen.
int projectToIntegers(int* columnLeft, int* columnRight, int* row, float* depth, float* size, const Point3Di& grid,
                      const ProjectionImageData& view) {
    float left = 0, right = 0, y = 0;
    float pointDepth = 0;
    const int result = kxr::projectGridPoint(&left, &right, &y, &pointDepth, size, grid, view);
    if (depth != nullptr) *depth = pointDepth;
    // A result of 0 can mean clipped or merely off-screen, so the clip test is repeated here.
    // Without it, the zeros above would overwrite the caller's values for a clipped point.
    if (view.clipFront < pointDepth && pointDepth <= view.clipFar) {
        // Truncation turns a column of -0.4 into 0, so the result, not the integers, tells whether
        // the point is inside the frame.
        if (columnLeft != nullptr) *columnLeft = kxr::truncateToInt32(left);
        if (columnRight != nullptr) *columnRight = kxr::truncateToInt32(right);
        if (row != nullptr) *row = kxr::truncateToInt32(y);
    }
    return result;
}

}  // namespace

int kxrCalculateProjection(int* columnLeft, int* columnRight, int* row, float* depth, float* size, Point3Dd* world,
                           ProjectionImageData* view) {
    if (world == nullptr || view == nullptr) return 0;
    if (kxr::logLevel() > 2) kxr::logPrintf("kxrCalculateProjection %.3lf %3lf %.3lf\n", world->x, world->y, world->z);
    const Point3Di grid = kxr::worldToGridPoint(world->x, world->y, world->z, *view);
    return projectToIntegers(columnLeft, columnRight, row, depth, size, grid, *view);
}

int kxrCalculateProjection(int* columnLeft, int* columnRight, int* row, float* depth, float* size, Point3Di* grid,
                           ProjectionImageData* view) {
    if (grid == nullptr || view == nullptr) return 0;
    if (kxr::logLevel() > 2) kxr::logPrintf("kxrCalculateProjection %d %d %d\n", grid->x, grid->y, grid->z);
    return projectToIntegers(columnLeft, columnRight, row, depth, size, *grid, *view);
}

int kxrCalculateProjection(double* columnLeft, double* columnRight, double* row, double* depth, double* size,
                           glm::detail::tvec3<double>* world, ProjectionImageData* view) {
    if (world == nullptr || view == nullptr) return 0;
    return kxr::projectWorldPointD(columnLeft, columnRight, row, depth, size, *world, *view);
}

int kxrCalculateInverseProjection(glm::detail::tvec3<double>* world, glm::detail::tvec3<double>* screen,
                                  ProjectionImageData* view) {
    if (world == nullptr || screen == nullptr || view == nullptr) return 0;
    const Point3Dd w = kxr::screenToWorld(screen->x, screen->y, screen->z, *view);
    *world = {w.x, w.y, w.z};
    return 1;
}

int kxrCalculateInverseProjection(ProjectionImageData* view, SnapMouse* snap) {
    if (view == nullptr || snap == nullptr) return 0;
    if (kxr::logLevel() > 2)
        kxr::logPrintf("kxrCalculateInverseProjection %d %d %lf\n", snap->x, snap->y, static_cast<double>(snap->depth));

    // A refused snap carries no usable depth, so one is made up near the front: planes at 5000 and
    // 15000 give 5010.
    if (snap->state == kSnapRefused) {
        // 0.1 % into the visible depth range.
        const kxr::DepthPlanes planes = kxr::viewDepthPlanes(*view);
        snap->depth = (planes.farPlane - planes.nearPlane) * 0.001f + planes.nearPlane;
    }
    // Leaves state and world as they were, though the depth may already have been replaced above.
    if (!kxr::isParallel(*view) && view->focalLength <= 0.0f) return 0;

    const double column = snap->x;
    // The mouse counts rows from the top: y 160 in a frame 400 high becomes row 240, and y 0
    // becomes 400, just outside the frame.
    const double row = view->height - snap->y;  // rows from the bottom
    if (kxr::engine().projectLoaded) {
        // With a project loaded the point is moved onto the grid, and the world position is
        // rebuilt from the grid units so that both agree.
        const Point3Di g = kxr::screenToGrid(column, row, snap->depth, *view);
        const PointCloudSummary& s = view->summary;
        snap->world[0] = g.x * s.scaleX + s.offsetX;
        snap->world[1] = g.y * s.scaleY + s.offsetY;
        snap->world[2] = g.z * s.scaleZ + s.offsetZ;
        if (snap->state == kSnapUnproject) return 1;
        // All outputs are null because the visibility result is all that is needed. A refusal
        // leaves the world position written, and passing the same record again makes the next call
        // choose its own depth.
        if (kxr::projectGridPoint(nullptr, nullptr, nullptr, nullptr, nullptr, g, *view) == 0) {
            snap->state = kSnapRefused;
            return 0;
        }
    } else {
        // There is no grid to snap to here and no frame test, and kSnapUnproject also ends as
        // kSnapDepthOnly.
        const Point3Dd w = kxr::screenToWorld(column, row, snap->depth, *view);
        snap->world[0] = w.x;
        snap->world[1] = w.y;
        snap->world[2] = w.z;
    }
    snap->state = kSnapDepthOnly;
    return 1;
}

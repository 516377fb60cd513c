/*
 * Finds the octree cells around a point by descending towards the eight corners of the cube point
 * +- r, then empties cells whose points another cell already covers. seek descends from the root
 * each time; seekNear and seekBox go through findCellsNear, which keeps the last cells when the
 * corner keys are unchanged and otherwise looks each corner up in the cache. init must come first,
 * since it sets the tree, the signs and the pair table. cells, spacing and totalPoints hold one
 * search at a time. containsPoint reuses them for a single descent, while viewBounds walks the
 * tree and leaves them alone.
 */
#include "engine/store/neighbour_cursor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxr {

namespace {

// z has half the range of x and y, as a cell of level l spans 2^(l+1) grid units in x and y but
// 2^l in z.
constexpr int64_t kZLow = -(int64_t(1) << 30);
constexpr int64_t kZHigh = (int64_t(1) << 30) - 1;

// Moves the handle's origin to the lower corner of its cell by clearing the bits inside the cell.
// At level 3, x = 29 becomes 16 and z = 29 becomes 24; negative values round down as well, x = -5
// to -16.
void alignOrigin(GridC32Handle& c) {
    const uint32_t l = c.level();
    // From level 31 on, the x and y shift would be 32 or more, which is undefined for 32 bits.
    if (l >= 31) {
        c.x = c.y = c.z = 0;
        return;
    }
    const uint32_t maskXY = l + 1 >= 32 ? 0u : ~((1u << (l + 1)) - 1);
    const uint32_t maskZ = ~((1u << l) - 1);
    c.x = int32_t(uint32_t(c.x) & maskXY);
    c.y = int32_t(uint32_t(c.y) & maskXY);
    c.z = int32_t(uint32_t(c.z) & maskZ);
}

// A corner kept inside the grid space.
Point3Di clampedCorner(int64_t x, int64_t y, int64_t z) {
    // The arguments are 64 bits wide so that point +- r cannot overflow before it is clamped:
    // 2147483000 + 1000 ends at 2147483647.
    return {int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)),
            int32_t(std::clamp<int64_t>(z, kZLow, kZHigh))};
}

}  // namespace

void NeighbourCursor::init(OctGrid* grid) {
    // This also clears nearCache, so the first seekNear cannot take zeroed cells for a kept
    // result.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    tree = grid;
    int p = 0;
    for (int j = 0; j < 8; ++j)
        for (int k = j + 1; k < 8; ++k) {
            pairFirst[p] = uint8_t(j);
            pairSecond[p] = uint8_t(k);
            ++p;
        }
    // Corner 0 is the upper one on all axes, corner 7 the lower. Corner 5 has bits 0 and 2 set:
    // lower x, upper y, lower z.
    for (int i = 0; i < 8; ++i) {
        signX[i] = (i & 1) ? -1 : 1;
        signY[i] = (i & 2) ? -1 : 1;
        signZ[i] = (i & 4) ? -1 : 1;
    }
}

GridC32Handle NeighbourCursor::descend(const Point3Di& corner, int targetLevel, bool* reached, float* spacingOut,
                                       const GridC32Handle* from) const {
    GridC32Handle cell = tree->wholeTreeHandle();
    cell.x = corner.x;
    cell.y = corner.y;
    cell.z = corner.z;
    // The first cell below the root is not compared with targetLevel, so it never ends a descent
    // by level. A start at from is already past that step.
    bool first = true;
    if (from) cell = *from, first = false;  // the steps above it are the same
    while (true) {
        GridC32Handle child = cell;
        const bool inner = tree->childCell(&child, cell, OctGrid::octantOf(corner.x, corner.y, corner.z, cell.level()));
        if (!inner) {
            // The way ends here, perhaps above the target level, with reached left false. A child
            // with points is taken as it is. An empty octant of a node that has children elsewhere
            // gives count 0, while a node without mask bits keeps its own count.
            if (child.count() > 0) {
                cell = child;
            } else if ((tree->nodeAt(cell.node)->word0 & NodeWord::kMaskBits) != 0) {
                cell.setCount(0);
            }
            break;
        }
        cell = child;
        if (!first && int(cell.level()) <= targetLevel) {
            // 5000 * 0.0002 is 1, so the spacing grows from 1 without a jump: 20000 points give 2.
            if (cell.count() > 5000) *spacingOut = std::sqrt(float(cell.count()) * 0.0002f);
            *reached = true;
            break;
        }
        first = false;
    }
    alignOrigin(cell);
    return cell;
}

// Writes *out only when every step down to level went through an inner node.
bool NeighbourCursor::ancestor(const Point3Di& corner, int level, GridC32Handle* out) const {
    GridC32Handle cell = tree->wholeTreeHandle();
    cell.x = corner.x;
    cell.y = corner.y;
    cell.z = corner.z;
    while (int(cell.level()) > level) {
        GridC32Handle child = cell;
        if (!tree->childCell(&child, cell, OctGrid::octantOf(corner.x, corner.y, corner.z, cell.level()))) return false;
        cell = child;
    }
    *out = cell;
    return true;
}

// The level is chosen so that a cell is wider than the cube on each axis, and eight corners
// therefore touch all cells the cube meets. For r = 100, log2(400) is 8.6, so level 8: cells of
// 512 in x and y and 256 in z, against a cube of 200.
int NeighbourCursor::targetLevel(int32_t r) {
    return r > 0 ? int(std::log(4.0f * float(r)) / 0.6931472f) : -1;
}

void NeighbourCursor::placeCorners(Point3Di point, int32_t r) {
    for (int i = 0; i < 8; ++i)
        corners[i] = clampedCorner(int64_t(point.x) + int64_t(r) * signX[i], int64_t(point.y) + int64_t(r) * signY[i],
                                   int64_t(point.z) + int64_t(r) * signZ[i]);
}

uint8_t NeighbourCursor::seek(Point3Di point, int32_t r) {
    // This search overwrites cells, so a later seekNear must not believe that its own are still
    // there.
    nearCache = nullptr;
    cellsKept = false;
    placeCorners(point, r);
    return findCells(r, nullptr);
}

uint8_t NeighbourCursor::seekNear(Point3Di point, int32_t r, CornerCellCache& cache) {
    placeCorners(point, r);
    return findCellsNear(r, cache);
}

uint8_t NeighbourCursor::findCellsNear(int32_t r, CornerCellCache& cache) {
    // The logarithm is computed again only when the radius or the cache changes.
    if (nearCache != &cache || nearRadius != r) nearTarget = targetLevel(r);
    const int target = nearTarget;
    if (target < 0 || target >= 30) {
        nearCache = nullptr;
        cellsKept = false;
        return findCells(r, &cache);
    }
    // The keys findCells looks the corners up by: equal keys, equal cells.
    int32_t keys[8][3];
    // The shifts round down, so -1 and 0 get different keys. At target 8, x = 1000 gives 1 and z =
    // 1000 gives 3.
    for (int i = 0; i < 8; ++i) {
        keys[i][0] = corners[i].x >> (target + 1);
        keys[i][1] = corners[i].y >> (target + 1);
        keys[i][2] = corners[i].z >> target;
    }
    // Collects the differing bits of all 24 keys; it stays 0 only when every key is equal.
    int32_t differ = 0;
    for (int i = 0; i < 8; ++i)
        differ |= (keys[i][0] ^ nearKeys[i][0]) | (keys[i][1] ^ nearKeys[i][1]) | (keys[i][2] ^ nearKeys[i][2]);
    cellsKept = nearCache == &cache && nearRadius == r && differ == 0;
    // cells, spacing and totalPoints still hold the last search; only corners has moved to the new
    // point.
    if (cellsKept) return nearResult;
    nearResult = findCells(r, &cache);
    nearCache = &cache;
    nearRadius = r;
    std::memcpy(nearKeys, keys, sizeof keys);
    return nearResult;
}

// A box over three cells of an axis is refused because no corner lies in the middle one: at target
// 8, z from 200 to 600 has keys 0 and 2 and would miss 256 to 511. On refusal the last search's
// corners, cells and cellsKept stay as they were.
bool NeighbourCursor::seekBox(const int64_t lo[3], const int64_t hi[3], int32_t r, CornerCellCache& cache) {
    const int target = targetLevel(r);
    if (target < 0 || target >= 30) return false;
    const Point3Di low = clampedCorner(lo[0], lo[1], lo[2]), high = clampedCorner(hi[0], hi[1], hi[2]);
    // A descent to the target level reads the x and y bits from T + 1 and the z
    // bits from T: with two keys at most per axis, the corners' cells are all.
    if ((high.x >> (target + 1)) - (low.x >> (target + 1)) > 1 ||
        (high.y >> (target + 1)) - (low.y >> (target + 1)) > 1 || (high.z >> target) - (low.z >> target) > 1)
        return false;
    // The corners take the same order as in placeCorners, so the keys of a seekBox and a seekNear
    // can match each other.
    for (int i = 0; i < 8; ++i) {
        corners[i].x = signX[i] > 0 ? high.x : low.x;
        corners[i].y = signY[i] > 0 ? high.y : low.y;
        corners[i].z = signZ[i] > 0 ? high.z : low.z;
    }
    findCellsNear(r, cache);
    return true;
}

const GridC32Handle* NeighbourCursor::ancestorOf(const Point3Di& corner, int target, CornerCellCache& cache) const {
    const int level = target + CornerCellCache::kAncestorLevels;
    if (level >= 30) return nullptr;
    // The level is part of the key because searches with different radii share these slots.
    const int32_t key[4] = {corner.x >> (level + 1), corner.y >> (level + 1), corner.z >> level, level};
    const uint32_t hash =
        (uint32_t(key[0]) * 0x9E3779B1u) ^ (uint32_t(key[1]) * 0x85EBCA77u) ^ (uint32_t(key[2]) * 0xC2B2AE3Du);
    CornerCellCache::Ancestor& a = cache.ancestors[(hash >> 16) % CornerCellCache::kAncestorSlots];
    if (!a.used || !std::equal(key, key + 4, a.key)) {
        // A failed way is remembered too, so later corners in the same cell go straight to the
        // root descent.
        a.found = ancestor(corner, level, &a.cell);
        std::copy(key, key + 4, a.key);
        a.used = true;
    }
    // The pointer is good until the slot is refilled; descend copies the cell at once.
    return a.found ? &a.cell : nullptr;
}

uint8_t NeighbourCursor::findCells(int32_t r, CornerCellCache* cache) {
    totalPoints = 0;
    const int target = targetLevel(r);
    // Every step of a descent to level T picks its octant at a level above T (x and
    // y bits from T + 1, z bits from T) and moves down one level, so the cell found
    // depends on those bits alone. Below T = 0 the corners are searched to the
    // leaves; from T = 30 on, the first step from the root may land at T.
    if (target < 0 || target >= 30) cache = nullptr;
    uint8_t result = 0;
    for (int i = 0; i < 8; ++i) {
        spacing[i] = 1.0f;
        bool reached = false;
        if (!cache) {
            cells[i] = descend(corners[i], target, &reached, &spacing[i]);
        } else {
            // The radius itself is in the key, so two radii with the same target level do not
            // share entries.
            const int32_t key[4] = {corners[i].x >> (target + 1), corners[i].y >> (target + 1), corners[i].z >> target,
                                    r};
            const uint32_t hash = (uint32_t(key[0]) * 0x9E3779B1u) ^ (uint32_t(key[1]) * 0x85EBCA77u) ^
                                  (uint32_t(key[2]) * 0xC2B2AE3Du);
            CornerCellCache::Entry& e = cache->entries[(hash >> 16) % CornerCellCache::kSlots];
            if (!e.used || !std::equal(key, key + 4, e.key)) {
                // descend writes spacing and reached only in some cases, so the values of the
                // slot's former owner must go first.
                e.spacing = 1.0f;
                e.reached = false;
                e.cell = descend(corners[i], target, &e.reached, &e.spacing, ancestorOf(corners[i], target, *cache));
                std::copy(key, key + 4, e.key);
                e.used = true;
            }
            cells[i] = e.cell;
            spacing[i] = e.spacing;
            reached = e.reached;
        }
        if (reached) result = 1;
    }
    // Each cell's points form one run of indices, so a cell inside another shows as a contained
    // range: 120 to 150 within 100 to 200 is emptied. Of two equal cells the one with the lower
    // corner number stays. Only the copies in cells lose their count, so the cache entries stay
    // whole for other searches.
    for (int p = 0; p < 28; ++p) {
        GridC32Handle& a = cells[pairFirst[p]];
        GridC32Handle& b = cells[pairSecond[p]];
        if (a.count() == 0 || b.count() == 0) continue;
        const uint64_t a0 = a.firstPoint(), a1 = a0 + a.count();
        const uint64_t b0 = b.firstPoint(), b1 = b0 + b.count();
        if (b0 >= a0 && b1 <= a1)
            b.setCount(0);
        else if (a0 >= b0 && a1 <= b1)
            a.setCount(0);
    }
    // Summed after the duplicates are emptied, so no point counts twice.
    for (int i = 0; i < 8; ++i) {
        cells[i].setSpacing(spacing[i]);
        totalPoints += uint32_t(cells[i].count());
    }
    return result;
}

namespace {

// Calls test on every point of a cell in stored order until it returns true.
template <typename Test>
bool anyPoint(const OctGrid& g, const GridC32Handle& cell, Test test) {
    if (cell.leaf()) {
        for (uint64_t i = cell.firstPoint(); i < cell.firstPoint() + cell.count(); ++i) {
            Point3Di p;
            g.pointGrid(&p, i, cell);
            if (test(p)) return true;
        }
        return false;
    }
    GridC32Handle children[8];
    g.getChildren(children, cell);
    for (const GridC32Handle& c : children)
        if (c.count() > 0 && anyPoint(g, c, test)) return true;
    return false;
}

}  // namespace

bool NeighbourCursor::containsPoint(Point3Di point) {
    // cells is about to be overwritten, so the kept seekNear result is dropped.
    nearCache = nullptr;
    cellsKept = false;
    totalPoints = 0;
    std::memset(static_cast<void*>(cells), 0, sizeof cells);
    Point3Di probe = point;
    // Only the descent uses the clamped z. The comparison below takes the caller's point, so one
    // outside the z range does not match a point at the limit.
    probe.z = int32_t(std::clamp<int64_t>(point.z, kZLow, kZHigh));
    bool reached = false;
    float unused = 1.0f;
    // Target -1 is below every level, so the descent runs on to a leaf or an empty octant.
    cells[0] = descend(probe, -1, &reached, &unused);
    totalPoints = uint32_t(cells[0].count());
    // In a compact tree no points are compared and the answer is false, but totalPoints still
    // gives the count of the cell found.
    if (totalPoints == 0 || tree->compact) return false;
    return anyPoint(*tree, cells[0], [&](const Point3Di& p) { return p.x == point.x && p.y == point.y && p.z == point.z; });
}

// Widens lo and hi by the cell's centre. The parallel branch first turns grid into world
// coordinates, while hostMatrix is applied to grid coordinates directly.
bool NeighbourCursor::boundCell(const ProjectionImageData& view, const GridC32Handle& cell, double lo[3],
                                double hi[3]) {
    const Point3Di c = OctGrid::cellCentre(cell);
    double v[3];
    if (view.viewFlags & kViewParallel) {
        const PointCloudSummary& s = view.summary;
        const double world[3] = {c.x * s.scaleX + s.offsetX, c.y * s.scaleY + s.offsetY, c.z * s.scaleZ + s.offsetZ};
        for (int i = 0; i < 3; ++i)
            v[i] = view.rotation[i][0] * world[0] + view.rotation[i][1] * world[1] + view.rotation[i][2] * world[2];
    } else {
        auto row = [&](int i) {
            return view.hostMatrix[i][0] * c.x + view.hostMatrix[i][1] * c.y + view.hostMatrix[i][2] * c.z +
                   view.hostMatrix[i][3];
        };
        const double w = row(2);
        // Tested before the division by w. A skipped cell leaves the bounds and their flags
        // untouched.
        if (w <= view.clipFront || w > view.clipFar) return false;
        v[0] = row(0) * view.halfWidth / w + view.centreColumnLeft;
        v[1] = row(1) * view.halfWidth / w + view.centreRow;
        v[2] = w;
    }
    for (int i = 0; i < 3; ++i) {
        // The first cell sets both ends whatever lo and hi hold; otherwise their initial zeros
        // would count as a point.
        if (boundsUnset[i] || v[i] < lo[i]) lo[i] = v[i];
        if (boundsUnset[3 + i] || v[i] > hi[i]) hi[i] = v[i];
        boundsUnset[i] = boundsUnset[3 + i] = false;
    }
    return true;
}

// Only leaves contribute their centres; inner nodes are just passed through. The result of
// boundCell is not needed, as boundsUnset records whether any cell counted.
void NeighbourCursor::boundCells(const ProjectionImageData& view, const GridC32Handle& cell, double lo[3],
                                 double hi[3]) {
    GridC32Handle children[8];
    tree->getChildrenAny(children, cell);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        if (c.leaf())
            boundCell(view, c, lo, hi);
        else
            boundCells(view, c, lo, hi);
    }
}

bool NeighbourCursor::viewBounds(const ProjectionImageData* view, Point3Dd* minimum, Point3Dd* maximum) {
    for (bool& b : boundsUnset) b = true;
    double lo[3] = {}, hi[3] = {};
    // With up to 1000 lists the whole tree is walked down to its leaves; beyond that one cell per
    // list stands for everything below it.
    if (tree->listCount <= 1000) {
        boundCells(*view, tree->wholeTreeHandle(), lo, hi);
    } else {
        bool any = false;
        for (uint32_t i = 0; i < tree->listCount; ++i) {
            GridC32Handle h;
            tree->cellFromList(&h, tree->lists[i]);
            // Cells of three points or fewer are skipped once a cell has been bounded; until then
            // any cell is tried. boundCell stands left of || so that it still runs when any is
            // true.
            if (h.count() > 3 || !any) any = boundCell(*view, h, lo, hi) || any;
        }
    }
    // The six flags are cleared together, so one tells for all.
    const bool bounded = !boundsUnset[0];
    // No cell bounded: "no bounds", and outputs that say nothing rather than stale ones.
    *minimum = bounded ? Point3Dd{lo[0], lo[1], lo[2]} : Point3Dd{0, 0, 0};
    *maximum = bounded ? Point3Dd{hi[0], hi[1], hi[2]} : Point3Dd{0, 0, 0};
    return bounded;
}

}  // namespace kxr

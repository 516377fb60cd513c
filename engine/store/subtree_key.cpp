/*
 * Records which cells below a chosen octree cell are not empty as a row of child masks, parent
 * before children, and walks that row again without the octree. build counts the bytes first and
 * then fills them; stepState and walk read them back in the same order, so all of these must agree
 * on which cells own a byte. projectedPriority takes a cell's centre and level, as walk hands them
 * to its visitor, and adds up a view-dependent weight per level.
 */
#include "engine/store/subtree_key.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "engine/base/projection.h"
#include "platform/log.h"

namespace kxr {

// Signed arithmetic, so that a depth greater than the level gives 0 and no wrapped value.
uint32_t SubtreeKey::stopLevel() const {
    const int stop = int(keyLevel()) - int(depth());
    return uint32_t(std::clamp(stop, 0, 30));
}

void SubtreeKey::build(const OctGrid& block, const GridC32Handle& cell, uint32_t wantedDepth) {
    uint32_t finest = cell.level();
    block.finestLevel(&finest, cell);
    build(block, cell, wantedDepth, finest);
}

void SubtreeKey::build(const OctGrid& block, const GridC32Handle& cell, uint32_t wantedDepth, uint32_t finest) {
    // With the cell at level 10 and finest 4, at most 5 levels are kept. Where finest equals the
    // cell's level the difference wraps to the largest value, and wantedDepth alone decides.
    const uint32_t depth = std::min(wantedDepth, cell.level() - finest - 1);  // unsigned on purpose
    const uint32_t stop = uint32_t(std::clamp(int(cell.level()) - int(depth), 0, 30));
    uint32_t count = 0;
    countNodes(block, &count, cell, stop);
    // The count takes the bits from 10 up, the depth bits 5 to 9 and the root's level bits 0 to 4.
    // It is set before the fill, which checks its cursor against byteCount().
    packed = (count << 10) | ((depth & 0x1F) << 5) | (block.root.level() & 0x1F);
    masks.assign(count, 0);
    x = cell.x;
    y = cell.y;
    z = cell.z;
    uint32_t cursor = 0;
    fillMasks(block, &cursor, cell, stop);
}

// Must take the same branches as fillMasks: an inner child counts itself in its own call, a leaf
// is counted here, and a child below stop has no byte.
void SubtreeKey::countNodes(const OctGrid& block, uint32_t* count, const GridC32Handle& cell, uint32_t stop) {
    if (cell.level() < stop) return;
    ++*count;
    for (int k = 0; k < 8; ++k) {
        GridC32Handle c = cell;
        const bool inner = block.stepChild(&c, cell, k);
        if (c.count() == 0) continue;
        if (inner)
            countNodes(block, count, c, stop);
        else if (c.level() >= stop)
            ++*count;
    }
}

// A cell with a leaf as child 0 and an inner child 3, whose only child is leaf 1, gives the bytes
// 09 00 02 00.
void SubtreeKey::fillMasks(const OctGrid& block, uint32_t* cursor, const GridC32Handle& cell, uint32_t stop) {
    if (cell.level() < stop) return;
    if (*cursor >= byteCount()) {
        plat::logPrintf("E&ShapeSet");
        return;
    }
    // The byte is claimed before the children take theirs, but written last, when the mask is
    // complete.
    const uint32_t own = (*cursor)++;
    uint8_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        GridC32Handle c = cell;
        const bool inner = block.stepChild(&c, cell, k);
        if (c.count() == 0) continue;
        // Set for a child below stop too: the last kept level still tells which children exist.
        mask |= uint8_t(1u << k);
        if (inner) {
            fillMasks(block, cursor, c, stop);
        } else if (c.level() >= stop) {
            if (*cursor >= byteCount()) {
                plat::logPrintf("E&ShapeSet");
                continue;
            }
            masks[(*cursor)++] = 0;
        }
    }
    masks[own] = mask;
}

// The buffer must hold 27 + 2 * byteCount() characters: 26 hex digits of level and origin, two
// digits per mask and the terminator.
wchar_t* SubtreeKey::toText(wchar_t* buffer) const {
    const size_t size = 26 + 2 * size_t(byteCount()) + 1;
    swprintf(buffer, 27, L"%02x%08x%08x%08x", keyLevel(), uint32_t(x), uint32_t(y), uint32_t(z));
    for (uint32_t i = 0; i < byteCount() && i < masks.size(); ++i) swprintf(buffer + 26 + 2 * i, 3, L"%02x", masks[i]);
    buffer[std::min(size - 1, 26 + 2 * masks.size())] = L'\0';
    return buffer;
}

SubtreeKey::State SubtreeKey::startState() const {
    State s;
    s.level = keyLevel();
    s.offset = 0;
    s.x = x;
    s.y = y;
    s.z = z;
    return s;
}

// p is the index of the child's byte, if it has one. Returns true only where that byte has
// children to descend into.
bool SubtreeKey::stepState(State* child, const State& parent, int k, uint32_t p) const {
    GridC32Handle h{};
    h.x = parent.x;
    h.y = parent.y;
    h.z = parent.z;
    h.setLevel(parent.level);
    OctGrid::childOrigin(&h, h, k);
    child->level = parent.level - 1;
    child->x = h.x;
    child->y = h.y;
    child->z = h.z;
    child->emptyOwnByte = false;
    if (child->level < stopLevel()) {
        child->offset = parent.offset;
        return false;
    }
    child->offset = p;
    // A p past the end counts as an empty byte, so a short row ends the descent.
    if (p < masks.size() && p < byteCount() && masks[p] != 0) return true;
    child->emptyOwnByte = true;
    return false;
}

// Returns the number of bytes the subtree takes, by which the caller finds the next sibling's
// byte. The starting cell itself is not visited.
uint32_t SubtreeKey::walk(const Visitor& visitor, const State& state) const {
    if (state.level < stopLevel() || state.offset >= byteCount() || state.offset >= masks.size()) return 0;
    const uint8_t mask = masks[state.offset];
    uint32_t p = state.offset + 1;
    for (int k = 0; k < 8; ++k) {
        if (!(mask & (1u << k))) continue;
        State child;
        stepState(&child, state, k, p);
        GridC32Handle h{};
        h.x = child.x;
        h.y = child.y;
        h.z = child.z;
        h.setLevel(child.level);
        visitor(OctGrid::cellCentre(h), child.level);
        if (child.emptyOwnByte)
            ++p;
        else
            p += walk(visitor, child);
    }
    return p - state.offset;
}

void projectedPriority(ProjectedPriority& r, const Point3Di& centre, uint32_t level) {
    if (level >= 32) return;
    ++r.visited[level];
    if (level != r.ratedLevel) return;
    const ProjectionImageData& view = *r.view;
    const double dx = double(centre.x) - r.viewPoint.x;
    const double dy = double(centre.y) - r.viewPoint.y;
    const double dz = double(centre.z) - r.viewPoint.z;
    const double s = std::ldexp(1.0, int(level) + 1);
    const bool parallel = (view.viewFlags & kViewParallel) != 0;
    const bool near = std::fabs(dx) < s && std::fabs(dy) < s && (parallel || std::fabs(dz) < s);
    float left = 0, right = 0, row = 0, w = 0, k = 0;
    const bool onScreen = projectGridPoint(&left, &right, &row, &w, &k, centre, view) != 0;
    // Off the screen, a cell still counts if it is near the view point or large enough; a k that
    // is not a number fails the comparison.
    if (!onScreen && !near && !(double(k) * r.sizeFactor >= view.halfWidth)) return;
    // A view whose projection gives no numbers (a camera or rotation that is none)
    // places nothing on the screen to rate.
    if (!std::isfinite(row) || !std::isfinite(left) || !std::isfinite(right)) return;
    ++r.rated[level];
    // The 0.01 keeps the divisions below from dividing by zero at the view point.
    const double d = dx * dx + dy * dy + dz * dz + 0.01;
    // Whole pixels from the centre, in double: a place far off the screen is no
    // 64-bit integer.
    const double rr = std::floor(row) - double(view.height / 2);
    const double half = std::floor(view.halfWidth);
    const double cl = std::floor(left) - half;
    const double cr = std::floor(right) - half;
    const double v = rr * rr + std::floor((cl * cl + cr * cr) / 2);
    const double t = std::ldexp(1.0, int(level) + 2);
    double weight = 8192;
    // At level 3, t is 32: a centre on the view point gives e = 96 and a weight of 17408.
    if (std::fabs(dx) < t && std::fabs(dy) < t && std::fabs(dz) < t) {
        const double e = 3 * t - std::fabs(dx) - std::fabs(dy) - std::fabs(dz);
        weight = 8192 + e * e;
    }
    if (w < 0) weight *= 0.2;
    // The weight enters squared, so the factor 0.2 leaves a twenty-fifth. At the screen's centre v
    // is 0 and the divisor 1; with d = 100 and v = 25 it is 7.25.
    r.priority[level] += (weight / d) * (weight / d) / (d * v * v * 0.0001 + 1);
}

}  // namespace kxr

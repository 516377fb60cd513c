// OctGrid navigation: node counts, child enumeration, stepping, list expansion,
// point decoding, whole-tree walks and the branch editing of the block split.
#include "engine/store/oct_grid.h"

#include <cstring>

#include "engine/store/kernel_tree.h"
#include "platform/log.h"

namespace kxr {

namespace {

// The walks share these with the render kernels (kernel_tree.h).
using tree::setChildFlags;
using tree::with40;

}  // namespace

// Picks the child of a cell at this level that holds the point. Cells are half as high as they are
// wide, so z is read one bit lower than x and y. The top step takes its bits as they are, while
// the steps below invert them. At level 2 the point (5, 5, 5) has x and y bits of 1 and a z bit of
// 0, which gives octant 4.
int OctGrid::octantOf(int32_t x, int32_t y, int32_t z, uint32_t level) {
    const uint32_t ux = uint32_t(x), uy = uint32_t(y), uz = uint32_t(z);
    if (level >= 31) return int((ux >> 31) & 1) | int(((uy >> 31) & 1) << 1) | int(((uz >> 30) & 1) << 2);
    const int bx = (ux >> level) & 1, by = (uy >> level) & 1;
    // There is no bit below bit 0, so at level 0 the z bit counts as 0 and the inverted octant bit
    // is set.
    const int bz = level > 0 ? (uz >> (level - 1)) & 1 : 0;
    return (bx ^ 1) | ((by ^ 1) << 1) | ((bz ^ 1) << 2);
}

// Sizes are in GridC8 units, the same units as node indexes and inner child entries. Kind 3 gives
// 0, so a loop that advances by this value must stop at such a node first, as walkNodes does.
uint32_t OctGrid::nodeUnits(const NodeView* n) {
    switch (nodeKind(n)) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 5;
        default: return 0;
    }
}

uint64_t OctGrid::countOf(const NodeView* n) const { return tree::nodeCount(n, version); }

// Joins the low word with the high bits at the top of word 0. It reads the full-node layout, so
// the node must be kind 2.
uint64_t OctGrid::nodeG11Count(const NodeView* n) {
    return with40(n->full.g11Count, tree::word0Of(n) >> NodeWord::kG11HighShift);
}

uint64_t OctGrid::nodeG5Count(const NodeView* n) { return with40(n->full.g5Count, n->full.g5High); }

uint32_t OctGrid::childEntry(const NodeView* n, int k) { return tree::childEntry(n, k); }

// The node index counts from base, so the same code serves the live and the saved tree. An inner
// child's entry is the distance in units from this node to the child's node, where the count is
// kept. A leaf's entry is the count itself, extended by a high byte in full nodes: entry 5 with
// high byte 1 makes 2^32 + 5.
uint64_t OctGrid::childCountIn(const NodeView* base, uint32_t node, int k) const {
    const NodeView* n = reinterpret_cast<const NodeView*>(reinterpret_cast<const GridC8*>(base) + node);
    const uint32_t e = childEntry(n, k);
    if (isInner(n, k))
        return countOf(reinterpret_cast<const NodeView*>(reinterpret_cast<const GridC8*>(base) + node + e));
    return nodeKind(n) == 2 ? with40(e, n->full.leafHigh[k]) : e;
}

uint64_t OctGrid::childCount(uint32_t node, int k) const {
    return childCountIn(reinterpret_cast<const NodeView*>(nodes), node, k);
}

// Points are numbered in octant order, so this sum is child k's first point relative to its
// parent's. Counts of 4, 0 and 7 put child 3 at +11.
uint64_t OctGrid::countBefore(uint32_t node, int k) const {
    uint64_t sum = 0;
    for (int j = 0; j < k; ++j) sum += childCount(node, j);
    return sum;
}

// Works like countBefore but also splits out the G11 and G5 points, which childCell needs to
// advance the parent's offsets. The level passed in is that of the parent cell, and either output
// pointer may be null.
uint64_t OctGrid::sumBefore(uint32_t node, int k, uint32_t cellLevel, uint64_t* g11Sum, uint64_t* g5Sum) const {
    const NodeView* n = nodeAt(node);
    uint64_t sum = 0, s11 = 0, s5 = 0;
    for (int j = 0; j < k; ++j) {
        if (isInner(n, j)) {
            // Compact node kinds keep no G11 or G5 counts: their trees hold no points.
            const NodeView* c = nodeAt(node + childEntry(n, j));
            sum += countOf(c);
            if (nodeKind(c) == 2) {
                s11 += nodeG11Count(c);
                s5 += nodeG5Count(c);
            }
        } else {
            const uint64_t c = childCount(node, j);
            sum += c;
            // This must stay in step with leafCounts, or the offsets of later siblings no longer
            // fit the counts. When the block has G5 points, a leaf of 4 points under a level 6
            // cell adds 4 to the G5 sum.
            if (cellLevel == 0) continue;
            if (cellLevel <= 6 && g5Count != 0)
                s5 += c;
            else if (cellLevel <= 11 && g11Count != 0)
                s11 += c;
        }
    }
    if (g11Sum) *g11Sum = s11;
    if (g5Sum) *g5Sum = s5;
    return sum;
}

// Here the level is the list's own, one below the cell that owns the node, so the limits are 5 and
// 10 where leafCounts has 6 and 11. Full-node fields are read directly, so the node must be kind
// 2; cellFromList sends leaf lists of compact trees to childCount instead.
uint64_t OctGrid::leafListCounts(uint32_t node, int k, uint32_t level, uint64_t* g11, uint64_t* g5) const {
    const NodeView* n = nodeAt(node);
    uint64_t c11 = 0, c5 = 0, count;
    if (isInner(n, k)) {
        const NodeView* c = nodeAt(node + n->full.entry[k]);
        count = countOf(c);
        c11 = nodeG11Count(c);
        c5 = nodeG5Count(c);
    } else {
        count = with40(n->full.entry[k], n->full.leafHigh[k]);
        if (g5Count != 0 && level <= 5)
            c5 = count;
        else if (g11Count != 0 && level <= 10)
            c11 = count;
    }
    if (g11) *g11 = c11;
    if (g5) *g5 = c5;
    return count;
}

// The leaf rule: a leaf child of a cell at level <= 6 is G5 when the block has G5
// points, else one of a cell at level <= 11 is G11 when it has G11 points.
void OctGrid::leafCounts(GridC32Handle* c, uint32_t cellLevel, uint64_t count) const {
    // pointGrid picks the point store by which count is non-zero, so both are cleared first and at
    // most one is then set.
    c->g11Count = 0;
    c->g5Count = 0;
    if (cellLevel == 0) return;
    if (cellLevel <= 6 && g5Count != 0)
        c->g5Count = uint32_t(count);
    else if (cellLevel <= 11 && g11Count != 0)
        c->g11Count = uint32_t(count);
}

void OctGrid::childOrigin(GridC32Handle* child, const GridC32Handle& parent, int k) {
    tree::childOrigin(child, parent, k);
}

Point3Di OctGrid::cellCentre(const GridC32Handle& cell) {
    Point3Di c;
    tree::cellCentre(cell, &c.x, &c.y, &c.z);
    return c;
}

uint64_t OctGrid::getChildren(GridC32Handle children[8], const GridC32Handle& cell) const {
    return tree::children(nodes, version, g11Count, g5Count, cell, children);
}

uint64_t OctGrid::getChildrenCompact(GridC32Handle children[8], const GridC32Handle& cell) const {
    return tree::childrenCompact(nodes, version, cell, children);
}

// A node that is not full returns false and leaves the array untouched. A leaf or empty cell
// returns false with all eight children emptied. Otherwise the result tells whether some child has
// a non-zero count.
bool OctGrid::countedChildren(const GridC8* base, GridC32Handle children[8], const GridC32Handle& cell) const {
    const NodeView* n = reinterpret_cast<const NodeView*>(base + cell.node);
    if (nodeKind(n) != 2) return false;
    for (int k = 0; k < 8; ++k) {
        children[k].setCount(0);
        children[k].flags &= ~GridC32Handle::kPresent;
    }
    if (cell.leaf() || cell.count() == 0) return false;
    // The first-point value grows by one for each non-empty child, not by its count. Counts of 5,
    // 0 and 7 put the two non-empty children at +0 and +1, so these values are not point indexes.
    uint64_t ordinal = 0;
    bool any = false;
    for (int k = 0; k < 8; ++k) {
        GridC32Handle* c = &children[k];
        const uint32_t e = n->full.entry[k];
        uint64_t count;
        if (isInner(n, k)) {
            const NodeView* cn = reinterpret_cast<const NodeView*>(base + cell.node + e);
            count = countOf(cn);
            c->node = cell.node + e;
            setChildFlags(c, false, tree::word0Of(cn), cell.firstPoint() + ordinal);
        } else {
            count = e;
            // A leaf has no node of its own, so its handle keeps the parent's node and takes its
            // flags from that node's word 0.
            c->node = cell.node;
            setChildFlags(c, true, tree::word0Of(n), cell.firstPoint() + ordinal);
        }
        c->flags &= ~GridC32Handle::kPresent;
        c->setCount(count);
        c->g11Offset = c->g11Count = c->g5Offset = c->g5Count = 0;
        if (count > 0) {
            c->flags |= GridC32Handle::kPresent;
            childOrigin(c, cell, k);
            ++ordinal;
            any = true;
        }
    }
    return any;
}

bool OctGrid::getChildrenCounted(GridC32Handle children[8], const GridC32Handle& cell) const {
    return countedChildren(nodes, children, cell);
}

// Needs savedNodes to be set; walkPairedImpl tests it before coming here.
bool OctGrid::getChildrenAlt(GridC32Handle children[8], const GridC32Handle& cell) const {
    return countedChildren(savedNodes, children, cell);
}

// Returns true for an inner child. A leaf and an empty child both return false, so callers tell
// them apart by the count. The G11 and G5 fields are left alone; use childCell when points are to
// be decoded.
bool OctGrid::stepChild(GridC32Handle* child, const GridC32Handle& cell, int k) const {
    const GridC32Handle parent = cell;  // child may be the cell itself
    if (parent.leaf() || parent.count() == 0) {
        child->setCount(0);
        return false;
    }
    const NodeView* n = nodeAt(parent.node);
    const uint32_t e = childEntry(n, k);
    const bool inner = isInner(n, k);
    const uint64_t count = childCount(parent.node, k);
    if (count == 0) {
        child->setCount(0);
        return false;
    }
    // Stepping in place lowers the level but keeps x, y and z, so descendToLevel can carry the
    // target's coordinates down the whole path.
    if (child == &cell)
        child->setLevel(parent.level() - 1);
    else
        childOrigin(child, parent, k);
    child->node = inner ? parent.node + e : parent.node;
    child->setCount(count);
    setChildFlags(child, !inner, tree::word0Of(nodeAt(child->node)), parent.firstPoint() + countBefore(parent.node, k));
    return inner;
}

bool OctGrid::childCell(GridC32Handle* child, const GridC32Handle& cell, int k) const {
    const GridC32Handle parent = cell;
    if (parent.leaf() || parent.count() == 0) {
        child->setCount(0);
        return false;
    }
    const NodeView* n = nodeAt(parent.node);
    const bool inner = isInner(n, k);
    const uint64_t count = childCount(parent.node, k);
    if (count == 0) {
        child->setCount(0);
        return false;
    }
    uint64_t s11 = 0, s5 = 0;
    // One pass over the earlier siblings gives the advance of the first point and of both store
    // offsets.
    const uint64_t before = sumBefore(parent.node, k, parent.level(), &s11, &s5);
    if (child == &cell)
        child->setLevel(parent.level() - 1);
    else
        childOrigin(child, parent, k);
    child->node = inner ? parent.node + childEntry(n, k) : parent.node;
    child->setCount(count);
    setChildFlags(child, !inner, tree::word0Of(nodeAt(child->node)), parent.firstPoint() + before);
    child->g11Offset = uint32_t(parent.g11Offset + s11);
    child->g5Offset = uint32_t(parent.g5Offset + s5);
    if (inner) {
        const NodeView* cn = nodeAt(child->node);
        // Compact child nodes have no G11 or G5 fields to read, so their counts become 0.
        const bool full = nodeKind(cn) == 2;
        child->g11Count = full ? uint32_t(nodeG11Count(cn)) : 0;
        child->g5Count = full ? uint32_t(nodeG5Count(cn)) : 0;
    } else {
        leafCounts(child, parent.level(), count);
    }
    return inner;
}

// Follows the octants of the target's coordinates down from the root. Below level 31, true means a
// cell with points was reached at exactly that level; a leaf met higher up or an empty child gives
// false. The output must not be the target handle itself, since it is overwritten with the root
// before the coordinates are read.
bool OctGrid::descendToLevel(GridC32Handle* out, const GridC32Handle& target, uint32_t level) const {
    *out = root;
    out->x = target.x;
    out->y = target.y;
    out->z = target.z;
    if (level >= 31) return true;
    bool inner = stepChild(out, *out, octantOf(target.x, target.y, target.z, 31));
    while (inner && out->level() > level)
        inner = stepChild(out, *out, octantOf(target.x, target.y, target.z, out->level()));
    return out->level() == level && out->count() > 0;
}

namespace {

// The fields of a list's handle that come from its record, and flag A of its node.
void handleFromRecord(GridC32Handle* out, const GridListRecord& list, uint32_t nodeWord0) {
    *out = GridC32Handle{};
    out->x = list.x;
    out->y = list.y;
    out->z = list.z;
    out->node = list.node();
    out->setLevel(list.level());
    out->setFirstPoint(list.firstPoint());
    out->setLeaf(list.leaf());
    if (nodeWord0 & NodeWord::kFlagA) out->flags |= GridC32Handle::kFlagA;
}

}  // namespace

// Returns true for a list with its own node. A leaf list's record names the parent's node and an
// octant, so its count comes from that entry rather than from the node's total.
bool OctGrid::cellFromList(GridC32Handle* out, const GridListRecord& list) const {
    const NodeView* n = nodeAt(list.node());
    handleFromRecord(out, list, tree::word0Of(n));
    out->g11Offset = list.g11Offset;
    out->g5Offset = list.g5Offset;
    if (list.leaf()) {
        if (compact) {
            out->setCount(childCount(out->node, int(list.octant())));
        } else {
            uint64_t c11 = 0, c5 = 0;
            out->setCount(leafListCounts(out->node, int(list.octant()), list.level(), &c11, &c5));
            out->g11Count = uint32_t(c11);
            out->g5Count = uint32_t(c5);
        }
        return false;
    }
    if (compact) {
        out->setCount(countOf(n));
    } else {
        out->setCount(countOf(n));
        out->g11Count = uint32_t(nodeG11Count(n));
        out->g5Count = uint32_t(nodeG5Count(n));
    }
    return true;
}

bool OctGrid::cellFromListFull(GridC32Handle* out, const GridListRecord& list) const {
    const bool node = cellFromList(out, list);
    out->setHeight(list.height());
    return node;
}

// Reads the saved nodes instead of the live ones. G11 and G5 offsets and counts stay 0, as
// handleFromRecord leaves them.
bool OctGrid::cellFromSavedList(GridC32Handle* out, const GridListRecord& list) const {
    handleFromRecord(out, list, tree::word0Of(savedNodeAt(list.node())));
    if (list.leaf()) {
        out->setCount(childCountIn(reinterpret_cast<const NodeView*>(savedNodes), out->node, int(list.octant())));
        return false;
    }
    out->setCount(savedNodeCount(out->node));
    return true;
}

// The index is numbered over the whole block and must lie inside the given leaf. The field widths
// match the leaf rule: a level 5 cell is 64 wide and 32 high, which fits 6, 6 and 5 bits, and a
// level 10 cell fits 11, 11 and 10.
void OctGrid::pointGrid(Point3Di* out, uint64_t i, const GridC32Handle& cell) const {
    const uint64_t rel = i - cell.firstPoint();
    uint32_t x, y, z;
    if (cell.g5Count != 0) {
        const uint64_t j = cell.g5Offset + rel;
        const uint16_t v = g5[j];
        // The value 0x3085 unpacks to x = 5, y = 2 and upper z bits 3, so z is 6 or 7 depending on
        // the separate low bit. Those low bits are packed eight to a byte: point 13 uses bit 5 of
        // byte 1.
        x = v & 63u;
        y = (v >> 6) & 63u;
        z = (uint32_t((v >> 12) & 15u) << 1) | ((g5ZBits[j >> 3] >> (j & 7)) & 1u);
    } else if (cell.g11Count != 0) {
        const uint32_t v = g11[cell.g11Offset + rel];
        x = v & 0x7FFu;
        y = (v >> 11) & 0x7FFu;
        z = v >> 22;
    } else {
        // The G16 array leaves out points kept in the other two stores, so those before this cell
        // are subtracted. Point 100 with 30 G11 and 20 G5 points ahead is element 50.
        const G16Point& p = g16[i - cell.g11Offset - cell.g5Offset];
        x = p.x;
        y = p.y;
        z = p.z;
    }
    // OR can stand in for addition because a cell's origin is aligned to its size, leaving the low
    // bits clear.
    out->x = int32_t(x | uint32_t(cell.x));
    out->y = int32_t(y | uint32_t(cell.y));
    out->z = int32_t(z | uint32_t(cell.z));
}

// Point number base lands in out[0], and the same base is passed down unchanged, so each leaf
// writes to its own stretch of the output.
void OctGrid::collectCellPoints(Point3Di* out, uint64_t base, const GridC32Handle& cell) const {
    if (cell.leaf()) {
        const uint64_t first = cell.firstPoint();
        for (uint64_t i = first; i < first + cell.count(); ++i) pointGrid(&out[i - base], i, cell);
        return;
    }
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (const GridC32Handle& c : children)
        if (c.count() > 0) collectCellPoints(out, base, c);
}

void OctGrid::cellMeanPoint(Point3Di* out, const GridC32Handle& cell) const {
    const uint32_t level = cell.level();
    if (level >= 31) {
        *out = {0, 0, 0};
        return;
    }
    const FullNode& n = nodeAt(cell.node)->full;
    const Point3Di c = cellCentre(cell);
    const int64_t half = int64_t(1) << level;
    // A byte of 128 means the centre and 0 a full half-width below it. Multiplying before dividing
    // keeps the fraction: with half 1024, byte 64 moves by -512, whereas 64 / 128 alone would
    // truncate to 0. The 64-bit product can't overflow even at level 30.
    auto move = [&](int32_t centre, uint8_t b) { return int32_t(int64_t(centre) + half * (int64_t(b) - 128) / 128); };
    out->x = move(c.x, n.meanX);
    out->y = move(c.y, n.meanY);
    out->z = move(c.z, n.meanZ);
}

void OctGrid::cellMeanWorld(Point3Dd* out, const GridC32Handle& cell) const {
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    double total = 0;
    Point3Dd mean{0, 0, 0};
    for (const GridC32Handle& c : children) {
        const uint64_t n = c.count();
        // Skipping empty children also avoids 0 / 0 in the weight when nothing has been added yet.
        if (n == 0) continue;
        Point3Dd m;
        if (!c.leaf() && c.level() > 10)
            cellMeanWorld(&m, c);
        else
            m = toWorld(cellCentre(c));
        total += double(n);
        // This is a running weighted mean. The first child gets weight 1, which drops the initial
        // zeros; after 3 points, a child with 1 point gets weight 1/4.
        const double w = double(n) / total;
        mean.x = w * m.x + (1 - w) * mean.x;
        mean.y = w * m.y + (1 - w) * mean.y;
        mean.z = w * m.z + (1 - w) * mean.z;
    }
    *out = mean;
}

namespace {

// Length in units from a node to the end of its subtree in pre-order.
uint32_t subtreeUnits(const OctGrid& g, uint32_t node, uint32_t* last) {
    const NodeView* n = g.nodeAt(node);
    if (OctGrid::nodeKind(n) == 3) {
        plat::logPrintf("ERROR in gridStart\n");
        return 0;
    }
    int m = -1;
    // Children lie in octant order in pre-order storage, so the subtree ends where its last inner
    // child's subtree ends.
    for (int k = 7; k >= 0; --k)
        if (g.isInner(n, k)) {
            m = k;
            break;
        }
    if (m < 0) {
        if (last) *last = node;
        return OctGrid::nodeUnits(n);
    }
    // With the node at 0 and its last inner child at 20, which has no inner children and is a full
    // node, the result is 20 + 5 - 0 = 25.
    const uint32_t child = node + OctGrid::childEntry(n, m);
    return child + subtreeUnits(g, child, last) - node;
}

}  // namespace

// A leaf has no subtree, so the result is 0 and the last-node output is not written.
uint32_t OctGrid::gridStart(const GridC32Handle& cell, uint32_t* lastNodeOut) const {
    if (cell.leaf()) return 0;
    return subtreeUnits(*this, cell.node, lastNodeOut);
}

// A smaller level is finer. The starting value is the cell's own level, which is the result for a
// leaf or an empty cell.
void OctGrid::finestLevel(uint32_t* level, const GridC32Handle& cell) const {
    uint32_t finest = cell.level();
    if (!cell.leaf() && cell.count() > 0) {
        GridC32Handle children[8];
        getChildrenAny(children, cell);
        for (const GridC32Handle& c : children) {
            if (c.count() == 0) continue;
            uint32_t l = c.level();
            if (!c.leaf()) finestLevel(&l, c);
            if (l < finest) finest = l;
        }
    }
    *level = finest;
}

// Visits nodes in storage order, stopping before lastNode itself. A non-zero visitor result is the
// number of units to move on, so returning a subtree's length skips that subtree; 0 moves to the
// next node.
uint32_t OctGrid::walkNodes(const std::function<uint32_t(uint64_t, uint32_t, bool)>& visitor) const {
    uint32_t visited = 0;
    uint32_t index = 0;
    while (index < lastNode) {
        const NodeView* n = nodeAt(index);
        // nodeUnits gives 0 for kind 3, so going on here could loop forever.
        if (nodeKind(n) == 3) break;
        const uint32_t skip = visitor(countOf(n), index, (tree::word0Of(n) & NodeWord::kFlagB) != 0);
        ++visited;
        index += skip ? skip : nodeUnits(n);
    }
    return visited;
}

void OctGrid::walkPaired(uint32_t* lowest, uint32_t* highest, const GridC32Handle& a, const GridC32Handle& b,
                         const OctGrid& other, bool add, uint32_t* listCursor) {
    walkPairedImpl(lowest, highest, a, b, other, add, listCursor);
}

void OctGrid::walkPairedImpl(uint32_t* lowest, uint32_t* highest, const GridC32Handle& a, const GridC32Handle& b,
                             const OctGrid& other, bool add, uint32_t* listCursor) {
    // A cell of the other tree that matches one of its lists ends the descent, and its counterpart
    // here is not marked. The test comes before the children are visited, so lookups run in
    // pre-order, as the cursor needs.
    if (listCursor && !b.leaf() && other.findList(listCursor, b)) return;
    GridC32Handle ca[8], cb[8];
    getChildrenAny(ca, a);
    if (other.savedNodes)
        other.getChildrenAlt(cb, b);
    else
        other.getChildrenCounted(cb, b);
    for (int k = 0; k < 8; ++k) {
        // Marking goes by nodes, and a leaf of this tree has none of its own: its handle names the
        // parent's node, which is marked after the loop.
        if (ca[k].leaf() || ca[k].count() == 0 || !(cb[k].flags & GridC32Handle::kPresent)) continue;
        // The other tree stops here while this one goes deeper, so just this node is marked, with
        // the leaf's count.
        if (cb[k].leaf())
            markNode(lowest, highest, ca[k].node, uint32_t(cb[k].count()), add);
        else
            walkPairedImpl(lowest, highest, ca[k], cb[k], other, add, listCursor);
    }
    markNode(lowest, highest, a.node, uint32_t(b.count()), add);
}

// The cursor moves only on a match, so later searches start from the last list found. Cells must
// therefore be looked up in ascending node order.
bool OctGrid::findList(uint32_t* cursor, const GridC32Handle& cell) const {
    const GridListRecord* records = savedNodes ? savedLists : lists;
    const uint32_t count = savedNodes ? savedListCount : listCount;
    for (uint32_t i = *cursor; i < count; ++i) {
        // A leaf record holds its parent's node, which would match the wrong cell.
        if (records[i].leaf()) continue;
        if (records[i].node() == cell.node) {
            *cursor = i;
            return true;
        }
        // Records are expected in ascending node order, so a larger node ends the search early.
        if (records[i].node() > cell.node) return false;
    }
    return false;
}

// Takes one list out of this tree, whose node layout must match the source's, and returns the
// units its subtree occupied, or 0 for a leaf. The nodes stay in the array but are no longer
// reachable; copyTree later packs what is left.
uint32_t OctGrid::removeBranch(const GridC32Handle& list, const OctGrid& source) {
    const uint32_t units = list.leaf() ? 0 : source.gridStart(list, nullptr);
    const uint64_t count = list.count();
    root.setCount(root.count() - count);
    pointCount -= count;

    // Walk the source's path to the list (its counts are intact) and take the
    // count off the same nodes here.
    GridC32Handle s = source.root;
    nodeAt(s.node)->full.count -= uint32_t(count);
    bool found = true;
    // The walk stops at the list's parent, where the entry has to be cleared: for a list at level
    // 12 it ends at level 13.
    while (s.level() > list.level() + 1) {
        const int k = octantOf(list.x, list.y, list.z, s.level());
        GridC32Handle child;
        if (!source.childCell(&child, s, k)) {
            plat::logPrintf("Error: Premature exit when subtracting branch\n");
            found = false;
            break;
        }
        s = child;
        nodeAt(s.node)->full.count -= uint32_t(count);
    }
    GridC32Handle children[8];
    if (!found || source.getChildren(children, s) == 0) {
        plat::logPrintf("GetAllHandles FAIL\n");
        return units;
    }
    int match = -1;
    for (int k = 0; k < 8; ++k) {
        const GridC32Handle& c = children[k];
        if (c.count() > 0 && c.x == list.x && c.y == list.y && c.z == list.z && c.leaf() == list.leaf()) {
            match = k;
            break;
        }
    }
    if (match < 0) {
        plat::logPrintf(list.leaf() ? "Error at branch remove #1\n" : "Error at branch remove #2\n");
        return units;
    }
    FullNode& parent = nodeAt(s.node)->full;
    // Without its mask bit and with a zero entry, the child reads as an empty leaf, which
    // enumeration skips.
    if (!list.leaf()) parent.word0 &= ~(1u << (NodeWord::kMaskShift + match));
    parent.entry[match] = 0;
    parent.leafHigh[match] = 0;
    return units;
}

// Writes a packed copy of the cell's subtree in pre-order and returns its length in units. Both
// cells must be the same cell in the two trees. Points come from the source's G16 array alone, so
// the source must hold no G11 or G5 points. The order output may be null.
uint32_t OctGrid::copyTree(GridC8* outNodes, uint64_t* pointsCopied, G16Point* outG16, uint32_t* outOrder,
                           const GridC32Handle& cell, const OctGrid& source, const GridC32Handle& sourceCell) const {
    FullNode& w = reinterpret_cast<NodeView*>(outNodes)->full;
    std::memset(&w, 0, sizeof w);
    const uint64_t count = cell.count();
    w.count = uint32_t(count);
    w.word0 = uint32_t((count >> 32) & 0xFF) << NodeWord::kCountHighShift | NodeWord::kFullNodeInit;
    // The node itself takes 5 units, so the first inner child sits at offset 5. Entries are
    // relative to their own node, so a subtree needs no adjusting wherever it is written.
    uint32_t units = 5;
    GridC32Handle mine[8], theirs[8];
    getChildren(mine, cell);
    source.getChildren(theirs, sourceCell);
    for (int k = 0; k < 8; ++k) {
        const uint64_t n = mine[k].count();
        if (n == 0) continue;
        if (mine[k].leaf()) {
            const uint64_t full = childCount(cell.node, k);
            w.entry[k] = uint32_t(full);
            w.leafHigh[k] = uint8_t(full >> 32);
            // The position comes from the source because removals have shifted the first points
            // computed from this tree's counts, while the stored points have not moved.
            const uint64_t from = theirs[k].firstPoint();
            std::memcpy(outG16 + *pointsCopied, source.g16 + from, full * sizeof(G16Point));
            if (outOrder && source.pointOrder)
                std::memcpy(outOrder + *pointsCopied, source.pointOrder + from, full * sizeof(uint32_t));
            *pointsCopied += full;
        } else {
            w.word0 |= 1u << (NodeWord::kMaskShift + k);
            w.entry[k] = units;
            units += copyTree(outNodes + units, pointsCopied, outG16, outOrder, mine[k], source, theirs[k]);
        }
    }
    return units;
}

}  // namespace kxr

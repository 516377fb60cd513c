#include "engine/store/shape_file.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/ordered_walk.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The value of count hex digits at text; false when one is not a hex digit.
bool hexField(const wchar_t* text, int count, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        const int d = hexValue(text[i]);
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    *out = v;
    return true;
}

// A key from its text (level, origin, then two hex digits per mask byte up to the
// line end) and the depth of the data line. Null when the fixed part is not hex.
std::unique_ptr<SubtreeKey> parseKey(const wchar_t* text, size_t length, uint32_t depth) {
    uint32_t level, x, y, z;
    if (length < 26 || !hexField(text, 2, &level) || !hexField(text + 2, 8, &x) || !hexField(text + 10, 8, &y) ||
        !hexField(text + 18, 8, &z))
        return nullptr;
    auto key = std::make_unique<SubtreeKey>();
    key->x = int32_t(x);
    key->y = int32_t(y);
    key->z = int32_t(z);
    for (size_t i = 26; i + 1 < length; i += 2) {
        if (std::iswspace(text[i])) break;
        uint32_t byte;
        if (!hexField(text + i, 2, &byte)) return nullptr;
        key->masks.push_back(uint8_t(byte));
    }
    key->packed = (uint32_t(key->masks.size()) << 10) | ((depth & 0x1F) << 5) | (level & 0x1F);
    return key;
}

// A child of the centroid's walk: its cell centre and points.
struct CentroidPart {
    Point3Di centre;
    uint64_t count;
};

// The centroid of the points under cell, in grid units: every child with points
// weighs in with its count, an inner child above level 10 with its own centroid,
// any other child with its cell centre. The children are weighed one after another
// in the walk's order, whatever the threads that find them.
void accumulateCentroid(const OctGrid& tree, const GridC32Handle& cell, double mean[3], uint64_t* total,
                        int threads) {
    const std::vector<CentroidPart> parts = walkInOrder<CentroidPart>(
        tree, cell, std::max<uint64_t>(cell.count() / (16 * uint64_t(threads)), 1), threads,
        [](const GridC32Handle& child, bool inner, std::vector<CentroidPart>& out) {
            if (inner && child.level() > 10) return true;
            out.push_back({OctGrid::cellCentre(child), child.count()});
            return false;
        });
    for (const CentroidPart& part : parts) {
        *total += part.count;
        const double w = double(part.count) / double(*total);
        mean[0] += (part.centre.x - mean[0]) * w;
        mean[1] += (part.centre.y - mean[1]) * w;
        mean[2] += (part.centre.z - mean[2]) * w;
    }
}

// The finest level of a cell with points under cell (cell's own when none),
// OctGrid::finestLevel on `threads` processors.
uint32_t finestLevelBelow(const OctGrid& tree, const GridC32Handle& cell, int threads) {
    uint32_t finest = cell.level();
    if (cell.leaf() || cell.count() == 0) return finest;
    // Each list keeps the finest level of its walk alone.
    const std::vector<uint32_t> levels = walkInOrder<uint32_t>(
        tree, cell, std::max<uint64_t>(cell.count() / (16 * uint64_t(threads)), 1), threads,
        [](const GridC32Handle& child, bool inner, std::vector<uint32_t>& out) {
            if (out.empty())
                out.push_back(child.level());
            else
                out[0] = std::min(out[0], child.level());
            return inner;
        });
    for (const uint32_t level : levels) finest = std::min(finest, level);
    return finest;
}

int32_t toInt32(uint64_t v) { return int32_t(uint32_t(v)); }

// The level of the block's data cell: the first cell below the root whose points
// lie in more than one child (the root cell stands for the whole grid).
uint32_t dataCellLevel(const OctGrid& tree) {
    GridC32Handle cell = tree.wholeTreeHandle();
    for (;;) {
        int occupied = 0;
        GridC32Handle only{};
        bool inner = false;
        for (int k = 0; k < 8; ++k) {
            GridC32Handle child = cell;
            const bool childInner = tree.stepChild(&child, cell, k);
            if (child.count() == 0) continue;
            ++occupied;
            only = child;
            inner = childInner;
        }
        if (occupied != 1 || !inner) return cell.level();
        cell = only;
    }
}

}  // namespace

uint32_t shapeRadius(OctGrid& tree, const Point3Di& centre) {
    const uint64_t target = tree.pointCount / 10 * 8;
    NeighbourCursor cursor;
    cursor.init(&tree);
    auto countAt = [&](uint32_t r) {
        cursor.seek(centre, int32_t(std::min<uint32_t>(r, uint32_t(kMaxShapeRadius))));
        return uint64_t(cursor.totalPoints);
    };
    // The search starts at the data cell's half size. The cursor counts the cells
    // of level 29 or below that hold the cube's corners; their z extent is half
    // their x and y extent, so corners at most 2^28 away stay in the two cells
    // around the data.
    const uint32_t level = std::min<uint32_t>(dataCellLevel(tree), 31);
    uint32_t r = uint32_t(1) << std::min<uint32_t>(level, 28);
    uint32_t p = 0, q = r;
    for (uint32_t step = 0; step < level && r > 0; ++step) {
        q = r;
        if (countAt(r) < target) break;
        p = r;
        r /= 2;
    }
    if (p == 0) return 0;
    uint32_t s = p - q;
    while (s > 16) {
        s /= 2;
        const uint32_t probe = std::min<uint32_t>(p + s, uint32_t(kMaxShapeRadius));
        if (countAt(probe) <= target)
            p = probe;
        else
            p -= s;
    }
    return std::min<uint32_t>(p, uint32_t(kMaxShapeRadius));
}

BlockShapeRecord computeBlockShape(const OctGrid* tree, int threads) {
    threads = std::max(threads, 1);
    BlockShapeRecord shape;
    shape.key = std::make_unique<SubtreeKey>();
    if (!tree || tree->pointCount == 0) {
        if (tree) {
            shape.centreX = tree->summary.offsetX;
            shape.centreY = tree->summary.offsetY;
            shape.centreZ = tree->summary.offsetZ;
            shape.nodeUnits = int32_t(tree->lastNode + 5);
            shape.listSlots = int32_t(4 * tree->listCount);
        }
        shape.key->packed = 31;
        return shape;
    }
    OctGrid& grid = const_cast<OctGrid&>(*tree);
    const GridC32Handle root = grid.wholeTreeHandle();
    double mean[3] = {0, 0, 0};
    uint64_t total = 0;
    accumulateCentroid(grid, root, mean, &total, threads);
    shape.centreX = mean[0] * grid.summary.scaleX + grid.summary.offsetX;
    shape.centreY = mean[1] * grid.summary.scaleY + grid.summary.offsetY;
    shape.centreZ = mean[2] * grid.summary.scaleZ + grid.summary.offsetZ;

    const uint32_t level = root.level();
    const uint32_t r = shapeRadius(grid, {int32_t(mean[0]), int32_t(mean[1]), int32_t(mean[2])});
    const double rootSize = level >= 31 ? 4294967296.0 : double(uint64_t(1) << (level + 1));
    shape.radius = std::min(rootSize * grid.summary.scaleX, double(r) * grid.summary.scaleX);

    uint32_t depth = level > 14 ? level - 13 : 2;
    const uint32_t finest = finestLevelBelow(grid, root, threads);
    shape.key->build(grid, root, depth, finest);
    while (shape.key->byteCount() > 10000 && depth > 2) shape.key->build(grid, root, --depth, finest);

    shape.nodeUnits = int32_t(grid.lastNode + 5);
    shape.listSlots = int32_t(4 * grid.listCount);
    shape.pointCount = toInt32(root.count());
    shape.g11Count = toInt32(grid.g11Count);
    shape.g5Count = toInt32(grid.g5Count);
    return shape;
}

std::wstring shapePairText(const BlockShapeRecord& shape) {
    const SubtreeKey empty{31, 0, 0, 0, {}};
    const SubtreeKey& key = shape.key ? *shape.key : empty;
    wchar_t line[512];
    const int n = std::swprintf(line, 512, L"%.3lf\t%.3lf\t%.3lf\t%.3lf\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", shape.centreX,
                                shape.centreY, shape.centreZ, shape.radius, shape.nodeUnits, shape.listSlots / 4,
                                shape.pointCount, shape.g11Count, int(key.byteCount()), int(key.depth()),
                                shape.g5Count);
    if (n <= 0) return {};
    std::wstring text(line, size_t(n));
    std::vector<wchar_t> keyText(27 + 2 * size_t(key.byteCount()));
    text += key.toText(keyText.data());
    text += L"\n";
    return text;
}

uint32_t readShapeFile(const ProjectRecord& project, uint32_t count, BlockShapes& shapes) {
    shapes.clear();
    const std::wstring path = project.projectOctreePath(L".inf");
    plat::TextReader reader;
    if (!reader.open(path.c_str())) return 0;
    wchar_t line[512];
    if (!reader.getLine(line, 512)) return 0;
    const long blocks = std::wcstol(line, nullptr, 10);
    if (blocks <= 0 || uint64_t(blocks) > count) return 0;

    shapes.resize(count);
    for (uint32_t j = 0; j < count && j < project.blockPaths.size(); ++j) {
        shapes[j].sourcePath = project.blockPaths[j];
        shapes[j].octPath = project.blockOctreePath(j, L".oct");
    }
    uint32_t i = 0;
    std::vector<wchar_t> keyLine;
    for (; i < count; ++i) {
        if (!reader.getLine(line, 512)) break;
        BlockShapeRecord& r = shapes[i];
        int keyBytes = 0, keyDepth = 0;
        const int fields =
            std::swscanf(line, L"%lf %lf %lf %lf %d %d %d %d %d %d %d", &r.centreX, &r.centreY, &r.centreZ, &r.radius,
                         &r.nodeUnits, &r.listSlots, &r.pointCount, &r.g11Count, &keyBytes, &keyDepth, &r.g5Count);
        if (fields == 10) r.g5Count = 0;
        if (fields < 10 || keyBytes < 0 || keyBytes > kMaxShapeKeyBytes || keyDepth < 0 || keyDepth > 31 ||
            r.listSlots < 0 || r.listSlots > INT32_MAX / 4) {
            plat::logPrintf("Corrupt line in .inf @%d!\n", int(i));
            break;
        }
        r.listSlots *= 4;
        // The key line is at most 2 x keyBytes + 36 characters; one that is longer
        // or shorter than its bytes need is damaged.
        const size_t limit = 2 * size_t(keyBytes) + 36;
        keyLine.assign(limit + 2, 0);
        const wchar_t* got = reader.getLine(keyLine.data(), int(limit + 2));
        size_t length = got ? std::wcslen(keyLine.data()) : 0;
        const bool whole = length > 0 && (keyLine[length - 1] == L'\n' || length <= limit);
        while (length > 0 && (keyLine[length - 1] == L'\n' || keyLine[length - 1] == L'\r')) --length;
        std::unique_ptr<SubtreeKey> key;
        if (whole && length >= 2 * size_t(keyBytes) + 26 && length <= limit)
            key = parseKey(keyLine.data(), length, uint32_t(keyDepth));
        if (!key) {
            plat::logPrintf("Corrupt shape in .inf @%d!\n", int(i));
            break;
        }
        r.key = std::move(key);
    }
    return i;
}

}  // namespace kxr

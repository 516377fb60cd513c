// The .oct file: reading and writing octree blocks. Every count in a header is
// checked against the file and every loaded tree and list against the block
// before a walk may follow it; a damaged file is refused with a message.
#include "engine/store/oct_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/chunked_io.h"
#include "engine/base/spread_write.h"
#include "engine/base/progress.h"
#include "engine/store/oct_alloc.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// The file's path: the text up to its last '.' in the file name, then ".oct".
bool octPath(const wchar_t* path, std::wstring& out) {
    const std::wstring p = path ? path : L"";
    const size_t dot = p.rfind(L'.');
    const size_t slash = p.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
    out = p.substr(0, dot) + L".oct";
    return true;
}

uint64_t zBitBytes(uint64_t g5) { return (g5 + 7) / 8; }

// Bytes of every section but the order, which may legitimately be missing.
uint64_t sectionBytes(const OctFileHeader& h) {
    return uint64_t(h.nodeUnits) * sizeof(GridC8) + uint64_t(h.g16Count) * sizeof(G16Point) +
           uint64_t(h.g11Count) * 4 + uint64_t(h.g5Count) * 2 + zBitBytes(h.g5Count) +
           uint64_t(h.listCount) * sizeof(GridListRecord);
}

// A large section is read on every processor.
template <typename T>
bool readAll(T* to, uint64_t count, FILE* f) {
    return count == 0 || readChunkedParallel(to, sizeof(T), count, f) == count;
}

// The order section, the file positioned at it, for a block of count points: an
// array of count entries, or null when the file does not hold one entry for every
// point (a file written without its order, or cut short). Nothing is allocated
// beyond what the file holds.
uint32_t* readOrderSection(FILE* f, uint32_t entries, uint64_t count) {
    if (entries != count) return nullptr;
    const int64_t here = plat::tell64(f);
    plat::seek64(f, 0, SEEK_END);
    const int64_t size = plat::tell64(f);
    plat::seek64(f, here, SEEK_SET);
    if (here < 0 || size < here || uint64_t(size - here) / 4 < count) return nullptr;
    uint32_t* order = octAlloc<uint32_t>(count);
    if (count && readChunkedParallel(order, 4, count, f) != count) {
        std::free(order);
        return nullptr;
    }
    return order;
}

// A list record is sound when it names the very cell that descending the block's
// (checked) tree to its origin and level finds, and that cell's points lie inside
// the block's point arrays.
bool listMatchesTree(const OctGrid& g, const GridListRecord& r) {
    if (r.level() > 30) return false;
    GridC32Handle cell = g.wholeTreeHandle();
    int octant = 0;
    while (cell.level() > r.level()) {
        if (cell.leaf() || cell.count() == 0) return false;
        octant = OctGrid::octantOf(r.x, r.y, r.z, cell.level());
        GridC32Handle child{};
        g.childCell(&child, cell, octant);
        if (child.count() == 0) return false;
        cell = child;
    }
    if (cell.x != r.x || cell.y != r.y || cell.z != r.z || cell.leaf() != r.leaf() || cell.node != r.node() ||
        cell.firstPoint() != r.firstPoint() || uint32_t(octant) != r.octant() || cell.g11Offset != r.g11Offset ||
        cell.g5Offset != r.g5Offset)
        return false;
    return cell.firstPoint() + cell.count() <= g.pointCount &&
           uint64_t(cell.g11Offset) + cell.g11Count <= g.g11Count && uint64_t(cell.g5Offset) + cell.g5Count <= g.g5Count;
}

// Checks that a node array of units units is one tree in contiguous pre-order
// (every inner child starts where its previous sibling's subtree ends), that no
// node reaches past the array, no cell lies below level 0, and every node counts
// exactly its children's points (its G11 and G5 points too, for full nodes). With
// points, every node must also be a full one and the root must hold the block's
// totals, so that decoding stays inside the point arrays.
class TreeCheck {
public:
    TreeCheck(const OctGrid& g, uint32_t units, bool withPoints) : g_(g), units_(units), withPoints_(withPoints) {}

    bool run() {
        uint32_t end = 0;
        uint64_t count = 0, g11 = 0, g5 = 0;
        if (!node(0, 31, &end, &count, &g11, &g5)) return false;
        return !withPoints_ || (count == g_.pointCount && g11 == g_.g11Count && g5 == g_.g5Count);
    }

private:
    bool node(uint32_t index, uint32_t level, uint32_t* end, uint64_t* count, uint64_t* g11, uint64_t* g5) {
        if (index >= units_) return false;
        const NodeView* n = g_.nodeAt(index);
        const uint32_t size = OctGrid::nodeUnits(n);
        if (size == 0 || uint64_t(index) + size > units_) return false;
        const bool full = OctGrid::nodeKind(n) == 2;
        if (withPoints_ && !full) return false;
        uint32_t next = index + size;
        uint64_t sum = 0, s11 = 0, s5 = 0;
        for (int k = 0; k < 8; ++k) {
            const uint32_t e = OctGrid::childEntry(n, k);
            if (g_.isInner(n, k)) {
                if (level == 0 || uint64_t(index) + e != next) return false;
                uint64_t c = 0, c11 = 0, c5 = 0;
                if (!node(next, level - 1, &next, &c, &c11, &c5)) return false;
                sum += c;
                s11 += c11;
                s5 += c5;
            } else {
                const uint64_t c = full ? (uint64_t(n->full.leafHigh[k]) << 32) | e : e;
                sum += c;
                if (level == 0) continue;
                if (level <= 6 && g_.g5Count != 0)
                    s5 += c;
                else if (level <= 11 && g_.g11Count != 0)
                    s11 += c;
            }
        }
        *end = next;
        if (g_.nodeCount(index) != sum) return false;
        if (full && (OctGrid::nodeG11Count(n) != s11 || OctGrid::nodeG5Count(n) != s5)) return false;
        *count = sum;
        *g11 = s11;
        *g5 = s5;
        return true;
    }

    const OctGrid& g_;
    uint32_t units_;
    bool withPoints_;
};

}  // namespace

void logOctRefusal(const wchar_t* path, const char* why) {
    plat::logWprintf(L"Octree file %ls refused: %s\n", path, why);
}

void convertOctHeader(OctFileHeader* d, const OctFileHeader& s) {
    std::memset(d, 0, sizeof *d);
    d->version = s.version;
    d->headerSize = sizeof(OctFileHeader);
    d->nodeUnits = s.nodeUnits;
    d->orderEntries = s.orderEntries;
    d->listCount = s.listCount;
    d->reserved20 = s.reserved20;
    d->summary = s.summary;
    d->reserved128 = s.reserved128;
    d->g16Count = s.g16Count;
    d->g11Count = s.g11Count;
    d->blockPoints32 = s.blockPoints32;
    d->blockG11Points32 = s.blockG11Points32;
    d->g5Count = 0;
    d->blockPoints = s.blockPoints32;
    d->blockG11Points = s.blockG11Points32;
    d->blockG5Points = 0;
}

FILE* readOctHeader(OctFileHeader* header, const wchar_t* path) {
    std::wstring file;
    if (!octPath(path, file)) return nullptr;
    FILE* f = plat::openFile(file.c_str(), "rb");
    if (!f) return nullptr;
    uint32_t start[2] = {};
    if (fread(start, sizeof start, 1, f) != 1) {
        logOctRefusal(file.c_str(), "the header is incomplete");
        fclose(f);
        return nullptr;
    }
    const uint32_t version = start[0];
    if (version > kOctVersion) {
        logOctRefusal(file.c_str(), "it was written by a newer version of the program");
        fclose(f);
        return nullptr;
    }
    rewind(f);
    bool ok = false;
    if (version == 2) {
        OctFileHeaderV2 v2{};
        if (fread(&v2, sizeof v2, 1, f) == 1) {
            OctFileHeader v3{};
            v3.version = v2.version;
            v3.headerSize = kOctHeaderSizeV3;
            v3.blockPoints32 = uint32_t(v2.packedPointCount >> 24);
            v3.blockG11Points32 = v2.blockG11Points;
            v3.nodeUnits = v2.nodeUnits;
            v3.orderEntries = v2.orderEntries;
            v3.listCount = v2.listCount;
            v3.reserved20 = v2.reserved20;
            v3.summary.count = v2.summaryCount;
            std::memcpy(&v3.summary.scaleX, v2.summaryValues, sizeof v2.summaryValues);
            v3.reserved128 = v2.reserved128;
            v3.g16Count = v2.g16Count;
            v3.g11Count = v2.g11Count;
            convertOctHeader(header, v3);
            ok = true;
        }
    } else if (version == 3) {
        OctFileHeader v3{};
        if (fread(&v3, kOctHeaderSizeV3, 1, f) == 1) {
            convertOctHeader(header, v3);
            ok = true;
        }
    } else if (version == 4 || version == 5) {
        if (start[1] != sizeof(OctFileHeader)) {
            logOctRefusal(file.c_str(), "its header size does not match its version");
            fclose(f);
            return nullptr;
        }
        ok = fread(header, sizeof *header, 1, f) == 1;
    } else {
        logOctRefusal(file.c_str(), "its version is unknown");
        fclose(f);
        return nullptr;
    }
    if (!ok) {
        logOctRefusal(file.c_str(), "the header is incomplete");
        fclose(f);
        return nullptr;
    }
    // Every section but the order must lie inside the file.
    const int64_t here = plat::tell64(f);
    plat::seek64(f, 0, SEEK_END);
    const int64_t size = plat::tell64(f);
    plat::seek64(f, here, SEEK_SET);
    if (here < 0 || size < here || sectionBytes(*header) > uint64_t(size - here)) {
        logOctRefusal(file.c_str(), "its sections are larger than the file");
        fclose(f);
        return nullptr;
    }
    return f;
}

const char* octTreeFault(const OctGrid& g, uint32_t units, bool withPoints) {
    if (units == 0 || !g.nodes) return "it has no tree";
    if (OctGrid::nodeKind(g.nodeAt(0)) != 2) return "its root node is damaged";
    if (!TreeCheck(g, units, withPoints).run()) return "its tree is damaged";
    return nullptr;
}

OctGrid* loadOct(const wchar_t* path, bool tree, bool lists, bool points, bool order) {
    OctFileHeader h{};
    FILE* f = readOctHeader(&h, path);
    if (!f) return nullptr;
    std::wstring file;
    octPath(path, file);
    auto fail = [&](OctGrid* g, const char* why) -> OctGrid* {
        logOctRefusal(file.c_str(), why);
        delete g;
        fclose(f);
        return nullptr;
    };
    // Points and lists live in the tree's cells: a file without a tree has none.
    if (h.nodeUnits == 0 && (h.blockPoints != 0 || h.listCount != 0))
        return fail(nullptr, "it counts points or lists but has no tree");
    if (points && uint64_t(h.g16Count) + h.g11Count + h.g5Count != h.blockPoints)
        return fail(nullptr, "its point sections do not add up to its point count");
    if (order && h.orderEntries > h.blockPoints) return fail(nullptr, "its order section is larger than the block");

    auto* g = new OctGrid(h.g16Count, h.nodeUnits, h.listCount, false, !points);
    // The node array is always cleared, so that nothing a walk may follow is left
    // unwritten, and has room for one full node past the section.
    std::free(g->nodes);
    g->nodes = octAllocZeroed<GridC8>(uint64_t(h.nodeUnits) + 5);
    g->setFileName(path);
    g->summary = h.summary;
    g->version = h.version;
    g->resetRoot();
    g->root.setCount(h.blockPoints);
    g->root.g11Count = uint32_t(h.blockG11Points);
    g->root.g5Count = uint32_t(h.blockG5Points);
    g->g11Count = h.g11Count;
    if (points && h.g11Count) g->g11 = octAllocZeroed<uint32_t>(h.g11Count);
    g->g5Count = h.g5Count;
    if (points && h.g5Count) {
        g->g5 = octAllocZeroed<uint16_t>(h.g5Count);
        g->g5ZBits = octAllocZeroed<uint8_t>(zBitBytes(h.g5Count));
    }
    if (points && plat::largePagesWanted()) {
        // The renderers read a drawn block's points cell by cell all over them,
        // each cell's first points a miss of the address cache on small pages.
        plat::adviseLargePages(g->g16, h.g16Count * sizeof(G16Point));
        plat::adviseLargePages(g->g11, h.g11Count * sizeof(uint32_t));
        plat::adviseLargePages(g->g5, h.g5Count * sizeof(uint16_t));
    }
    g->pointCount = h.blockPoints;

    // List records are checked against the tree, so lists bring the tree along.
    const bool readTree = tree || lists;
    const uint64_t nodeBytes = uint64_t(h.nodeUnits) * sizeof(GridC8);
    if (readTree) {
        if (h.nodeUnits > 0) {
            if (!readAll(g->nodes, h.nodeUnits, f)) return fail(g, "its node section is incomplete");
            if (h.version < 4) {  // no G5 counts yet: the bytes are cleared whatever they held
                for (uint32_t i = 0; i < h.nodeUnits;) {
                    NodeView* n = g->nodeAt(i);
                    const uint32_t size = OctGrid::nodeUnits(n);
                    if (size == 0 || uint64_t(i) + size > h.nodeUnits) break;
                    if (size == 5) {
                        n->full.g5High = 0;
                        n->full.g5Count = 0;
                    }
                    i += size;
                }
            }
            const NodeView* top = g->nodeAt(0);
            g->pointCount = g->nodeCount(0);
            g->g11Count = OctGrid::nodeG11Count(top);
            g->g5Count = OctGrid::nodeG5Count(top);
            g->resetRoot();
            if (const char* fault = octTreeFault(*g, h.nodeUnits, points)) return fail(g, fault);
            if (points && (g->pointCount != h.blockPoints || g->g11Count != h.g11Count || g->g5Count != h.g5Count))
                return fail(g, "its node counts do not match its point sections");
        } else {
            g->root = GridC32Handle{};
            g->root.flags = 0x7E;
            g->initFullNode(0, 0);
            g->lastNode = 0;
        }
    } else if (points || order) {
        plat::seek64(f, int64_t(nodeBytes), SEEK_CUR);
    } else {
        g->orderLoaded = false;
        fclose(f);
        return g;
    }

    if (points) {
        if (!readAll(g->g16, h.g16Count, f) || !readAll(g->g11, h.g11Count, f) || !readAll(g->g5, h.g5Count, f) ||
            !readAll(g->g5ZBits, h.g5Count ? zBitBytes(h.g5Count) : 0, f))
            return fail(g, "its point sections are incomplete");
    } else if (lists || order) {
        const uint64_t pointBytes = uint64_t(h.g16Count) * sizeof(G16Point) + uint64_t(h.g11Count) * 4 +
                                    uint64_t(h.g5Count) * 2 + zBitBytes(h.g5Count);
        plat::seek64(f, int64_t(pointBytes), SEEK_CUR);
    }

    if (lists) {
        if (!readAll(g->lists, h.listCount, f)) return fail(g, "its list section is incomplete");
        for (uint32_t i = 0; i < h.listCount; ++i) {
            GridListRecord& r = g->lists[i];
            if (h.version < 4) r.g5Offset = 0;
            if (!listMatchesTree(*g, r)) return fail(g, "a list record is damaged");
        }
    } else if (order) {
        plat::seek64(f, int64_t(h.listCount) * int64_t(sizeof(GridListRecord)), SEEK_CUR);
    }

    g->orderLoaded = false;
    if (order) {
        // The tree may count fewer points than the header: the order must fit the block.
        if (h.orderEntries > g->pointCount) return fail(g, "its order section is larger than the block");
        g->pointOrder = readOrderSection(f, h.orderEntries, g->pointCount);
        g->orderLoaded = g->pointOrder != nullptr;
    }
    fclose(f);
    if (readTree && !points && h.nodeUnits > 0 && g->lastNode != 0) g->gridStart(g->root, &g->lastNode);
    return g;
}

bool OctGrid::loadPointOrder() {
    OctFileHeader h{};
    FILE* f = readOctHeader(&h, path.c_str());
    if (!f) return false;
    if (h.orderEntries > pointCount) {
        logOctRefusal(path.c_str(), "its order section is larger than the block");
        fclose(f);
        return false;
    }
    plat::seek64(f, int64_t(sectionBytes(h)), SEEK_CUR);
    uint32_t* fresh = readOrderSection(f, h.orderEntries, pointCount);
    fclose(f);
    orderLoaded = fresh != nullptr;
    if (fresh) {
        std::free(pointOrder);
        pointOrder = fresh;
    }
    return orderLoaded;
}

namespace {

// Block writes under way: a lone large one is spread over the processors, while
// writes side by side (the blocks of a run) take one thread each.
std::atomic<int> octWrites{0};
std::atomic<uint64_t> spreadWrites{0};

struct OctWriteCount {
    OctWriteCount() { octWrites.fetch_add(1); }
    ~OctWriteCount() { octWrites.fetch_sub(1); }
};

struct FileSection {
    const void* data;
    uint64_t bytes;
};

// The sections through shared mappings of the file, copied on every processor.
// False, with no file left, when the file could not be made so: it is then written
// with a stream. closeFailure: closing the file failed (errno).
bool writeSpread(const wchar_t* path, const std::vector<FileSection>& sections, uint64_t total,
                 uint64_t windowBytes, int& closeFailure) {
    std::vector<uint64_t> sectionStart(sections.size() + 1, 0);
    for (size_t k = 0; k < sections.size(); ++k) sectionStart[k + 1] = sectionStart[k] + sections[k].bytes;
    const auto fill = [&](unsigned char* to, uint64_t at, uint64_t bytes) {
        // The sections that reach into the window, from the last that starts at or before it.
        size_t k = size_t(std::upper_bound(sectionStart.begin(), sectionStart.end(), at) - sectionStart.begin()) - 1;
        for (; k < sections.size() && sectionStart[k] < at + bytes; ++k) {
            const uint64_t from = std::max(sectionStart[k], at), end = std::min(sectionStart[k + 1], at + bytes);
            if (end > from)
                std::memcpy(to + (from - at), static_cast<const char*>(sections[k].data) + (from - sectionStart[k]),
                            size_t(end - from));
        }
    };
    if (!writeFileSpread(path, total, windowBytes, fill, closeFailure)) return false;
    spreadWrites.fetch_add(1);
    return true;
}

}  // namespace

uint64_t spreadOctWrites() { return spreadWrites.load(); }

bool writeOct(OctGrid& g, const wchar_t* path, bool points, bool order, const SpreadWrite& spread) {
    const OctWriteCount counted;
    g.resetRoot();
    points = points && (g.g16 || g.pointCount == 0);
    OctFileHeader h{};
    h.version = kOctVersion;
    h.headerSize = sizeof h;
    // A root-only tree that holds points is still a tree: its leaf entries count them.
    h.nodeUnits = g.nodes && (g.lastNode != 0 || g.root.count() != 0) ? g.gridStart(g.root, nullptr) : 0;
    h.orderEntries = points ? uint32_t(g.pointCount) : 0;
    h.listCount = g.listCount;
    h.summary = g.summary;
    if (points) {
        h.g16Count = uint32_t(g.g16Count());
        h.g11Count = uint32_t(g.g11Count);
        h.g5Count = uint32_t(g.g5Count);
    }
    h.blockPoints32 = uint32_t(g.root.count());
    h.blockPoints = g.root.count();
    h.blockG11Points32 = g.root.g11Count;
    h.blockG11Points = g.root.g11Count;
    h.blockG5Points = g.root.g5Count;

    std::vector<FileSection> sections{{&h, sizeof h}, {g.nodes, uint64_t(h.nodeUnits) * sizeof *g.nodes}};
    if (points) {
        sections.push_back({g.g16, uint64_t(h.g16Count) * sizeof *g.g16});
        sections.push_back({g.g11, uint64_t(h.g11Count) * sizeof *g.g11});
        sections.push_back({g.g5, uint64_t(h.g5Count) * sizeof *g.g5});
        sections.push_back({g.g5ZBits, h.g5Count ? zBitBytes(h.g5Count) : 0});
    }
    sections.push_back({g.lists, uint64_t(h.listCount) * sizeof *g.lists});
    if (order && g.pointOrder) sections.push_back({g.pointOrder, uint64_t(h.orderEntries) * sizeof *g.pointOrder});
    uint64_t total = 0;
    for (const FileSection& s : sections) total += s.bytes;

    bool ok;
    int failure = 0;
    if (spreadsWrite(total, spread) && octWrites.load() == 1 &&
        writeSpread(path, sections, total, spread.window, failure)) {
        ok = failure == 0;
    } else {
        FILE* f = plat::openFile(path, "wb");
        if (!f) {
            plat::logPrintf("Error when creating output file\n");
            return false;
        }
        ok = true;
        for (const FileSection& s : sections)
            ok = ok && (s.bytes == 0 || writeChunked(s.data, 1, s.bytes, f) == s.bytes);
        failure = ok ? 0 : errno;
        if (fclose(f) != 0 && ok) {
            ok = false;
            failure = errno;
        }
    }
    if (!ok) {
        plat::logWprintf(L"Error when writing octree file %ls\n", path);
        // A cut file would later be read as a tree: it goes, and the reason is the
        // job's error (a full disk, with the path).
        plat::removeFile(path);
        const std::wstring reason = plat::wideFromUtf8(plat::writeFailureReason(failure));
        raiseErrorFormat((L"Cannot write the octree file <%ls>: " + reason + L".").c_str(), path);
    }
    return ok;
}

}  // namespace kxr

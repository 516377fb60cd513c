/*
 * Ties an octree block's points to its channels, for reading and for thinning out. For reading,
 * histogramSourceOf wraps a grid in a serial walk over its node units and a leaf walk run on the
 * list worker pool; comTreeView offers the same for the loaded project. Two functions update the
 * slot 0 channel from class masks or a visibility mask. Compaction depends on order:
 * BlockCompactor packs the kept points while the old counts still hold, then compactByMask lowers
 * the totals, installs the arrays, filters the channels and rebuilds the lists.
 */
#include "engine/store/channel_octree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/store/groups.h"
#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {

namespace {

// Every leaf below cell, children in order; inner children are walked recursively.
void visitLeaves(const OctGrid& grid, const GridC32Handle& cell, const std::function<void(uint64_t)>& visit) {
    GridC32Handle children[8];
    grid.getChildrenAny(children, cell);
    for (const GridC32Handle& child : children) {
        if (child.count() == 0) continue;
        if (child.leaf())
            visit(child.node);
        else
            visitLeaves(grid, child, visit);
    }
}

}  // namespace

namespace {

// List pool callback: every leaf under the expanded list goes to the visit in context.
void visitListLeaves(OctGrid* grid, GridC32Handle* list, ListWorkerThread* thread) {
    // The context is the address of the caller's visit, alive until forEachLeafInParallel has
    // waited for the pool. The worker's index goes along so that a visit can keep separate tallies
    // for each thread.
    const auto& visit = *static_cast<const HistogramTreeSource::LeafVisit*>(thread->context);
    const unsigned index = static_cast<unsigned>(thread->threadIndex);
    visitLeaves(*grid, *list, [&visit, index](uint64_t node) { visit(index, node); });
}

}  // namespace

HistogramTreeSource histogramSourceOf(OctGrid& grid) {
    HistogramTreeSource source;
    source.forEachUnit = [&grid](const std::function<void(uint64_t)>& visit) {
        grid.walkNodes([&visit](uint64_t, uint32_t node, bool) {
            visit(node);
            return 0u;
        });
    };
    source.forEachLeafInParallel = [&grid](unsigned threads, const HistogramTreeSource::LeafVisit& visit) {
        ListWorkerPool pool;
        pool.clear();
        pool.threadCount = static_cast<int32_t>(std::min<unsigned>(threads, ListWorkerPool::kMaxThreads));
        pool.context = const_cast<HistogramTreeSource::LeafVisit*>(&visit);
        pool.start(&grid, visitListLeaves);
        pool.wait();
    };
    return source;
}

void setGroupStatesFromClassMasks(OctGrid& block, bool reset) {
    PointChannel* display = block.channels[0];
    const PointChannel* classes = block.channels[2];
    if (display == nullptr || classes == nullptr || !channelUsesGroups(display->id) || classes->width < 1) return;
    setGroupStatesFromClassMasks(*display, classes->values.get(), classes->count, reset);
}

void applyVisibilityMask(OctGrid& block, const uint8_t* mask, uint64_t maskCount) {
    PointChannel* channel = block.channels[0];
    // A missing mask is reported before the channel is looked at, so the message appears for
    // blocks without splats too.
    if (mask == nullptr) {
        logPrintf("No visibility mask available!\n");
        return;
    }
    if (channel == nullptr || channel->id != kChannelGaussianSplatCompressed) return;
    if (block.pointOrder == nullptr && !block.loadPointOrder()) return;
    channel->applyVisibilityMask(block.pointOrder, block.pointCount, mask, maskCount);
}

// ---- compaction -------------------------------------------------------------------

namespace {

struct DroppedPoints {
    uint64_t all = 0, g11 = 0, g5 = 0;
    DroppedPoints& operator+=(const DroppedPoints& o) {
        all += o.all;
        g11 += o.g11;
        g5 += o.g5;
        return *this;
    }
};

// A 40-bit count kept as 32 low bits and 8 high bits somewhere else; subtracts d.
void subtract40(uint32_t& low, uint32_t high, uint64_t d, uint32_t* newHigh) {
    // The borrow crosses from the low word into the high byte: high 1, low 0 and d 1 give low
    // 0xFFFFFFFF and high 0. The mask on high lets callers pass a shifted word0 with other bits
    // still above the byte.
    const uint64_t value = (uint64_t(high & 0xFF) << 32 | low) - d;
    low = static_cast<uint32_t>(value);
    *newHigh = static_cast<uint32_t>(value >> 32) & 0xFF;
}

// Copies the kept points of a block into new arrays, one write cursor per encoding, and lowers the
// counts in the tree as it goes. It owns the arrays until install() hands them over; without that
// call the destructor frees them.
class BlockCompactor {
public:
    BlockCompactor(OctGrid& block, const uint8_t* classes, const ClassificationMask256& mask,
                   std::vector<uint32_t>* kept)
        : block_(block), classes_(classes), mask_(mask), kept_(kept) {}

    bool allocate() {
        // The extra element keeps a request from having size zero, for which calloc may return
        // null and look like a failure. The Z bits must start at zero because leaf() only sets
        // bits.
        const uint64_t g16Count = block_.g16Count();
        g16_ = static_cast<G16Point*>(std::calloc(g16Count + 1, sizeof(G16Point)));
        g11_ = static_cast<uint32_t*>(std::calloc(block_.g11Count + 1, sizeof(uint32_t)));
        g5_ = static_cast<uint16_t*>(std::calloc(block_.g5Count + 1, sizeof(uint16_t)));
        g5ZBits_ = static_cast<uint8_t*>(std::calloc(block_.g5Count / 8 + 1, 1));
        return g16_ && g11_ && g5_ && g5ZBits_;
    }
    ~BlockCompactor() {
        std::free(g16_);
        std::free(g11_);
        std::free(g5_);
        std::free(g5ZBits_);
    }

    // Works from the bottom up: leaves and inner children report what they dropped, and the sum is
    // taken off this node's own counts. The child handles are filled before any count here
    // changes, so their offsets still address the old arrays.
    DroppedPoints node(const GridC32Handle& cell) {
        GridC32Handle children[8];
        block_.getChildren(children, cell);
        FullNode& n = block_.nodeAt(cell.node)->full;
        DroppedPoints total;
        for (int k = 0; k < 8; ++k) {
            const GridC32Handle& child = children[k];
            if (child.count() == 0) continue;
            if (!child.leaf()) {
                total += node(child);
                continue;
            }
            const DroppedPoints d = leaf(child);
            uint32_t high;
            subtract40(n.entry[k], n.leafHigh[k], d.all, &high);
            n.leafHigh[k] = static_cast<uint8_t>(high);
            total += d;
        }
        uint32_t high;
        subtract40(n.count, n.word0 >> NodeWord::kCountHighShift, total.all, &high);
        n.word0 = (n.word0 & ~(0xFFu << NodeWord::kCountHighShift)) | high << NodeWord::kCountHighShift;
        subtract40(n.g11Count, n.word0 >> NodeWord::kG11HighShift, total.g11, &high);
        n.word0 = (n.word0 & ~(0xFFu << NodeWord::kG11HighShift)) | high << NodeWord::kG11HighShift;
        subtract40(n.g5Count, n.g5High, total.g5, &high);
        n.g5High = static_cast<uint8_t>(high);
        return total;
    }

    // Moves the new arrays into the block.
    void install() {
        std::free(block_.g11);
        block_.g11 = g11_;
        std::free(block_.g5);
        block_.g5 = g5_;
        std::free(block_.g5ZBits);
        block_.g5ZBits = g5ZBits_;
        // With no G16 point kept, the block stays on its old array and the new one is freed.
        if (n16_ != 0) {
            std::free(block_.g16);
            block_.g16 = g16_;
        } else {
            std::free(g16_);
        }
        // The block owns the arrays now; null pointers keep the destructor from freeing them.
        g16_ = nullptr;
        g11_ = nullptr;
        g5_ = nullptr;
        g5ZBits_ = nullptr;
    }

private:
    // A leaf has a single encoding, chosen by which of its counts is not zero, with G16 as the
    // remainder. Points are visited in old order and the cursors run on from leaf to leaf, so the
    // kept points close up without changing order.
    DroppedPoints leaf(const GridC32Handle& cell) {
        DroppedPoints d;
        const uint64_t first = cell.firstPoint();
        for (uint64_t j = 0; j < cell.count(); ++j) {
            const uint64_t global = first + j;
            const bool keep = mask_.contains(classes_[global]);
            if (cell.g5Count != 0) {
                if (keep) {
                    const uint64_t old = cell.g5Offset + j;
                    g5_[n5_] = block_.g5[old];
                    if (block_.g5ZBits[old / 8] >> (old % 8) & 1) g5ZBits_[n5_ / 8] |= uint8_t(1u << (n5_ % 8));
                    ++n5_;
                } else {
                    ++d.g5;
                }
            } else if (cell.g11Count != 0) {
                if (keep)
                    g11_[n11_++] = block_.g11[cell.g11Offset + j];
                else
                    ++d.g11;
            } else if (keep) {
                // The G16 array skips points stored in the other two encodings, so their number
                // before the leaf is subtracted: global index 100 with offsets 30 and 20 is G16
                // entry 50.
                g16_[n16_++] = block_.g16[global - cell.g11Offset - cell.g5Offset];
            }
            if (keep) {
                if (kept_ != nullptr) kept_->push_back(static_cast<uint32_t>(global));
            } else {
                ++d.all;
            }
        }
        return d;
    }

    OctGrid& block_;
    const uint8_t* classes_;
    const ClassificationMask256& mask_;
    std::vector<uint32_t>* kept_;
    G16Point* g16_ = nullptr;
    uint32_t* g11_ = nullptr;
    uint16_t* g5_ = nullptr;
    uint8_t* g5ZBits_ = nullptr;
    uint64_t n16_ = 0, n11_ = 0, n5_ = 0;
};

}  // namespace

bool compactByMask(OctGrid& block, std::vector<uint32_t>* keptIndices) {
    const ClassificationMask256 mask = channelEngineState().channelClassMask;
    return compactByMask(block, keptIndices, mask);
}

bool compactByMask(OctGrid& block, std::vector<uint32_t>* keptIndices, const ClassificationMask256& mask) {
    const PointChannel* classes = block.channels[2];
    if (block.compact || block.nodes == nullptr || classes == nullptr || classes->width < 1 ||
        classes->count < block.pointCount)
        return false;
    block.snapshot();
    BlockCompactor compactor(block, classes->values.get(), mask, keptIndices);
    if (!compactor.allocate()) return false;
    if (keptIndices != nullptr) keptIndices->clear();

    DroppedPoints dropped;
    const GridC32Handle root = block.wholeTreeHandle();
    if (root.count() != 0) dropped = compactor.node(root);
    // The block's totals drop only now, because allocate() sized the arrays by the old ones and
    // the root handle was taken from them.
    block.pointCount -= dropped.all;
    block.g11Count -= dropped.g11;
    block.g5Count -= dropped.g5;
    block.resetRoot();
    compactor.install();

    // Slot 2 is not in the list: its bytes, still in the old point order, are what the other
    // channels are filtered by.
    for (int slot : {0, 1, 3})
        if (PointChannel* channel = block.channels[slot])
            channel->compactByMask(classes->values.get(), block.pointCount, mask);

    // New lists over what is left (an empty block keeps an empty list array).
    std::free(block.listHandles);
    block.listHandles = nullptr;
    const uint64_t p = block.pointCount;
    // In whole numbers this gives 0 for an empty block, 1024 for one point and 2047 from 2047
    // points on.
    block.createLists(static_cast<uint32_t>(p * 2048 / (p + 1)), 4);
    return true;
}

ComTreeView comTreeView() {
    EngineGlobals& e = engine();
    ComTreeView view;
    // The pointer is loaded once, so the path and the source come from the same tree. The source
    // refers to that tree and does not keep it alive.
    if (OctGrid* tree = e.projectTree.load()) {
        view.treePath = tree->path;
        view.treeSource = std::make_shared<const HistogramTreeSource>(histogramSourceOf(*tree));
    }
    return view;
}

}  // namespace kxr

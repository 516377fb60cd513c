// Octree block files (.oct): the header, the full load (also as the block streamer
// loads a block to draw, its arrays on large pages) and the loads of some
// sections (the tree alone among them) with every point decoded through the tree
// and every list's cell found, the point order, and the reload of a tree's points
// from a sorted fast binary file of the count the tree claims.
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "engine/store/fbi_format.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_reader_blocks.h"
#include "fuzz/fuzz_support.h"
#include "platform/heap.h"
#include "platform/log.h"

using namespace kxr;

namespace {

// A sorted fast binary file of count points for the tree-only block.
void reloadPoints(OctGrid& g) {
    const uint64_t count = g.root.count();
    if (count == 0 || count > 20000) return;
    testutil::FbiTestFile file;
    file.streamPoints = count;
    file.layout = kFbiSortedLayout;
    file.attributes = {{0x7, 96}};
    const std::wstring path = fuzz::writeFile("points.fbi", testutil::makeFbiFile(file));
    if (readGridCoordinates(g, path.c_str())) KXR_FUZZ_CHECK(testutil::walkBlock(g, true, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("block.oct", fuzz::bytesOf(data, size));
    OctFileHeader header{};
    if (FILE* file = readOctHeader(&header, path.c_str())) fclose(file);
    struct Load {
        bool tree, lists, points, order, drawn;  // drawn: as the block streamer loads a block to draw
    };
    for (const Load l : {Load{true, true, true, true, false}, Load{true, true, true, false, true},
                         Load{true, true, false, false, false}, Load{true, false, false, true, false},
                         Load{true, false, false, false, false}, Load{false, true, false, false, false}}) {
        std::optional<plat::LargePageScope> drawn;
        if (l.drawn) drawn.emplace();
        std::unique_ptr<OctGrid> g(loadOct(path.c_str(), l.tree, l.lists, l.points, l.order));
        if (!g) continue;
        KXR_FUZZ_CHECK(testutil::walkBlock(*g, l.points, l.lists));
        if (l.points) g->loadPointOrder();
        if (l.tree && !l.points && l.lists) reloadPoints(*g);
    }
    return 0;
}

// Views and waits for the tests of a loaded project. Header-only: they reach
// engine internals, which the API test program cannot link.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/default_view.h"
#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "engine/core/view_fit.h"
#include "engine/core/watchdog_testutil.h"
#include "engine/render/block_streamer.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/threads.h"

namespace kxr {

// The channels the test stores are converted with: RGB, intensity, classification.
constexpr uint64_t kStoreChannels =
    (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelClassification);

namespace testutil {

// A 64 x 64 view looking straight down (identity rotation) in the project's frame.
inline ProjectionImageData topView(bool parallel) {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = view.height = 64;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) view.rotation[r][c] = r == c ? 1.0f : 0.0f;
    view.viewFlags = parallel ? kViewParallel : 0;
    if (const OctGrid* tree = engine().projectTree.load()) view.summary = tree->summary;
    kxrSetMatrixAndPLD(&view);
    return view;
}

// The top view fitted to the project tree.
inline ProjectionImageData fittedView(bool parallel) {
    ProjectionImageData view = topView(parallel);
    fitViewToTree(&view, engine().projectTree.load());
    return view;
}

// A close parallel top view centred on one block's centroid (about 200 world units across).
inline ProjectionImageData viewOnBlock(const BlockStreamer& s, uint32_t block) {
    ProjectionImageData view = topView(true);
    const BlockShapeRecord& shape = s.table->shapes[block];
    view.cameraN = shape.centreX;
    view.cameraE = shape.centreY;
    view.cameraZ = shape.centreZ + 100;
    view.zoom = 0.01f;
    kxrSetMatrixAndPLD(&view);
    return view;
}

// Waits until the streamer holds count loaded blocks, taking each update as the
// render worker does (the loader loads nothing while an update is pending).
inline void waitForLoadedBlocks(BlockStreamer& s, int count) {
    test::finishesWithin(60, [&] {
        for (;;) {
            s.acknowledgeUpdate();
            uint32_t loaded = 0;
            s.table->countBlocks(nullptr, &loaded, nullptr);
            if (int(loaded) >= count) return;
            plat::sleepMs(1);
        }
    });
}

// Waits until a Set Channel has ended (the project counts as loaded again).
inline void waitForChannel() {
    test::finishesWithin(60, [] {
        while (!engine().projectLoaded.load() || masterLevel().busy.load()) plat::sleepMs(2);
    });
}

// Node units of the tree marked covered.
inline uint32_t coveredNodes(const OctGrid& tree) {
    uint32_t covered = 0;
    tree.walkNodes([&](uint64_t, uint32_t, bool flagB) {
        covered += flagB ? 1 : 0;
        return 0u;
    });
    return covered;
}

}  // namespace testutil
}  // namespace kxr

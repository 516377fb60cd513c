// The cell counts the render kernels take from a cell record.
#include "engine/store/kernel_tree.h"

#include <gtest/gtest.h>

namespace kxr::tree {
namespace {

// A damaged tree may give a cell more G11 and G5 points than points: it has no
// G16 points then, rather than a count that wraps to 2^64 and walks past the arrays.
TEST(KernelTree, G16PointsAreTheCountLessThePackedOnesAndNeverFewerThanNone) {
    const struct {
        uint64_t count;
        uint32_t g11, g5;
        uint64_t g16;
    } cases[] = {{10, 3, 2, 5}, {10, 0, 0, 10}, {10, 6, 4, 0}, {10, 7, 4, 0}, {0, 1, 0, 0}, {5, 0xFFFFFFFFu, 1, 0}};
    for (const auto& c : cases) {
        H h{};
        setCount(h, c.count);
        h.g11Count = c.g11;
        h.g5Count = c.g5;
        EXPECT_EQ(g16CountOf(h), c.g16) << c.count << " " << c.g11 << " " << c.g5;
    }
}

}  // namespace
}  // namespace kxr::tree

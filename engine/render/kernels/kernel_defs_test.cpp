// The simulated device's launches: indices, block barriers with shared memory,
// and the atomic functions.
#include "engine/base/kernel_defs.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxr_sim {
namespace {

// Each thread stores its index, meets the others, then reads its neighbour's:
// without a barrier a thread would read a slot not yet written.
KXR_KERNEL void rotateInBlock(unsigned* out) {
    KXR_SHARED unsigned slots[64];
    const unsigned t = threadIdx.x;
    slots[t] = blockIdx.x * 1000 + t;
    __syncthreads();
    const unsigned next = slots[(t + 1) % blockDim.x];
    __syncthreads();
    slots[t] = 0;  // the next round overwrites what others already read
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = next + slots[(t + 1) % blockDim.x];
}

// A tree reduction in shared memory: log2(n) rounds separated by barriers.
KXR_KERNEL void blockSum(const unsigned* in, unsigned* out) {
    KXR_SHARED unsigned partial[128];
    const unsigned t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned half = blockDim.x / 2; half > 0; half /= 2) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

KXR_KERNEL void flatIndex(unsigned* out) {
    const unsigned x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
    out[y * gridDim.x * blockDim.x + x] = y * 1000 + x;
}

KXR_KERNEL void atomics(unsigned* counter, unsigned* lowest, unsigned long long* highest, unsigned* claimed) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    atomicAdd(counter, 1u);
    atomicMin(lowest, 1000u - i);
    atomicMax(highest, (unsigned long long)i << 33);
    atomicCAS(claimed, 0u, i + 1);  // only the first thread claims it
}

TEST(SimulatedLaunch, BarriersLetEveryThreadOfABlockMeet) {
    std::vector<unsigned> out(3 * 64);
    launchSynced(dim3(3), dim3(64), rotateInBlock, out.data());
    for (unsigned b = 0; b < 3; ++b)
        for (unsigned t = 0; t < 64; ++t) ASSERT_EQ(out[b * 64 + t], b * 1000 + (t + 1) % 64) << b << " " << t;

    std::vector<unsigned> in(4 * 128), sums(4);
    for (unsigned i = 0; i < in.size(); ++i) in[i] = i;
    launchSynced(dim3(4), dim3(128), blockSum, in.data(), sums.data());
    for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(sums[b], 128 * (128 * b) + 127 * 128 / 2);
}

TEST(SimulatedLaunch, GridsAndBlocksOfTwoDimensionsCoverEveryThread) {
    std::vector<unsigned> out(4 * 8 * 3 * 2, 0xFFFFFFFFu);
    launch(dim3(4, 3), dim3(8, 2), flatIndex, out.data());
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 32; ++x) ASSERT_EQ(out[y * 32 + x], y * 1000 + x);
}

TEST(SimulatedLaunch, AtomicsReturnTheOldValueAndCombine) {
    unsigned counter = 0, lowest = 0xFFFFFFFFu, claimed = 0;
    unsigned long long highest = 0;
    launch(dim3(2), dim3(50), atomics, &counter, &lowest, &highest, &claimed);
    EXPECT_EQ(counter, 100u);
    EXPECT_EQ(lowest, 901u);
    EXPECT_EQ(highest, 99ull << 33);
    EXPECT_EQ(claimed, 1u);
    unsigned word = 5;
    EXPECT_EQ(atomicCAS(&word, 4u, 9u), 5u);
    EXPECT_EQ(word, 5u);
    EXPECT_EQ(atomicExch(&word, 8u), 5u);
    EXPECT_EQ(atomicMin(&word, 9u), 8u);
    EXPECT_EQ(word, 8u);
}

}  // namespace
}  // namespace kxr_sim

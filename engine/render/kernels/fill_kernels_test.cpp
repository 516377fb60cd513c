/*
 * Checks the simulated fill for no words and for partial, whole and multiple 256-thread blocks.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/render/kernels/fill_kernels.h"

TEST(FillKernels, SimulatedDeviceFillsExactlyTheCountAsked) {
    for (uint32_t count : {0u, 1u, 255u, 256u, 257u, 1000u}) {
        // Eight guard words stay 7 unless a partly used last block writes past count.
        std::vector<uint32_t> words(count + 8, 7u);
        ASSERT_TRUE(kxr_sim::fillWords(words.data(), count, 0xDEADBEEFu));
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(words[i], 0xDEADBEEFu) << "count " << count << " i " << i;
        for (uint32_t i = count; i < count + 8; ++i) ASSERT_EQ(words[i], 7u) << "count " << count << " past the end";
    }
}

/*
 * Runs the fill kernel on the simulated device in blocks of 256 threads.
 */
#include "engine/render/kernels/fill_kernels.cuh"
#include "engine/render/kernels/fill_kernels.h"

namespace kxr_sim {

bool fillWords(uint32_t* words, uint32_t count, uint32_t value) {
    if (count == 0) return true;
    const unsigned threads = 256;
    // Rounds up, so 257 words launch 2 blocks.
    launch(dim3((count + threads - 1) / threads), dim3(threads), fillWordsKernel, words, count, value);
    return true;
}

}  // namespace kxr_sim

/*
 * Builds, tests, narrows and inverts a set of 256 classes held as up to eight 32-bit words, where
 * a count of 0 stands for every class.
 */
#include "engine/base/class_mask.h"

#include <algorithm>
#include <iterator>

namespace kxr {

ClassificationMask256 ClassificationMask256::allClasses() {
    ClassificationMask256 mask;
    std::fill(std::begin(mask.bits), std::end(mask.bits), 0xFFFFFFFFu);
    return mask;
}

bool ClassificationMask256::contains(unsigned cls) const {
    const unsigned word = (cls & 255u) / 32u;
    // The count test comes first, so a class past the meaningful words is a member without its bit
    // being read: with count 1, class 40 falls in word 1 and passes.
    return word >= count || (bits[word] >> (cls % 32u) & 1u) != 0;
}

void ClassificationMask256::normalise() {
    const uint32_t words = std::min<uint32_t>(count, 8);
    for (uint32_t w = 0; w < words; ++w)
        if (bits[w] != 0xFFFFFFFFu) return;
    count = 0;
}

void ClassificationMask256::restrictTo(const ClassificationMask256& other) {
    if (count == 0) {
        *this = other;
        return;
    }
    if (other.count == 0) return;
    const uint32_t words = std::min<uint32_t>(count, 8);
    for (uint32_t w = 0; w < words; ++w) bits[w] &= other.bits[w];
}

void ClassificationMask256::invert() {
    const uint32_t words = std::min<uint32_t>(count, 8);
    for (uint32_t w = 0; w < words; ++w) bits[w] = ~bits[w];
}

}  // namespace kxr

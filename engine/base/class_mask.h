// A set of the 256 point classes, as channel files store it and as the engine keeps
// the classes it loads, shows and snaps to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

// count is the number of meaningful words; 0 means every class. Class c is a member
// when c / 32 is at least count or bit c % 32 of word c / 32 is set, so words past
// count never restrict anything.
struct ClassificationMask256 {
    uint32_t count = 0;
    uint32_t bits[8] = {};

    // Every class, in the form old channel files imply: count 0, every word set.
    static ClassificationMask256 allClasses();

    bool contains(unsigned cls) const;
    bool holdsAllClasses() const { return count == 0; }
    // Classes 0 to 31 as one word: every bit set when the mask holds every class.
    uint32_t firstWord() const { return count == 0 ? 0xFFFFFFFFu : bits[0]; }
    // A mask whose first count words are all set holds every class: count becomes 0.
    void normalise();
    // Restricts this mask to the classes of other (a mask of count 0 takes a copy of
    // other; otherwise, when other's count is not 0, each of this mask's first count
    // words is ANDed with other's word).
    void restrictTo(const ClassificationMask256& other);
    // Inverts each of the first count words; count unchanged.
    void invert();
};

static_assert(sizeof(ClassificationMask256) == 36);
static_assert(offsetof(ClassificationMask256, bits) == 4);

}  // namespace kxr

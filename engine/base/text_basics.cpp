// The pieces of text_utils.h that the preferences table uses (a case-insensitive
// comparison, the heap resize), kept in a file of their own: they need nothing of
// the engine's state, so code outside the engine (the plug-in's preferences)
// compiles them with upf_table.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/text_utils.h"
#include "platform/heap.h"

namespace kxr {

namespace {
unsigned upperUnit(wchar_t c) {
    unsigned u = unsigned(c) & 0xFFFFu;
    return (u >= 'a' && u <= 'z') ? u - ('a' - 'A') : u;
}
}  // namespace

int wideCompareNoCase(const wchar_t* first, const wchar_t* second) {
    for (size_t i = 0;; ++i) {
        if (!first[i]) return second[i] ? -1 : 0;
        if (!second[i]) return 1;
        const unsigned a = upperUnit(first[i]), b = upperUnit(second[i]);
        if (a != b) return a < b ? -1 : 1;
    }
}

void* globalRealloc(void* block, size_t bytes) {
    if (bytes > SIZE_MAX - 4) return nullptr;
    auto* fresh = static_cast<unsigned char*>(plat::heapAlloc(bytes + 4, true));
    if (!fresh) return nullptr;
    std::memcpy(fresh, block, std::min(plat::heapBlockSize(block), bytes));
    const unsigned char guard[4] = {1, 2, 3, 4};
    std::memcpy(fresh + bytes, guard, 4);
    plat::heapFree(block);
    return fresh;
}

}  // namespace kxr

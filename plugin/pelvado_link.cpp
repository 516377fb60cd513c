#include "plugin/pelvado_link.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/frame/kxreng.h"
#include "plugin/host_adapter.h"

namespace brsca {
namespace {

template <typename Fn>
void find(Fn& out, const char* name) {
    out = reinterpret_cast<Fn>(findHostProc(hostTraits().pelvadoModule, name));
}

// The display-mode record of each view index as last seen.
std::unique_ptr<PelvaDisplayMode[]>& displayCopies() {
    static std::unique_ptr<PelvaDisplayMode[]> copies;
    return copies;
}

bool tableAvailable(const PelvadoFunctions& f) {
    void* table = nullptr;
    return f.getTable && f.getTable(&table) != 0;
}

}  // namespace

PelvadoFunctions findPelvado() {
    PelvadoFunctions f;
    find(f.getPnt, "FnPelvaGetPnt");
    find(f.getCls, "FnPelvaGetCls");
    find(f.getInt, "FnPelvaGetInt");
    find(f.getClr, "FnPelvaGetClr");
    find(f.getCoordSetup, "FnPelvaGetCoordSetup");
    find(f.getTable, "FnPelvaGetTable");
    find(f.getDisplayMode, "FnPelvaGetDisplayMode");
    find(f.classTable, "FnPelvaClassTable");
    find(f.pointVisible, "FnPelvaPointVisible");
    return f;
}

void sendVisibilityFunction() {
    const PelvadoFunctions f = findPelvado();
    if (f.pointVisible && tableAvailable(f)) kxrSetVisibilityByFunc(f.pointVisible);
}

void forgetDisplayModes() { displayCopies().reset(); }

bool pollDisplayMode(int viewIndex) {
    if (viewIndex < 0 || viewIndex > 7) return true;
    const PelvadoFunctions f = findPelvado();
    if (!f.getDisplayMode || !tableAvailable(f)) return true;
    const PelvaDisplayMode* record = nullptr;
    if (!f.getDisplayMode(&record, viewIndex) || !record) return true;
    if (record->version != kPelvaDisplayModeVersion) return false;
    auto& copies = displayCopies();
    if (!copies) copies.reset(new PelvaDisplayMode[8]());
    // Takes a view's record when it changed; true when it did.
    const auto take = [&copies](int view, const PelvaDisplayMode& r) {
        if (std::memcmp(&copies[view], &r, sizeof r) == 0) return false;
        std::memcpy(&copies[view], &r, sizeof r);
        return true;
    };
    bool changed = take(viewIndex, *record);
    // The visibility function answers for every view at once, and a send asks it
    // eight times for each point: the other views' changed records are taken with
    // this one, so that their own passes do not send the same answers again.
    for (int other = 0; other < 8; ++other) {
        const PelvaDisplayMode* r = nullptr;
        if (other != viewIndex && f.getDisplayMode(&r, other) && r && r->version == kPelvaDisplayModeVersion)
            changed = take(other, *r) || changed;
    }
    if (changed) sendVisibilityFunction();
    return true;
}

void sendClassColours() {
    const PelvadoFunctions f = findPelvado();
    if (!f.classTable) return;
    uint8_t buffer[16] = {};
    const int count = f.classTable(buffer);
    const PelvaClassEntry* entries = nullptr;
    std::memcpy(&entries, buffer, sizeof entries);
    uint32_t colours[256] = {};
    uint32_t classIndex[256] = {};
    const int taken = entries ? std::min(count, 256) : 0;
    for (int i = 0; i < taken; ++i) {
        const PelvaClassEntry& e = entries[i];
        colours[i] = uint32_t(e.red) * 65536 + uint32_t(e.green) * 256 + e.blue;
        if (e.classNumber < 256) classIndex[e.classNumber] = uint32_t(i);
    }
    kxrSetColorTable(colours, classIndex);
}

}  // namespace brsca

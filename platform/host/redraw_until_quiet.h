// How the stand-in host programs (and their tests) let a plug-in's timer redraw
// the views while the engine streams the project's blocks in.
#pragma once

#include <cstdint>

#include "engine/frame/kxreng.h"
#include "platform/threads.h"

namespace plat {

// The open project's block count and how many of its blocks are in memory (both 0
// without a project).
struct ProjectBlocks {
    uint32_t blocks = 0, loaded = 0;
    bool allIn() const { return loaded >= blocks; }
};
inline ProjectBlocks projectBlocks() {
    ProjectBlocks b;
    if (!kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &b.blocks, &b.loaded, nullptr)) return {};
    return b;
}

// Whether every block of the open project is in memory (true without a project).
inline bool allProjectBlocksLoaded() { return projectBlocks().allIn(); }

// Redraws every view, then lets the host's clock run: `advance()` moves it on a
// step (firing the plug-in's timers), `pending()` says whether a view asked to
// be redrawn, `update(all)` redraws the views that asked (or all of them). Done
// once every block is in and `quietMs` pass without news, or once the blocks in
// memory have not changed for three times as long without news (the streamer holds
// what the point memory allows and loads no more), or after `limitMs`. The views
// are drawn once more after the last block came in, however late a busy machine
// lets the timer see it. True when the views show what the engine will show of the
// project (settled); false when the time limit ended the wait first.
template <class Advance, class Pending, class Update>
bool redrawUntilQuiet(Advance advance, Pending pending, Update update, uint64_t quietMs, uint64_t limitMs) {
    update(true);
    const uint64_t start = tickCountMs();
    uint64_t lastNews = start;
    bool drawnAllIn = false;
    ProjectBlocks last = projectBlocks();
    for (;;) {
        advance();
        const uint64_t now = tickCountMs();
        if (pending()) {
            lastNews = now;
            update(false);
        }
        const ProjectBlocks blocks = projectBlocks();
        if (blocks.loaded != last.loaded || blocks.blocks != last.blocks) lastNews = now;
        last = blocks;
        const bool allIn = blocks.allIn();
        if (allIn && !drawnAllIn) {
            drawnAllIn = true;
            lastNews = now;
            update(true);
        }
        if (now - lastNews > (allIn ? quietMs : 3 * quietMs)) {
            if (!allIn) update(true);
            return true;
        }
        if (now - start > limitMs) return false;
        sleepMs(20);
    }
}

}  // namespace plat

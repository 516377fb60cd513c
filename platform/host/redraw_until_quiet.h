// How the stand-in host programs (and their tests) let a plug-in's timer redraw
// the views while the engine streams the project's blocks in.
//
// A view is redrawn only when it asked, on news from the engine (kxrUpdateRequested),
// at most every kRedrawGapMs and no sooner than three times the last redraw's length
// after it began, since a CPU frame holds the block table that a block coming in waits
// for; and once more, at once, when the last block is in. The wait is settled
// kAllInQuietMs after the last news once every block is drawable (in GPU mode: on the
// device), or three seconds after the blocks in memory last changed while the loader
// reads none, when the point memory cannot hold them all. An update callable that
// returns false (a view the engine refused) ends the wait.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/frame/kxreng.h"
#include "platform/threads.h"

namespace plat {

// The open project's block count, how many of its blocks are in memory and how
// many of those the renderer can draw (on the device in GPU mode; all of them in
// CPU mode); all 0 without a project.
struct ProjectBlocks {
    uint32_t blocks = 0, loaded = 0, drawable = 0;
    bool allIn() const { return loaded >= blocks && drawable >= blocks; }
};
inline ProjectBlocks projectBlocks() {
    ProjectBlocks b;
    if (!kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &b.blocks, &b.loaded, &b.drawable)) return {};
    return b;
}

// The box of the loaded project's points as its store holds it (minimum x, y, z,
// then maximum x, y, z; worked out from the points when they were converted, not
// from a header): false without a project or for a box that holds nothing.
inline bool loadedProjectBox(double box[6]) {
    // A view record without a grid frame takes the loaded project's summary.
    ProjectionImageData probe{};
    probe.width = probe.height = 16;
    kxrSetMatrixAndPLD(&probe);
    const PointCloudSummary& s = probe.summary;
    const double b[6] = {s.minX, s.minY, s.minZ, s.maxX, s.maxY, s.maxZ};
    bool known = s.scaleX != 0;
    for (int j = 0; j < 3; ++j) known = known && std::isfinite(b[j]) && std::isfinite(b[3 + j]) && b[j] <= b[3 + j];
    if (known) std::copy(b, b + 6, box);
    return known;
}

// What the views show of the open project's blocks once they have settled: the
// blocks some view sees, as the engine's block loader rated them (a block that no
// view sees is never loaded: the views are whole without it), and why those the
// views see are not all drawn.
struct ShownBlocks {
    ProjectBlocks project;
    uint32_t inView = 0, drawnInView = 0, unreadable = 0, oversized = 0;
    uint64_t memoryMB = 0;
    bool gpu = false;
    std::string memoryOption;  // the host's option that sets the point memory, named beside it
    // The views show every block they see.
    bool whole() const { return project.allIn() || drawnInView >= inView; }
    // Blocks the views see that the point memory does not hold (the others missing
    // were left out by the loader).
    uint32_t overMemory() const {
        const uint32_t missing = inView > drawnInView ? inView - drawnInView : 0;
        return missing - std::min(missing, unreadable + oversized);
    }
    // Why blocks the views see are missing: "2 do not fit the point memory (2400 MB
    // on the GPU), 1 could not be read (see the log)".
    std::string reasons() const {
        std::string out;
        auto add = [&out](uint32_t n, const char* one, const char* several, const std::string& rest) {
            if (!n) return;
            out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : several) + rest;
        };
        add(overMemory(), "does not fit", "do not fit",
            " the point memory (" + std::to_string(memoryMB) + " MB" + (gpu ? " on the GPU" : "") +
                (memoryOption.empty() ? "" : ", " + memoryOption) + ")");
        add(unreadable, "could not be read", "could not be read", " (see the log)");
        add(oversized, "is larger than a segment", "are larger than a segment", " of the point memory (see the log)");
        return out;
    }
    // The account of settled views that do not show every block of the project:
    // either the others lie outside every view, or the views miss blocks they see.
    std::string account() const {
        if (whole())
            return "the views show " + std::to_string(project.drawable) + " of the project's " +
                   std::to_string(project.blocks) + " blocks: the others lie outside every view";
        return "the views show " + std::to_string(drawnInView) + " of the " + std::to_string(inView) +
               " blocks they see (of the project's " + std::to_string(project.blocks) + "): " + reasons();
    }
};
inline ShownBlocks shownBlocks() {
    ShownBlocks s;
    s.project = projectBlocks();
    if (!kxrGetBlockLoaderState(&s.inView, &s.drawnInView, &s.unreadable, &s.oversized, &s.memoryMB, nullptr))
        return s;
    s.gpu = !kxrGetCpuMode();
    return s;
}

// Once every block is drawable and drawn, what could still come is the update the
// engine posts right after a block comes in: this long without news is enough.
inline constexpr uint64_t kAllInQuietMs = 250;

// The views are redrawn at most this often; while blocks stream in in CPU mode,
// only once twice as long as the last redraw took has passed since it ended: a
// frame drawn on the processors holds the block table, and a block that came in
// waits for the frame to end before it is in, so the redraws take at most a third
// of the time the blocks have to come in (redrawing two 1024 x 768 views of a
// 100 M point project every 100 ms while its blocks came in took half of the
// processors and made the wait twice as long). On a device the other way round: a
// block that came in is drawn once the render worker's update step has copied it
// over, and only a redraw posts that step, so the loader waits for the redraw (a
// device run of a small file on a busy machine drew for 30 s and then sat idle for
// three times that long, the loader waiting for its block's update step). Once
// every block is in, nothing waits for the processors: a view that asks is
// redrawn after the short gap.
inline constexpr uint64_t kRedrawGapMs = 100;

// The time after the start of the last redraw before a view that asks is redrawn.
inline uint64_t redrawGapMs(uint64_t lastTookMs, bool allIn) {
    return kxrGetCpuMode() && !allIn ? std::max(kRedrawGapMs, 3 * lastTookMs) : kRedrawGapMs;
}

// Whether every block of the open project is in memory (true without a project).
inline bool allProjectBlocksLoaded() { return projectBlocks().allIn(); }

// Whether the engine's block loader is reading a block now.
inline bool blocksLoading() {
    uint32_t loading = 0;
    return kxrGetBlockLoaderState(nullptr, nullptr, nullptr, nullptr, nullptr, &loading) && loading > 0;
}

// Redraws every view, then lets the host's clock run: `advance()` moves it on a
// step (firing the plug-in's timers), `pending()` says whether a view asked to
// be redrawn, `update(all)` redraws the views that asked (or all of them); an
// `update` that returns bool ends the wait, false, when it returns false. Done
// once every block is drawable and min(`quietMs`, kAllInQuietMs) pass without news,
// or once the blocks in memory have not changed for three times `quietMs` without
// news while the loader reads none (the streamer holds what the point memory
// allows and loads no more; a block being read is news, however long a large
// block takes on a busy processor), or
// after `limitMs` of wall time from the call, the first drawing included (no
// redraw begins after that; one under way then ends first). The views are drawn
// once more after the last block came in, however late a busy machine lets the
// timer see it. True when the views show what the engine will show of the project
// (settled); false when the time limit ended the wait first. `waitedMs`, when
// given, takes the wall time the call took.
template <class Advance, class Pending, class Update>
bool redrawUntilQuiet(Advance advance, Pending pending, Update update, uint64_t quietMs, uint64_t limitMs,
                      uint64_t* waitedMs = nullptr) {
    const uint64_t first = tickCountMs();
    struct Waited {
        uint64_t first;
        uint64_t* out;
        ~Waited() {
            if (out) *out = tickCountMs() - first;
        }
    } waited{first, waitedMs};
    auto redraw = [&update](bool all) {
        if constexpr (std::is_same_v<std::invoke_result_t<Update&, bool>, bool>)
            return update(all);
        else
            return update(all), true;
    };
    ProjectBlocks last = projectBlocks();
    bool drawnAllIn = last.allIn();  // the first drawing shows every block
    if (!redraw(true)) return false;
    const uint64_t start = tickCountMs();
    uint64_t lastNews = start, lastDrawn = first, lastTook = start - first;
    bool owed = false;  // a view asked to be redrawn and has not been yet
    for (;;) {
        advance();
        const uint64_t now = tickCountMs();
        if (now - first > limitMs) return false;
        if (pending()) {
            lastNews = now;
            owed = true;
        }
        const ProjectBlocks blocks = projectBlocks();
        if (blocks.loaded != last.loaded || blocks.drawable != last.drawable || blocks.blocks != last.blocks)
            lastNews = now;
        const bool allIn = blocks.allIn();
        if (!allIn && blocksLoading()) lastNews = now;
        last = blocks;
        if (allIn && !drawnAllIn) {
            drawnAllIn = true;
            lastNews = now;
            owed = false;
            lastDrawn = now;
            if (!redraw(true)) return false;
            lastTook = tickCountMs() - now;
        } else if (owed && now - lastDrawn >= redrawGapMs(lastTook, allIn)) {
            owed = false;
            lastDrawn = now;
            if (!redraw(false)) return false;
            lastTook = tickCountMs() - now;
        }
        if (now - lastNews > (allIn ? std::min(quietMs, kAllInQuietMs) : 3 * quietMs)) {
            if ((owed || !allIn) && !redraw(!allIn)) return false;
            return true;
        }
        sleepMs(20);
    }
}

}  // namespace plat

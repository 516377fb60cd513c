// The CPU renderer's benchmark (build/bin/kxr_render_bench [points] [frames]):
// builds a seeded terrain store (a grid of blocks over 1 km x 1 km at millimetre
// grid units, 100 million points unless told otherwise), then renders 1920 x 1080
// level-of-detail frames of an oblique perspective view with 1, 2, 4, ... workers
// up to the machine's cores, as the render workers do (clear the band, meet, draw,
// meet, colour), and prints ms per frame, block points drawn per second and the
// scaling.
// The finishing pass (discs) is timed on its own.
//
//   kxr_render_bench [POINTS] [FRAMES] [frame.ppm]
//
// (100000000 points and 10 frames unless told). The workers go up to the processors
// the process may run on (taskset, a container's limit); the vector target the wide
// routines run on is printed (KXR_SIMD_MAX=avx512|avx2|baseline caps it). --help
// prints this usage; anything else not a count is a usage error (exit 2).
//
// With --project, the frames go through the engine's interface instead:
//
//   kxr_render_bench --project PRJ [--frames N] [--memory MB] [--out out.ppm]
//                    [--procs P] [--quality Q] [--mode FLAGS] [--elevation DEGREES]
//                    [--reference] [--stream-limit S]
//
// converts the project when it is not yet converted (kxr_convert_bench --keep DIR
// writes and converts a seeded LAS project), then for 1, 2, 4, ... processors up to
// the machine's (the engine starts 3/2 render threads per processor) starts the
// engine in CPU mode with --memory MB of point memory (8192 unless told), loads the
// project, sets the RGB channel, lets the blocks stream in for a fitted oblique
// 1920 x 1080 view and times N kxrSetView frames, then kxrFitView, kxrFindPoint on a
// grid over the frame, kxrFindPointBelow and kxrSearchProject. The blocks stream in
// as the host programs let them: until every block the view sees is in memory, or
// the loader, reading none, has held the same blocks for 3 s (the point memory
// holds no more), at most --stream-limit seconds (600 unless told). A run whose view
// does not show every block it sees is marked "partial" (its figures are not those
// of the whole store: the frames draw the overview in place of the missing blocks)
// with the reason, and the program then exits 1. --procs runs only that processor
// count;
// --quality sets the view's rendering quality (4 by default; 10000 draws every
// point of the loaded blocks, which measures the point routines' speed);
// --mode sets the view's render mode (the default view's, 16 in CPU mode, unless
// told; the plug-in draws its views with quality 3 and render mode 5, which
// finishes them with discs); --elevation sets the view's angle above the horizon
// (35 by default; 89.9 looks straight down). --reference draws the view once more
// at full quality (every point of the loaded blocks, the same render mode) and
// compares the timed frame with it: the pixels the reference shows that the frame
// leaves empty (holes), those only the frame shows, and the mean colour difference
// of the pixels both show (with --out, the reference is written beside the frame
// as ..._reference.ppm).
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <barrier>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/simd_targets.h"
#include "engine/bench/load_average.h"
#include "engine/base/engine_state.h"
#include "engine/render/frame_finish.h"
#include "engine/frame/kxreng.h"
#include "engine/frame/view_request.h"
#include "engine/base/render_stats.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_render.h"
#include "engine/render/look_rotation_testutil.h"
#include "engine/jobs/conversion.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "platform/files.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTiles = 8;                // blocks per side
constexpr int32_t kExtent = 1000000;     // grid units per side (1 km at 1 mm)
constexpr double kScale = 0.001;
// A rendering quality at which every point of the loaded blocks is drawn.
constexpr float kFullQuality = 10000.0f;

// Height of the terrain in grid units at (x, y): rolling hills, +-20 m.
int32_t terrainHeight(double x, double y) {
    const double u = x / kExtent, v = y / kExtent;
    return int32_t(20000.0 * (std::sin(u * 9.0) * std::cos(v * 7.0) + 0.3 * std::sin(u * 37.0 + v * 23.0)));
}

kxr::OctGrid* buildTile(int tx, int ty, uint64_t points, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> where(0.0, double(kExtent) / kTiles);
    std::normal_distribution<double> noise(0.0, 30.0);
    std::vector<Point3Di> p(points);
    for (auto& q : p) {
        const double x = tx * double(kExtent) / kTiles + where(rng), y = ty * double(kExtent) / kTiles + where(rng);
        q = {int32_t(x), int32_t(y), terrainHeight(x, y) + int32_t(noise(rng))};
    }
    PointCloudSummary s = kxr::testutil::summaryFor(p);
    s.scaleX = s.scaleY = s.scaleZ = kScale;
    kxr::OctGrid* g = kxr::buildOctGrid(p.data(), p.size(), s, 0);
    if (!g) return nullptr;
    plat::LogCapture quiet;
    g->createLists(2048, 4);
    g->spreadLeafPoints();  // as a stored block's leaves
    g->encodePoints();
    return g;
}

// An oblique view from above one edge of the store towards its middle.
ProjectionImageData benchView() {
    kxr::engine().cpuMode = true;  // the view's defaults as in CPU mode
    ProjectionImageData view;
    kxr::setDefaultViewRecord(view);
    view.width = 1920;
    view.height = 1080;
    view.summary.scaleX = view.summary.scaleY = view.summary.scaleZ = kScale;
    const double camera[3] = {500.0, -250.0, 250.0}, target[3] = {500.0, 450.0, 0.0};
    view.cameraN = camera[0];
    view.cameraE = camera[1];
    view.cameraZ = camera[2];
    double back[3], length = 0;
    for (int i = 0; i < 3; ++i) back[i] = camera[i] - target[i], length += back[i] * back[i];
    for (double& b : back) b /= std::sqrt(length);
    // Eye x to the right along the horizon, eye y up the screen.
    double ex[3] = {-back[1], back[0], 0.0}, n = std::sqrt(back[0] * back[0] + back[1] * back[1]);
    for (double& e : ex) e /= n;
    const double ey[3] = {back[1] * ex[2] - back[2] * ex[1], back[2] * ex[0] - back[0] * ex[2],
                          back[0] * ex[1] - back[1] * ex[0]};
    for (int i = 0; i < 3; ++i) {
        view.rotation[0][i] = float(ex[i]);
        view.rotation[1][i] = float(ey[i]);
        view.rotation[2][i] = float(back[i]);
    }
    kxr::applyProjectSpacing(view);
    kxr::setMatrixAndPld(view);
    return view;
}

struct Run {
    double msPerFrame = 0;
    double pointsPerFrame = 0;
};

Run renderFrames(const ProjectionImageData& base, kxr::OctGrid* comTree, const kxr::CpuBlockSet& blocks, int workers,
                 int frames) {
    std::barrier meet(workers);
    std::vector<uint64_t> visited(size_t(workers), 0);
    std::atomic<uint32_t> runs{0};
    kxr::CpuFrameWords words;
    kxr::CpuBlockSet shared = blocks;
    shared.nextRun = &runs;
    shared.frameWords = &words;
    Clock::time_point start, end;
    std::vector<std::thread> threads;
    for (int k = 0; k < workers; ++k)
        threads.emplace_back([&, k] {
            ProjectionImageData view = base;
            view.workerStride = uint32_t(workers - 1);
            view.workerIndex = int16_t(k);
            for (int f = -1; f < frames; ++f) {  // frame -1 warms up
                meet.arrive_and_wait();
                if (k == 0 && f == 0) start = Clock::now();
                kxr::clearViewDataCpu(view, comTree, &shared);
                if (k == 0) runs = 0;
                meet.arrive_and_wait();
                const uint64_t n = kxr::renderViewCpu(comTree, view, shared);
                if (f >= 0) visited[size_t(k)] += n;
                meet.arrive_and_wait();
                kxr::colourViewCpu(comTree, view, shared);
            }
            meet.arrive_and_wait();
            if (k == 0) end = Clock::now();
        });
    for (auto& t : threads) t.join();
    Run r;
    r.msPerFrame = std::chrono::duration<double, std::milli>(end - start).count() / frames;
    for (uint64_t v : visited) r.pointsPerFrame += double(v) / frames;
    return r;
}

double finishFrames(const ProjectionImageData& base, std::vector<uint32_t>& colour, std::vector<uint32_t>& depth,
                    int workers, int frames) {
    const size_t words = size_t(base.width) * size_t(base.height);
    kxr::FrameHalves halves;
    halves.colour[0] = colour.data();
    halves.colour[1] = colour.data() + words;
    halves.depth[0] = depth.data();
    halves.depth[1] = depth.data() + words;
    std::barrier meet(workers);
    halves.barrier = [](int, int, void* c) { static_cast<std::barrier<>*>(c)->arrive_and_wait(); };
    halves.barrierContext = &meet;
    std::vector<int> largestDisc(static_cast<size_t>(workers));
    halves.largestDisc = largestDisc.data();
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int k = 0; k < workers; ++k)
        threads.emplace_back([&, k] {
            for (int f = 0; f < frames; ++f) {
                ProjectionImageData view = base;
                view.workerStride = uint32_t(workers - 1);
                view.workerIndex = int16_t(k);
                kxr::finishCpuFrame(0.05f, view, false, halves);
            }
        });
    for (auto& t : threads) t.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

// Waits for the engine's job to end; false when it raised an error (printed).
bool jobSucceeded(const char* what) {
    while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(5);
    wchar_t error[1024] = L"";
    if (!kxrGetError(error)) return true;
    std::fprintf(stderr, "%s failed: %ls", what, error);
    return false;
}

double secondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Processor seconds of the whole process so far (every thread, user and system): on
// a machine shared with other work it shows the frames' cost where their wall time
// shows the waits for a processor.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The project's box from its point files' headers, and the middle of its middle
// block's box (the project's middle may fall between blocks).
bool projectBox(const std::wstring& prj, PointCloudSummary& box, Point3Dd& middle) {
    kxr::ProjectRecord project;
    if (!project.read(prj.c_str(), false) || project.blockPaths.empty()) return false;
    box = {};
    box.minX = box.minY = box.minZ = 1e300;
    box.maxX = box.maxY = box.maxZ = -1e300;
    for (const std::wstring& path : project.blockPaths) {
        PointCloudSummary s{};
        if (!kxrReadPointCloudFileHdr(&s, path.c_str())) return false;
        box.minX = std::min(box.minX, s.minX), box.maxX = std::max(box.maxX, s.maxX);
        box.minY = std::min(box.minY, s.minY), box.maxY = std::max(box.maxY, s.maxY);
        box.minZ = std::min(box.minZ, s.minZ), box.maxZ = std::max(box.maxZ, s.maxZ);
        if (&path == &project.blockPaths[project.blockPaths.size() / 2])
            middle = {(s.minX + s.maxX) / 2, (s.minY + s.maxY) / 2, (s.minZ + s.maxZ) / 2};
    }
    return true;
}

// A perspective from the south-west, `elevation` degrees above the horizon, fitted
// to the project; the depth range holds the project's box.
ProjectionImageData engineView(const PointCloudSummary& box, float quality, double elevation, double& fitMs) {
    ProjectionImageData view{};
    kxrSetDefaultView(&view);
    if (quality > 0) view.renderingQuality = quality;
    view.width = 1920;
    view.height = 1080;
    view.pageIndex = 0;
    view.channel = 1;
    kxr::testutil::setLookRotation(view, M_PI / 4, std::clamp(elevation, 1.0, 89.9) * M_PI / 180);
    view.viewFlags &= ~kViewParallel;
    constexpr int kFits = 20;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFits; ++i) kxrFitView(&view);
    fitMs = secondsSince(start) * 1000.0 / kFits;
    double nearest = 1e300, farthest = -1e300;
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {(corner & 1) ? box.maxX : box.minX, (corner & 2) ? box.maxY : box.minY,
                             (corner & 4) ? box.maxZ : box.minZ};
        // The view looks along minus its back row.
        const double d = -((p[0] - view.cameraN) * view.rotation[2][0] + (p[1] - view.cameraE) * view.rotation[2][1] +
                           (p[2] - view.cameraZ) * view.rotation[2][2]);
        nearest = std::min(nearest, d), farthest = std::max(farthest, d);
    }
    const double margin = 0.01 * std::max(farthest - nearest, 1.0);
    view.closestDepth = view.closeDepth = float(std::max(nearest - margin, 0.01));
    view.farDepth = float(std::max(farthest + margin, double(view.closestDepth) + 1.0));
    kxrSetMatrixAndPLD(&view);
    return view;
}

// What every run of the engine is asked to draw and measure.
struct EngineOptions {
    int frames = 10;
    uint64_t memoryMB = 8192;
    float quality = 0;        // 0: the default view's
    int64_t mode = -1;        // render mode; -1: the default view's
    double elevation = 35;
    std::string ppm;          // the last run's last frame, when not empty
    bool reference = false;   // compare the frame with a full-quality one
    double streamLimitSeconds = 600;  // the longest the blocks may take to stream in
};

// How a frame compares with the full-quality reference of the same view.
struct ReferenceComparison {
    uint64_t referencePixels = 0;  // pixels the reference shows
    uint64_t framePixels = 0;      // pixels the frame shows
    uint64_t holes = 0;            // shown by the reference, empty in the frame
    uint64_t extra = 0;            // shown by the frame only
    double colourDifference = 0;   // mean of |difference| over the channels of the pixels both show
};

struct EngineRun {
    int workers = 0;
    int drawing = 0;  // the workers that draw a frame (one per processor)
    double streamSeconds = 0;
    int streamFrames = 0;
    double msPerFrame = 0;
    double cpuMsPerFrame = 0;
    double drawCpuMsPerFrame = 0;
    double pointsPerFrame = 0;
    double fitMs = 0;
    double searchMs = 0;
    uint32_t found = 0;
    double firstPickMs = 0;  // the first pick after the frames
    double pickMs = 0;
    int picksHit = 0;
    double belowMs = 0;
    bool belowFound = false;
    uint64_t loadedPoints = 0;
    uint32_t loadedBlocks = 0, blocks = 0;
    // Whether the view showed every block it sees once the blocks had streamed in;
    // when not, why not.
    bool whole = false;
    std::string partialReason;
    ReferenceComparison reference;
};

// The view's frame slice as rows from the top of the picture.
std::vector<uint32_t> framePixels(const ProjectionImageData& view) {
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(view.width) * size_t(view.height));
    for (int r = view.height - 1; r >= 0; --r)
        pixels.insert(pixels.end(), view.frameSlice + size_t(r) * size_t(view.width),
                      view.frameSlice + size_t(r + 1) * size_t(view.width));
    return pixels;
}

void writePpm(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fprintf(out, "P6 %d %d 255\n", width, height);
    for (uint32_t w : pixels) {
        const unsigned char rgb[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
}

// A pixel shows a point when its colour is not the background's.
ReferenceComparison compareWithReference(const std::vector<uint32_t>& frame, const std::vector<uint32_t>& reference,
                                         uint32_t background) {
    ReferenceComparison c;
    uint64_t both = 0;
    double difference = 0;
    for (size_t i = 0; i < std::min(frame.size(), reference.size()); ++i) {
        const uint32_t f = frame[i] & 0xFFFFFFu, r = reference[i] & 0xFFFFFFu, b = background & 0xFFFFFFu;
        c.framePixels += f != b;
        c.referencePixels += r != b;
        c.holes += r != b && f == b;
        c.extra += f != b && r == b;
        if (f == b || r == b) continue;
        ++both;
        for (int shift = 0; shift < 24; shift += 8)
            difference += std::abs(int((f >> shift) & 255u) - int((r >> shift) & 255u)) / 3.0;
    }
    c.colourDifference = both ? difference / double(both) : 0.0;
    return c;
}

// One engine life: start with `processors`, load, stream in, time the frames.
bool engineRun(const std::wstring& prj, const PointCloudSummary& box, Point3Dd centre, int processors,
               const EngineOptions& o, bool last, EngineRun& run) {
    const int frames = o.frames;
    const bool ppm = last && !o.ppm.empty();
    plat::setProcessorCountOverride(processors);
    plat::LogCapture quiet;  // the engine's own log lines are not part of the figures
    bool ok = false;
    {
        kxrDllInit();
        kxrSetCpuMemoryUsageLimit(o.memoryMB);  // the point memory in CPU mode
        wchar_t folder[] = L"";
        ok = kxrInit(1080, 1920, o.memoryMB, false, folder) != nullptr && kxrGetCpuMode();
        run.workers = kxr::engine().workerCount;
        run.drawing = kxr::drawingWorkers(run.workers);
        int result = ok ? kxrConvertPelvadoProject(prj.c_str(), 1u << 1, nullptr, 0, false, false) : 0;
        if (result == 1) {
            ok = jobSucceeded("conversion");
            kxr::waitForConversion();
            result = kxrConvertPelvadoProject(prj.c_str(), 1u << 1, nullptr, 0, false, false);
        }
        ok = ok && result == 2;
        if (ok) {
            kxrSetProjectChannel(1, nullptr);
            ok = jobSucceeded("setting the channel");
        }
    }
    if (!ok) {
        std::fprintf(stderr, "the engine did not start in CPU mode or did not load the project\n");
        kxrFree();
        return false;
    }
    ProjectionImageData view = engineView(box, o.quality, o.elevation, run.fitMs);
    if (o.mode >= 0) view.renderFlags = uint32_t(o.mode);
    // Stream in as the host programs do, the view redrawn when the engine asks.
    const Clock::time_point streamStart = Clock::now();
    bool refused = false;
    const bool settled = plat::redrawUntilQuiet(
        [] {}, [] { return kxrUpdateRequested() != 0; },
        [&](bool) {
            if (kxrSetView(&view) != 1) return !(refused = true);
            kxrReleasePageLockPri(view.pageIndex);
            ++run.streamFrames;
            return true;
        },
        1000, uint64_t(o.streamLimitSeconds * 1000));
    if (refused) {
        std::fprintf(stderr, "the engine refused the view\n");
        kxrFree();
        return false;
    }
    run.streamSeconds = secondsSince(streamStart);
    plat::ShownBlocks shown = plat::shownBlocks();
    shown.memoryOption = "--memory";
    run.whole = shown.whole();
    if (!run.whole && settled) {
        run.partialReason = shown.account();
    } else if (!run.whole) {
        // Blocks were still to come: the loader's reasons for those missing do not hold yet.
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "the stream limit of %g s passed with %u of the %u blocks the view sees in memory",
                      o.streamLimitSeconds, shown.drawnInView, shown.inView);
        run.partialReason = reason;
    }
    kxrGetProjectInfo(nullptr, nullptr, &run.loadedPoints, nullptr, &run.blocks, &run.loadedBlocks, nullptr);
    const uint64_t drawnBefore = kxr::cpuPointsDrawn().load();
    const uint64_t drawNsBefore = kxr::cpuDrawNanoseconds().load();
    const Clock::time_point start = Clock::now();
    const double cpuStart = processSeconds();
    for (int f = 0; f < frames; ++f) {
        ok = kxrSetView(&view) == 1 && ok;
        if (f + 1 < frames || !(ppm || o.reference)) kxrReleasePageLockPri(view.pageIndex);
    }
    run.msPerFrame = secondsSince(start) * 1000.0 / frames;
    run.cpuMsPerFrame = (processSeconds() - cpuStart) * 1000.0 / frames;
    run.drawCpuMsPerFrame = double(kxr::cpuDrawNanoseconds().load() - drawNsBefore) / 1e6 / frames;
    run.pointsPerFrame = double(kxr::cpuPointsDrawn().load() - drawnBefore) / frames;
    std::vector<uint32_t> frame;
    if (ppm || o.reference) {
        frame = framePixels(view);
        kxrReleasePageLockPri(view.pageIndex);
    }
    if (ppm) writePpm(o.ppm, frame, view.width, view.height);
    // Picks on a 5 x 5 grid over the frame, after one that makes the depth map
    // current; then the ground below a camera 2 units above a picked point.
    {
        SnapMouse mouse{};
        mouse.x = int16_t(view.width / 2);
        mouse.y = int16_t(view.height / 2);
        const Clock::time_point first = Clock::now();
        kxrFindPoint(&view, &mouse);
        run.firstPickMs = secondsSince(first) * 1000.0;
        SnapMouse centreHit = mouse;
        constexpr int kPicks = 25;
        const Clock::time_point pickStart = Clock::now();
        for (int i = 0; i < kPicks; ++i) {
            mouse = SnapMouse{};
            mouse.x = int16_t(view.width * (1 + i % 5) / 6);
            mouse.y = int16_t(view.height * (1 + i / 5) / 6);
            if (kxrFindPoint(&view, &mouse) && mouse.state == kSnapPoint) ++run.picksHit;
        }
        run.pickMs = secondsSince(pickStart) * 1000.0 / kPicks;
        ProjectionImageData below = view;
        if (centreHit.state == kSnapPoint) {
            below.cameraN = centreHit.world[0];
            below.cameraE = centreHit.world[1];
            below.cameraZ = centreHit.world[2] + 2;
        } else {
            below.cameraN = centre.x, below.cameraE = centre.y, below.cameraZ = centre.z + 2;
        }
        kxrSetMatrixAndPLD(&below);
        constexpr int kBelow = 10;
        const Clock::time_point belowStart = Clock::now();
        for (int i = 0; i < kBelow; ++i) {
            mouse = SnapMouse{};
            run.belowFound = kxrFindPointBelow(&below, &mouse);
        }
        run.belowMs = secondsSince(belowStart) * 1000.0 / kBelow;
    }
    // A search of a sphere of a twentieth of the box's narrower side.
    const float radius = float(std::min(box.maxX - box.minX, box.maxY - box.minY) / 20);
    constexpr uint32_t kMaxFound = 1u << 22;
    std::vector<Point3Dd> found(kMaxFound);
    std::vector<uint32_t> values(kMaxFound);
    constexpr int kSearches = 5;
    const Clock::time_point searchStart = Clock::now();
    for (int i = 0; i < kSearches; ++i)
        run.found = kxrSearchProject(found.data(), values.data(), kMaxFound, &centre, radius, nullptr, &view);
    run.searchMs = secondsSince(searchStart) * 1000.0 / kSearches;
    if (o.reference) {
        ProjectionImageData full = view;
        full.renderingQuality = kFullQuality;
        ok = kxrSetView(&full) == 1 && ok;
        const std::vector<uint32_t> reference = framePixels(full);
        kxrReleasePageLockPri(full.pageIndex);
        run.reference = compareWithReference(frame, reference, view.backgroundColour);
        if (ppm) {
            const std::string path = o.ppm.size() > 4 && o.ppm.substr(o.ppm.size() - 4) == ".ppm"
                                         ? o.ppm.substr(0, o.ppm.size() - 4) + "_reference.ppm"
                                         : o.ppm + "_reference.ppm";
            writePpm(path, reference, view.width, view.height);
        }
    }
    kxrFree();
    plat::setProcessorCountOverride(0);
    if (!ok) std::fprintf(stderr, "the engine refused a timed frame\n");
    return ok;
}

void printUsage(FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [POINTS] [FRAMES] [frame.ppm]\n"
                 "       %s --project PRJ [--frames N] [--memory MB] [--out out.ppm] [--procs P] [--quality Q]\n"
                 "                        [--mode FLAGS] [--elevation DEGREES] [--reference] [--stream-limit S]\n"
                 "Renders 1920 x 1080 CPU frames with 1, 2, 4, ... up to the processors this process may run on\n"
                 "and prints the times; KXR_SIMD_MAX=avx512|avx2|baseline caps the vector target.\n",
                 program, program);
}

// The processors this process may run on (taskset, a container's limit).
int allowedProcessors() { return std::max(1, plat::processorCount()); }

int engineMain(int argc, char** argv) {
    std::string project;
    int onlyProcs = 0;
    EngineOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--project") project = next();
        else if (a == "--frames") o.frames = std::max(1, std::atoi(next().c_str()));
        else if (a == "--memory") o.memoryMB = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--out") o.ppm = next();
        else if (a == "--procs") onlyProcs = std::max(1, std::atoi(next().c_str()));
        else if (a == "--quality") o.quality = float(std::atof(next().c_str()));
        else if (a == "--mode") o.mode = std::max(0ll, std::atoll(next().c_str()));
        else if (a == "--elevation") o.elevation = std::atof(next().c_str());
        else if (a == "--reference") o.reference = true;
        else if (a == "--stream-limit") o.streamLimitSeconds = std::max(0.0, std::atof(next().c_str()));
        else if (a == "--help" || a == "-h") {
            printUsage(stdout, argv[0]);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
            printUsage(stderr, argv[0]);
            return 2;
        }
    }
    const std::wstring prj = plat::widePath(project.c_str());
    PointCloudSummary box{};
    Point3Dd middle{};
    bool readable = false;
    {
        plat::LogCapture quiet;
        readable = !project.empty() && projectBox(prj, box, middle);
    }
    if (!readable) {
        plat::logPrintf("%s: not a project whose point files can be read\n", project.c_str());
        return 1;
    }
    const int cores = allowedProcessors();
    plat::logPrintf("1920 x 1080 LOD frames through kxrSetView in CPU mode, RGB, quality %g, render mode %s, %d frames "
                    "per run; load average %s before the runs\n",
                    o.quality > 0 ? o.quality : 4.0, o.mode >= 0 ? std::to_string(o.mode).c_str() : "16 (default)",
                    o.frames, loadAverage().c_str());
    plat::logPrintf("processors allowed: %d; vector target %s\n", cores, kxr::simd::activeTarget());
    plat::logPrintf("%6s %8s %9s %11s %10s %10s %10s %10s %14s %12s %9s %9s %11s %12s %9s %8s %6s %9s %6s %7s\n",
                    "procs", "workers", "blocks", "loaded M", "stream s", "ms/frame", "cpu ms", "draw cpu",
                    "points/frame", "Mpoints/s", "scaling", "fit ms", "search ms", "found", "1st pick", "pick ms",
                    "hits", "below ms", "load", "store");
    std::vector<int> counts;
    for (int p = 1; p < cores; p *= 2) counts.push_back(p);
    counts.push_back(cores);
    if (onlyProcs) counts = {onlyProcs};
    double single = 0;
    int singleDrawing = 1;
    int partial = 0;
    for (int p : counts) {
        EngineRun r;
        if (!engineRun(prj, box, middle, p, o, p == counts.back(), r)) return 1;
        if (p == counts.front()) single = r.msPerFrame, singleDrawing = r.drawing;
        partial += !r.whole;
        plat::logPrintf("%6d %8d %4u/%-4u %11.1f %10.1f %10.2f %10.2f %10.2f %14.0f %12.1f %9.2f %9.2f %11.2f %12u "
                        "%9.2f %8.2f %3d/25 %8.2f%s %6s %7s\n",
                        p, r.workers, r.loadedBlocks, r.blocks, double(r.loadedPoints) / 1e6, r.streamSeconds,
                        r.msPerFrame, r.cpuMsPerFrame, r.drawCpuMsPerFrame, r.pointsPerFrame,
                        r.pointsPerFrame / r.msPerFrame / 1000.0,
                        single / r.msPerFrame / (double(std::min(r.drawing, cores)) / singleDrawing), r.fitMs,
                        r.searchMs, r.found, r.firstPickMs, r.pickMs, r.picksHit, r.belowMs, r.belowFound ? "" : "*",
                        loadAverage().c_str(), r.whole ? "whole" : "partial");
        if (!r.whole)
            plat::logPrintf("%6d partial store: %s; the figures of this run are not those of the whole store\n", p,
                            r.partialReason.c_str());
        if (o.reference) {
            const ReferenceComparison& c = r.reference;
            const double pixels = 1920.0 * 1080.0;
            plat::logPrintf("%6d against the full-quality frame%s: reference shows %.2f%% of the pixels, the frame "
                            "%.2f%%; holes %.3f%% of the reference's pixels, only in the frame %.3f%%; colour "
                            "difference %.2f\n",
                            p, r.whole ? "" : " of the same partial store",
                            100.0 * double(c.referencePixels) / pixels, 100.0 * double(c.framePixels) / pixels,
                            100.0 * double(c.holes) / double(std::max<uint64_t>(c.referencePixels, 1)),
                            100.0 * double(c.extra) / double(std::max<uint64_t>(c.referencePixels, 1)),
                            c.colourDifference);
        }
    }
    plat::logPrintf("scaling: speed-up over one processor divided by the threads that draw at once "
                    "(one worker per processor, at most %d cores); cpu ms: processor time of every thread per frame; "
                    "draw cpu: the workers' processor time in the drawing step per frame; points/frame: the block "
                    "points handed to the point routines (not those of cells hidden behind points drawn before)\n",
                    cores);
    plat::logPrintf("1st pick: the first kxrFindPoint after a frame; pick ms: later "
                    "kxrFindPoint on a 5 x 5 grid over the frame, hits with a point; below ms: kxrFindPointBelow "
                    "2 units above the centre pick (* no ground found); load: the whole machine's load average over "
                    "the last minute as the run ended (every processor's, not only the run's); store: whole when the "
                    "view showed every block it sees once the blocks had streamed in, partial when not\n");
    if (partial) {
        std::fprintf(stderr, "%d of %zu runs drew a partial store\n", partial, counts.size());
        return 1;
    }
    return 0;
}

}  // namespace

// A whole number of at least `least` (false for anything else).
bool countOf(const char* text, uint64_t least, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-' || v < least) return false;
    *value = v;
    return true;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--project") return engineMain(argc, argv);
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        printUsage(stdout, argv[0]);
        return 0;
    }
    uint64_t total = 100000000ull, frameCount = 10;
    if (argc > 4 || (argc > 1 && !countOf(argv[1], kTiles * kTiles, &total)) ||
        (argc > 2 && !countOf(argv[2], 1, &frameCount))) {
        std::fprintf(stderr, "%s: POINTS takes a count of at least %d and FRAMES a count of at least 1\n", argv[0],
                     kTiles * kTiles);
        printUsage(stderr, argv[0]);
        return 2;
    }
    const int frames = int(std::min<uint64_t>(frameCount, 1000000));
    const int cores = allowedProcessors();
    const uint64_t perTile = total / (kTiles * kTiles);
    plat::logPrintf("processors allowed: %d; vector target %s\n", cores, kxr::simd::activeTarget());

    plat::logPrintf("Building %llu points in %d blocks (3 threads)...\n", (unsigned long long)(perTile * kTiles * kTiles),
                    kTiles * kTiles);
    const Clock::time_point buildStart = Clock::now();
    std::vector<std::unique_ptr<kxr::OctGrid>> grids(kTiles * kTiles);
    {
        std::vector<std::thread> builders;
        std::atomic<int> next{0};
        for (int b = 0; b < 3; ++b)
            builders.emplace_back([&] {
                for (int t; (t = next.fetch_add(1)) < kTiles * kTiles;)
                    grids[size_t(t)].reset(buildTile(t % kTiles, t / kTiles, perTile, 1000u + uint32_t(t)));
            });
        for (auto& t : builders) t.join();
    }
    // The com tree: every block's tree merged (pairwise, 3 threads), compacted and
    // cut into lists, as the conversion makes it; every node covered (all blocks
    // are loaded). Each block gets its lists' com-tree cells.
    std::vector<std::unique_ptr<kxr::OctGrid>> merged;
    for (auto& g : grids) merged.emplace_back(g.get());
    bool owned = false;
    while (merged.size() > 1) {
        std::vector<std::unique_ptr<kxr::OctGrid>> next((merged.size() + 1) / 2);
        std::atomic<size_t> pair{0};
        std::vector<std::thread> mergers;
        for (int b = 0; b < 3; ++b)
            mergers.emplace_back([&] {
                for (size_t k; (k = pair.fetch_add(1)) < next.size();)
                    next[k].reset(2 * k + 1 < merged.size() ? merged[2 * k]->merge(*merged[2 * k + 1], true)
                                                            : merged[2 * k]->clone());
            });
        for (auto& t : mergers) t.join();
        if (!owned)
            for (auto& m : merged) (void)m.release();  // the blocks themselves
        merged = std::move(next);
        owned = true;
    }
    std::unique_ptr<kxr::OctGrid> com = std::move(merged[0]);
    {
        plat::LogCapture quiet;
        com->compactTree();
        com->createLists(2048, 4);
    }
    com->walkNodes([&](uint64_t, uint32_t node, bool) {
        com->nodeAt(node)->word0 |= NodeWord::kFlagB;
        return 0u;
    });
    plat::logPrintf("Com tree: %u lists, %u node units\n", com->listCount, com->lastNode + 5);

    std::vector<kxr::BlockSlot> slots(grids.size());
    std::vector<kxr::LoadedBlockEntry> loaded(grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
        if (!grids[i]) {
            plat::logPrintf("Block %zu could not be built\n", i);
            return 1;
        }
        slots[i].flags = kxr::kSlotLoaded;
        slots[i].block = grids[i].get();
        loaded[i] = {int32_t(i), int32_t(i), 1.0f};
    }
    plat::logPrintf("Built in %.1f s\n", std::chrono::duration<double>(Clock::now() - buildStart).count());

    ProjectionImageData view = benchView();
    const size_t words = size_t(view.width) * size_t(view.height);
    std::vector<uint32_t> colour(2 * words), depth(2 * words);
    view.frameSlice = colour.data();
    view.depthSlice = depth.data();
    const kxr::CpuBlockSet blocks{slots.data(), int32_t(slots.size()), loaded.data(), int32_t(loaded.size())};

    plat::logPrintf("1920 x 1080 LOD frames, quality %.1f, %d frames per run\n", view.renderingQuality, frames);
    plat::logPrintf("%8s %10s %14s %12s %10s\n", "workers", "ms/frame", "points/frame", "Mpoints/s", "scaling");
    double single = 0;
    std::vector<int> counts;
    for (int w = 1; w < cores; w *= 2) counts.push_back(w);
    counts.push_back(cores);
    for (int w : counts) {
        const Run r = renderFrames(view, com.get(), blocks, w, frames);
        if (w == 1) single = r.msPerFrame;
        plat::logPrintf("%8d %10.2f %14.0f %12.1f %10.2f\n", w, r.msPerFrame, r.pointsPerFrame,
                        r.pointsPerFrame / r.msPerFrame / 1000.0, single / r.msPerFrame / w);
    }
    const long drawn = std::count_if(depth.begin(), depth.begin() + long(words),
                                     [](uint32_t d) { return std::bit_cast<float>(d) < kxr::kCpuFarDepth; });
    plat::logPrintf("pixels holding a point: %ld of %zu\n", drawn, words);
    if (argc > 3) {
        // The last frame as a binary PPM (rows from the bottom of the frame).
        FILE* out = std::fopen(argv[3], "wb");
        if (out) {
            std::fprintf(out, "P6 %d %d 255\n", view.width, view.height);
            for (int r = view.height - 1; r >= 0; --r)
                for (int c = 0; c < view.width; ++c) {
                    const uint32_t w = colour[size_t(r) * size_t(view.width) + size_t(c)];
                    const unsigned char rgb[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
                    std::fwrite(rgb, 1, 3, out);
                }
            std::fclose(out);
        }
    }
    for (int w : {1, cores})
        plat::logPrintf("finishing pass (discs), %d workers: %.2f ms\n", w, finishFrames(view, colour, depth, w, 3));
    return 0;
}

// The exported interface called in sequences the input chooses, the way the hosts
// call it, over a small converted LAS project of two blocks: views of any size,
// page, flags and camera drawn and fitted; picks and projections; channel changes
// and channel jobs, with other calls arriving while a job holds the workers; group
// selection, classification, commits and splits; searches; re-init and reload.
//
// The engine starts as the hosts start it (kxrDllInit, kxrInit, the project
// converted and loaded, a channel set) and ends with kxrFree at the process's exit.
// kxrGetError is read after every call, as a host reads it. Every job an input
// starts must end within kJobSeconds (else the run stops with a check failure),
// and every input ends with no job running and the project loaded, so that the
// next one starts from the same state. A call that does not return within
// kCallSeconds stops the run with what the workers were doing (watchCalls). The
// engine runs in CPU mode with three render workers.
//
// Input: a sequence of calls, each one opcode byte followed by the bytes of its
// arguments (read as they come; missing bytes are zeros).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/progress.h"
#include "engine/frame/kxreng.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/render/look_rotation_testutil.h"
#include "engine/store/point_channel.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "platform/threads.h"

using namespace kxr;

namespace {

constexpr int kBudgetRows = 96, kBudgetColumns = 128;
constexpr double kJobSeconds = 10;  // twice within libFuzzer's 30 s an input
constexpr uint64_t kChannels = (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelClassification);
constexpr int kShownChannels[] = {kChannelRgb, kChannelIntensity, kChannelClassification, 2, 3, 28, kChannelGroups};

constexpr double kCallSeconds = 20;  // one call: within libFuzzer's 30 s an input

std::wstring gProject;
// The call running (its opcode) and when it started, for the watch on calls.
std::atomic<int> gCallOp{-1};
std::atomic<uint64_t> gCallStart{0};
// The last error taken, said when the project no longer loads.
std::wstring gLastError;

// The input read from the front; past its end every value is 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    double f64() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(byte()) << (8 * i);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

// A call that does not return within kCallSeconds stops the run with what the
// workers and jobs were doing (their mailboxes' state, posted and current command,
// hold), on standard error and, when KXR_FUZZ_HANG_LOG names a file, appended to
// it: libFuzzer's fork mode keeps only the input of a job that stops.
void reportHungCall(uint64_t ms) {
    std::string text = "api_sequence: call " + std::to_string(gCallOp.load()) + " has not returned after " +
                       std::to_string(ms) + " ms\n";
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        const WorkerMailbox& m = e.mailboxes[i];
        text += "  worker " + std::to_string(i) + ": state " + std::to_string(m.state.load()) + ", posted " +
                std::to_string(m.posted.load()) + ", current " + std::to_string(m.current.load()) +
                (m.held.load() ? ", held" : "") + "\n";
    }
    text += "  progress " + std::to_string(kxrCalculateGetProgressStatus()) + ", depth " +
            std::to_string(e.progressDepth.load()) + ", master busy " + std::to_string(masterLevel().busy.load()) +
            ", channel job " + std::to_string(createChannelJobRunning()) + "\n";
    std::fputs(text.c_str(), stderr);
    if (const char* path = std::getenv("KXR_FUZZ_HANG_LOG")) {
        if (FILE* f = std::fopen(path, "a")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
}

void watchCalls() {
    std::thread([] {
        for (;;) {
            plat::sleepMs(500);
            const uint64_t start = gCallStart.load();
            const uint64_t now = plat::tickCountMs();
            if (start && now > start && double(now - start) > kCallSeconds * 1000) {
                reportHungCall(now - start);
                std::abort();
            }
        }
    }).detach();
}

// Reads (and drops) the pending error, as a host does after each call.
void readError() {
    wchar_t error[1024] = L"";
    if (kxrGetError(error)) gLastError = error;
}

// Waits for the running job (conversion, load, Set Channel, channel creation) to
// report 100, within the time limit. A job reports 100 at once while an error it
// raised is pending: as a host does, the error is taken and the progress read
// again, until it reports 100 with no error left.
void waitForJobs() {
    const uint64_t start = plat::tickCountMs();
    for (;;) {
        while (kxrCalculateGetProgressStatus() < 100) {
            KXR_FUZZ_CHECK(double(plat::tickCountMs() - start) < kJobSeconds * 1000);
            plat::sleepMs(1);
        }
        wchar_t error[1024] = L"";
        if (!kxrGetError(error)) break;
        gLastError = error;
    }
    waitForConversion();
}

// Converts (first time) and loads the project and shows channel 1.
bool loadProject() {
    // A job told to stop reports 100 while it winds down, and the project is not
    // replaced under it: the load is asked again until it is taken, within the
    // time limit of a job.
    int result = 0;
    const uint64_t start = plat::tickCountMs();
    while (double(plat::tickCountMs() - start) < kJobSeconds * 1000) {
        waitForJobs();
        result = kxrConvertPelvadoProject(gProject.c_str(), kChannels, nullptr, 0, false, false);
        readError();
        if (result == 1) waitForJobs();
        if (result == 2 || kxrIsProjectLoaded()) break;
        plat::sleepMs(10);
    }
    if (kxrIsProjectLoaded()) {
        kxrSetProjectChannel(kChannelRgb, nullptr);
        readError();
        waitForJobs();
        if (kxrIsProjectLoaded()) return true;
    }
    std::fprintf(stderr, "The project does not load (conversion %d): %ls\n", result, gLastError.c_str());
    return false;
}

bool startEngine() {
    plat::setProcessorCountOverride(3);
    kxrDllInit();
    kxrSetCpuMode(true);
    kxrSetCpuMemoryUsageLimit(64);
    wchar_t folder[] = L"";
    if (!kxrInit(kBudgetRows, kBudgetColumns, 64, false, folder)) return false;
    std::atexit([] { kxrFree(); });
    watchCalls();
    std::vector<std::string> names;
    for (uint32_t b = 0; b < 2; ++b) {
        names.push_back("a" + std::to_string(b));
        fuzz::writeFile(names.back() + ".las", testutil::makeLasFile(testutil::projectLasBlock(b, 3000)));
    }
    gProject = fuzz::writeFile("a.prj", testutil::projectFileText("LAS1.2", names));
    return loadProject();
}

// A world coordinate: near the project, far from it, or any double of the input.
double coordinate(Input& in, double centre) {
    const uint8_t kind = in.byte();
    switch (kind % 6) {
        case 0: return centre + double(int8_t(in.byte())) * 10;
        case 1: return centre + double(int32_t(in.u32())) * 0.01;
        case 2: return centre + double(int32_t(in.u32())) * 1000;
        case 3: return std::numeric_limits<double>::quiet_NaN();
        case 4: return (kind & 8) ? HUGE_VAL : -HUGE_VAL;
        default: return in.f64();
    }
}

// A view of any size, page, flags, camera and rotation.
ProjectionImageData view(Input& in) {
    ProjectionImageData v;
    kxrSetDefaultView(&v);
    const uint8_t shape = in.byte();
    if (shape & 1) {
        v.width = in.byte() + 1;
        v.height = in.byte() + 1;
    } else if (shape & 2) {  // any sides and hires factor a host could send
        v.width = int32_t(in.u32());
        v.height = int32_t(in.u32());
        v.hiresFactor = in.f32();
    } else {
        v.width = int32_t(uint16_t(in.u32()));
        v.height = int32_t(uint16_t(in.u32()));
    }
    v.pageIndex = in.byte() % (kViewPageCount + 1);
    const uint8_t flags = in.byte();
    v.viewFlags = flags & 0x1FFu;  // parallel, stereo, host view number ...
    v.renderFlags = in.byte();
    v.channel = kShownChannels[in.byte() % std::size(kShownChannels)];
    v.cameraN = coordinate(in, 1000);
    v.cameraE = coordinate(in, 2000);
    v.cameraZ = coordinate(in, 10);
    const uint8_t rotation = in.byte();
    if (rotation % 3 == 1) {
        const double azimuth = double(in.byte()) / 40, elevation = double(in.byte()) / 160;
        testutil::setLookRotation(v, azimuth, elevation);
    } else if (rotation % 3 == 2) {
        for (auto& row : v.rotation)
            for (float& x : row) x = in.f32();
    }
    if (in.byte() & 1) v.zoom = in.f32();
    kxrSetMatrixAndPLD(&v);
    return v;
}

// Draws the view as a host does: the frame, then the page given back.
void draw(ProjectionImageData& v) {
    const int drawn = kxrSetView(&v);
    readError();
    // A frame with a side of no pixels or fewer, or a hires factor that is no
    // number, is never drawn.
    KXR_FUZZ_CHECK(drawn == 0 || (v.width > 0 && v.height > 0 && std::isfinite(v.hiresFactor)));
    if (drawn == 1) kxrReleasePageLockPri(v.pageIndex);
}

Point3Dd point(Input& in) { return {coordinate(in, 1000), coordinate(in, 2000), coordinate(in, 10)}; }

void callOne(Input& in, uint8_t op);

void call(Input& in) {
    const uint8_t op = in.byte();
    gCallOp = op % 20;
    gCallStart = plat::tickCountMs();
    callOne(in, op);
    gCallStart = 0;
}

void callOne(Input& in, uint8_t op) {
    switch (op % 20) {
        case 0: {  // draw
            ProjectionImageData v = view(in);
            draw(v);
            break;
        }
        case 1: {  // fit, then draw
            ProjectionImageData v = view(in);
            const ProjectionImageData before = v;
            kxrFitView(&v);
            readError();
            // The host's record gets a camera that is a number, or stays as it was.
            const auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
            const bool kept = same(v.cameraN, before.cameraN) && same(v.cameraE, before.cameraE) &&
                              same(v.cameraZ, before.cameraZ) && same(v.zoom, before.zoom);
            KXR_FUZZ_CHECK(kept || (std::isfinite(v.cameraN) && std::isfinite(v.cameraE) &&
                                    std::isfinite(v.cameraZ) && std::isfinite(v.zoom)));
            kxrSetMatrixAndPLD(&v);
            draw(v);
            break;
        }
        case 2: {  // Set Channel, waited for or not
            kxrSetProjectChannel(kShownChannels[in.byte() % std::size(kShownChannels)], nullptr);
            readError();
            if (in.byte() & 1) waitForJobs();
            break;
        }
        case 3: {  // a channel job: the workers are held while it runs
            kxrUpdateChannel(int(in.byte() % 32));
            readError();
            if (in.byte() & 1) waitForJobs();
            break;
        }
        case 4: {  // a pick in a drawn view
            ProjectionImageData v = view(in);
            draw(v);
            SnapMouse mouse{};
            mouse.x = int16_t(in.u32());
            mouse.y = int16_t(in.u32());
            mouse.depth = 9e25f;
            kxrFindPoint(&v, &mouse);
            readError();
            if (in.byte() & 1) {
                kxrSingleShot(&mouse);
                readError();
            }
            break;
        }
        case 5: {  // a search, with the caller's arrays gone when it returns
            Point3Dd centre = point(in);
            const float radius = (in.byte() & 1) ? in.f32() : float(in.byte()) * 10;
            const uint32_t maxPoints = in.byte() + 1u;
            ProjectionImageData v = view(in);
            {
                std::vector<Point3Dd> out(maxPoints);
                std::vector<uint32_t> values(maxPoints);
                const uint32_t found =
                    kxrSearchProject(out.data(), values.data(), maxPoints, &centre, radius, nullptr, &v);
                KXR_FUZZ_CHECK(found <= maxPoints);
            }
            readError();
            break;
        }
        case 6: {  // group selection, with the entries gone when it returns
            const uint32_t count = in.byte() % 5;
            const uint32_t operation = in.byte() < 200 ? in.byte() % 3 : 100u + in.byte() % 3;
            {
                std::vector<GroupSearchResult> entries(count);
                for (GroupSearchResult& e : entries) e = {in.byte() % 3u, in.u32()};
                kxrGroupSelect(count, entries.data(), operation);
            }
            readError();
            break;
        }
        case 7: {
            kxrClassifySelected(in.byte());
            readError();
            break;
        }
        case 8: {
            const uint8_t which = in.byte() % 3;
            if (which == 0) kxrCommitClassification();
            if (which == 1) kxrCommitGroup();
            if (which == 2) kxrCommitImageIndex();
            readError();
            break;
        }
        case 9: {
            ClassificationMask256 visible = ClassificationMask256::allClasses(), snap = visible;
            visible.bits[0] = in.u32();
            snap.bits[0] = in.u32();
            kxrSetFlagsWithClassification(&visible, &snap, (in.byte() & 1) != 0);
            readError();
            break;
        }
        case 10: {  // the group search and a split
            Point3Dd centre = point(in);
            const float radius = in.f32();
            GroupSearchResult results[8];
            const uint32_t found = kxrSearchProjectGroups(results, 8, &centre, radius, false, 0);
            KXR_FUZZ_CHECK(found <= 8);
            readError();
            if (found && kxrSplitStart(results[0].group, 0)) {
                ProjectionImageData v = view(in);
                Point3Dd out[16];
                uint32_t values[16];
                Point3Dd normal{0, 0, 1};
                KXR_FUZZ_CHECK(kxrSearchProjectGroupId(out, values, 16, &centre, radius,
                                                       (in.byte() & 1) ? &normal : nullptr, 0, 1, &v) <= 16);
                if (in.byte() & 1) kxrSplitFill();
                kxrSplitEnd((in.byte() & 1) != 0);
            }
            readError();
            break;
        }
        case 11: {  // projections
            ProjectionImageData v = view(in);
            glm::detail::tvec3<double> world(coordinate(in, 1000), coordinate(in, 2000), coordinate(in, 10));
            double left, right, row, depth, size;
            if (kxrCalculateProjection(&left, &right, &row, &depth, &size, &world, &v) == 1) {
                glm::detail::tvec3<double> screen(left, row, depth), back;
                kxrCalculateInverseProjection(&back, &screen, &v);
            }
            readError();
            break;
        }
        case 12: {
            ProjectionImageData v = view(in);
            kxrGetDepthEstimation(&v);
            readError();
            break;
        }
        case 13: {  // re-init: the workers restart, the project is loaded again
            waitForJobs();
            KXR_FUZZ_CHECK(kxrReInit() != nullptr);
            readError();
            KXR_FUZZ_CHECK(loadProject());
            break;
        }
        case 14: {  // reload, at once or after the running job
            if (in.byte() & 1) waitForJobs();
            const int result = kxrConvertPelvadoProject(gProject.c_str(), 0, nullptr, 0, false, false);
            readError();
            if (result == 1) waitForJobs();
            break;
        }
        case 15: {
            waitForJobs();
            break;
        }
        case 16: {
            kxrSetMouseMove();
            plat::sleepMs(in.byte() % 8);
            break;
        }
        case 17: {
            kxrGetVolume(0);
            kxrGetPointDensityStatistics(0);
            kxrGetSelectedPointCnt();
            readError();
            break;
        }
        case 18: {
            kxrCalculateInterrupt();
            readError();
            break;
        }
        default: {
            uint64_t total = 0, loaded = 0;
            uint32_t blocks = 0, loadedBlocks = 0;
            kxrGetProjectInfo(nullptr, &total, &loaded, nullptr, &blocks, &loadedBlocks, nullptr);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    static const bool started = startEngine();
    KXR_FUZZ_CHECK(started);
    Input in{data, size};
    for (int calls = 0; calls < 64 && !in.done(); ++calls) call(in);
    // The next input starts where this one began: no job running, the project loaded.
    waitForJobs();
    if (!kxrIsProjectLoaded()) KXR_FUZZ_CHECK(loadProject());
    return 0;
}

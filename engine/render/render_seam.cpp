#include "engine/render/render_seam.h"

#include <algorithm>

#include "engine/core/engine_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/gpu_runtime.h"
#include "engine/core/workers.h"

namespace kxr {

bool allocateEngine(Engine& engine) {
    const ProjectionImageData* frame = engine.frameTemplate;
    const uint64_t eyes = frame && (frame->viewFlags & kViewStereo) ? 2 : 1;
    engine.pixelCapacity = frame ? uint64_t(uint16_t(frame->width)) * uint64_t(uint16_t(frame->height)) * eyes : 0;
    if (engine.cpuMode || engine.pixelWords) return true;
    void* words = nullptr;
    if (gpu().malloc(&words, engine.pixelCapacity * sizeof(uint32_t)) != plat::gpu::kSuccess) return false;
    engine.pixelWords = words;
    return true;
}

void releaseEngine(Engine& engine) {
    if (engine.pixelWords) gpu().free(engine.pixelWords);
    engine.pixelWords = nullptr;
    engine.pixelCapacity = 0;
}

namespace {
// The mutexes behind the eight pages' handles; a page's handle is none until its
// first init and after closeMutex.
plat::Mutex pageMutexes[kViewPageCount];
}  // namespace

ViewPage& ViewPage::operator=(const ViewPage& other) {
    if (this == &other) return *this;
    frontIndex = other.frontIndex;
    viewIndex = other.viewIndex;
    depthSlice = other.depthSlice;
    colourSlice = other.colourSlice;
    view = other.view;
    height = other.height;
    width = other.width;
    wordsPerHalf = other.wordsPerHalf;
    bytesPerHalf = other.bytesPerHalf;
    framePixelCount = other.framePixelCount;
    depthOffset = other.depthOffset;
    pixelOffset = other.pixelOffset;
    stereo = other.stereo;
    supersampled = other.supersampled;
    cpuMode = other.cpuMode;
    primaryLock = other.primaryLock.load();
    secondaryLock = other.secondaryLock.load();
    mutex = other.mutex;
    return *this;
}

uint32_t ViewPage::init(ViewPage& page, const ProjectionImageData* view) {
    EngineGlobals& e = engine();
    page.depthSlice = reinterpret_cast<float*>(view->depthSlice);
    page.colourSlice = view->frameSlice;
    page.height = view->height;
    page.width = view->width;
    page.stereo = (view->viewFlags & kViewStereo) ? 1 : 0;
    page.supersampled = (view->renderFlags & 8u) ? 1 : 0;
    page.cpuMode = e.cpuMode ? 1 : 0;
    if (!page.mutex) {
        const ptrdiff_t index = &page - e.viewPages;
        if (index >= 0 && index < kViewPageCount) {
            page.mutex = &pageMutexes[index];
            page.mutex->create();
            page.primaryLock = 0;
            page.secondaryLock = 0;
        }
    }
    const uint32_t pixels = uint32_t(std::max(page.width, 0)) * uint32_t(std::max(page.height, 0));
    page.framePixelCount = int32_t(pixels * (page.supersampled ? 4 : 1));
    page.wordsPerHalf = pixels * (page.supersampled ? 4 : 1) * (page.stereo ? 2 : 1);
    page.bytesPerHalf = page.wordsPerHalf * 4;
    return page.bytesPerHalf;
}

void ViewPage::closeMutex(ViewPage& page) {
    if (!page.mutex) return;
    page.mutex->wait();
    page.mutex->close();
    page.mutex = nullptr;
}

uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode) {
    const int64_t pixels = int64_t(rows) * int64_t(columns) * (stereo ? 2 : 1);
    const int64_t bytes = cpuMode ? pixels * 20 : pixels * 24 + 3072;
    return uint64_t(bytes / 1000000);
}

namespace {
// The image list: none is attached in this build, so only its mutex lives.
plat::Mutex imageListMutex;
}  // namespace

void resetImageList() { imageListMutex.create(); }

void closeImageList() { imageListMutex.close(); }

void detachImageList() {
    EngineGlobals& e = engine();
    if (e.workerCount <= 0 || !e.mailboxes[0].mutex.isCreated()) return;
    postCommand(kCmdDetachImages);
    sWaitIdle(false);
}

bool setVisibilityByFunc(VisibilityBitFunction) {
    // Masks apply to host-memory projects; project loading brings them. Until
    // then no project holds host-memory points, so no mask is applied.
    return false;
}

void channelReflectStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    if (w == 0) {
        // The copy walks the block streamer's slots (project loading brings the
        // streamer); without one nothing is copied back and the export fails.
        m.stepResult = 0;
        logPrintf("Channel Reflect: no block streamer, nothing copied\n");
    }
    barrierAndWait(kStateIdle, w);
}

void estimateDepthStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    setWorkerStage(21, w);
    ProjectionImageData& view = m.view;
    if (view.userClipFar - view.userClipFront <= 30) {
        // A narrow user clip range is the answer without drawing anything.
        view.closeDepth = view.closestDepth = view.userClipFront;
        view.farDepth = view.userClipFar;
        m.stepResult = 1;
    } else {
        // Sampling the project tree's depths needs its drawing (the render engine
        // with the block streamer); until then there is no estimate.
        m.stepResult = 0;
    }
    setWorkerStage(kStateIdle, w);
}

void runRendererCommand(WorkerMailbox& mailbox, int command) {
    switch (command) {
        case kCmdChannelReflect: channelReflectStep(mailbox); break;
        case kCmdDepthEstimation: estimateDepthStep(mailbox); break;
        default:
            // The other renderer commands leave the worker idle until the renderer arrives.
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
    }
}

}  // namespace kxr

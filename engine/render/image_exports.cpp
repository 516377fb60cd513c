// The image-list exports and the image-list mutex.
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/render/kxreng_images.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/render/image_list.h"
#include "engine/render/image_state.h"
#include "engine/render/photo_images.h"

namespace kxr {

// Built on the first call, which C++ performs once even when threads race, and shared by the
// exports, the worker steps and the photo upload.
ImageListState& imageListState() {
    static ImageListState state;
    return state;
}

namespace {

// Publishes the numbers of the list now attached (null: none).
void publishImageNumbers(const ImageList* list) {
    // Stays null when no list is passed. Otherwise the numbers are copied in list order, so
    // whoever holds the shared vector does not depend on the list, which may be deleted meanwhile.
    std::shared_ptr<const std::vector<uint64_t>> numbers;
    if (list) {
        auto copy = std::make_shared<std::vector<uint64_t>>();
        for (const ImageListImage& im : list->images) copy->push_back(uint64_t(im.number));
        numbers = std::move(copy);
    }
    setAttachedImageNumbers(std::move(numbers));
}

}  // namespace

void resetImageList() { imageListState().mutex.create(); }

// Posts no command and takes no mutex, since no worker is left. The exchange empties the shared
// pointer first, and the mutex is closed last.
void closeImageList() {
    ImageListState& s = imageListState();
    // A list still attached when the engine ends (its workers gone) is freed with it.
    if (ImageList* list = s.list.exchange(nullptr)) {
        publishImageNumbers(nullptr);
        // detachHeld leaves these frees to the worker step; here they have to happen directly.
        // Photos without a device copy hold null and are skipped.
        for (ImageListImage& im : list->images)
            if (im.devicePixels) gpu().free(im.devicePixels);
        list->destroy();
        delete list;
        ++s.generation;
    }
    s.mutex.close();
}

// On a false return nothing has changed and the caller must not release. After true, each way out
// of the caller has to go through releaseImageListMutex.
bool reserveImageList(uint32_t timeoutMs) {
    ImageListState& s = imageListState();
    if (s.mutex.wait(timeoutMs) != plat::WaitResult::Acquired) return false;
    s.reserved = true;
    // 3 means that only the image-list mutex is held, 4 that the first context's mutex is held
    // too. The release reads this to know what to give back.
    s.holdState = 3;
    return true;
}

namespace {
// Null without a streamer; callers test the result and then go on without the second lock.
BlockStreamerGpu* firstContext() {
    BlockStreamer* streamer = engine().blockStreamer;
    return streamer ? streamer->gpus[0] : nullptr;
}
}  // namespace

// Call it only with the list reserved. reserveImageList sets holdState to 3, so taking the
// streamer first would lose the 4 and releaseImageListMutex would leave the context's mutex
// locked.
void lockImageStreamer() {
    if (BlockStreamerGpu* g = firstContext()) {
        engine().blockStreamer->timedWait(g->mutex, "BSTRGPU1");
        imageListState().holdState = 4;
    }
}

void releaseImageListMutex() {
    ImageListState& s = imageListState();
    if (!s.reserved) {
        logPrintf("ERRROR - TRYING TO RELEASE UNRESERVED MUTEX\n");
        return;
    }
    // Both fields change while the mutex is still held. Cleared after the release, they could wipe
    // the reservation of the next holder, whose own release would then be refused. The locks go
    // back in reverse order, the streamer before the list.
    s.reserved = false;
    if (s.holdState == 4)
        if (BlockStreamerGpu* g = firstContext()) g->mutex.release();
    s.holdState = 3;
    s.mutex.release();
}

// Attached is not the same as usable: the host's switch must be on and the cameras must have been
// marked present. A null list gives false.
bool imageListUsable(const ImageList* list) { return list && list->enabled && list->camerasOnGpu; }

namespace {

// The count is tested first, so mailbox 0 is looked at only when there are workers.
bool workersReady() {
    EngineGlobals& e = engine();
    return e.workerCount > 0 && e.mailboxes[0].mutex.isCreated();
}

// Does nothing without workers, which lets the same export bodies run before the engine has
// started.
void waitIdle() {
    if (workersReady()) sWaitIdle(false);
}

// Posts a command to every worker (nothing without workers).
void postToWorkers(int command) {
    if (workersReady()) postCommand(command);
}

// Frees the list's device side (command 39) and the list; the caller holds the mutex.
void detachHeld() {
    ImageListState& s = imageListState();
    ImageList* list = s.list.load();
    if (!list) return;
    // The worker step finds the list through the shared state to free its pixels, so the pointer
    // must stay set until the wait returns. That step does not take the image-list mutex, so
    // waiting here with the mutex held does not block it.
    postToWorkers(kCmdDetachImages);
    waitIdle();
    publishImageNumbers(nullptr);
    list->destroy();
    s.list = nullptr;
    ++s.generation;
    delete list;
}

// Call with the mutex held: the pointer stays good only until the release. Null covers no list, a
// list switched off and cameras not yet present.
ImageList* usableList() {
    ImageList* list = imageListState().list.load();
    return imageListUsable(list) ? list : nullptr;
}

// The API lock of an export that posts to the workers: without running workers
// there is nothing to serialise, with them an export that cannot take it does nothing.
struct WorkerExport {
    ApiLockGuard api;
    // Held: go on. Not held and no workers: go on as well. Not held with workers running: the
    // export returns without touching the list.
    bool refused() const { return !api.held() && workersReady(); }
};

void copy3(float out[3], const glm::detail::tvec3<float>* v) { out[0] = v->x, out[1] = v->y, out[2] = v->z; }

}  // namespace

void detachImageList() { kxrDetachImageList(); }

void attachImageListToTree() {
    // Tested before the mutex so that a project without photos does not wait up to 10 s for it.
    if (!workersReady() || !imageListState().list.load()) return;
    if (!reserveImageList(10000)) return;
    // Tested again, because another thread may have detached the list while this one waited.
    if (imageListState().list.load()) {
        postCommand(kCmdAttachImages);
        sWaitIdle(false);
    }
    releaseImageListMutex();
}

}  // namespace kxr

using namespace kxr;

// Returns the number of cameras, and 0 on failure. A list attached without a mission also gives 0,
// so only kxrIsImageListAttached tells the two apart.
int kxrAttachImageList(const wchar_t* missionPath, const wchar_t* imageListPath) {
    WorkerExport guard;
    if (guard.refused()) return 0;
    auto* fresh = new ImageList;
    // A null path or one of at most one character skips the mission; a longer one must read, or
    // the attach fails before the old list is touched.
    if (missionPath && std::wcslen(missionPath) > 1 && !fresh->readMission(missionPath)) {
        delete fresh;
        return 0;
    }
    fresh->readImageList(imageListPath);
    waitIdle();
    // The mutex is taken before the old list goes: on a time-out the old list stays.
    if (!reserveImageList(10000)) {
        delete fresh;
        return 0;
    }
    detachHeld();
    ImageListState& s = imageListState();
    s.list = fresh;
    // Counts each change of the pointer: replacing a list raises it by two, once in detachHeld and
    // once here, while a first attach raises it by one.
    ++s.generation;
    publishImageNumbers(fresh);
    // Must come before the attach command, because uploadCameras takes the size of the slot table
    // from the shared limit. A negative value keeps the limit of the previous list.
    if (fresh->imageLimit >= 0) s.imageLimit = fresh->imageLimit;
    waitIdle();
    if (workersReady()) {
        postCommand(kCmdAttachImages);
        sWaitIdle(false);
    } else {
        fresh->camerasOnGpu = 1;  // no workers: nothing to upload
    }
    // Set even when the workers had no tree to attach to; the list is then attached, but not
    // usable until camerasOnGpu follows.
    fresh->enabled = 1;
    // Read before the release, after which another thread may detach and delete the list.
    const int cameras = int(fresh->cameras.size());
    releaseImageListMutex();
    return cameras;
}

// Uploads nothing and posts no command: it only marks the cameras of the attached list present.
// Returns 0 when there is none.
int kxrReAttachImageList() {
    WorkerExport guard;
    if (guard.refused()) return 0;
    waitIdle();
    if (!reserveImageList(10000)) return 0;
    ImageList* list = imageListState().list.load();
    if (!list) {
        releaseImageListMutex();
        return 0;
    }
    waitIdle();
    list->camerasOnGpu = 1;
    releaseImageListMutex();
    return 1;
}

void kxrDetachImageList() {
    WorkerExport guard;
    if (guard.refused()) return;
    waitIdle();
    if (!reserveImageList(10000)) return;
    detachHeld();
    releaseImageListMutex();
}

// Only flips the switch. Device copies and camera records stay, so turning the list on again needs
// no new attach.
void kxrEnableImageList(bool enable) {
    if (!reserveImageList(10000)) return;
    lockImageStreamer();
    if (ImageList* list = imageListState().list.load()) {
        list->enabled = enable ? 1 : 0;
        engine().frameChanged = true;
    }
    releaseImageListMutex();
}

bool kxrIsImageListAttached() { return imageListState().list.load() != nullptr; }

// On false no output has been written. Each of limit and count may be null.
bool kxrGetImageLimit(int* limit, int* count, int* indices, int capacity, Point3Dd*) {
    if (!reserveImageList(200)) return false;
    ImageList* list = imageListState().list.load();
    if (!list) {
        releaseImageListMutex();
        return false;
    }
    if (limit) *limit = imageListState().imageLimit;
    if (count) {
        int written = 0;
        for (const ImageListImage& im : list->images) {
            // Written as a negated comparison so that a score that is not a number is skipped too;
            // exactly 0.1f does not count.
            if (!im.onGpu || !(im.viewScore > 0.1f)) continue;
            // The count is what was written, not what qualified: four qualifying photos with a
            // capacity of 3 give 3, and null indices give 0.
            if (written >= capacity || !indices) break;
            indices[written++] = int(im.listPosition);
        }
        *count = written;
    }
    releaseImageListMutex();
    return true;
}

void kxrFlushImageMemory(bool keepEnabled) {
    WorkerExport guard;
    if (guard.refused()) return;
    if (!engine().blockStreamer) return;
    if (!reserveImageList(2000)) return;
    ImageList* list = usableList();
    if (!list) {
        releaseImageListMutex();
        return;
    }
    // The workers finish first: a render waiting for the streamer must not meet our hold of it.
    waitIdle();
    lockImageStreamer();
    flushImages(*list, keepEnabled);
    releaseImageListMutex();
    // Posted once the mutex is free: uploadPhotos tries it without waiting and would skip its work
    // under our hold.
    postToWorkers(kCmdUpdate);
}

// A time-out or an unusable list empties the buffer, while an unknown camera leaves its text as it
// was.
wchar_t* kxrGetCameraDescription(wchar_t* out, int size, int camera) {
    if (!out || size <= 0) return out;
    if (!reserveImageList(200)) {
        out[0] = 0;
        return out;
    }
    if (ImageList* list = usableList()) {
        if (camera >= 0 && size_t(camera) < list->cameras.size()) {
            const std::wstring& d = list->cameras[size_t(camera)].description;
            // Strictly smaller, to leave room for the terminator: ten characters need a size of
            // 11.
            const wchar_t* text = d.size() < size_t(size) ? d.c_str() : L"Unnamed Camera";
            std::wcsncpy(out, text, size_t(size) - 1);
            // wcsncpy writes no terminator when it cuts the text.
            out[size - 1] = 0;
        }
    } else {
        out[0] = 0;
    }
    releaseImageListMutex();
    return out;
}

// Works on a list that is attached but not yet usable; a camera beyond the end is ignored.
void kxrSetCameraEnable(unsigned camera, bool enable) {
    ImageList* list = imageListState().list.load();
    if (list && camera < list->cameras.size()) setCameraEnabled(list->cameras[camera], enable);
}

int kxrAdjustCameraCorrection(unsigned camera, glm::detail::tvec3<double>* positionDelta,
                              glm::detail::tvec3<float>* principalDelta, glm::detail::tvec3<float>* attitudeDelta) {
    if (logLevel() > 1) logPrintf("kxrAdjustCameraCorrection #%d\n", int(camera));
    WorkerExport guard;
    if (guard.refused()) return 0;
    waitIdle();
    if (!reserveImageList(200)) return 0;
    ImageList* list = usableList();
    if (!list || camera >= list->cameras.size()) {
        releaseImageListMutex();
        return 0;
    }
    // Filled only for the pointers given, and passed on under the same test, so unset values are
    // not read.
    double p[3];
    float pd[3], ad[3];
    if (positionDelta) p[0] = positionDelta->x, p[1] = positionDelta->y, p[2] = positionDelta->z;
    if (principalDelta) copy3(pd, principalDelta);
    if (attitudeDelta) copy3(ad, attitudeDelta);
    BlockStreamerGpu* g = firstContext();
    // Locked directly rather than through lockImageStreamer: holdState stays 3, and
    // releaseImageListMutex does not release this mutex a second time.
    if (g) engine().blockStreamer->timedWait(g->mutex, "BSTRGPU1");
    adjustCamera(*list, camera, positionDelta ? p : nullptr, principalDelta ? pd : nullptr,
                 attitudeDelta ? ad : nullptr);
    if (g) g->mutex.release();
    releaseImageListMutex();
    postToWorkers(kCmdUpdate);
    return 1;
}

int kxrGetCameraCorrections(glm::detail::tvec3<double>* positionDelta, glm::detail::tvec3<float>* principal,
                            glm::detail::tvec3<float>* principalDelta, glm::detail::tvec3<float>* attitudeCorrections,
                            glm::detail::tvec3<float>* attitudeDelta, LensCorrection* lens, int camera) {
    if (logLevel() > 1) logPrintf("kxrGetCameraCorrection #%d (%p)\n", camera, static_cast<void*>(lens));
    if (!reserveImageList(200)) return 0;
    ImageList* list = usableList();
    if (!list || camera < 0 || size_t(camera) >= list->cameras.size()) {
        releaseImageListMutex();
        return 0;
    }
    const ImageListCamera& c = list->cameras[size_t(camera)];
    if (positionDelta) *positionDelta = {c.positionDelta[0], c.positionDelta[1], c.positionDelta[2]};
    if (principal) *principal = {c.principal[0], c.principal[1], c.principal[2]};
    if (principalDelta) *principalDelta = {c.principalDelta[0], c.principalDelta[1], c.principalDelta[2]};
    if (attitudeCorrections)
        *attitudeCorrections = {c.attitudeCorrections[0], c.attitudeCorrections[1], c.attitudeCorrections[2]};
    if (attitudeDelta) *attitudeDelta = {c.attitudeDelta[0], c.attitudeDelta[1], c.attitudeDelta[2]};
    if (lens) *lens = c.lens;
    releaseImageListMutex();
    // Reads the caller's copy, so the log call needs no mutex.
    if (logLevel() > 0 && lens) logPrintf("received R0 %lf\n", (*lens)[1]);
    return 1;
}

int kxrSetCameraCorrections(unsigned camera, glm::detail::tvec3<float>* principal,
                            glm::detail::tvec3<float>* principalDelta, glm::detail::tvec3<float>* attitudeCorrections,
                            glm::detail::tvec3<float>* attitudeDelta, LensCorrection* lens) {
    if (logLevel() > 1) logPrintf("kxrSetCameraCorrections #%d R0:%lf\n", int(camera), lens ? (*lens)[1] : -1.0);
    WorkerExport guard;
    if (guard.refused()) return 0;
    waitIdle();
    // Unlike kxrAdjustCameraCorrection, this export needs a block streamer and returns 0 without
    // one.
    if (!engine().blockStreamer) return 0;
    if (!reserveImageList(200)) return 0;
    ImageList* list = usableList();
    if (!list || camera >= list->cameras.size()) {
        releaseImageListMutex();
        return 0;
    }
    float pp[3], pd[3], ac[3], ad[3];
    if (principal) copy3(pp, principal);
    if (principalDelta) copy3(pd, principalDelta);
    if (attitudeCorrections) copy3(ac, attitudeCorrections);
    if (attitudeDelta) copy3(ad, attitudeDelta);
    lockImageStreamer();
    applyCameraCorrections(*list, camera, nullptr, principal ? pp : nullptr, principalDelta ? pd : nullptr,
                           attitudeCorrections ? ac : nullptr, attitudeDelta ? ad : nullptr, lens);
    // Marks the frame changed instead of posting kCmdUpdate.
    engine().frameChanged = true;
    releaseImageListMutex();
    return 1;
}

int kxrSaveCamera(unsigned camera) {
    if (!reserveImageList(10000)) return 0;
    ImageList* list = usableList();
    if (!list || camera >= list->cameras.size()) {
        releaseImageListMutex();
        return 0;
    }
    // The mutex is held across the write, so the list cannot be detached halfway through.
    const int saved = writeCalibration(*list, camera) ? 1 : 0;
    releaseImageListMutex();
    return saved;
}

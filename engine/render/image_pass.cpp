// The block loader's image pass.
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/render/block_streamer.h"
#include "engine/render/image_list.h"
#include "engine/render/image_state.h"
#include "engine/render/photo_images.h"

namespace kxr {

namespace {

// Each slot decodes at most one photo, so filling a limit of 500 takes at least 100 calls.
constexpr int kPasses = 5;

// One load and drop choice, kept until the hand-over. Both indices refer to the copies and fit the
// live list only while it is still the same list with the same length.
struct PassSlot {
    ImageListImage decoded;  // a copy of the candidate's record receiving the pixels
    int candidate = -1;
    int drop = -1;
    bool loaded = false;
};

// Counting newPixels as held keeps a photo loaded by an earlier pass of the same call from being
// chosen again.
bool heldOrNew(const ImageListImage& c) { return c.inHostMemory || c.newPixels; }

}  // namespace

void (*imagePassHandOverHook)() = nullptr;

// Scoring and decoding run on copies with the mutex free, so slow file reads block nobody. The
// list may change meanwhile, which is why its generation and size are compared before anything is
// written back.
void runImagePass(BlockStreamer& streamer, const ProjectionImageData& view) {
    ImageListState& s = imageListState();
    if (!s.list.load()) return;
    // 1. Copies of the records, taken under the mutex.
    if (!reserveImageList(200)) return;
    // Read again under the mutex, as the list may have been detached since the first check.
    const ImageList* list = s.list.load();
    const uint64_t generation = s.generation.load();
    std::vector<ImageListImage> copies;
    std::vector<uint8_t> enabled;
    if (list && list->enabled) {
        copies = list->images;
        for (const ImageListCamera& c : list->cameras) enabled.push_back(cameraEnabled(c));
    }
    releaseImageListMutex();
    if (copies.empty()) return;

    // 2. Scores, outside the mutex.
    for (ImageListImage& c : copies) {
        const bool on =
            c.cameraNumber >= 0 && size_t(c.cameraNumber) < enabled.size() && enabled[size_t(c.cameraNumber)];
        c.viewScore = on ? imageViewScore(c, view) : 0.0f;
        // The copies must not refer to the live list's buffers, since slots are copied from them
        // and freed later. The inHostMemory flag stays and still tells which photos are held.
        c.pixels = nullptr;
        c.devicePixels = nullptr;
    }

    // 3. Five passes of load and drop choices.
    const int32_t limit = s.imageLimit.load();
    PassSlot passes[kPasses];
    bool anyLoaded = false;
    for (PassSlot& pass : passes) {
        int candidate = -1, worst = -1, held = 0;
        for (int i = 0; i < int(copies.size()); ++i) {
            const ImageListImage& c = copies[size_t(i)];
            // The comparison is strict, so of equally scored photos the first in the list wins. A
            // score of 0 never qualifies.
            if (!heldOrNew(c) && c.viewScore > 0 &&
                (candidate < 0 || c.viewScore > copies[size_t(candidate)].viewScore))
                candidate = i;
            if (heldOrNew(c) && !c.dropping && (worst < 0 || c.viewScore < copies[size_t(worst)].viewScore)) worst = i;
            if ((c.inHostMemory && !c.dropping) || c.newPixels) ++held;
        }
        const bool better =
            worst >= 0 && candidate >= 0 && copies[size_t(worst)].viewScore < copies[size_t(candidate)].viewScore;
        // With limit 2 and scores falling in the order 1, 3, 2, 0, the first two passes load
        // photos 1 and 3; the third finds photo 2 below the worst held one and loads nothing. A
        // limit of 0 also ends here, as no held photo exists to beat.
        if (!better && held >= limit) continue;
        pass.drop = (held >= limit && worst >= 0) ? worst : -1;
        if (candidate < 0) continue;
        pass.decoded = copies[size_t(candidate)];
        if (!pass.decoded.loadPixels()) {
            pass.drop = -1;
            continue;  // tried again by a later pass or cycle; nothing is dropped for it
        }
        // The marks are set only after a successful decode; later passes read them from the copies
        // and choose accordingly.
        pass.candidate = candidate;
        pass.loaded = anyLoaded = true;
        copies[size_t(candidate)].newPixels = 1;
        if (pass.drop >= 0) copies[size_t(pass.drop)].dropping = 1;
    }

    // 4. The hand-over; on a time-out the decoded pixels are dropped.
    const auto discard = [&] {
        for (PassSlot& pass : passes) pass.decoded.freePixels();
    };
    if (!anyLoaded) {
        // The scores alone, when the mutex is free at once (the image exports report them).
        if (s.mutex.wait(0) == plat::WaitResult::Acquired) {
            ImageList* live = s.list.load();
            // Index i means the same photo only if the list was neither replaced nor resized since
            // the copy.
            if (live && s.generation.load() == generation && live->images.size() == copies.size())
                for (size_t i = 0; i < copies.size(); ++i) live->images[i].viewScore = copies[i].viewScore;
            s.mutex.release();
        }
        return;
    }
    // The mutex is free at this point, so a hook can take it and force the time-out.
    if (imagePassHandOverHook) imagePassHandOverHook();
    if (!reserveImageList(500)) {
        logPrintf("Warning:Discarding loaded images due to mutex timeout\n");
        discard();
        return;
    }
    ImageList* live = s.list.load();
    if (!live || s.generation.load() != generation || live->images.size() != copies.size()) {
        releaseImageListMutex();
        discard();
        return;
    }
    // 5. Install under the first GPU context, so the render worker sees a whole list.
    BlockStreamerGpu* context = streamer.gpus[0];
    // The GPU context is taken after the image-list mutex and released before it; another order
    // elsewhere could deadlock.
    if (context) streamer.timedWait(context->mutex, "BSTRGPU1");
    for (size_t i = 0; i < copies.size(); ++i) live->images[i].viewScore = copies[i].viewScore;
    for (PassSlot& pass : passes) {
        if (!pass.loaded) continue;
        ImageListImage& target = live->images[size_t(pass.candidate)];
        target.newPixels = 1;
        if (pass.drop >= 0) {
            ImageListImage& dropped = live->images[size_t(pass.drop)];
            if (dropped.pixels) {
                dropped.newPixels = dropped.dropping = dropped.inHostMemory = 0;
                dropped.freePixels();
            }
        }
        // Any earlier buffer is released before its pointer is overwritten, which would leak it.
        target.freePixels();
        if (size_t(target.camera.width) * size_t(target.camera.height) * 3 != 0) {
            target.pixels = pass.decoded.pixels;
            // The live list now owns the buffer. Without this reset, the freePixels call below
            // would release the pixels just installed.
            pass.decoded.pixels = nullptr;
            target.inHostMemory = 1;
        }
        pass.decoded.freePixels();
    }
    if (context) {
        // Raised once all slots are installed and while the context is still held, so its next
        // holder finds the flag together with the finished list.
        context->updateFlag = 1;
        context->mutex.release();
    }
    releaseImageListMutex();
}

}  // namespace kxr

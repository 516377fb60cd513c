// The engine's one image list and what guards it: the image-list mutex with its
// reserved flag and hold state (3: the mutex alone, 4: also the block streamer's
// first GPU context), the image memory budget and the number of photos kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/view_record.h"
#include "platform/threads.h"

namespace kxr {

struct ImageList;

struct ImageListState {
    plat::Mutex mutex;
    std::atomic<bool> reserved{false};
    std::atomic<int32_t> holdState{3};
    std::atomic<ImageList*> list{nullptr};
    std::atomic<int32_t> imageLimit{0};   // photos kept at once
    std::atomic<uint64_t> generation{0};  // raised whenever another list is attached or none
};

ImageListState& imageListState();

// The image numbers of the attached list are published in the engine state
// (attachedImageNumbers, engine/base/engine_state.h).

// Start-up creates the mutex; shutdown closes it.
void resetImageList();
void closeImageList();
// Detaches the image list from the workers (command 39) and frees it.
void detachImageList();

// Waits for the image-list mutex; true with it held (reserved, state 3).
bool reserveImageList(uint32_t timeoutMs);
// Releases what reserveImageList (and lockImageStreamer) took; releasing while
// not reserved logs "ERRROR - TRYING TO RELEASE UNRESERVED MUTEX".
void releaseImageListMutex();
// Also takes the block streamer's first GPU context mutex (state 4), when there is a streamer.
void lockImageStreamer();

// Whether a list exists, is enabled and has its cameras on the device.
bool imageListUsable(const ImageList* list);
// Called once the workers have set up a new project tree: the attach of the list
// (command 40) is posted again, as the tree came with an empty camera array and
// a list attached before the tree has waited for it.
void attachImageListToTree();

struct BlockStreamer;
// The block loader's image pass: scores the attached list's photos for the view,
// decodes the best ones not held (at most five a pass) and drops the worst held
// ones once imageLimit photos are held; the new pixels are handed over under the
// image-list mutex and the streamer's first GPU context.
void runImagePass(BlockStreamer& streamer, const ProjectionImageData& view);
// Tests: called by the image pass between decoding and the hand-over.
extern void (*imagePassHandOverHook)();

}  // namespace kxr

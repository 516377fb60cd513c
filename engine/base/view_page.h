// The view pages: one per view the host draws at once (up to eight). A page ties
// a view to its slice of the shared host frame buffer and depth map, holds the
// frame sizes that follow from the view's stereo and supersampling settings, the
// front/back index of the page's double buffer (CPU mode keeps two halves), and
// the two page locks with which the engine hands a finished frame to the host.
//
// The page mutex guards the index, the sizes and both lock words; it is held only
// for single reads and writes, and every wait sleeps outside it on the lock word.
//
// Page slices are handed out by kxrSetMultiWindow in page order and never reach past
// the buffers: a page that does not fit gets no slices, and a request on it is refused,
// as is a request whose frame does not fit its page's region. The request returns with
// the primary lock taken; the host releases it (kxrReleasePageLockPri) after reading,
// and worker 0 waits for it before finishing the next frame of that page, taking it
// over after kPageTakeoverMs. The locks guard the page's halves of the frame buffers:
// where those buffers go (kxrReInit, kxrFree), the locks are cleared with them.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"
#include "platform/threads.h"

namespace kxr {

// Milliseconds after which ViewPage::waitRendered takes a page over from a host
// that never released it: a bound in time, however busy the processors are.
constexpr uint32_t kPageTakeoverMs = 1000;

struct ViewPage {
    int32_t frontIndex = 0;     // 0 or 1: the half that holds the finished picture
    int16_t viewIndex = 0;
    float* depthSlice = nullptr;
    uint32_t* colourSlice = nullptr;
    ProjectionImageData* view = nullptr;
    int32_t height = 0;
    int32_t width = 0;
    uint32_t wordsPerHalf = 0;  // width x height, x 4 supersampled, x 2 in stereo
    uint32_t bytesPerHalf = 0;
    int32_t framePixelCount = 0;  // width x height, x 4 supersampled
    int32_t depthOffset = 0;      // pixels into the engines' depth buffer
    int32_t pixelOffset = 0;      // pixels into their pixel-word, colour and surfel buffers
    uint8_t stereo = 0;
    uint8_t supersampled = 0;
    uint8_t cpuMode = 0;
    plat::WaitableWord primaryLock{0};  // 1: taken
    plat::WaitableWord secondaryLock{0};
    plat::Mutex* mutex = nullptr;  // none until init

    ViewPage() = default;
    ViewPage(const ViewPage& other) { *this = other; }
    ViewPage& operator=(const ViewPage& other);

    // Copies slices, size, stereo, supersampling and the CPU-mode flag from the
    // view, sets the front index to 0, opens the page mutex and sets the counts;
    // returns the bytes of one half.
    static uint32_t init(ViewPage& page, const ProjectionImageData* view);
    // Creates the mutex of one of the engine's pages when it has none (clearing both
    // lock words); pages outside the engine's array keep the one they have.
    static void openMutex(ViewPage& page);
    // Closes the page mutex (waiting for it first) and sets it to none.
    static void closeMutex(ViewPage& page);

    // Words from the start of the page's region to its front half: 0 or one half.
    uint32_t frontOffsetWords() const;
    // Points the view's frame and depth slices at the page's front half.
    void setViewSlices(ProjectionImageData& view) const;

    // Under the mutex: front index = 1 - front index; frame pixel count recomputed.
    void swap();
    // Under the mutex: front index 0, both lock words 0, frame pixel count recomputed.
    void reset();
    // Clears both lock words: the frames they guarded are gone.
    void releaseLocks();
    // Waits until the primary lock is free, then takes it.
    void acquire();
    // Clears the primary (secondary) lock word under the mutex.
    void releasePrimary();
    void releaseSecondary();
    // Waits until the secondary lock is free, then takes it.
    void lockSecondary();
    // Waits until the host has released the primary lock. A host that never
    // does loses it: after takeoverMs the page is taken over ("L" when the wait
    // starts, "L" and "*\n" when it gives up). Returns the milliseconds waited.
    uint64_t waitRendered(uint32_t takeoverMs = kPageTakeoverMs);

    // width x height, x 4 when supersampled.
    int32_t pixelsPerEye() const;
};

// Which of the eight pages a view renders into; -1 for an index outside 0..7.
int pageIndexOf(const ProjectionImageData& view);

}  // namespace kxr

/*
 * Runs the double-buffered view pages: init copies a view's slices and sizes into its page and
 * works out the size of one half, swap flips which half is in front, and setViewSlices points a
 * view at that half. Two lock words per page pass frames between engine and host. init has to come
 * first, since it opens the page's mutex and sets the half size that the front offset is built
 * from.
 */
#include "engine/base/view_page.h"

#include <algorithm>

#include "engine/base/engine_state.h"
#include "platform/log.h"

namespace kxr {

namespace {

// The mutexes behind the eight pages' handles; a page's handle is none until its
// first init and after closeMutex. A page outside the engine's array (a saved
// copy) keeps the handle it was copied with.
plat::Mutex pageMutexes[kViewPageCount];

// Guards the pages that have no mutex of their own (copies outside the engine's
// array, pages never set up).
plat::Mutex unsharedPageMutex;
// Creates the fallback mutex during static initialisation. It is declared after unsharedPageMutex
// because objects in one source file are constructed in order of definition.
struct UnsharedMutexCreator {
    UnsharedMutexCreator() { unsharedPageMutex.create(); }
} unsharedMutexCreator;

// Waits until the word is 0 and sets it, reading and writing it under the mutex.
void takeLock(plat::Mutex* mutex, plat::WaitableWord& word) {
    for (;;) {
        {
            // The inner block ends the hold on the mutex before the wait below; otherwise
            // clearLock could not get in to free the word.
            plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
            if (word.load() == 0) {
                word = 1;
                return;
            }
        }
        // Waking does not grant the lock: another waiter may take the word first, so the loop
        // tests it again under the mutex.
        word.waitWhile(1);
    }
}

void clearLock(plat::Mutex* mutex, plat::WaitableWord& word) {
    plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
    word = 0;
}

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
    // The lock words are copied as values, so the copy's locks then change on their own, while the
    // mutex pointer below is shared with the source.
    primaryLock = other.primaryLock.load();
    secondaryLock = other.secondaryLock.load();
    mutex = other.mutex;
    return *this;
}

int32_t ViewPage::pixelsPerEye() const {
    // Negative sides count as 0, and unsigned arithmetic makes an oversized product wrap instead
    // of overflowing a signed integer.
    const uint32_t pixels = uint32_t(std::max(width, 0)) * uint32_t(std::max(height, 0));
    return int32_t(pixels * (supersampled ? 4 : 1));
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
    page.frontIndex = 0;
    openMutex(page);
    // Needs height, width and supersampled from above. A 400 x 400 stereo page without
    // supersampling gets 160000 pixels, 320000 words and 1280000 bytes per half.
    page.framePixelCount = page.pixelsPerEye();
    page.wordsPerHalf = uint32_t(page.framePixelCount) * (page.stereo ? 2 : 1);
    page.bytesPerHalf = page.wordsPerHalf * 4;
    return page.bytesPerHalf;
}

void ViewPage::openMutex(ViewPage& page) {
    // A repeated init leaves both lock words alone, so a lock already taken stays taken.
    if (page.mutex) return;
    const ptrdiff_t index = &page - engine().viewPages;
    if (index < 0 || index >= kViewPageCount) return;
    page.mutex = &pageMutexes[index];
    page.mutex->create();
    page.primaryLock = 0;
    page.secondaryLock = 0;
}

void ViewPage::closeMutex(ViewPage& page) {
    if (!page.mutex) return;
    page.mutex->wait();
    page.mutex->close();
    page.mutex = nullptr;
}

uint32_t ViewPage::frontOffsetWords() const { return frontIndex ? wordsPerHalf : 0; }

void ViewPage::setViewSlices(ProjectionImageData& v) const {
    const uint32_t offset = frontOffsetWords();
    // A null slice stays null instead of becoming a bare offset. Depth and colour share one offset
    // because both elements are 4 bytes wide.
    v.frameSlice = colourSlice ? colourSlice + offset : nullptr;
    v.depthSlice = depthSlice ? reinterpret_cast<uint32_t*>(depthSlice) + offset : nullptr;
}

void ViewPage::swap() {
    plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
    frontIndex = 1 - frontIndex;
    framePixelCount = pixelsPerEye();
}

void ViewPage::reset() {
    plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
    frontIndex = 0;
    primaryLock = 0;
    secondaryLock = 0;
    framePixelCount = pixelsPerEye();
}

void ViewPage::releaseLocks() {
    plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
    primaryLock = 0;
    secondaryLock = 0;
}

void ViewPage::acquire() { takeLock(mutex, primaryLock); }

void ViewPage::releasePrimary() { clearLock(mutex, primaryLock); }

void ViewPage::releaseSecondary() { clearLock(mutex, secondaryLock); }

void ViewPage::lockSecondary() { takeLock(mutex, secondaryLock); }

uint64_t ViewPage::waitRendered(uint32_t takeoverMs) {
    const uint64_t start = plat::tickCountMs();
    {
        plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
        if (primaryLock.load() == 0) return 0;  // free at once: nothing waited
    }
    plat::logPrintf("L");
    // False means the time ran out. The word is read again under the mutex because the host may
    // have released it in between; only a word still set is cleared. The caller does not hold the
    // lock afterwards, as this method never takes it.
    if (!primaryLock.waitUntil([](int32_t taken) { return taken == 0; }, takeoverMs)) {
        plat::MutexLock lock(mutex ? *mutex : unsharedPageMutex);
        if (primaryLock.load() != 0) {
            plat::logPrintf("L*\n");
            primaryLock = 0;
        }
    }
    // Can also be 0 after a real wait that ended within one clock tick.
    return plat::tickCountMs() - start;
}

int pageIndexOf(const ProjectionImageData& view) {
    return view.pageIndex >= 0 && view.pageIndex < kViewPageCount ? view.pageIndex : -1;
}

}  // namespace kxr

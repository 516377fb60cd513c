// The block loader's image pass on a list of photos above a flat surface.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.h"

#include "engine/render/block_streamer.h"
#include "engine/render/image_list.h"
#include "engine/render/image_list_testutil.h"
#include "engine/render/image_state.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// Photos of 8 x 4 pixels looking straight down from the given heights above a
// surface that fills the coarse grid; the view looks down from (0, 0, 100).
struct PassScene {
    plat::test::TempDir dir;
    ImageList* list = new ImageList;
    ProjectionImageData view{};
    BlockStreamer streamer;

    PassScene(std::initializer_list<double> heights, int32_t limit) {
        resetImageList();
        view = testutil::lookDownOnGrid(50);
        testutil::writeTiffPhoto(dir.file("p.tif"), 8, 4, [](int, int) { return testutil::Rgb{1, 2, 3}; });
        list->cameras.resize(1);
        list->cameras[0].enabled = 1;
        for (const double h : heights) {
            ImageListImage im;
            im.path = dir.wideFile("p.tif");
            im.listPosition = uint32_t(list->images.size());
            im.camera.position[2] = h;
            const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            std::copy(identity, identity + 9, im.camera.matrix);
            im.camera.width = 8, im.camera.height = 4;
            im.camera.principalZ = 100;
            im.camera.fieldX = 1, im.camera.fieldY = 1;
            list->images.push_back(im);
        }
        list->enabled = 1;
        imageListState().list = list;
        imageListState().imageLimit = limit;
    }
    ~PassScene() {
        imageListState().list = nullptr;
        delete list;
        closeImageList();
    }
    void pass() { runImagePass(streamer, view); }
    std::vector<int> held() const {
        std::vector<int> h;
        for (const ImageListImage& im : list->images)
            if (im.inHostMemory) h.push_back(int(im.listPosition));
        return h;
    }
};

TEST(ImagePass, LoadsTheBestPhotosUpToTheLimit) {
    PassScene s({250, 100, 200, 150}, 2);
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{1, 3}));
    for (const int i : {1, 3}) {
        EXPECT_NE(s.list->images[size_t(i)].pixels, nullptr);
        EXPECT_EQ(s.list->images[size_t(i)].newPixels, 1);
    }
    EXPECT_GT(s.list->images[1].viewScore, s.list->images[3].viewScore);
    // With the limit reached and every other photo scoring lower, nothing changes.
    const uint8_t* first = s.list->images[1].pixels;
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{1, 3}));
    EXPECT_EQ(s.list->images[1].pixels, first);
}

TEST(ImagePass, ABetterPhotoTakesTheWorstOnesPlace) {
    PassScene s({250, 100, 200, 150}, 2);
    s.pass();
    ASSERT_EQ(s.held(), (std::vector<int>{1, 3}));
    s.list->images[0].camera.position[2] = 60;  // now the nearest
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{0, 1}));
    EXPECT_EQ(s.list->images[3].pixels, nullptr);
    EXPECT_EQ(s.list->images[3].newPixels, 0);
    EXPECT_EQ(s.list->images[3].dropping, 0);
}

TEST(ImagePass, AnUndecodablePhotoStaysACandidateAndDropsNothing) {
    PassScene s({100, 200}, 1);
    s.list->images[1].camera.position[2] = 150;
    s.pass();
    ASSERT_EQ(s.held(), (std::vector<int>{0}));
    // The better photo cannot be read: it is tried, and the held one stays.
    s.list->images[1].camera.position[2] = 60;
    s.list->images[1].path = s.dir.wideFile("missing.tif");
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{0}));
    EXPECT_EQ(s.list->images[0].dropping, 0);
    // Once it can be read, a later cycle takes it.
    s.list->images[1].path = s.dir.wideFile("p.tif");
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{1}));
}

// The hand-over waits 500 ms for the mutex; past that the decoded photos go.
TEST(ImagePass, ATimeOutAtTheHandOverLeavesTheListAsItWas) {
    PassScene s({100, 150}, 2);
    static std::atomic<bool> held, done;
    held = done = false;
    static std::thread holder;
    imagePassHandOverHook = [] {
        holder = std::thread([] {
            imageListState().mutex.wait();
            held = true;
            while (!done) plat::sleepMs(5);
            imageListState().mutex.release();
        });
        while (!held) plat::sleepMs(1);
    };
    plat::LogCapture log;
    s.pass();
    imagePassHandOverHook = nullptr;
    done = true;
    holder.join();
    EXPECT_NE(log.text().find("Warning:Discarding loaded images due to mutex timeout\n"), std::string::npos);
    EXPECT_TRUE(s.held().empty());
    for (const ImageListImage& im : s.list->images) {
        EXPECT_EQ(im.pixels, nullptr);
        EXPECT_EQ(im.newPixels, 0);
    }
    // The next cycle loads them.
    s.pass();
    EXPECT_EQ(s.held(), (std::vector<int>{0, 1}));
}

TEST(ImagePass, PhotosOfADisabledCameraScoreZeroAndStayOut) {
    PassScene s({100, 150}, 2);
    s.list->cameras[0].enabled = 0;
    s.pass();
    EXPECT_TRUE(s.held().empty());
    EXPECT_EQ(s.list->images[0].viewScore, 0.0f);
}

TEST(ImagePass, ADisabledListOrAZeroLimitLoadsNothing) {
    {
        PassScene s({100}, 2);
        s.list->enabled = 0;
        s.pass();
        EXPECT_TRUE(s.held().empty());
    }
    PassScene s({100}, 0);
    s.pass();
    EXPECT_TRUE(s.held().empty());
}

}  // namespace
}  // namespace kxr

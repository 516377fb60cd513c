/*
 * Runs the channel exports against a com tree built by hand, with no worker running. The fixture
 * writes small channel files into a temporary folder, names the tree after a com.oct there and
 * publishes its facts. The exports read that published copy rather than the tree, so a test that
 * changes the tree must publish again before it asks. The engine's globals are shared by the
 * tests, so each test's end puts them back.
 */
#include "engine/store/kxreng_channels.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_view.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

class ChannelExports : public ::testing::Test {
protected:
    void SetUp() override {
        channelEngineState() = ChannelEngineState();
        // kxrChannelReflect takes the API lock before it posts its command, so the mutex must
        // exist first.
        engine().apiMutex.create();
    }
    // The published facts and the engine's pointers are cleared before the tree is deleted, so
    // that nothing global still refers to it.
    void TearDown() override {
        EngineGlobals& e = engine();
        publishLoadedTreeFacts(nullptr);
        e.projectTree = nullptr;
        e.projectLoaded = false;
        e.blockStreamer = nullptr;
        e.cpuMode = false;
        e.apiMutex.close();
        if (tree_ != nullptr) {
            tree_->destroy();
            delete tree_;
        }
        setLogLevel(0);
    }
    // A loaded project whose com tree has files of the given channels (empty v3 files).
    void loadProjectWith(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) {
            char name[32];
            // Two digits at least: channel 7 becomes com.c07.
            std::snprintf(name, sizeof name, "com.c%02u", id);
            std::string bytes(52, '\0');
            bytes[0] = 3;
            // One byte holds the id, enough for the ids used here, which are all below 128.
            bytes[8] = static_cast<char>(id);
            plat::test::writeBytes(dir.file(name), bytes);
        }
        // The path has to be set before publishing, since the exports look for channel files
        // beside the published path. A second call in one test keeps the tree and the files
        // already written.
        comTree()->setFileName(dir.wideFile("com.oct").c_str());
        publishLoadedTreeFacts(comTree());  // as worker 0 does when it takes the tree
        EngineGlobals& e = engine();
        e.projectLoaded = true;
        // The block streamer is only asked whether it exists.
        e.blockStreamer = reinterpret_cast<BlockStreamer*>(&dummyStreamer_);
    }
    // Made on first use and owned by the fixture; the engine only borrows the pointer.
    OctGrid* comTree() {
        if (tree_ == nullptr) {
            tree_ = new OctGrid(0, 8, 0, false, true);
            engine().projectTree = tree_;
        }
        return tree_;
    }
    plat::test::TempDir dir;

private:
    OctGrid* tree_ = nullptr;
    char dummyStreamer_ = 0;
};

TEST_F(ChannelExports, ChannelMaskNeedsALoadedProject) {
    int base = -5, display = -6;
    EXPECT_FALSE(kxrGetChannelFromChannelMask(&base, &display, 7));
    EXPECT_EQ(base, -5);
    EXPECT_EQ(display, -6);
    uint64_t bits = 99;
    kxrGetAvailableChannels(&bits);
    EXPECT_EQ(bits, 0u);
}

// Id 7 is judged by other channels: 8 decides the base and 36 the display. With files 7 and 8
// alone, 36 is missing and the display falls back to the base, 7. Adding 28 makes 36 available,
// and the display becomes 35, the density channel of 7.
TEST_F(ChannelExports, ClassificationWithAndWithoutDensity) {
    loadProjectWith({7, 8});
    int base = 0, display = 0;
    setLogLevel(1);
    plat::LogCapture log;
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 7));
    EXPECT_EQ(base, 7);
    EXPECT_EQ(display, 7);
    EXPECT_EQ(log.text(), "kxrGetChannelFromChannelMask: 7->7 7\n");

    loadProjectWith({7, 8, 28});
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 7));
    EXPECT_EQ(base, 7);
    EXPECT_EQ(display, 35);
}

TEST_F(ChannelExports, ChannelMaskOfOtherIds) {
    loadProjectWith({1, 5});
    int base = -1, display = -1;
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 30));  // 1 and 5: 30, no 33
    EXPECT_EQ(base, 30);
    EXPECT_EQ(display, 30);
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 28));  // no density file
    EXPECT_EQ(base, 0);
    EXPECT_EQ(display, 0);
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 12));  // 13 needs 8
    EXPECT_EQ(base, 0);
    // An unknown id is no failure: the call still returns true, with 0 in both outputs.
    ASSERT_TRUE(kxrGetChannelFromChannelMask(&base, &display, 10001));
    EXPECT_EQ(base, 0);
    EXPECT_EQ(display, 0);
    uint64_t bits = 0;
    kxrGetAvailableChannels(&bits);
    // Bit 30 is set without a file of its own, since channels 1 and 5 together provide it.
    EXPECT_EQ(bits, 1ull << 1 | 1ull << 5 | 1ull << 30);
}

TEST_F(ChannelExports, ReflectInCpuAndGpuMode) {
    engine().cpuMode = true;
    EXPECT_EQ(kxrChannelReflect(), 1u);  // CPU mode: at once
    engine().cpuMode = false;
    EXPECT_EQ(kxrChannelReflect(), 0u);  // no com tree or display channel
    comTree()->channels[0] = PointChannel::create(kChannelIntensity, 1, false).release();
    publishLoadedTreeFacts(comTree());  // as worker 0 does when it installs a channel
    EXPECT_EQ(kxrChannelReflect(), 0u);  // not a group channel
    // The slot is a raw pointer, so the old channel is released by hand before it is replaced.
    // Until the next publish the export would still see the old id.
    comTree()->channels[0]->release();
    comTree()->channels[0] = PointChannel::create(kChannelGroupsRgb, 1, false).release();
    publishLoadedTreeFacts(comTree());
    // The line is logged only above level 2 and after the group check, so its text shows that the
    // 0 below did not come from an early return.
    setLogLevel(3);
    plat::LogCapture log;
    // No worker and no block streamer copied anything back: a failure.
    EXPECT_EQ(kxrChannelReflect(), 0u);
    EXPECT_EQ(log.text(), "kxrChannelReflect\n");
}

TEST_F(ChannelExports, NameIsLoggedWhenTheLevelIsSet) {
    setLogLevel(1);
    plat::LogCapture log;
    EXPECT_EQ(std::wstring(kxrGetChannelName(29)), L"Pelvado Normal Vector");
    EXPECT_EQ(log.text(), "kxrGetChannelName 29\n");
    setLogLevel(0);
    log.clear();
    kxrGetChannelName(3);
    EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace kxr

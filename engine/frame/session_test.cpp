/*
 * Checks session saving and loading through the exported kxrSaveSession and kxrLoadSession, by
 * comparing file bytes, loaded records and engine-wide values. The Session fixture builds a
 * two-page project directly in the global engine state, without rendering. Its tests then save and
 * reload, or hand a written text to the loader through loadBody. Since scanners, the trajectory
 * folder, the front clip and the class masks live in the engine and not in the loaded structures,
 * SetUp sets them before each test. The last test stands apart: it starts the engine, converts a
 * small project and saves after real view requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/base/default_view.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/frame/session.h"
#include "engine/base/view_matrices.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

using plat::test::readBytes;
using plat::test::writeBytes;

namespace {

// Ends in CR LF like the lines a save writes, so a body can be appended directly and the first key
// starts on its own line.
const std::string kHeader = "[Lumivex Session File]\r\n";

// A view whose every session field differs from the defaults, with values that
// the file's decimal forms hold exactly.
ProjectionImageData sessionView(int16_t page, int32_t channel) {
    // The default record goes in first, so a field not assigned below holds what a load starts
    // from. The whole-record memcmp in the tests depends on that.
    ProjectionImageData v;
    kxr::setDefaultViewRecord(v);
    v.pageIndex = page;
    v.channel = channel;
    // Added with an OR, so the flags of the default record stay set.
    v.viewFlags |= kViewStereo | kViewParallel;
    v.stereoDistance = 0.25f;
    v.stereoOffset = 0.5f;
    v.stereoStatic = 1;
    v.stereoStaticLimit = 12.5f;
    v.stereoUsedDistance = 7.25f;
    v.zoom = 2.5f;
    v.focalLength = 3.5f;
    // Page 0 gets 1234.5 and page 1 gets 1235.5, so views loaded into the wrong slot would not
    // compare equal.
    v.cameraN = 1234.5 + page;
    v.cameraE = -4567.25;
    v.cameraZ = 89.125;
    // The file lists the nine numbers row by row: 0 0 -1, then 0.5 0.25 0, then -0.75 1 0.125.
    const float rotation[3][3] = {{0, 0, -1}, {0.5f, 0.25f, 0}, {-0.75f, 1, 0.125f}};
    std::memcpy(v.rotation, rotation, sizeof rotation);
    v.elevationZ0 = 10.5f;
    v.elevationK = 2.5f;
    v.renderFlags = 0x119;
    v.pointSize = 150.5f;
    v.contrast = 0.75f;
    v.clipFront = 0.5f;
    v.clipFar = 5000.25f;
    v.userClipFront = 1.5f;
    v.userClipFar = 900.5f;
    v.groupDisplayMode = 3;
    v.densityClip = 12.5f;
    v.surfelSizeLimit = 200;
    v.contrastDetail = 7;
    v.contrastAngle = 45;
    v.brightnessLevel = -20.5f;
    v.contrastLevel = 0.625f;
    v.rgbIntensityMix = 0.375f;
    v.saturation = -250;
    v.renderingQuality = 2.5f;
    v.distanceClip = 300.25f;
    v.stereoPdStatic = 1.25f;
    v.stereoPdCentered = 2.5f;
    v.stereoPdAuto = 0.75f;
    v.stereoPlaneDistance = 40.5f;
    v.focusClass = 17;
    v.highlightColourSource = 4;
    v.rasterBorders = 12.5f;
    v.rasterRing = 0.25f;
    v.rasterPixelCutoff = 0.5f;
    return v;
}

// Puts a loaded project with two pages into the global engine. The pages point at the fixture's
// own views, so a test edits views[0] and expects the next save to store the change.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        kxr::EngineGlobals& e = kxr::engine();
        // The API lock has to exist before any call that takes it; this fixture does not go
        // through kxrDllInit, so it creates the lock itself.
        e.apiMutex.create();
        project.projectPath = L"D:/data/site/site.prj";
        e.project = &project;
        e.projectLoaded = true;
        views[0] = sessionView(0, 7);
        views[1] = sessionView(1, 7);
        views[1].zoom = 4.0f;
        // The raster settings are the first view's: the second keeps its defaults
        // but for the pixel cutoff, which it takes from the first.
        views[1].rasterBorders = 0.0f;
        views[1].rasterRing = 0.0f;
        usePages(2);
        kxrClearScanners();
        // Two scanners with ids that are not consecutive: the file numbers its entries by
        // position, so id 3 becomes SCANNER0 and id 9 becomes SCANNER1.
        kxrSetScanner(3, 200000.0);
        kxrSetScanner(9, 0.5);
        kxrSetTrajectoryOverideFolder(L"E:\\trajectories");
        kxr::setRollingFrontClip(0.25f);
        kxr::ClassificationMask256 mask;
        mask.count = 2;
        // With every bit set, this word is written as the signed decimal -1; the next one, 0x5, is
        // written as 5. The pair shows that the sign survives the round trip.
        mask.bits[0] = 0xFFFFFFFFu;
        mask.bits[1] = 0x5u;
        kxr::channelEngineState().channelClassMask = mask;
    }
    // The engine outlives each test, so its pointers to project and views are cleared before the
    // fixture that owns them is destroyed. The lock is closed last, after the API calls above it.
    void TearDown() override {
        kxr::EngineGlobals& e = kxr::engine();
        e.project = nullptr;
        e.projectLoaded = false;
        for (auto& page : e.viewPages) page.view = nullptr;
        e.viewPageCount = 0;
        kxrClearTrajectoryOverideFolder();
        kxrClearScanners();
        e.apiMutex.close();
    }
    // The count may be at most 2, the size of views. A smaller count than before lowers
    // viewPageCount but leaves the later page's pointer set, so the count alone tells which pages
    // are in use.
    void usePages(int count) {
        kxr::EngineGlobals& e = kxr::engine();
        for (int i = 0; i < count; ++i) e.viewPages[i].view = &views[i];
        e.viewPageCount = count;
    }
    std::wstring path(const char* name) const { return dir.wideFile(name); }

    // Receives everything a load hands back. Each text buffer has room for kSessionTextChars
    // (1024) characters and the terminator.
    struct Loaded {
        wchar_t project[1025], cloud[1025], mission[1025], images[1025];
        SessionToolConfig tools{};
        ProjectionImageData views[2];
        kxr::ClassificationMask256 masks[2];
    };
    // Passes the members in the order the export expects: four texts, tools, both views, both
    // masks, then the file. The result is returned unchecked, because some tests expect a refusal.
    bool load(Loaded& out, const std::wstring& file) {
        return kxrLoadSession(out.project, out.cloud, out.mission, out.images, &out.tools, &out.views[0],
                              &out.views[1], &out.masks[0], &out.masks[1], file.c_str());
    }
    // Loads a session file of the given body.
    Loaded loadBody(const std::string& body) {
        // Each call overwrites the same hand.ses, so a test can load several bodies in turn. The
        // tools start as the fixture's values, which lets a test tell a setting kept from the
        // caller from one the load resets. A failed load is reported with EXPECT, as a fatal
        // assertion cannot be used in a function that returns a value.
        writeBytes(dir.file("hand.ses"), kHeader + body);
        Loaded out{};
        out.tools = tools;
        EXPECT_TRUE(load(out, path("hand.ses")));
        return out;
    }

    plat::test::TempDir dir;
    kxr::ProjectRecord project;
    ProjectionImageData views[2];
    // In the file's terms: classification target 5, camera enable mask 21, cursor depth 1.5, Z
    // offsets X -3 and Z 4, slope 0.25, and use of Z in AutoInc on.
    SessionToolConfig tools{5, 21, 1.5f, -3, 4, 0.25f, 1};
};

}  // namespace

TEST_F(Session, SavedAndLoadedWithEveryField) {
    ASSERT_TRUE(kxrSaveSession(L"D:\\clouds\\a.ptc", L"", L"D:\\img\\list.txt", &tools, path("a.ses").c_str()));
    const std::string saved = readBytes(dir.file("a.ses"));
    // A search that may only match at position 0 is a test of the file's beginning, so the order
    // of the keys counts too. The mission was passed empty and has no line between PTC File and
    // Imagelist File. Engine and tool values carry three decimals, view values six.
    EXPECT_EQ(saved.rfind(kHeader + "Project=D:/data/site/site.prj\r\nPTC File=D:\\clouds\\a.ptc\r\n"
                                    "Imagelist File=D:\\img\\list.txt\r\nTrajectory Folder=E:\\trajectories\r\n"
                                    "Channel=7\r\nMASK1 Width=2\r\nMASK10 mask=-1\r\nMASK11 mask=5\r\n"
                                    "Classification Target=5\r\nCamera Enable Mask=21\r\n"
                                    "Rolling Near Clip=0.250\r\nRaster Borders=12.500\r\nRaster Ring=0.250\r\n"
                                    "Scanners=2\r\nSCANNER0 Id=3\r\nSCANNER0 Frequency=200000.000\r\n"
                                    "SCANNER1 Id=9\r\nSCANNER1 Frequency=0.500\r\nCursor Depth=1.500\r\n"
                                    "Raster Pixel Cutoff=0.500\r\nZ Offset X=-3\r\nZ Offset Z=4\r\n"
                                    "Z Offset Slope=0.250\r\nUse Z in AutoInc=1\r\nViews=2\r\n"
                                    "VIEW0 Stereo Enable=1\r\nVIEW0 Stereo Distance=0.250000\r\n",
                                    0),
              0u);
    EXPECT_NE(saved.find("VIEW0 Rotation=0.000000 0.000000 -1.000000 0.500000 0.250000 0.000000 -0.750000 "
                         "1.000000 0.125000\r\n"),
              std::string::npos);
    EXPECT_NE(saved.find("VIEW1 Highlight Color Source=4\r\n"), std::string::npos);

    // Engine-wide values change meanwhile; loading brings them back.
    kxrClearScanners();
    kxrClearTrajectoryOverideFolder();
    kxr::setRollingFrontClip(3.0f);
    Loaded out{};
    ASSERT_TRUE(load(out, path("a.ses")));
    EXPECT_STREQ(out.project, L"D:/data/site/site.prj");
    EXPECT_STREQ(out.cloud, L"D:\\clouds\\a.ptc");
    EXPECT_STREQ(out.mission, L"");
    EXPECT_STREQ(out.images, L"D:\\img\\list.txt");
    // The tools passed to this load were all zero, so equal bytes can only come from the file.
    EXPECT_EQ(std::memcmp(&out.tools, &tools, sizeof tools), 0);
    // Every field of both views comes back.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&out.views[i], &views[i], sizeof views[i]), 0) << i;
    EXPECT_EQ(out.masks[0].count, 2u);
    EXPECT_EQ(out.masks[0].bits[0], 0xFFFFFFFFu);
    EXPECT_EQ(out.masks[0].bits[1], 5u);
    // Channel 7 stores one mask, so the second comes back with no words.
    EXPECT_EQ(out.masks[1].count, 0u);
    int ids[10];
    double frequencies[10];
    ASSERT_EQ(kxrGetScanners(ids, frequencies), 2);
    EXPECT_EQ(ids[1], 9);
    EXPECT_EQ(frequencies[0], 200000.0);
    wchar_t folder[1024];
    ASSERT_TRUE(kxrGetTrajectoryOverideFolder(folder));
    EXPECT_STREQ(folder, L"E:\\trajectories");
    EXPECT_FLOAT_EQ(kxr::rollingFrontClip(), 0.25f);

    // Saving what was loaded writes the same bytes.
    views[0] = out.views[0];
    // The loaded views, mask, texts and tools become the input of the second save. Identical bytes
    // then show that nothing is rounded or dropped by a pass through the file.
    views[1] = out.views[1];
    kxr::channelEngineState().channelClassMask = out.masks[0];
    ASSERT_TRUE(kxrSaveSession(out.cloud, out.mission, out.images, &out.tools, path("b.ses").c_str()));
    EXPECT_EQ(readBytes(dir.file("b.ses")), saved);
}

// For channels 31, 23 and 45 a save writes the point-visible mask as MASK1 and the point-snap mask
// as MASK2. For the others it writes channelClassMask as MASK1 alone.
TEST_F(Session, GroupChannelsWriteBothMasks) {
    struct Case {
        int32_t channel;
        bool second;
    } cases[] = {{31, true}, {23, true}, {45, true}, {7, false}, {0, false}};
    kxr::ClassificationMask256 visible, snap;
    // One word of 0x0F appears as a width of 1 and the value 15, which differs from the two-word
    // mask SetUp gave channelClassMask. MASK1 therefore shows which source was used.
    visible.count = 1;
    visible.bits[0] = 0x0F;
    snap.count = 0;
    kxr::channelEngineState().pointVisibleClassMask = visible;
    kxr::channelEngineState().pointSnapClassMask = snap;
    for (const Case& c : cases) {
        // Only the first view changes; the second stays on channel 7, so it is the first view's
        // channel that decides which masks are written.
        views[0].channel = c.channel;
        ASSERT_TRUE(kxrSaveSession(L"", L"", L"", &tools, path("m.ses").c_str()));
        const std::string text = readBytes(dir.file("m.ses"));
        EXPECT_EQ(text.find("MASK2 Width=0\r\n") != std::string::npos, c.second) << c.channel;
        EXPECT_EQ(text.find("MASK1 Width=1\r\nMASK10 mask=15\r\n") != std::string::npos, c.second) << c.channel;
        Loaded out{};
        ASSERT_TRUE(load(out, path("m.ses")));
        // Two words means the mask came from channelClassMask, one word from the point-visible
        // mask.
        EXPECT_EQ(out.masks[0].count, c.second ? 1u : 2u);
        EXPECT_EQ(out.masks[1].count, 0u);
        // A reset mask has a count of 0 but all its words filled with ones, and a stored width of
        // 0 leaves them so.
        for (uint32_t w : out.masks[1].bits) EXPECT_EQ(w, 0xFFFFFFFFu);
    }
}

TEST_F(Session, OnePageSessionLeavesTheSecondViewAtItsDefaults) {
    usePages(1);
    kxr::engine().viewPageCount = 1;
    ASSERT_TRUE(kxrSaveSession(L"", L"", L"", &tools, path("one.ses").c_str()));
    const std::string text = readBytes(dir.file("one.ses"));
    EXPECT_NE(text.find("Views=1\r\n"), std::string::npos);
    EXPECT_EQ(text.find("VIEW1 "), std::string::npos);
    Loaded out{};
    ASSERT_TRUE(load(out, path("one.ses")));
    // Built as the loader should leave an unstored second view: the defaults, its own page index,
    // and the pixel cutoff, which is one value in the file shared by both views. Borders and ring
    // stay at their defaults.
    ProjectionImageData expected;
    kxr::setDefaultViewRecord(expected);
    expected.pageIndex = 1;
    expected.rasterPixelCutoff = views[0].rasterPixelCutoff;
    EXPECT_EQ(std::memcmp(&out.views[1], &expected, sizeof expected), 0);
}

TEST_F(Session, LoadedValuesAreLimitedToTheirRanges) {
    // Mixes values above their range, below it, not numeric and incomplete. For example zoom 25
    // becomes 10, saturation -5000 becomes -1000, focus class 900 becomes 255 and channel 60
    // becomes 51.
    const Loaded out = loadBody(
        "Channel=60\r\nViews=1\r\nvIEW0 zoom=25\r\nVIEW0 Contrast=0\r\nVIEW0 Saturation=-5000\r\n"
        "VIEW0 Focal Length=nan\r\nVIEW0 Clip Far=1e30\r\nVIEW0 Focus Class=900\r\nVIEW0 Stereo Static=7\r\n"
        "VIEW0 Rotation=0.5 0.25\r\nRaster Ring=4\r\nRolling Near Clip=50\r\n");
    const ProjectionImageData& v = out.views[0];
    EXPECT_FLOAT_EQ(v.zoom, 10.0f);  // the key is found whatever its letter case
    EXPECT_FLOAT_EQ(v.contrast, 0.000001f);
    EXPECT_EQ(v.saturation, -1000);
    EXPECT_FLOAT_EQ(v.focalLength, 2.0f);  // not a number: the default stays
    EXPECT_FLOAT_EQ(v.clipFar, 9e25f);
    EXPECT_EQ(v.focusClass, 255u);
    EXPECT_EQ(v.stereoStatic, 1);
    EXPECT_FLOAT_EQ(v.rotation[0][0], 0.5f);
    EXPECT_FLOAT_EQ(v.rotation[0][1], 0.25f);
    EXPECT_FLOAT_EQ(v.rotation[0][2], -1.0f);  // the rest keeps the default
    EXPECT_FLOAT_EQ(v.rasterRing, 1.0f);
    EXPECT_EQ(v.channel, 51);
    EXPECT_FLOAT_EQ(kxr::rollingFrontClip(), 10.0f);
    EXPECT_EQ(out.tools.cameraEnableMask, 63);  // absent: 63 whatever the caller had
    // Also absent from the file: the target becomes 0 although the caller passed 5, unlike the Z
    // offset below, which keeps the caller's value.
    EXPECT_EQ(out.tools.classificationTarget, 0);
    EXPECT_EQ(out.tools.zOffsetX, tools.zOffsetX);  // absent: the caller's value

    // Raster settings are limited also without views in the file.
    EXPECT_FLOAT_EQ(loadBody("Raster Borders=5000\r\nRaster Pixel Cutoff=-2\r\n").views[0].rasterBorders, 1000.0f);
    // Checked on the second view, which receives the shared cutoff too: -2 is raised to 0.
    EXPECT_FLOAT_EQ(loadBody("Raster Pixel Cutoff=-2\r\n").views[1].rasterPixelCutoff, 0.0f);

    loadBody("Rolling Near Clip=0\r\n");
    EXPECT_FLOAT_EQ(kxr::rollingFrontClip(), 0.001f);
    // A value well inside the range is set first, so the result below shows that a missing key
    // gives the lower bound 0.001 and does not keep the 2.0.
    kxr::setRollingFrontClip(2.0f);
    loadBody("Views=0\r\n");
    EXPECT_FLOAT_EQ(kxr::rollingFrontClip(), 0.001f);
}

TEST_F(Session, EveryValidChannelIdIsKept) {
    const struct {
        // The ids from 10000 are not one continuous range: 10000 and 10002 are kept, while 10001
        // between them falls to 51 just as 52 does. A negative id becomes 0.
        int32_t file, loaded;
    } cases[] = {{0, 0}, {50, 50}, {51, 51}, {10000, 10000}, {10002, 10002}, {52, 51}, {10001, 51}, {-4, 0}};
    for (const auto& c : cases) {
        const Loaded out = loadBody("Channel=" + std::to_string(c.file) + "\r\nViews=2\r\n");
        EXPECT_EQ(out.views[0].channel, c.loaded) << c.file;
        EXPECT_EQ(out.views[1].channel, c.loaded) << c.file;
    }
}

TEST_F(Session, CountsInTheFileAreBoundedBeforeUse) {
    // Each count is far outside what the arrays hold. Views is cut to 2, MASK1 Width to 8, MASK2
    // Width to 0 and Scanners to 10. Channel 31 is one of those that store both masks.
    std::string body = "Channel=31\r\nViews=2000000000\r\nMASK1 Width=900\r\nMASK2 Width=-5\r\n"
                       "Scanners=2000000000\r\nVIEW0 Zoom=3\r\nVIEW1 Zoom=4\r\nVIEW2 Zoom=5\r\n";
    // Twelve complete entries, two more than the engine takes, so the limit of 10 decides the
    // result and not the end of the entries.
    for (int i = 0; i < 12; ++i)
        body += "SCANNER" + std::to_string(i) + " Id=" + std::to_string(i) + "\r\nSCANNER" + std::to_string(i) +
                " Frequency=1\r\n";
    body += "SCANNER1 Frequency=x\r\n";  // replaces nothing: the first value of a key counts
    // Word i of mask 1 has the key number 10 + i, so MASK17 is word 7, the last of eight. MASK18
    // would be word 8, past the end, and is not read.
    body += "MASK17 mask=9\r\nMASK18 mask=10\r\n";
    const Loaded out = loadBody(body + "Trajectory Folder=" + std::string(1500, 'f') + "\r\n");
    EXPECT_FLOAT_EQ(out.views[0].zoom, 3.0f);
    EXPECT_FLOAT_EQ(out.views[1].zoom, 4.0f);
    EXPECT_EQ(out.masks[0].count, 8u);
    EXPECT_EQ(out.masks[0].bits[7], 9u);
    EXPECT_EQ(out.masks[1].count, 0u);
    // With null arrays the call returns just the number of scanners.
    EXPECT_EQ(kxrGetScanners(nullptr, nullptr), 10);
    // A folder longer than the override holds is not cut into another folder.
    wchar_t folder[1024];
    EXPECT_FALSE(kxrGetTrajectoryOverideFolder(folder));

    // A scanner entry without its frequency adds nothing.
    loadBody("Scanners=2\r\nSCANNER0 Id=4\r\nSCANNER1 Id=5\r\nSCANNER1 Frequency=2.5\r\n");
    int ids[10];
    // The skipped entry leaves no gap: id 5, stored as SCANNER1, is the first in the list.
    ASSERT_EQ(kxrGetScanners(ids, nullptr), 1);
    EXPECT_EQ(ids[0], 5);
}

TEST_F(Session, ALoadWithoutTrajectoryFolderClearsTheOverride) {
    // SetUp gave the engine a folder, so finding none afterwards shows that the load removed it.
    loadBody("Views=0\r\n");
    wchar_t folder[1024];
    EXPECT_FALSE(kxrGetTrajectoryOverideFolder(folder));
}

TEST_F(Session, DamagedFilesAreRefusedAndChangeNothing) {
    const struct {
        const char* name;
        // Three ways to be refused: a different header line, a file that ends within the header,
        // and one of 1048576 bytes plus the header, just over 1 MiB.
        std::string bytes;
    } cases[] = {{"header.ses", "[Lumivex CAD Plugin]\r\nChannel=3\r\n"},
                 {"short.ses", "[Lumivex Session"},
                 {"large.ses", kHeader + std::string(1048576, 'x')}};
    for (const auto& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        Loaded out{};
        // A fill pattern in place of zeros makes even a written zero or an emptied text visible in
        // the byte comparison after the load.
        std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
        Loaded before = out;
        plat::LogCapture log;
        EXPECT_FALSE(load(out, path(c.name))) << c.name;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
        EXPECT_NE(log.text().find("is damaged or not a session file"), std::string::npos) << c.name;
        wchar_t folder[1024];
        // The engine-wide values must be untouched as well: the folder and both scanners from
        // SetUp are still there.
        EXPECT_TRUE(kxrGetTrajectoryOverideFolder(folder));
        EXPECT_EQ(kxrGetScanners(nullptr, nullptr), 2);
    }
    Loaded out{};
    plat::LogCapture log;
    // A file that does not exist is logged with another message than a damaged one.
    EXPECT_FALSE(load(out, path("missing.ses")));
    EXPECT_NE(log.text().find("cannot be opened"), std::string::npos);
}

TEST_F(Session, NothingIsWrittenWithoutAProject) {
    // The engine still points at the project; clearing the flag alone is enough for the save to be
    // refused.
    kxr::engine().projectLoaded = false;
    EXPECT_FALSE(kxrSaveSession(L"", L"", L"", &tools, path("none.ses").c_str()));
    EXPECT_FALSE(plat::fileExists(path("none.ses").c_str()));
}

TEST_F(Session, AFailedSaveLeavesTheOldSession) {
    ASSERT_TRUE(kxrSaveSession(L"", L"", L"", &tools, path("keep.ses").c_str()));
    const std::string old = readBytes(dir.file("keep.ses"));
    // Makes the new content differ from the stored one, so equal bytes after the failed save prove
    // that the old file was kept.
    views[0].zoom = 9.0f;
    // The file written aside cannot be created: the save fails before the old one is touched.
    ASSERT_TRUE(plat::makeDirectory(path("keep.ses.new").c_str()));
    EXPECT_FALSE(kxrSaveSession(L"", L"", L"", &tools, path("keep.ses").c_str()));
    EXPECT_EQ(readBytes(dir.file("keep.ses")), old);
    // A path with a line break cannot be stored: nothing is written either.
    EXPECT_FALSE(kxrSaveSession(L"a\nb", L"", L"", &tools, path("keep2.ses").c_str()));
    EXPECT_FALSE(plat::fileExists(path("keep2.ses").c_str()));
}

// The renders change the view records under the API lock; a save copies each
// record under it too, so a record it writes is always one whole state.
TEST_F(Session, SavedViewsAreNeverTorn) {
    // The same record SetUp put into views[0], so a save made before the writer's first pass also
    // counts as a whole state.
    const ProjectionImageData a = sessionView(0, 7);
    ProjectionImageData b = a;
    // All three fields that the writer changes differ between a and b, so any mixture matches
    // neither. The values also survive the file's decimals exactly, which allows comparison with
    // ==.
    b.zoom = 5.0f;
    b.cameraN = 777.5;
    b.pointSize = 999.5f;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // Taken anew on each pass and released at its end, which gives the saving thread its
            // turns between whole updates.
            kxr::ApiLockGuard lock;
            // Without the lock the record must not be touched, so the pass is skipped and the loop
            // tries again.
            if (!lock.held()) continue;
            const ProjectionImageData& from = (i & 1) ? b : a;
            // Field by field, as a render updates a record.
            views[0].zoom = from.zoom;
            views[0].cameraN = from.cameraN;
            views[0].pointSize = from.pointSize;
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(kxrSaveSession(L"", L"", L"", &tools, path("t.ses").c_str()));
        Loaded out{};
        ASSERT_TRUE(load(out, path("t.ses")));
        const ProjectionImageData& v = out.views[0];
        const bool isA = v.zoom == a.zoom && v.cameraN == a.cameraN && v.pointSize == a.pointSize;
        const bool isB = v.zoom == b.zoom && v.cameraN == b.cameraN && v.pointSize == b.pointSize;
        ASSERT_TRUE(isA || isB) << round;
    }
    // The writer uses the fixture's views and this function's locals, so it has to be joined
    // before either goes away.
    stop = true;
    writer.join();
}

// Through the view requests: a session stores each page as it was last rendered,
// not as the host's record stands since.
TEST(SessionOfRenderedPages, SavesTheRecordThePageWasLastRenderedWith) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "pages", {20});
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(48, 64, 256, false, folder), nullptr);
    kxr::test::finishesWithin(120, [&] {
        // A return of 1 is followed by polling until the progress reaches 100; the same call must
        // then return 2 before the channel is set. Bit 7 of the mask goes with channel 7 used
        // below.
        if (kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false) == 1)
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false), 2);
        kxrSetProjectChannel(7, nullptr);
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    // The size agrees with the 48 and 64 passed to kxrInit.
    view.width = 64;
    view.height = 48;
    view.channel = 7;
    const SessionToolConfig tools{};
    const std::wstring session = dir.wideFile("pages.ses");
    // Two rounds show that the stored record follows each new render: the file must hold 3.000000
    // and then 7.000000, never the 9 set afterwards. std::to_string writes six decimals, the same
    // form the view keys have.
    for (float zoom : {3.0f, 7.0f}) {
        view.zoom = zoom;
        ASSERT_EQ(kxrSetView(&view), 1);
        kxrReleasePageLockPri(0);
        view.zoom = 9.0f;  // changed, not rendered
        ASSERT_TRUE(kxrSaveSession(L"", L"", L"", &tools, session.c_str()));
        const std::string text = readBytes(dir.file("pages.ses"));
        EXPECT_NE(text.find("VIEW0 Zoom=" + std::to_string(zoom) + "\r\n"), std::string::npos) << text;
    }
    kxrFree();
}

/*
 * Exercises the channel store end to end: hand-built byte images go to disk, are loaded, merged
 * with a layer or combined with other channels, and the results are compared byte by byte with
 * worked values. A second group of tests skips the disk and feeds in-memory channels straight to
 * combining, blending and group code. Several tests touch process-wide state, namely the processor
 * count override, the pending job error, the file size limit, a signal handler and the engine's
 * project pointer. They put it back before they end, because later tests run in the same process.
 */
#include "engine/store/channel_file.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "engine/store/encodings.h"
#include "engine/base/engine_state.h"
#include "engine/base/progress.h"
#include "engine/store/project_file.h"
#include "engine/store/groups.h"
#include "engine/store/point_channel.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Little-endian byte builder for channel files.
struct Bytes {
    std::string data;
    // Pushes the low byte first whatever the host's byte order, so 0x1234 becomes 34 12 00 00.
    // Returning the object lets a whole file be written as one chained expression.
    Bytes& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    // Takes a 32-bit argument but keeps its low 16 bits; the casts drop the rest.
    Bytes& u16(uint32_t v) {
        data.push_back(static_cast<char>(v));
        data.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) data.push_back(static_cast<char>(b));
        return *this;
    }
    // Version 3 header; mask words: count and the first word (others 0xFFFFFFFF).
    Bytes& header3(uint32_t id, uint32_t count, uint32_t maskCount = 0, uint32_t word0 = 0xFFFFFFFF,
                   uint32_t version = 3) {
        // Thirteen words in all: version, header size, id, count, mask count and eight mask words,
        // which is the 52 bytes that the second word declares. Passing another version keeps this
        // layout and changes the first word alone.
        u32(version).u32(52).u32(id).u32(count).u32(maskCount).u32(word0);
        for (int i = 1; i < 8; ++i) u32(0xFFFFFFFF);
        return *this;
    }
    // The short header of versions 1 and 2: four words, 16 bytes, with no class mask. Given
    // version 3 it makes a file that ends before its mask, which one of the bad-file cases relies
    // on.
    Bytes& header1(uint32_t version, uint32_t id, uint32_t count) { return u32(version).u32(0).u32(id).u32(count); }
};

// Gives each test a fresh folder and a reset channel engine state. The helpers take bare file
// names and resolve them in that folder, so names can repeat between tests.
class ChannelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Counters such as groupErrorCount live in this shared state; without the reset, a count
        // left by one test could fail another that expects zero.
        channelEngineState() = ChannelEngineState();
    }
    // Runs even when an ASSERT has left the test early, so a forced processor count cannot leak
    // into the tests that follow.
    void TearDown() override { plat::setProcessorCountOverride(0); }
    void write(const std::string& name, const Bytes& b) { plat::test::writeBytes(dir.file(name), b.data); }
    // The tree file itself is not created by these tests. Its path serves as the stem from which
    // names such as block.c05 or blockLayer.c05 are derived.
    std::wstring tree() const { return dir.wideFile("block.oct"); }

    plat::test::TempDir dir;
};

// The streamed selection writes the very file that the whole selection does: over
// several batches of runs (two processors), with values outside the source, and
// with a groups channel's ranges. So does a selection spread over the processors,
// in windows that cut values (of one page, of three).
TEST_F(ChannelFiles, ASelectionWrittenInBatchesIsTheFileOfTheWholeSelection) {
    plat::setProcessorCountOverride(2);
    // Five full runs and a rest of 77, so the last batch is a partial one.
    const uint64_t n = 5 * PointChannel::kSelectRun + 77;
    std::vector<uint32_t> order(n);
    // The remainder runs up to n + 9, so indices n to n + 9 point past the source's last value.
    // The product is computed in 64 bits because i is 64 bits wide.
    for (uint64_t i = 0; i < n; ++i) order[i] = uint32_t((i * 104729) % (n + 10));  // some beyond the source
    for (uint32_t id : {1u, uint32_t(kChannelGroups)}) {
        SCOPED_TRACE(id);
        PointChannelPtr source = PointChannel::create(id, n, false);
        ASSERT_TRUE(source);
        // The i * 13 term alone would repeat every 256 bytes; adding i / 97 shifts the pattern
        // along the buffer, so that a batch written at a wrong offset is likely to show.
        for (uint64_t i = 0; i < source->byteSize(); ++i) source->values.get()[i] = uint8_t(i * 13 + i / 97);
        // The ranges are set by hand and do not describe the words in the buffer. What matters is
        // that both ways of selecting treat the same source ranges alike.
        source->lowGroupFirst = 3, source->lowGroupLast = 9, source->highGroupFirst = 12, source->highGroupLast = 40;
        source->classMask.count = 1;  // not the selection's: it takes all classes
        // The in-memory selection is the reference: its file is what the streamed and spread
        // writers below must reproduce, header and ranges included.
        PointChannelPtr whole = source->select(order.data(), n);
        ASSERT_TRUE(whole);
        ASSERT_TRUE(writeChannelFile(*whole, dir.wideFile("whole.oct")));
        ASSERT_TRUE(writeSelectedChannelFile(*source, order.data(), n, dir.wideFile("streamed.oct")));
        const std::string suffix = id == 1 ? ".c01" : ".c31";
        const std::string expected = plat::test::readBytes(dir.file("whole" + suffix));
        // Without this check, two empty results would compare equal and the test would pass with
        // nothing written.
        ASSERT_FALSE(expected.empty());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two large binary strings.
        EXPECT_TRUE(plat::test::readBytes(dir.file("streamed" + suffix)) == expected);
        const uint64_t page = plat::MappedFileWriter::windowAlignment();
        for (const uint64_t window : {page, 3 * page}) {
            SCOPED_TRACE(window);
            // The braces fill a SpreadWrite: a first field of 0 asks for the spread form here, and
            // the second is the window size. Both windows must give the same bytes as the whole
            // selection, whatever values straddle a window's edge.
            ASSERT_TRUE(writeSelectedChannelFile(*source, order.data(), n, dir.wideFile("spread.oct"), {0, window}));
            EXPECT_TRUE(plat::test::readBytes(dir.file("spread" + suffix)) == expected);
        }
    }
    // An empty selection is a header alone; a folder that is missing fails.
    PointChannelPtr small = PointChannel::create(5, 4, false);
    EXPECT_TRUE(writeSelectedChannelFile(*small, order.data(), 0, dir.wideFile("empty.oct")));
    EXPECT_EQ(plat::test::readBytes(dir.file("empty.c05")).size(), 52u);
    EXPECT_FALSE(writeSelectedChannelFile(*small, order.data(), 4, dir.wideFile("missing/x.oct")));
    // The failed write above leaves a pending error; taking it with no buffer discards it, so that
    // it is not met later as another job's error.
    takeError(nullptr, 0);
    plat::setProcessorCountOverride(0);
}

// A channel file that cannot be written whole (a full disk; here the file size
// limit) is not left cut, to be read later as the channel: it goes, and the job's
// error says why, with its path. Both writers, the whole channel's and the
// selection's.
TEST_F(ChannelFiles, AFailedWriteIsSaidAndLeavesNoCutFile) {
    const uint64_t n = 3 * PointChannel::kSelectRun;
    std::vector<uint32_t> order(n);
    // A reversed order: index 0 selects the last point, n - 1, and every index stays within the
    // source.
    for (uint64_t i = 0; i < n; ++i) order[i] = uint32_t(n - 1 - i);
    PointChannelPtr source = PointChannel::create(1, n, false);  // 3 bytes a point: several limits' worth
    ASSERT_TRUE(source);
    // Pairs a label with a writer behind one signature, so the loop below can put the three ways
    // of writing under the same limit. The label also names the output file, which keeps the cases
    // from sharing a path.
    const struct {
        const char* name;
        std::function<bool(const std::wstring&)> write;
    } writers[] = {
        {"whole", [&](const std::wstring& tree) { return writeChannelFile(*source, tree); }},
        {"selected",
         [&](const std::wstring& tree) { return writeSelectedChannelFile(*source, order.data(), n, tree); }},
        {"selected, spread",
         [&](const std::wstring& tree) {
             return writeSelectedChannelFile(*source, order.data(), n, tree, {0, SpreadWrite{}.window});
         }},
    };
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns EFBIG instead, and the code under test gets an error it can
    // report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const auto& w : writers) {
        SCOPED_TRACE(w.name);
        // Clears an error left by the previous writer, so the message read below can come from
        // this one alone.
        takeError(nullptr, 0);
        rlimit small = before;
        // Lowers just the soft limit to 64 KiB. The hard limit stays as it was, which is what lets
        // an unprivileged process raise the soft limit again afterwards.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool written = w.write(dir.wideFile(std::string(w.name) + ".oct"));
        // Restored before any expectation is checked: the limit holds for the whole process, and a
        // test log redirected to a file could hit it too.
        setrlimit(RLIMIT_FSIZE, &before);
        EXPECT_FALSE(written);
        wchar_t error[1024] = {};
        EXPECT_TRUE(takeError(error, 1024));
        // The error must name the channel file, which has the tree's stem with .c01, and not the
        // .oct path that was passed in.
        const std::wstring file = dir.wideFile(std::string(w.name) + ".c01");
        EXPECT_EQ(std::wstring(error), L"Cannot write the channel file <" + file + L">: File too large.\n");
        // A file cut at the limit would still carry a header, so the failing writer has to remove
        // it and not leave it for a later load.
        EXPECT_FALSE(plat::fileExists(file.c_str()));
    }
    std::signal(SIGXFSZ, SIG_DFL);
    // A file filled through mappings whose data the system cannot write back (an
    // input/output error of the disk) is said the same way at its close. (Only on
    // several processors is a file spread, and so mapped.)
    plat::setProcessorCountOverride(2);
    // The same selection is written both ways under one injected fault. The spread file must fail
    // and vanish, while the streamed one must succeed and stay, which shows that the fault reaches
    // mapped files alone.
    for (const bool spread : {true, false}) {
        SCOPED_TRACE(spread ? "spread" : "streamed");
        takeError(nullptr, 0);
        plat::MappedFileWriter::failWriteBackForTests(EIO);
        const std::wstring tree = dir.wideFile(spread ? "backSpread.oct" : "backStreamed.oct");
        const bool written = writeSelectedChannelFile(*source, order.data(), n, tree,
                                                      spread ? SpreadWrite{0, SpreadWrite{}.window} : SpreadWrite{});
        // Cleared straight after the write, since the injected failure is a static setting that
        // would otherwise affect later mapped writes.
        plat::MappedFileWriter::failWriteBackForTests(0);
        EXPECT_EQ(written, !spread) << "a streamed file takes no mapping";
        wchar_t error[1024] = {};
        const std::wstring file = channelFileName(tree, 1);
        if (spread) {
            EXPECT_TRUE(takeError(error, 1024));
            EXPECT_EQ(std::wstring(error), L"Cannot write the channel file <" + file + L">: Input/output error.\n");
        }
        EXPECT_EQ(plat::fileExists(file.c_str()), !spread);
    }
    // A folder that is missing is said the same way.
    takeError(nullptr, 0);
    // The folder does not exist, so opening fails before any data is written. The message again
    // carries the derived name, x.c01, with the system's text for the error.
    EXPECT_FALSE(writeChannelFile(*source, dir.wideFile("missing/x.oct")));
    wchar_t error[1024] = {};
    EXPECT_TRUE(takeError(error, 1024));
    EXPECT_EQ(std::wstring(error),
              L"Cannot write the channel file <" + dir.wideFile("missing/x.c01") + L">: No such file or directory.\n");
}

// Checks how file names and component lists are derived, without touching the disk. A name is the
// tree's stem, an optional suffix, then .c and the id in two decimal digits, so 5 gives .c05 and
// 31 gives .c31.
TEST_F(ChannelFiles, NamesAndComponents) {
    EXPECT_EQ(channelFileName(L"C:\\p\\octree\\b1.oct", 5), L"C:\\p\\octree\\b1.c05");
    // The dot in the folder p.x must not be taken for the start of an extension. As b1 has none,
    // the suffix is appended to the full name.
    EXPECT_EQ(channelFileName(L"C:\\p.x\\octree\\b1", 31, L"Layer"), L"C:\\p.x\\octree\\b1Layer.c31");
    EXPECT_EQ(channelFileName(L"b.oct", 16, L"_LUT"), L"b_LUT.c16");
    // Expected components in order, which is also the order combineChannels takes them in. A plain
    // channel is its own single component, 37 and 43 resolve to one other channel, and an unknown
    // id has none. In class-mask mode 8 stands in for 7, so 12 changes from {7, 5} to {8, 5}.
    const struct {
        uint32_t id;
        bool classMaskMode;
        std::vector<uint32_t> components;
    } cases[] = {
        {1, false, {1}},           {9, false, {6, 16}},          {42, false, {6, 16, 28}},
        {12, false, {7, 5}},       {12, true, {8, 5}},           {13, false, {8, 5}},
        {20, false, {21, 1, 5}},   {23, false, {7, 31, 21, 40}}, {23, true, {8, 31, 21, 40}},
        {25, false, {26, 1}},      {27, false, {5, 31, 28}},     {33, false, {1, 5, 28}},
        {35, true, {8, 28}},       {37, false, {28}},            {43, false, {16}},
        {44, false, {1, 31, 28}},  {46, false, {21, 1, 40}},     {48, false, {21, 47, 14, 7}},
        {7, false, {7}},           {7, true, {8}},               {10000, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got;
        // Components are numbered from 1, and 0 marks the end of the list. At most four are asked
        // for, matching the four-slot arrays handed to combineChannels.
        for (int k = 1; k <= 4 && componentOf(c.id, k, c.classMaskMode) != 0; ++k)
            got.push_back(componentOf(c.id, k, c.classMaskMode));
        EXPECT_EQ(got, c.components) << c.id;
    }
}

TEST_F(ChannelFiles, EveryVersionLoads) {
    // Version 1 groups: no ranges, found by a rescan.
    write("v1.c31", Bytes().header1(1, 31, 2).u32(0x40000003).u32(0x30000002));
    // Version 2 groups: ranges after the 16-byte header.
    write("v2.c31", Bytes().header1(2, 31, 1).u32(4).u32(9).u32(0x30000000).u32(0x30000005).u32(6));
    // Version 3 intensity with a class mask; version 7 reads as 3.
    write("v3.c05", Bytes().header3(5, 2, 1, 0x4).u16(1000).u16(2000));
    // Same layout as version 3 with 7 in the first word; the value must be found at the same
    // offset.
    write("v7.c05", Bytes().header3(5, 1, 0, 0xFFFFFFFF, 7).u16(42));
    write("v1.c05", Bytes().header1(1, 5, 1).u16(77));

    PointChannelPtr v1 = loadChannelFileWithLayer(dir.wideFile("v1.c31"), nullptr, nullptr);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->count, 2u);
    // The word 0x40000003 counts as id 3, because the top two bits are not part of the id. The
    // word 0x30000002 belongs to the high range, so 3 is both the first and the last low id.
    EXPECT_EQ(v1->lowGroupFirst, 3u);
    EXPECT_EQ(v1->lowGroupLast, 3u);
    EXPECT_EQ(v1->highGroupLast, 0x30000002u);
    // One state per low id, 3 - 3 + 1 = 1. The high range gets its span plus 10001, here 2 + 10001
    // = 10003.
    EXPECT_EQ(v1->lowStateCount, 1u);
    EXPECT_EQ(v1->highStateCount, 10003u);
    EXPECT_TRUE(v1->stored);
    // The short header stores no mask, so the loader has to fill in the one for all classes: a
    // count of 0 with every bit set.
    EXPECT_EQ(v1->classMask.count, 0u);
    EXPECT_EQ(v1->classMask.bits[7], 0xFFFFFFFFu);

    PointChannelPtr v2 = loadChannelFileWithLayer(dir.wideFile("v2.c31"), nullptr, nullptr);
    ASSERT_TRUE(v2);
    // The stored range of 4 to 9 is kept although the single word is 6. It is wider than needed
    // but still modest, and it gives 9 - 4 + 1 = 6 states.
    EXPECT_EQ(v2->lowGroupFirst, 4u);
    EXPECT_EQ(v2->lowGroupLast, 9u);
    EXPECT_EQ(v2->highGroupLast, 0x30000005u);
    EXPECT_EQ(v2->lowStateCount, 6u);
    EXPECT_EQ(groupWordAt(*v2, 0), 6u);

    PointChannelPtr v3 = loadChannelFileWithLayer(dir.wideFile("v3.c05"), nullptr, nullptr);
    ASSERT_TRUE(v3);
    EXPECT_EQ(v3->classMask.count, 1u);
    EXPECT_EQ(v3->classMask.bits[0], 4u);
    // Values are raw little-endian bytes: 2000 is 0x07D0, stored as D0 07 and put together here by
    // hand.
    EXPECT_EQ(v3->value(1)[0] | v3->value(1)[1] << 8, 2000);

    PointChannelPtr v7 = loadChannelFileWithLayer(dir.wideFile("v7.c05"), nullptr, nullptr);
    ASSERT_TRUE(v7);
    EXPECT_EQ(v7->value(0)[0], 42);
    PointChannelPtr v1i = loadChannelFileWithLayer(dir.wideFile("v1.c05"), nullptr, nullptr);
    ASSERT_TRUE(v1i);
    EXPECT_EQ(v1i->value(0)[0], 77);
}

TEST_F(ChannelFiles, VersionThreeRoundTripsByteExactly) {
    // The stored ranges, 2 to 8 and 0x30000000 to 0x30000010, match the words exactly. Loading
    // therefore has no reason to change them, and the copy can equal the original byte for byte.
    const Bytes groups = Bytes().header3(31, 3, 2, 0x00000044).u32(2).u32(8).u32(0x30000000).u32(0x30000010)
                             .u32(2).u32(0x40000008).u32(0x30000010);
    // The mask count is 1 while 0x3 has two bits set, so the bytes match only if the count is
    // carried through and not recomputed from the bits.
    const Bytes intensity = Bytes().header3(5, 2, 1, 0x3).u16(500).u16(65535);
    const Bytes surfels = Bytes().header3(21, 1).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (const auto& [name, bytes] : {std::pair{"a.c31", groups}, std::pair{"a.c05", intensity},
                                      std::pair{"a.c21", surfels}}) {
        write(name, bytes);
        PointChannelPtr c = loadChannelFileWithLayer(dir.wideFile(name), nullptr, nullptr);
        ASSERT_TRUE(c) << name;
        ASSERT_TRUE(writeChannelFile(*c, dir.wideFile("copy.oct")));
        // Dropping the leading letter of the name leaves the extension, so a.c31 is compared with
        // copy.c31.
        const std::string copyName = std::string("copy") + std::string(name).substr(1);
        EXPECT_EQ(plat::test::readBytes(dir.file(copyName)), bytes.data) << name;
        EXPECT_TRUE(c->stored);
    }
}

TEST_F(ChannelFiles, BadFilesFailWithAMessage) {
    // Each file breaks one rule: the declared count must fit the file, the header must be complete
    // for its version, range records must be complete, and a range's first id must not exceed its
    // last. The last case declares 0xFFFFFFFF four-byte words, close to 16 GiB, with four bytes
    // present, so the size has to be worked out in more than 32 bits.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"count.c05", Bytes().header3(5, 1000).u16(1)},                          // count beyond the file
        {"short.c05", Bytes().u32(3).u32(52).u32(5)},                            // short header
        {"short3.c05", Bytes().header1(3, 5, 0)},                                // v3 cut after 16 bytes
        {"ranges.c31", Bytes().header3(31, 1).u32(9).u32(2).u32(0x30000000).u32(0x30000000).u32(9)},
        {"high.c31", Bytes().header3(31, 1).u32(1).u32(2).u32(0x30000009).u32(0x30000000).u32(1)},
        {"noranges.c31", Bytes().header3(31, 0).u32(1)},                        // short range record
        {"huge.c31", Bytes().header1(1, 31, 0xFFFFFFFF).u32(1)},
    };
    for (const auto& c : cases) {
        write(c.name, c.bytes);
        // A new capture for each case, so that a message logged for an earlier file cannot satisfy
        // the search.
        plat::LogCapture log;
        EXPECT_FALSE(loadChannelFileWithLayer(dir.wideFile(c.name), nullptr, nullptr)) << c.name;
        EXPECT_NE(log.text().find("Invalid or corrupt tree channel file <"), std::string::npos) << c.name;
    }
    plat::LogCapture log;
    // An absent file is not a corrupt one: the load returns null and logs nothing, since a tree
    // need not have every channel.
    EXPECT_FALSE(loadChannelFileWithLayer(dir.wideFile("missing.c05"), nullptr, nullptr));
    EXPECT_EQ(log.text(), "");
}

// A high quality splat file holds the store's 224-byte records (the blocks') or the
// 16-byte records they are drawn from (the com tree's node values): its length says
// which, and a file of neither length is refused. Either form writes back as read.
TEST_F(ChannelFiles, HighQualitySplatFilesHoldTheStoreOrTheDrawnRecords) {
    // The byte pattern i * 7 + 1 never has two equal neighbours, so a copy shifted by one byte
    // would differ.
    const auto values = [](uint32_t bytes) {
        Bytes b;
        for (uint32_t i = 0; i < bytes; ++i) b.raw({uint8_t(i * 7 + 1)});
        return b.data;
    };
    // Every case declares three values, so the accepted lengths after the header are 3 x 224 = 672
    // and 3 x 16 = 48 bytes. One byte more or less than a valid length must be refused, not
    // rounded to a whole record.
    const struct {
        const char* name;
        uint32_t valueBytes;
        uint64_t width;  // 0: refused
    } cases[] = {
        {"store", 3 * 224, 224}, {"drawn", 3 * 16, 16},     {"drawn plus one", 3 * 16 + 1, 0},
        {"cut store", 3 * 224 - 1, 0}, {"short drawn", 3 * 16 - 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Bytes().header3(kChannelGaussianSplatHq, 3);
        bytes.data += values(c.valueBytes);
        write("hq.c51", bytes);
        plat::LogCapture log;
        PointChannelPtr read = loadChannelFileWithLayer(dir.wideFile("hq.c51"), nullptr, nullptr);
        if (c.width == 0) {
            EXPECT_FALSE(read);
            EXPECT_NE(log.text().find("Invalid or corrupt tree channel file <"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, kChannelGaussianSplatHq);
        EXPECT_EQ(read->count, 3u);
        // The id does not settle the width for this channel; callers have to use the width the
        // loader chose from the length.
        EXPECT_EQ(read->width, c.width);
        ASSERT_TRUE(writeChannelFile(*read, dir.wideFile("copy.oct")));
        EXPECT_EQ(plat::test::readBytes(dir.file("copy.c51")), bytes.data);
    }
}

TEST_F(ChannelFiles, LayerMergeWeightsByClassCounts) {
    // Main: classes {2}; layer: classes {6}. 900 points of class 2, 100 of class 6.
    write("m.c05", Bytes().header3(5, 4, 1, 1u << 2).u16(1000).u16(0).u16(0xFFFF).u16(3000));
    write("mLayer.c05", Bytes().header3(5, 4, 1, 1u << 6).u16(2000).u16(2500).u16(2600).u16(0));
    // Indexed by class number. Each file's weight comes from the points in the classes of its
    // mask: 900 for the main file's class 2 and 100 for the layer's class 6.
    uint64_t counts[256] = {};
    counts[2] = 900;
    counts[6] = 100;
    const ClassificationMask256 all;
    PointChannelPtr merged = loadChannelFileWithLayer(dir.wideFile("m.c05"), &all, counts);
    ASSERT_TRUE(merged);
    auto at = [&](uint64_t i) { return merged->value(i)[0] | merged->value(i)[1] << 8; };
    // Both values are present, so they are averaged by point counts: (1000 x 900 + 2000 x 100) /
    // 1000 = 1100.
    EXPECT_EQ(at(0), 1100);
    EXPECT_EQ(at(1), 2500);  // empty main value (0): the layer's
    EXPECT_EQ(at(2), 2600);  // empty main value (0xFFFF): the layer's
    EXPECT_EQ(at(3), 3000);  // empty layer value: the main one

    // No class of the main mask holds points: the layer alone.
    counts[2] = 0;
    PointChannelPtr layerOnly = loadChannelFileWithLayer(dir.wideFile("m.c05"), &all, counts);
    EXPECT_EQ(layerOnly->value(0)[0] | layerOnly->value(0)[1] << 8, 2000);
    // The mask has to come from the layer together with its values, since none of the main file's
    // classes contributes.
    EXPECT_EQ(layerOnly->classMask.bits[0], 1u << 6);

    // A layer of another point count is ignored.
    write("mLayer.c05", Bytes().header3(5, 1, 1, 1u << 6).u16(2000));
    counts[2] = 900;
    PointChannelPtr unmerged = loadChannelFileWithLayer(dir.wideFile("m.c05"), &all, counts);
    EXPECT_EQ(unmerged->value(0)[0] | unmerged->value(0)[1] << 8, 1000);
}

TEST_F(ChannelFiles, AllClassesFileNeverLooksForItsLayer) {
    // The default header has a mask count of 0, meaning all classes. There is nothing left for a
    // layer to add, so its file should not be opened.
    write("n.c05", Bytes().header3(5, 1).u16(10));
    write("nLayer.c05", Bytes().u32(3));  // would be reported if it were read
    uint64_t counts[256] = {};
    const ClassificationMask256 all;
    plat::LogCapture log;
    PointChannelPtr c = loadChannelFileWithLayer(dir.wideFile("n.c05"), &all, counts);
    ASSERT_TRUE(c);
    EXPECT_EQ(log.text(), "");
}

// Goes through loadChannelFromFiles, which finds the class counts itself in the statistics file
// beside the tree. The same pair of intensity files is loaded before and after that file exists,
// so the merge can be traced to it.
TEST_F(ChannelFiles, ClassMaskModeMergesThroughTheStatistics) {
    write("block.c07", Bytes().header3(7, 1, 1, 1u << 2).raw({2}));
    write("blockLayer.c07", Bytes().header3(7, 1, 1, 1u << 6).raw({6}));
    write("block.c08", Bytes().header3(8, 1, 1, 1u << 2).u32(1u << 2));
    write("block.c05", Bytes().header3(5, 1, 1, 1u << 2).u16(1000));
    write("blockLayer.c05", Bytes().header3(5, 1, 1, 1u << 6).u16(2000));
    uint64_t counts[256] = {};
    counts[2] = 900;
    counts[6] = 100;
    // Without the statistics file: no merge.
    PointChannelPtr plain = loadChannelFromFiles(tree(), 5, true, 1);
    EXPECT_EQ(plain->value(0)[0] | plain->value(0)[1] << 8, 1000);
    ASSERT_TRUE(writeClassStatistics(counts, classStatisticsFileName(tree())));
    // The same weights as above, 900 to 100, now read back from disk: 1000 x 0.9 + 2000 x 0.1 =
    // 1100.
    PointChannelPtr merged = loadChannelFromFiles(tree(), 5, true, 1);
    EXPECT_EQ(merged->value(0)[0] | merged->value(0)[1] << 8, 1100);
    // Class-mask mode takes channel 8 as the class component of 35.
    write("block.c28", Bytes().header3(28, 1).raw({77}));
    PointChannelPtr c35 = loadChannelFromFiles(tree(), 35, true, 1);
    ASSERT_TRUE(c35);
    // Channel 35 has room for one class byte, so of the four-byte word 1 << 2 from channel 8 just
    // the low byte, 4, is kept, and the density follows directly.
    EXPECT_EQ(c35->value(0)[0], 4);  // low byte of the class-mask word
    EXPECT_EQ(c35->value(0)[1], 77);
}

TEST_F(ChannelFiles, MissingComponentsWithAndWithoutDefaults) {
    write("block.c01", Bytes().header3(1, 2).raw({10, 20, 30, 0, 0, 0}));
    write("block.c21", Bytes().header3(21, 2).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
                           .raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // Channel 32 is made of 1 and 28. A component without a default makes the whole load fail,
    // even though the colour file is there.
    EXPECT_FALSE(loadChannelFromFiles(tree(), 32, false, 2));  // 28 has no default

    PointChannelPtr rgbSurfel = loadChannelFromFiles(tree(), 20, false, 2);  // 5 missing: 127
    ASSERT_TRUE(rgbSurfel);
    EXPECT_EQ(rgbSurfel->id, 20u);
    EXPECT_EQ(rgbSurfel->width, 16u);
    // Twelve surfel bytes, then the colour 10, 20, 30. The sixteenth byte, which comes from the
    // missing intensity, is left out of the comparison.
    EXPECT_EQ(std::memcmp(rgbSurfel->value(0), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0a\x14\x1e", 15), 0);

    write("block.c28", Bytes().header3(28, 2).raw({5, 6}));
    // Channel 37 has 28 as its single component, and the result comes back under the component's
    // id and width, not as a channel 37.
    PointChannelPtr density = loadChannelFromFiles(tree(), 37, false, 2);
    ASSERT_TRUE(density);
    EXPECT_EQ(density->id, 28u);
    EXPECT_EQ(density->width, 1u);

    // Times of channel 48 count from the project's time origin.
    write("block.c47", Bytes().header3(47, 2).u32(1).u32(2));
    write("block.c14", Bytes().header3(14, 2).raw({0, 0, 0, 0, 0, 0x88, 0xC3, 0x40}).raw({0, 0, 0, 0, 0, 0, 0, 0}));
    ProjectRecord project;
    project.firstTime = 10000.0 - 0x1234;  // the first point's time is 10000
    // The engine holds a bare pointer to this local record. It is cleared right after the load and
    // before the ASSERT, which could otherwise leave the test with the pointer dangling.
    engine().project = &project;
    PointChannelPtr distance = loadChannelFromFiles(tree(), 48, false, 2);
    engine().project = nullptr;
    ASSERT_TRUE(distance);
    // 10000 - (10000 - 0x1234) = 0x1234, stored low byte first in bytes 10 and 11 of the combined
    // value.
    EXPECT_EQ(distance->value(0)[10] | distance->value(0)[11] << 8, 0x1234);
    EXPECT_EQ(distance->value(0)[12], 0xFF);  // class 7 missing: its default

    // With no class file at all, the channel is built entirely from the default. Its size can come
    // just from the count of 2 passed in.
    PointChannelPtr classes = loadChannelFromFiles(tree(), 7, false, 2);  // default 0xFF
    ASSERT_TRUE(classes);
    EXPECT_EQ(*classes->value(1), 0xFF);
}

// Channel 1 holds two points and channel 28 one. Unlike a layer of another count, which is
// skipped, a component that does not match makes the whole load fail and is logged.
TEST_F(ChannelFiles, ComponentsOfDifferentCountsAreRefused) {
    write("block.c01", Bytes().header3(1, 2).raw({10, 20, 30, 0, 0, 0}));
    write("block.c28", Bytes().header3(28, 1).raw({5}));
    plat::LogCapture log;
    EXPECT_FALSE(loadChannelFromFiles(tree(), 32, false, 2));
    EXPECT_NE(log.text().find("Invalid or corrupt tree channel file"), std::string::npos);
}

// Builds a channel from literal bytes. The number of points is the byte count divided by the
// channel's width, so the list must hold whole values.
PointChannelPtr channelOf(uint32_t id, std::initializer_list<uint8_t> bytes) {
    PointChannelPtr c = PointChannel::create(id, bytes.size() / channelWidth(id), false);
    std::copy(bytes.begin(), bytes.end(), c->values.get());
    return c;
}

ChannelLut shiftLut() {  // maps index k to k + 1
    ChannelLut lut;
    // The cast wraps at the end: index 255 maps to 256, stored as 0.
    for (int k = 0; k < 256; ++k) lut.map[k] = static_cast<uint8_t>(k + 1);
    lut.minimum = 0;
    // With a minimum of 0, the value 0x1234 = 4660 scales to 18.2, index 0x12, and maps to 0x13.
    // That is the intensity byte expected in the composites that go through the table.
    lut.scale = 1.0f / 256;  // the high byte of a 16-bit value
    return lut;
}

// Combines up to four components, leaving unused slots null, and returns the bytes of the first
// value. The pointers are borrowed, so the channels must outlive the call; an empty vector means
// that combining failed.
std::vector<uint8_t> combined(uint32_t id, std::vector<PointChannel*> parts, bool classMaskMode = false) {
    PointChannel* components[4] = {};
    for (size_t k = 0; k < parts.size(); ++k) components[k] = parts[k];
    PointChannelPtr c = combineChannels(components, id, classMaskMode);
    if (!c) return {};
    return std::vector<uint8_t>(c->value(0), c->value(0) + c->width);
}

// Fixes the byte layout of the composite channels using one point per component. The input bytes
// are mostly distinct, so an expected row shows which source byte lands where.
TEST_F(ChannelFiles, CompositeValues) {
    auto rgb = channelOf(1, {30, 60, 90});
    auto black = channelOf(1, {0, 0, 0});
    auto surface = channelOf(16, {0x11, 0x22, 0x33, 0x44});
    auto density = channelOf(28, {0x99});
    auto intensity = channelOf(5, {0x34, 0x12});
    intensity->lut = std::make_unique<ChannelLut>(shiftLut());
    auto classes = channelOf(7, {6});
    auto classMask = channelOf(8, {0x40, 0, 0, 0x80});
    auto groups = channelOf(31, {7, 0, 0, 0x40});
    auto surfel = channelOf(21, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    auto images = channelOf(40, {0x21, 0x43});
    auto distance = channelOf(47, {9, 8, 7, 6});
    auto gaussian = channelOf(26, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    float elevation = 1.25f;
    auto height = PointChannel::create(6, 1, false);
    std::memcpy(height->value(0), &elevation, 4);
    auto times = PointChannel::create(14, 1, false);
    // The offset from the start time is 0x31234, but the composite has 16 bits for it. The extra 3
    // x 65536 must drop out and leave 0x1234.
    const double t = 1000.0 + 0x1234 + 65536.0 * 3;
    std::memcpy(times->value(0), &t, 8);
    // Channel 48 measures its times from this value, so it has to be set before combining.
    times->timeRange[0] = 1000.0;

    // 5000 is 0x1388, so its two bytes are 88 13. They follow the surface word in channel 9, and
    // the density byte in channel 42.
    const int32_t e = 5000;  // trunc(1.25 x 4000)
    EXPECT_EQ(combined(9, {height.get(), surface.get()}),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, uint8_t(e), uint8_t(e >> 8), 0, 0}));
    EXPECT_EQ(combined(42, {height.get(), surface.get(), density.get()}),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x99, uint8_t(e), uint8_t(e >> 8), 0}));
    // Black keeps black (scale 1); the surface word packs B3, B2, B0 and B1's low 7 bits.
    EXPECT_EQ(combined(10, {black.get(), surface.get()}),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x44, 0x33, 0x11, 0x22 << 1}));
    // The colour is scaled by the square root of 765 over the sum of its parts: 30 + 60 + 90 =
    // 180, so g is about 2.06. The 90 then becomes 185.5, cut to 185; larger results stop at 255.
    const float g = std::sqrt(765.0f / 180);
    EXPECT_EQ(combined(10, {rgb.get(), surface.get()})[3], static_cast<uint8_t>(std::min(255.0f, 90 * g)));
    EXPECT_EQ(combined(39, {rgb.get(), surface.get(), density.get()}),
              (std::vector<uint8_t>{30, 60, 90, 0x11, 0x22, 0x33, 0x44, 0x99}));
    // Here the intensity is stored high byte first, 12 34, and raw: the table attached to the
    // channel is not applied. Channel 34 below keeps it raw as well, but low byte first.
    EXPECT_EQ(combined(12, {classes.get(), intensity.get()}), (std::vector<uint8_t>{0x12, 0x34, 6}));
    EXPECT_EQ(combined(13, {classMask.get(), intensity.get()}),
              (std::vector<uint8_t>{0x40, 0, 0, 0x80, 0x12, 0x34, 0, 0}));
    EXPECT_EQ(combined(34, {intensity.get(), density.get()}), (std::vector<uint8_t>{0x34, 0x12, 0x99}));
    EXPECT_EQ(combined(35, {classes.get(), density.get()}), (std::vector<uint8_t>{6, 0x99}));
    EXPECT_EQ(combined(36, {classMask.get(), density.get()}), (std::vector<uint8_t>{0x40, 0, 0, 0x80, 0x99}));
    EXPECT_EQ(combined(38, {surface.get(), density.get()}), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x99}));
    EXPECT_EQ(combined(32, {rgb.get(), density.get()}), (std::vector<uint8_t>{30, 60, 90, 0x99}));
    // The intensity has a single byte here, so it goes through the table: 0x1234 gives 0x13.
    EXPECT_EQ(combined(30, {rgb.get(), intensity.get()}), (std::vector<uint8_t>{30, 60, 90, 0x13}));
    EXPECT_EQ(combined(33, {rgb.get(), intensity.get(), density.get()}),
              (std::vector<uint8_t>{30, 60, 90, 0x13, 0x99}));
    // The group word comes first although it is the second component. The table's 0x13 is repeated
    // three times, in the place where channel 44 has its colour.
    EXPECT_EQ(combined(27, {intensity.get(), groups.get(), density.get()}),
              (std::vector<uint8_t>{7, 0, 0, 0x40, 0x13, 0x13, 0x13, 0x99}));
    EXPECT_EQ(combined(44, {rgb.get(), groups.get(), density.get()}),
              (std::vector<uint8_t>{7, 0, 0, 0x40, 30, 60, 90, 0x99}));
    EXPECT_EQ(combined(45, {rgb.get(), groups.get()}), (std::vector<uint8_t>{7, 0, 0, 0x40, 30, 60, 90, 0}));
    EXPECT_EQ(combined(20, {surfel.get(), rgb.get(), intensity.get()}),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 30, 60, 90, 0x13}));
    // The image word replaces surfel bytes 6 and 7, so the 7 and 8 of the surfel do not appear in
    // the result.
    EXPECT_EQ(combined(46, {surfel.get(), rgb.get(), images.get()}),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0x21, 0x43, 9, 10, 11, 12, 30, 60, 90, 0}));
    // The colour overwrites bytes 11 to 13 of the Gaussian record; the bytes before and after pass
    // through unchanged.
    EXPECT_EQ(combined(25, {gaussian.get(), rgb.get()}),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 30, 60, 90, 15, 16}));
    // The surfel gives up three bytes: the image word takes the place of 7 and 8, and the class
    // takes the place of 9.
    EXPECT_EQ(combined(23, {classes.get(), groups.get(), surfel.get(), images.get()}),
              (std::vector<uint8_t>{7, 0, 0, 0x40, 1, 2, 3, 4, 5, 6, 0x21, 0x43, 6, 10, 11, 12}));
    // In class-mask mode the mask word takes the leading four bytes that the group word has
    // otherwise, so the groups do not appear at all. The class byte is not needed then, and the
    // surfel keeps its 9.
    EXPECT_EQ(combined(23, {classMask.get(), groups.get(), surfel.get(), images.get()}, true),
              (std::vector<uint8_t>{0x40, 0, 0, 0x80, 1, 2, 3, 4, 5, 6, 0x21, 0x43, 9, 10, 11, 12}));
    EXPECT_EQ(combined(48, {surfel.get(), distance.get(), times.get(), classes.get()}),
              (std::vector<uint8_t>{9, 8, 7, 6, 1, 2, 3, 4, 5, 6, 0x34, 0x12, 6, 10, 11, 12}));
}

// A channel large enough to be assembled by several threads gets the same values as
// its pieces assembled one by one on the calling thread.
TEST_F(ChannelFiles, ThreadedAssemblyEqualsAssemblyOnTheCallingThread) {
    // Well above the amount given to one thread, with a remainder of 7 so that it does not divide
    // evenly.
    const uint64_t count = 5 * kValuesPerThread + 7;
    // One less than a thread's share, so a piece stays on the calling thread, and its edges drift
    // away from the places where the threads' shares meet.
    const uint64_t piece = kValuesPerThread - 1;
    auto filled = [](uint32_t id, uint64_t n, uint64_t first) {
        PointChannelPtr c = PointChannel::create(id, n, false);
        // The pattern depends on the byte's position in the whole channel. A piece starting at
        // first therefore holds exactly the bytes that the large channel has there.
        for (uint64_t i = 0; i < n * c->width; ++i) c->values[i] = static_cast<uint8_t>((first * c->width + i) * 131 >> 3);
        return c;
    };
    PointChannelPtr height = filled(6, count, 0), surface = filled(16, count, 0), density = filled(28, count, 0);
    PointChannel* whole[4] = {height.get(), surface.get(), density.get(), nullptr};
    PointChannelPtr threaded = combineChannels(whole, 42, false);
    ASSERT_TRUE(threaded);
    for (uint64_t first = 0; first < count; first += piece) {
        // The last piece is shorter when the count is not a multiple of the piece size.
        const uint64_t n = std::min(piece, count - first);
        PointChannelPtr h = filled(6, n, first), s = filled(16, n, first), d = filled(28, n, first);
        PointChannel* parts[4] = {h.get(), s.get(), d.get(), nullptr};
        PointChannelPtr one = combineChannels(parts, 42, false);
        ASSERT_TRUE(one);
        ASSERT_EQ(std::memcmp(one->value(0), threaded->value(first), n * one->width), 0) << first;
    }
}

TEST_F(ChannelFiles, GroupRangesAreBoundedByTheWordsAndPoints) {
    // Stored ranges are believed only while they stay modest for the number of points. A range of
    // 1 to 1000 for two points is kept, but one covering the id space is replaced by what the
    // words show, here 3 to 3. Words outside a stored range widen it: 9 and 0x80000002, which is
    // id 2, turn 2 to 3 into 2 to 9. If the words themselves lie too far apart, the load fails.
    const struct {
        const char* what;
        uint32_t ranges[4];
        uint32_t words[2];
        bool loads;
        uint32_t lowFirst, lowLast, highLast;
    } cases[] = {
        // 76 bytes naming the whole id space: the ranges come from the words.
        {"whole id space", {1, 0x2FFFFFFF, 0x30000000, 0x3FFFFFFF}, {3, 0x30000001}, true, 3, 3, 0x30000001},
        {"high range only", {4, 9, 0x30000000, 0x3FFFFFFF}, {5, 6}, true, 5, 6, 0x30000000},
        {"words outside", {2, 3, 0x30000000, 0x30000000}, {9, 0x80000002}, true, 2, 9, 0x30000000},
        {"wider but bounded", {1, 1000, 0x30000000, 0x30000010}, {7, 8}, true, 1, 1000, 0x30000010},
        // The words themselves span more ids than two points allow.
        {"words far apart", {1, 0x2FFFFFFF, 0x30000000, 0x30000000}, {1, 0x2FFFFFFF}, false, 0, 0, 0},
        {"high word far out", {1, 2, 0x30000000, 0x30000000}, {1, 0x3FFFFFFF}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file;
        file.header3(31, 2);
        for (uint32_t r : c.ranges) file.u32(r);
        for (uint32_t w : c.words) file.u32(w);
        // 52 bytes of header, 16 of ranges and two words of 4, which makes 76. This confirms that
        // a tiny file is what asks for the huge ranges.
        ASSERT_EQ(file.data.size(), 76u);
        write("g.c31", file);
        plat::LogCapture log;
        PointChannelPtr groups = loadChannelFileWithLayer(dir.wideFile("g.c31"), nullptr, nullptr);
        ASSERT_EQ(bool(groups), c.loads);
        if (!groups) continue;
        EXPECT_EQ(groups->lowGroupFirst, c.lowFirst);
        EXPECT_EQ(groups->lowGroupLast, c.lowLast);
        EXPECT_EQ(groups->highGroupLast, c.highLast);
        EXPECT_EQ(groups->lowStateCount, c.lowLast - c.lowFirst + 1);
        // With no high word the last id stays at 0x30000000, giving 0 + 10001 states; a last id of
        // 0x30000001 gives 10002.
        EXPECT_EQ(groups->highStateCount, c.highLast - 0x30000000u + 10001);
        for (int i = 0; i < 2; ++i) {
            uint32_t id;
            // Preset to a value that is not expected, so that the 0 checked below must have been
            // written by getGroup.
            uint8_t state = 9;
            getGroup(*groups, &id, &state, uint64_t(i));
            EXPECT_EQ(state, 0);
        }
        // Looking up both words must not count an error, which shows that the chosen ranges cover
        // the ids they contain.
        EXPECT_EQ(channelEngineState().groupErrorCount, 0u);
    }
}

TEST_F(ChannelFiles, CompositeGroupChannelsTakeOverTheStates) {
    auto rgb = PointChannel::create(1, 1000, false);
    auto groups = PointChannel::create(31, 1000, false);
    // Ids cycle from 1 to 50, so point 199 has 50 and point 200 starts again at 1.
    for (uint64_t i = 0; i < 1000; ++i) setGroupWordAt(*groups, i, static_cast<uint32_t>(i % 50 + 1));
    // Setting words does not update the ranges, so they are found here, before the states for them
    // are allocated.
    rescanGroupRanges(*groups);
    ASSERT_TRUE(allocateGroupStates(*groups));
    groups->lowGroupStates[3] = 2;
    PointChannel* components[4] = {rgb.get(), groups.get(), nullptr, nullptr};
    PointChannelPtr c = combineChannels(components, 45, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->lowGroupLast, 50u);
    ASSERT_TRUE(c->lowGroupStates);
    EXPECT_EQ(c->lowGroupStates[3], 2);
    // The states move to the composite and are not copied, so the source channel is left without
    // any. Code that still needs them has to go to the composite after combining.
    EXPECT_FALSE(groups->lowGroupStates);
    for (uint64_t i : {0ull, 199ull, 200ull, 999ull}) EXPECT_EQ(groupWordAt(*c, i), i % 50 + 1) << i;
}

// A splat record and its layer's blend opacity and colour; a high quality splat's
// com-tree value (its drawn record) as the compressed splat's.
TEST_F(ChannelFiles, SplatRecordsBlendTheirOpacityAndColour) {
    const struct {
        uint32_t id;
        uint64_t width;
        int first;  // the opacity byte, then the colour's three
    } cases[] = {{kChannelGaussianSplatCompressed, 16, 10}, {kChannelGaussianSplatHq, 16, 10},
                 {kChannelGaussianSplat, 24, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The width is given explicitly because a high quality splat may have either of two, and
        // this test is about the 16-byte drawn form.
        PointChannelPtr channel = PointChannel::createOfWidth(c.id, c.width, 1);
        uint8_t a[24], b[24], out[24];
        for (int k = 0; k < 24; ++k) a[k] = uint8_t(10 + k), b[k] = uint8_t(110 + k);
        // Each b byte is 100 above its a byte, so a blended byte is a + 0.25 x 100 = a + 25. The
        // weights are exact in binary, so equality can be tested without a tolerance.
        blendChannelValues(*channel, out, 0.75f, 0.25f, a, b);
        for (int k = 0; k < int(c.width); ++k) {
            // Four bytes from first on: bytes 10 to 13 of the 16-byte records and 16 to 19 of the
            // 24-byte one. The remaining bytes must come from a, the first input, and are not
            // averaged.
            const bool blended = k >= c.first && k < c.first + 4;
            EXPECT_EQ(out[k], blended ? a[k] + 25 : a[k]) << k;
        }
    }
}

TEST_F(ChannelFiles, BlendsOfSurfaceAndSurfelValuesStayValid) {
    PointChannelPtr surface = PointChannel::create(16, 1, false);
    const uint8_t a[4] = {10, 20, 100, 200}, b[4] = {10, 20, 200, 100};
    uint8_t out[4];
    blendChannelValues(*surface, out, 0.5f, 0.5f, a, b);
    // The first two bytes are signed codes that are decoded and encoded again on the way. Equal
    // inputs may therefore move by one step, while the plain bytes after them average exactly to
    // 150.
    EXPECT_NEAR(static_cast<int8_t>(out[0]), 10, 1);
    EXPECT_NEAR(static_cast<int8_t>(out[1]), 20, 1);
    EXPECT_EQ(out[2], 150);
    EXPECT_EQ(out[3], 150);

    PointChannelPtr surfel = PointChannel::create(21, 1, false);
    surfel->pointSpacing = 0.05f;
    const uint8_t s1[12] = {0, 127, 0, 100, 120, 140, 0, 127, 10, 20, 30, 40};
    const uint8_t s2[12] = {20, 60, 30, 110, 130, 150, 0, 127, 30, 40, 50, 40};
    uint8_t blended[12];
    // Weights of 1 and 0 should give back the first surfel, apart from a step of rounding in the
    // bytes that are coded again.
    blendChannelValues(*surfel, blended, 1.0f, 0.0f, s1, s2);
    EXPECT_EQ(blended[11], 40);  // same support: 10 cbrt(64 - 1 + 1) = 40
    for (int k = 3; k <= 5; ++k) EXPECT_NEAR(blended[k], s1[k], 1) << k;
    blendChannelValues(*surfel, blended, 0.5f, 0.5f, s1, s2);
    // Bytes 8 to 10 are plain averages: (10 + 30) / 2 = 20 here and (30 + 50) / 2 = 40 for byte
    // 10.
    EXPECT_EQ(blended[8], 20);
    EXPECT_EQ(blended[10], 40);
    for (int k = 3; k <= 5; ++k) {
        // An even blend must lie between its two inputs, with one step of slack at either end for
        // rounding.
        EXPECT_GE(blended[k], s1[k] - 1);
        EXPECT_LE(blended[k], s2[k] + 1);
    }
    Matrix3f rotation;
    // The first three bytes are signed angle codes. Averaging codes directly could give a
    // meaningless orientation, so the blended ones are decoded to a matrix and its rows checked
    // for unit length.
    rotationFromNormalAngles(rotation, RotationCode{static_cast<int8_t>(blended[0]), static_cast<int8_t>(blended[1]),
                                                    static_cast<int8_t>(blended[2])});
    for (int r = 0; r < 3; ++r) {  // a rotation: orthonormal rows
        // The matrix is stored row by row, so row r starts at element 3 * r.
        const float* row = rotation.m + 3 * r;
        EXPECT_NEAR(row[0] * row[0] + row[1] * row[1] + row[2] * row[2], 1.0f, 1e-4f);
    }
}

TEST_F(ChannelFiles, LookUpTableFilesAreUtf16TextAndShared) {
    ChannelLut lut = shiftLut();
    lut.minimum = 12.5f;
    lut.scale = 0.25f;
    ASSERT_TRUE(writeLutFile(lut, channelFileName(tree(), 5, L"_LUT")));
    const std::string bytes = plat::test::readBytes(dir.file("block_LUT.c05"));
    ASSERT_GE(bytes.size(), 2u);
    // The UTF-16 little-endian byte order mark; it is removed before the text is decoded.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    const std::wstring text = plat::wideFromUtf16leBytes(bytes.substr(2));
    EXPECT_EQ(text.substr(0, 23), L"12.500000 0.250000\r\n   ");
    // The first line, with the minimum and the scale, takes 20 characters including its line end.
    // A table row is 16 numbers padded to 4 characters plus the line end, 16 x 4 + 2 = 66.
    EXPECT_EQ(text.substr(20, 66), L"   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16\r\n");

    PointChannelPtr composite = PointChannel::create(12, 1, false);
    // Channel 12 has no table of its own here; it picks up block_LUT.c05, the table of its
    // intensity component.
    ASSERT_TRUE(loadChannelLut(*composite, tree()));
    EXPECT_EQ(composite->lut->map[255], 0);  // 256 kept as its low byte
    EXPECT_EQ(composite->lut->minimum, 12.5f);
    PointChannelPtr surface = PointChannel::create(16, 1, false);
    EXPECT_FALSE(loadChannelLut(*surface, tree()));  // no "_LUT.c16"
    PointChannelPtr times = PointChannel::create(14, 1, false);
    EXPECT_FALSE(loadChannelLut(*times, tree()));

    // Three numbers without a byte order mark, far short of the minimum, the scale and 256
    // entries, so the reader has to refuse it.
    write("bad_LUT.c05", Bytes().raw({'1', ' ', '2', ' ', '3'}));
    ChannelLut bad;
    EXPECT_FALSE(readLutFile(bad, dir.wideFile("bad_LUT.c05")));
}

TEST_F(ChannelFiles, ClassStatisticsRoundTrip) {
    uint64_t counts[256];
    // From class 5 on the counts exceed 32 bits, 5 x 1000000007 = 5000000035, so a truncated count
    // would show after the round trip.
    for (int c = 0; c < 256; ++c) counts[c] = static_cast<uint64_t>(c) * 1000000007ull;
    ASSERT_TRUE(writeClassStatistics(counts, classStatisticsFileName(tree())));
    EXPECT_TRUE(plat::fileExists(dir.wideFile("block_STATS.c08").c_str()));
    uint64_t back[256] = {};
    ASSERT_TRUE(readClassStatistics(back, classStatisticsFileName(tree())));
    EXPECT_EQ(std::memcmp(back, counts, sizeof counts), 0);
    // A valid byte order mark followed by a single number: the text reads correctly but holds 1
    // count where 256 are needed.
    write("short_STATS.c08", Bytes().raw({0xFF, 0xFE, '1', 0}));
    EXPECT_FALSE(readClassStatistics(back, dir.wideFile("short_STATS.c08")));
}

TEST_F(ChannelFiles, WritingWithLayerSavesTheTableBesideIt) {
    PointChannelPtr intensity = PointChannel::create(5, 100, false);
    for (uint64_t i = 0; i < 100; ++i) {
        // Intensities rise from 100 to 1090, which gives the table a real spread to be built from.
        const uint16_t v = static_cast<uint16_t>(100 + i * 10);
        std::memcpy(intensity->value(i), &v, 2);
    }
    // The last argument chooses the layer names, blockLayer.c05 and its table. The channel had no
    // table before the call, so the write also has to compute one and leave it on the channel.
    ASSERT_TRUE(writeChannelWithLayer(*intensity, tree(), true));
    EXPECT_TRUE(plat::fileExists(dir.wideFile("blockLayer.c05").c_str()));
    EXPECT_TRUE(plat::fileExists(dir.wideFile("blockLayer_LUT.c05").c_str()));
    ASSERT_TRUE(intensity->lut);
    EXPECT_GT(intensity->lut->scale, 0.0f);
    // The table must rise from its first entry to its last, so that brighter intensities stay
    // brighter.
    EXPECT_LT(intensity->lut->map[0], intensity->lut->map[255]);
}

TEST_F(ChannelFiles, AvailabilityNeedsTheFirstThreeComponents) {
    write("block.c06", Bytes().header3(6, 0));
    // Bit n of the result stands for channel n. Channel 9 needs both 6 and 16, so its bit stays
    // clear until the second file is written; a file with a header and no values is enough.
    EXPECT_EQ(availableChannels(tree(), true) & (1ull << 9), 0u);
    write("block.c16", Bytes().header3(16, 0));
    const uint64_t bits = availableChannels(tree(), true);
    EXPECT_NE(bits & (1ull << 9), 0u);
    EXPECT_NE(bits & (1ull << 6), 0u);
    EXPECT_EQ(bits & 1u, 0u);
    // With the flag off nothing is reported, although the same files are still there.
    EXPECT_EQ(availableChannels(tree(), false), 0u);
    EXPECT_EQ(availableChannels(L"", true), 0u);
    write("block.c08", Bytes().header3(8, 0));
    write("block.c05", Bytes().header3(5, 0));
    EXPECT_TRUE(channelAvailable(tree(), 12, true));  // class-mask mode probes 8, then 5
    // Without class-mask mode channel 12 needs 7 and 5, and no block.c07 was written.
    EXPECT_FALSE(channelAvailable(tree(), 12, false));
}

// Surfels as Gaussians are assembled from 26 and RGB, unless the tree has their own
// file (made from the surfels and colours), which is read whole.
TEST_F(ChannelFiles, SurfelsAsGaussiansAreTheirOwnFileOrAssembled) {
    Bytes noColour = Bytes().header3(26, 2);
    // Bytes 11 to 13 are left at zero; they are the place the colours from block.c01 must fill.
    for (int i = 0; i < 2; ++i) noColour.raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 133, 0, 0, 0, 1, 0});
    write("block.c26", noColour);
    write("block.c01", Bytes().header3(1, 2).raw({10, 20, 30, 40, 50, 60}));
    EXPECT_TRUE(channelAvailable(tree(), 25, false));
    PointChannelPtr assembled = loadChannelFromFiles(tree(), 25, false, 2);
    ASSERT_TRUE(assembled);
    // The second point's colour 40, 50, 60 appears as 28 32 3C. The literal spells out 15 bytes,
    // and its terminating zero serves as the sixteenth, matching the record's last byte.
    EXPECT_EQ(std::memcmp(assembled->value(1), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x85\x28\x32\x3c\x01", 16), 0);

    Bytes own = Bytes().header3(25, 2);
    for (int i = 0; i < 2; ++i) own.raw({11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 133, uint8_t(7 + i), 8, 9, 1, 0});
    write("block.c25", own);
    // With both components gone, a load that still tried to assemble the channel would fail, so a
    // success must come from block.c25 itself.
    std::filesystem::remove(dir.file("block.c26"));
    std::filesystem::remove(dir.file("block.c01"));
    EXPECT_TRUE(channelAvailable(tree(), 25, false));
    PointChannelPtr stored = loadChannelFromFiles(tree(), 25, false, 2);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, 25u);
    EXPECT_EQ(stored->width, 16u);
    EXPECT_EQ(std::memcmp(stored->value(1), "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x85\x08\x08\x09\x01", 16), 0);
}

}  // namespace
}  // namespace kxr

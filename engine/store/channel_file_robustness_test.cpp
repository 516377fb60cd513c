// Damaged channel files and companions: valid files as the store writes them, cut,
// with bits flipped and with header fields set to extreme values. Every read either
// fails (null or false) or gives a channel whose values the file holds.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/base/watchdog_testutil.h"
#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"
#include "engine/store/groups.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using plat::test::MutationField;

constexpr uint64_t kPoints = 40;

PointChannelPtr sampleChannel(uint32_t id) {
    PointChannelPtr channel = PointChannel::create(id, kPoints, false);
    for (uint64_t i = 0; i < channel->byteSize(); ++i) channel->values[i] = uint8_t(i * 37 + id);
    channel->classMask.count = 8;
    for (uint32_t& word : channel->classMask.bits) word = 0x0F0F0F0F;
    if (id == kChannelGroups) {
        for (uint64_t i = 0; i < kPoints; ++i) setGroupWordAt(*channel, i, makeGroupWord(0, uint32_t(1 + i % 9)));
        channel->lowGroupFirst = 1, channel->lowGroupLast = 200;
        channel->highGroupFirst = kFirstHighGroupId, channel->highGroupLast = kFirstHighGroupId + 50;
        // Read as a version 1 file, the mask and ranges become group words: small ids.
        for (uint32_t& word : channel->classMask.bits) word = 0;
    }
    return channel;
}

class ChannelFileRobustness : public ::testing::Test {
protected:
    void SetUp() override { channelEngineState() = ChannelEngineState(); }
    std::wstring tree() const { return dir_.wideFile("block.oct"); }
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(ChannelFileRobustness, DamagedChannelFilesAreRefusedOrRead) {
    // For the groups file, 52..67 are the group ranges: whatever they say, the state
    // arrays stay within what the file's points allow.
    const std::vector<MutationField> fields = {{0, 4},  {4, 4},  {8, 4},  {12, 4}, {16, 4},
                                               {20, 4}, {52, 4}, {56, 4}, {60, 4}, {64, 4}};
    uint64_t counts[256];
    for (int c = 0; c < 256; ++c) counts[c] = uint64_t(c % 5) * 1000;
    ClassificationMask256 mask = ClassificationMask256::allClasses();
    mask.count = 8;
    for (const uint32_t id : {kChannelIntensity, kChannelRgb, kChannelGroups, kChannelNormalVector}) {
        SCOPED_TRACE(id);
        PointChannelPtr channel = sampleChannel(id);
        ASSERT_TRUE(writeChannelFile(*channel, tree()));
        const std::wstring path = channelFileName(tree(), id);
        const std::string valid = plat::test::readBytes(plat::nativePath(path));
        // The layer companion is what gets damaged; the main file stays valid.
        const std::wstring layerTree = dir_.wideFile("blockLayer.oct");
        const std::wstring layerPath = channelFileName(layerTree, id);
        for (const auto& m : plat::test::mutateFile(valid, 60 + id, 60, 300, 52, fields)) {
            SCOPED_TRACE(m.name);
            plat::test::writeBytes(plat::nativePath(path), m.bytes);
            FILE* file = plat::openFile(path.c_str(), "rb");
            ASSERT_TRUE(file);
            PointChannelPtr read = readChannelFile(file);
            fclose(file);
            if (read) {
                EXPECT_LE(read->byteSize(), m.bytes.size());
                EXPECT_LE(read->lowStateCount, read->count + kGroupSpanAllowance);
                EXPECT_LE(read->highStateCount, read->count + kGroupSpanAllowance + kHighGroupHeadroom);
            }
            loadChannelFromFiles(tree(), id, false, kPoints);

            plat::test::writeBytes(plat::nativePath(path), valid);
            plat::test::writeBytes(plat::nativePath(layerPath), m.bytes);
            PointChannelPtr merged = loadChannelFileWithLayer(path, &mask, counts);
            ASSERT_TRUE(merged);
            EXPECT_EQ(merged->count, kPoints);
        }
        plat::removeFile(layerPath.c_str());
        plat::test::writeBytes(plat::nativePath(path), valid);
    }
}

// A channel without values (an unknown or retired id, or "No coloring") takes no
// bytes per point, so the file's size cannot bound its count: such a file is refused,
// or every reader of the channel would walk billions of points that are not there.
TEST_F(ChannelFileRobustness, ChannelsWithoutValuesAreRefused) {
    ClassificationMask256 mask = ClassificationMask256::allClasses();
    mask.count = 8;
    uint64_t counts[256];
    for (int c = 0; c < 256; ++c) counts[c] = uint64_t(c % 5) * 1000;
    const std::wstring path = channelFileName(tree(), kChannelIntensity);
    const std::wstring layerPath = channelFileName(dir_.wideFile("blockLayer.oct"), kChannelIntensity);
    for (const uint32_t id : {0u, 3u, 52u, 0xE7E7E7E7u}) {
        SCOPED_TRACE(id);
        ChannelFileHeader header{};
        header.version = 0xE7E7E707;
        header.headerSize = 52;
        header.channelId = id;
        header.pointCount = 0xE7E7E7E7;
        header.classMask.count = 8;
        const std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        plat::test::writeBytes(plat::nativePath(path), bytes);
        FILE* file = plat::openFile(path.c_str(), "rb");
        ASSERT_TRUE(file);
        EXPECT_FALSE(readChannelFile(file));
        fclose(file);
        test::finishesWithin(60, [&] { EXPECT_FALSE(loadChannelFromFiles(tree(), kChannelIntensity, false, kPoints)); });

        // As the layer companion of a valid file: the merge keeps the file's points.
        PointChannelPtr valid = sampleChannel(kChannelIntensity);
        ASSERT_TRUE(writeChannelFile(*valid, tree()));
        plat::test::writeBytes(plat::nativePath(layerPath), bytes);
        test::finishesWithin(60, [&] {
            PointChannelPtr merged = loadChannelFileWithLayer(path, &mask, counts);
            ASSERT_TRUE(merged);
            EXPECT_EQ(merged->count, kPoints);
        });
        plat::removeFile(layerPath.c_str());
    }
}

TEST_F(ChannelFileRobustness, DamagedTablesAndStatisticsAreRefusedOrRead) {
    ChannelLut lut;
    for (int k = 0; k < 256; ++k) lut.map[k] = uint8_t(255 - k);
    lut.minimum = -3.5f, lut.scale = 0.25f;
    const std::wstring lutPath = dir_.wideFile("block_LUT.c05");
    ASSERT_TRUE(writeLutFile(lut, lutPath));
    uint64_t counts[256];
    for (int c = 0; c < 256; ++c) counts[c] = uint64_t(c) * 12345;
    const std::wstring statsPath = dir_.wideFile("block_STATS.c08");
    ASSERT_TRUE(writeClassStatistics(counts, statsPath));

    for (const std::wstring& path : {lutPath, statsPath}) {
        const std::string valid = plat::test::readBytes(plat::nativePath(path));
        auto variants = plat::test::mutateFile(valid, 70, 200, 600, valid.size());
        variants.push_back({"no numbers", std::string(3000, ' ')});
        variants.push_back({"huge numbers", "\xFF\xFE" + std::string(4000, '9')});
        for (const auto& m : variants) {
            SCOPED_TRACE(m.name);
            plat::test::writeBytes(plat::nativePath(path), m.bytes);
            ChannelLut readLut;
            uint64_t readCounts[256];
            if (path == lutPath)
                readLutFile(readLut, path);
            else
                readClassStatistics(readCounts, path);
        }
    }
}

}  // namespace
}  // namespace kxr

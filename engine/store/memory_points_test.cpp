/*
 * Hands arrays to the engine as a host application would and checks what comes back through
 * PelvadoReader and memoryPointSet. The plain arrays go in first through kxrSetMemoryPoints; a
 * splat record given to kxrSetMemoryPointsCheckGS then takes over, coordinates excepted, if it is
 * complete, and leaves the plain arrays in force if not. Both calls set shared state and keep
 * borrowed pointers, so the fixture clears that state after each test. A reader works on the
 * arrays in force when it was opened, so they are set before it opens.
 */
#include "engine/store/memory_points.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/store/kxreng_points.h"
#include "engine/store/ply_reader.h"
#include "engine/base/engine_state.h"

namespace kxr {
namespace {

class MemoryPointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The values differ from point to point, so a mixed-up index shows. Point 2 is (20, -2,
        // 1002) with class 3 and colours 0x1236, 0x1336 and 0x1436.
        for (int i = 0; i < kCount; ++i) {
            points[i] = {i * 10, -i, 1000 + i};
            classes[i] = uint8_t(i + 1);
            intensities[i] = uint16_t(0x1234 * i);
            for (int c = 0; c < 3; ++c) colours[3 * i + c] = uint16_t(0x1234 + 0x100 * c + i);
        }
        summary.count = kCount;
        summary.scaleX = summary.scaleY = summary.scaleZ = 0.001;
        summary.offsetX = 500;
        record = std::make_unique<HostPointRecord>();
        // addAttribute relies on these zeros: the count starts at 0, and the unit after a copied
        // name is its terminator.
        memset(record.get(), 0, sizeof(HostPointRecord));
    }
    void TearDown() override {
        // The engine still holds pointers into this fixture, which is destroyed next, so they are
        // replaced by null and a count of 0.
        kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &empty);
        kxrSetMemoryPointsCheckGS(nullptr, &empty);
        setRgbInputWidth(0);
    }

    // Fills the next slot, so slot order is call order. The pointer is stored without its element
    // type: float for the splat values, int16_t for the offsets. The values must live as long as
    // the record is in force.
    void addAttribute(const char* name, const void* values) {
        const int k = record->attributeCount++;
        for (int i = 0; name[i]; ++i) record->attributeNames[k][i] = char16_t(name[i]);
        record->attributes[k] = values;
    }
    // All splat attributes but those listed in skip.
    void addSplatAttributes(const char* skip = "") {
        // The index of a name is also its row in splat: 0 to 3 rotation, 4 to 6 scale, 7 opacity,
        // 8 to 10 colour.
        static const char* const names[] = {"rot_0",   "rot_1",  "rot_2",  "rot_3",  "scale_0", "scale_1",
                                            "scale_2", "opacity", "f_dc_0", "f_dc_1", "f_dc_2"};
        // A name is left out when it occurs anywhere in skip, so one string can list several.
        for (int a = 0; a < 11; ++a)
            if (!strstr(skip, names[a])) addAttribute(names[a], splat[a]);
    }
    // Reads one channel of all points through a new reader and joins the parts in index order, so
    // the result is ordered by source point whatever the number of parts.
    std::vector<uint8_t> channel(uint32_t id, uint32_t parts = 2) {
        PelvadoReader reader;
        EXPECT_TRUE(reader.open(L"ignored", parts));
        std::vector<uint8_t> values;
        for (uint32_t p = 0; p < parts; ++p) {
            EXPECT_EQ(reader.readPart(p, id), reader.parts[p].count);
            PointChannelPtr c = reader.partChannel(p, id);
            values.insert(values.end(), c->values.get(), c->values.get() + c->byteSize());
        }
        return values;
    }

    static constexpr int kCount = 5;
    Point3Di points[kCount];
    uint8_t classes[kCount];
    uint16_t intensities[kCount];
    uint16_t colours[3 * kCount];
    float splat[11][kCount] = {};
    PointCloudSummary summary{}, empty{};
    std::unique_ptr<HostPointRecord> record;
};

TEST_F(MemoryPointsTest, PlainArraysServeCoordinatesAndChannels) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    PelvadoReader reader;
    ASSERT_TRUE(reader.open(nullptr, 2));
    EXPECT_EQ(reader.pointCount, 5u);
    EXPECT_EQ(reader.frame().offsetX, 500);
    // Five points in two parts: points 0 and 1 go to part 0, points 2 to 4 to part 1.
    EXPECT_EQ(reader.parts[1].firstPoint, 2u);
    EXPECT_EQ(reader.parts[1].count, 3u);
    reader.readPart(1, 0);
    const std::vector<Point3Di> part = reader.partCoordinates(1);
    ASSERT_EQ(part.size(), 3u);
    EXPECT_EQ(part[0].x, 20);
    EXPECT_EQ(part[2].z, 1004);

    for (const int width : {0, 8, 16}) {
        setRgbInputWidth(width);
        const std::vector<uint8_t> rgb = channel(kChannelRgb);
        ASSERT_EQ(rgb.size(), 15u);
        // Widths 0 and 8 take the low byte of a colour, 16 the high byte: red of point 0, 0x1234,
        // gives 0x34 or 0x12.
        for (int i = 0; i < 15; ++i) EXPECT_EQ(rgb[i], uint8_t(width <= 8 ? colours[i] : colours[i] >> 8));
    }
    const std::vector<uint8_t> intensity = channel(kChannelIntensity);
    EXPECT_EQ(memcmp(intensity.data(), intensities, sizeof intensities), 0);
    EXPECT_EQ(channel(kChannelClassification), std::vector<uint8_t>(classes, classes + kCount));
    // The host hands over no timestamps, yet the channel is still served, filled with zeros.
    for (uint8_t b : channel(kChannelTimestamp)) EXPECT_EQ(b, 0);
}

// The host's arrays are selected by source index as the parts give them, an index
// past the points giving zeros; the coordinates are read in place unless splat
// offsets move them; an array the host did not hand over is not selected.
TEST_F(MemoryPointsTest, ChannelsInMemorySelectWhatThePartsGive) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    // Out of order, with 2 repeated, and with 7 past the five points.
    const uint32_t order[] = {4, 0, 7, 2, 2};
    for (const int width : {8, 16}) {
        setRgbInputWidth(width);
        for (const uint32_t id : {kChannelRgb, kChannelIntensity, kChannelClassification}) {
            SCOPED_TRACE(testing::Message() << "channel " << id << ", colours of " << width << " bits");
            PelvadoReader reader;
            ASSERT_TRUE(reader.open(L"ignored", 1));
            const ValueSelector select = reader.channelInMemory(id);
            ASSERT_TRUE(select);
            const std::vector<uint8_t> whole = channel(id);
            // Bytes per point: 3 for RGB, 2 for intensity, 1 for classification.
            const size_t w = whole.size() / kCount;
            // The 0xEE filling proves that the zeros for index 7 are written by the selector and
            // not left over.
            std::vector<uint8_t> picked(5 * w, 0xEE);
            select(picked.data(), order, 5);
            for (size_t i = 0; i < 5; ++i)
                for (size_t b = 0; b < w; ++b)
                    EXPECT_EQ(picked[i * w + b], order[i] < kCount ? whole[order[i] * w + b] : 0) << i;
        }
    }
    PelvadoReader reader;
    ASSERT_TRUE(reader.open(L"ignored", 1));
    // The same address, not just equal values: nothing was copied.
    EXPECT_EQ(reader.coordinatesInMemory(), points);
    EXPECT_FALSE(reader.channelInMemory(kChannelTimestamp));

    kxrSetMemoryPoints(points, nullptr, intensities, nullptr, &summary);
    PelvadoReader partial;
    ASSERT_TRUE(partial.open(L"ignored", 1));
    EXPECT_FALSE(partial.channelInMemory(kChannelRgb));
    EXPECT_FALSE(partial.channelInMemory(kChannelClassification));
    EXPECT_TRUE(partial.channelInMemory(kChannelIntensity));

    // Splat offsets move the points: their coordinates are not the host's.
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    // Offsets on one axis are enough to rule out reading the coordinates in place.
    int16_t offsets[kCount] = {1, 2, 3, 4, 5};
    addSplatAttributes();
    addAttribute("splat_dx", offsets);
    ASSERT_TRUE(kxrSetMemoryPointsCheckGS(record.get(), &summary));
    PelvadoReader splats;
    ASSERT_TRUE(splats.open(L"ignored", 1));
    EXPECT_EQ(splats.coordinatesInMemory(), nullptr);
}

TEST_F(MemoryPointsTest, MissingArraysGiveBlackZeroAndRefusal) {
    kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
    for (uint8_t b : channel(kChannelRgb)) EXPECT_EQ(b, 0);
    for (uint8_t b : channel(kChannelClassification)) EXPECT_EQ(b, 0);
    // Without splat attributes the channel still has 16 bytes per point; byte 14 is the class, 0
    // here for want of a class array.
    const std::vector<uint8_t> splats = channel(kChannelGaussianSplatCompressed);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(splats[16 * i + 14], 0);
        EXPECT_EQ(splats[16 * i + 15], 255);
        EXPECT_EQ(splats[16 * i + 11], 255);  // no colour array: white
    }
    // The pointer is valid but the summary counts no points, and that alone makes open fail.
    kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &empty);
    PelvadoReader reader;
    EXPECT_FALSE(reader.open(nullptr, 1));
    // supportsChannel answers without open. It accepts intensity though no intensity array is set,
    // and declines splats though partChannel served them above.
    PelvadoReader supports;
    EXPECT_TRUE(supports.supportsChannel(kChannelIntensity));
    EXPECT_FALSE(supports.supportsChannel(kChannelGaussianSplatCompressed));
}

TEST_F(MemoryPointsTest, SplatRecordIsTakenOnlyWhenComplete) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    uint16_t hostColours[3 * kCount] = {}, hostIntensities[kCount] = {};
    uint8_t hostClasses[kCount] = {9, 9, 9, 9, 9};
    record->colours = hostColours;
    record->intensities = hostIntensities;
    record->classes = hostClasses;

    // rot_1 missing, and a name that only begins with rot_0 matches nothing.
    addSplatAttributes("rot_1");
    addAttribute("rot_0x", splat[1]);
    EXPECT_FALSE(kxrSetMemoryPointsCheckGS(record.get(), &summary));
    EXPECT_EQ(memoryPointSet().classes, classes);  // the plain arrays stay in force

    // Now all eleven names are present, the last one behind the unrelated rot_0x: neither order
    // nor extra names matter.
    addAttribute("rot_1", splat[1]);
    PointCloudSummary splatSummary = summary;
    splatSummary.offsetY = 77;
    EXPECT_TRUE(kxrSetMemoryPointsCheckGS(record.get(), &splatSummary));
    EXPECT_EQ(memoryPointSet().classes, hostClasses);
    // The record brings no coordinates, so those of the earlier kxrSetMemoryPoints stay.
    EXPECT_EQ(memoryPointSet().points, points);
    EXPECT_EQ(memoryPointSet().summary.offsetY, 77);
}

// A refused splat record leaves nothing of itself behind: its offsets would move
// the plain points, and its arrays belong to a record the host may free.
TEST_F(MemoryPointsTest, RefusedSplatRecordLeavesNoPointers) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    // If these offsets survived the refusal, z of point 0 would read 1007 instead of 1000.
    int16_t dz[kCount] = {7, 7, 7, 7, 7};
    addSplatAttributes("opacity");
    addAttribute("splat_dz", dz);
    ASSERT_FALSE(kxrSetMemoryPointsCheckGS(record.get(), &summary));

    const MemoryPointSet set = memoryPointSet();
    EXPECT_EQ(set.points, points);
    for (const float* p : set.rotation) EXPECT_EQ(p, nullptr);
    for (const float* p : set.scale) EXPECT_EQ(p, nullptr);
    for (const float* p : set.colour) EXPECT_EQ(p, nullptr);
    for (const int16_t* p : set.splatOffset) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(set.opacity, nullptr);

    // The same rule seen from the reader: the plain coordinates come back unmoved.
    PelvadoReader reader;
    ASSERT_TRUE(reader.open(nullptr, 1));
    reader.readPart(0, 0);
    const std::vector<Point3Di> read = reader.partCoordinates(0);
    ASSERT_EQ(read.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(read[i].z, points[i].z) << i;
}

TEST_F(MemoryPointsTest, CompressedSplatValues) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    int16_t dx[kCount] = {-3, 0, 5, 0, 0};
    for (int i = 0; i < kCount; ++i) {
        splat[0][i] = 1.0f;           // rot_0
        splat[1][i] = -2.0f;          // rot_1: clamped to -128
        splat[4][i] = 0.0f;           // scale_0
        splat[5][i] = 1.0f;           // scale_1
        // The largest finite half float is 65504, and values below 65520 still round to it: 65519
        // must give 0x7BFF, not infinity.
        splat[6][i] = 65519.0f;       // scale_2
        splat[7][i] = 0.0f;           // opacity
        splat[8][i] = 0.0f;           // f_dc_0
        splat[9][i] = 1.0f;
        splat[10][i] = -5.0f;
    }
    addSplatAttributes();
    addAttribute("splat_dx", dx);
    ASSERT_TRUE(kxrSetMemoryPointsCheckGS(record.get(), &summary));
    const std::vector<uint8_t> values = channel(kChannelGaussianSplatCompressed);
    for (int i = 0; i < kCount; ++i) {
        const uint8_t* v = values.data() + 16 * i;
        EXPECT_EQ(int8_t(v[0]), 127);
        EXPECT_EQ(int8_t(v[1]), -128);
        EXPECT_EQ(v[4] | v[5] << 8, 0);
        // Scales are stored as half floats, low byte first; 0x3C00 is 1.0.
        EXPECT_EQ(v[6] | v[7] << 8, 0x3C00);
        EXPECT_EQ(v[8] | v[9] << 8, 0x7BFF);
        EXPECT_EQ(v[10], 127);
        EXPECT_EQ(v[11], 127);
        EXPECT_EQ(v[12], plyColourByte(1.0f));
        // f_dc_2 of -5 falls below the colour range and ends at 0.
        EXPECT_EQ(v[13], 0);
        EXPECT_EQ(v[14], 0);  // the record has no class array
        EXPECT_EQ(v[15], 255);
    }
    PelvadoReader reader;
    ASSERT_TRUE(reader.open(nullptr, 1));
    // Coordinates are available right after open, without a readPart. Point 2 moves from 20 by 5
    // to 25.
    const std::vector<Point3Di> moved = reader.partCoordinates(0);
    EXPECT_EQ(moved[0].x, -3);  // 0 - 3
    EXPECT_EQ(moved[2].x, 25);
}

TEST_F(MemoryPointsTest, NeverReadsBeyondTheRecordsSlots) {
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    addSplatAttributes();
    // The names end at byte 15048, where the pointers begin, so a slot 80 would read pointers as
    // text. The eleven attributes lie in the first slots, so the record is still complete.
    record->attributeCount = 100000;  // more than the 80 slots the record has
    EXPECT_TRUE(kxrSetMemoryPointsCheckGS(record.get(), &summary));
}

}  // namespace
}  // namespace kxr

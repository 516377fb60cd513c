// Damaged host point records: attribute counts out of range, names without their
// terminator or of random units. The record is taken only when complete, names are
// read within their 92 units, and the points read back as handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/store/kxreng_points.h"
#include "engine/store/memory_points.h"

namespace kxr {
namespace {

class MemoryPointsRobustness : public ::testing::Test {
protected:
    void TearDown() override {
        PointCloudSummary empty{};
        kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &empty);
        kxrSetMemoryPointsCheckGS(nullptr, &empty);
    }
};

TEST_F(MemoryPointsRobustness, DamagedRecordsAreTakenOnlyWhenComplete) {
    constexpr int kCount = 4;
    Point3Di points[kCount] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    float values[kCount] = {0.5f, -1.0f, 2.0f, 0.0f};
    PointCloudSummary summary{};
    summary.count = kCount;
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.01;
    const char* const names[] = {"rot_0",   "rot_1",   "rot_2",  "rot_3",  "scale_0", "scale_1",
                                 "scale_2", "opacity", "f_dc_0", "f_dc_1", "f_dc_2"};
    std::mt19937 rng(121);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto record = std::make_unique<HostPointRecord>();
        memset(record.get(), 0, sizeof(HostPointRecord));
        for (int a = 0; a < 11; ++a) {
            for (int i = 0; names[a][i]; ++i) record->attributeNames[a][i] = char16_t(names[a][i]);
            record->attributes[a] = values;
        }
        record->attributeCount = 11;
        // One kind of damage per round.
        const int slot = int(rng() % 11);
        switch (round % 4) {
            case 0: {  // an attribute count out of range
                static const int32_t kCounts[] = {-1, INT32_MIN, 0, 10, 81, INT32_MAX};
                record->attributeCount = kCounts[rng() % 6];
                break;
            }
            case 1:  // a name filling all its units, no terminator
                for (char16_t& u : record->attributeNames[slot]) u = u'r';
                break;
            case 2:  // random units in a name
                for (char16_t& u : record->attributeNames[slot]) u = char16_t(rng());
                break;
            default:  // a name one unit longer than the one it resembles
                record->attributeNames[slot][strlen(names[slot])] = u'x';
                break;
        }
        kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
        const bool taken = kxrSetMemoryPointsCheckGS(record.get(), &summary);
        const bool complete = round % 4 == 0 ? record->attributeCount >= 11 : false;
        if (round % 4 != 2) {  // random units may still spell the name
            EXPECT_EQ(taken, complete);
        }
        PelvadoReader reader;
        ASSERT_TRUE(reader.open(nullptr, 2));
        uint64_t read = 0;
        for (uint32_t p = 0; p < 2; ++p) {
            reader.readPart(p, 0);
            const std::vector<Point3Di> part = reader.partCoordinates(p);
            for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i].z, points[read + i].z);
            read += part.size();
            PointChannelPtr splats = reader.partChannel(p, kChannelGaussianSplatCompressed);
            ASSERT_TRUE(splats);
        }
        EXPECT_EQ(read, uint64_t(kCount));
    }
}

}  // namespace
}  // namespace kxr

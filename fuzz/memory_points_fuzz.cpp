// The host's point record as bytes: the attribute names and count come from the
// input (the pointers are the host's and stay valid: every slot points at values
// for all points). The record is offered for the splat attributes and the points
// are read back through the host-memory reader.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/store/kxreng_points.h"
#include "engine/store/memory_points.h"
#include "engine/store/point_source_channels_testutil.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

namespace {
constexpr int kPoints = 4;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    Point3Di points[kPoints] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    uint8_t classes[kPoints] = {1, 2, 3, 4};
    uint16_t intensities[kPoints] = {10, 20, 30, 40};
    uint16_t colours[3 * kPoints] = {};
    // Every slot's values: room for kPoints values of 8 bytes, whatever the type.
    alignas(8) uint8_t values[8 * kPoints] = {};
    memcpy(values, data, std::min(size, sizeof values));

    auto record = std::make_unique<HostPointRecord>();
    memset(record.get(), 0, sizeof(HostPointRecord));
    const size_t names = std::min(size, sizeof record->attributeNames);
    memcpy(record->attributeNames, data, names);
    if (size >= names + 4) memcpy(&record->attributeCount, data + names, 4);
    for (const void*& slot : record->attributes) slot = values;
    record->colours = colours;
    record->intensities = intensities;
    record->classes = classes;

    PointCloudSummary summary{};
    summary.count = kPoints;
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.01;
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    kxrSetMemoryPointsCheckGS(record.get(), &summary);
    {
        PelvadoReader reader;
        if (reader.open(nullptr, 2)) {
            uint64_t read = 0;
            for (uint32_t p = 0; p < reader.parts.size(); ++p) {
                reader.readPart(p, 0);
                read += reader.partCoordinates(p).size();
                for (const uint32_t channel : testutil::kSourceChannels) {
                    if (channel == 0) continue;
                    reader.readPart(p, channel);
                    reader.partChannel(p, channel);
                }
            }
            KXR_FUZZ_CHECK(read == kPoints);
        }
    }
    PointCloudSummary empty{};
    kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &empty);
    kxrSetMemoryPointsCheckGS(nullptr, &empty);
    return 0;
}

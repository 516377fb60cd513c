// Checks shared by the tests of the point-file readers. Header-only: it calls
// engine internals.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/store/point_reader.h"
#include "engine/store/point_source_channels_testutil.h"
#include "platform/text.h"

namespace kxr::testutil {

// Reads the whole source in partCount parts twice, field by field (readPart with
// partCoordinates or partChannel, the source opened anew for every field) and with
// readPartFields, and expects both to give the same coordinates and values.
inline void expectOnePassEqualsFieldByField(LaserPointFileReader& reader, const std::wstring& path,
                                            uint32_t partCount, const std::vector<uint32_t>& channelIds) {
    // A failed ASSERT returns from this helper only, so the calling test runs on unless it checks
    // for a fatal failure itself.
    std::vector<Point3Di> coordinates;
    // One byte string per channel, filled part after part. Raw bytes let channels of different
    // value types be compared by the same code.
    std::vector<std::string> channels(channelIds.size());
    ASSERT_TRUE(reader.open(path.c_str(), partCount)) << plat::utf8FromWide(reader.error());
    for (uint32_t part = 0; part < partCount; ++part) {
        // Channel 0 stands for the coordinates. The part's count in the reader's own table then
        // checks that the part came whole.
        reader.readPart(part, 0);
        const std::vector<Point3Di> points = reader.partCoordinates(part);
        ASSERT_EQ(points.size(), reader.parts[part].count) << plat::utf8FromWide(reader.error());
        coordinates.insert(coordinates.end(), points.begin(), points.end());
    }
    for (size_t k = 0; k < channelIds.size(); ++k) {
        ASSERT_TRUE(reader.open(path.c_str(), partCount));
        for (uint32_t part = 0; part < partCount; ++part) {
            reader.readPart(part, channelIds[k]);
            const PointChannelPtr channel = reader.partChannel(part, channelIds[k]);
            ASSERT_TRUE(channel);
            // The length is passed explicitly, since the values may hold zero bytes that would end
            // a C string.
            channels[k].append(reinterpret_cast<const char*>(channel->values.get()), channel->byteSize());
        }
    }

    ASSERT_TRUE(reader.open(path.c_str(), partCount));
    std::vector<Point3Di> onePassCoordinates;
    std::vector<std::string> onePassChannels(channelIds.size());
    for (uint32_t part = 0; part < partCount; ++part) {
        // Declared inside the loop, so that no part sees the fields of the one before.
        PartFields fields;
        ASSERT_TRUE(reader.readPartFields(part, true, channelIds, fields)) << plat::utf8FromWide(reader.error());
        ASSERT_EQ(fields.count, reader.parts[part].count);
        ASSERT_EQ(fields.channels.size(), channelIds.size());
        onePassCoordinates.insert(onePassCoordinates.end(), fields.coordinates.get(),
                                  fields.coordinates.get() + fields.count);
        for (size_t k = 0; k < channelIds.size(); ++k) {
            // The channels must come back in the order asked for: position k here is matched with
            // position k of the field-by-field pass.
            ASSERT_EQ(fields.channels[k]->id, channelIds[k]);
            ASSERT_EQ(fields.channels[k]->count, fields.count);
            onePassChannels[k].append(reinterpret_cast<const char*>(fields.channels[k]->values.get()),
                                      fields.channels[k]->byteSize());
        }
    }
    reader.close(true);

    // The sizes must be known equal first, because memcmp reads coordinates.size() points from
    // both buffers.
    ASSERT_EQ(onePassCoordinates.size(), coordinates.size());
    EXPECT_EQ(memcmp(onePassCoordinates.data(), coordinates.data(), coordinates.size() * sizeof(Point3Di)), 0)
        << "coordinates";
    // EXPECT rather than ASSERT, so one run reports each channel that differs.
    for (size_t k = 0; k < channelIds.size(); ++k)
        EXPECT_EQ(onePassChannels[k], channels[k]) << "channel " << channelIds[k];
}

}  // namespace kxr::testutil

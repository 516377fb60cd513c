#include "engine/store/fbi_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "engine/store/fbi_testutil.h"
#include "engine/store/point_reader_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using testutil::FbiTestFile;
using testutil::fbiTestValue;

// Every attribute the reader knows plus one it only carries (0x400).
std::vector<testutil::FbiTestAttribute> fullAttributes(uint32_t rgbBits = 24, uint32_t imageBits = 32,
                                                       uint32_t lineRecordBits = 16) {
    return {{0x7, 96},    {0x8, 64},   {0x1000, 32}, {0x2000, 32},  {0x8000, 32},          {0x200, rgbBits},
            {0x10, 16},   {0x80, 8},   {0x400, 8},   {0x20, lineRecordBits}, {0x10000, 8}, {0x80000, imageBits}};
}

class FbiReaderTest : public ::testing::Test {
protected:
    void TearDown() override { setRgbInputWidth(0); }
    std::wstring write(const std::string& name, const FbiTestFile& file) {
        plat::test::writeBytes(dir_.file(name), testutil::makeFbiFile(file));
        return dir_.wideFile(name);
    }
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

uint32_t widthIn(const FbiTestFile& file, uint32_t mask) {
    for (const auto& a : file.attributes)
        if (a.mask == mask) return a.widthBits;
    return 0;
}

// The value a channel must hold for point i of a streamed or record part.
std::string expectedValue(const FbiTestFile& file, uint32_t channel, uint64_t i, bool streamed, int rgbWidth) {
    const unsigned width = channelWidth(channel);
    std::string out(width, '\0');
    if (channel == kChannelRgb) {
        const uint32_t bits = widthIn(file, 0x200);
        const std::string v = fbiTestValue(0x200, bits, i);
        for (int c = 0; c < 3; ++c) {
            if (bits == 0) {
                out[c] = char(255);
            } else if (bits == 24) {
                out[c] = v[c];
            } else if (streamed) {
                out[c] = v[2 * c + 1];
            } else {
                int16_t component;
                memcpy(&component, v.data() + 2 * c, 2);
                out[c] = char(rgbWidth > 8 ? component >> (rgbWidth - 8) : component);
            }
        }
        return out;
    }
    if (channel == kChannelLineNumber && streamed) {
        const int16_t line = int8_t(fbiTestValue(0x80, widthIn(file, 0x80), i)[0]);
        memcpy(out.data(), &line, 2);
        return out;
    }
    const uint32_t mask = FastBinaryReader::recordAttributeOf(channel);
    const std::string v = fbiTestValue(mask, widthIn(file, mask), i);
    memcpy(out.data(), v.data(), std::min<size_t>(v.size(), width));
    return out;
}

void expectFileReadsBack(const std::wstring& path, const FbiTestFile& file, uint32_t parts, int rgbWidth) {
    setRgbInputWidth(rgbWidth);
    FastBinaryReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), parts));
    ASSERT_EQ(reader.pointCount, file.streamPoints + file.recordPoints);
    // World = (integer - origin) / units.
    EXPECT_DOUBLE_EQ(reader.frame().scaleX, 1.0 / file.units);
    EXPECT_DOUBLE_EQ(reader.frame().offsetY, -file.origin[1] / file.units);
    EXPECT_EQ(reader.frame().maxZ, file.maximum[2]);
    uint64_t index = 0;
    for (uint32_t p = 0; p < parts; ++p) {
        reader.readPart(p, 0);
        const std::vector<Point3Di> points = reader.partCoordinates(p);
        ASSERT_EQ(points.size(), reader.parts[p].count);
        for (const Point3Di& point : points) {
            const std::string v = fbiTestValue(0x7, 96, index++);
            ASSERT_EQ(memcmp(&point, v.data(), 12), 0) << "point " << index - 1;
        }
    }
    ASSERT_EQ(index, reader.pointCount);
    for (uint32_t channel : {1u, 5u, 7u, 11u, 14u, 29u, 31u, 40u, 47u}) {
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        ASSERT_TRUE(reader.open(path.c_str(), parts));
        uint64_t i = 0;
        for (uint32_t p = 0; p < parts; ++p) {
            reader.readPart(p, channel);
            PointChannelPtr values = reader.partChannel(p, channel);
            ASSERT_TRUE(values);
            for (uint64_t k = 0; k < values->count; ++k, ++i) {
                const std::string expected = expectedValue(file, channel, i, reader.parts[p].streamed, rgbWidth);
                ASSERT_EQ(std::string(reinterpret_cast<const char*>(values->value(k)), values->width), expected)
                    << "point " << i;
            }
        }
        EXPECT_EQ(i, reader.pointCount);
    }
}

TEST_F(FbiReaderTest, StreamsRecordsAndBothReadBack) {
    struct Case {
        const char* name;
        uint64_t streams, records;
        uint32_t parts;
        uint32_t rgbBits, imageBits, lineBits;
        int rgbWidth;
    };
    const Case cases[] = {
        {"streams", 100, 0, 3, 24, 32, 16, 0},
        {"records", 0, 90, 3, 48, 16, 8, 16},
        {"both", 1000, 3000, 4, 24, 32, 16, 0},
        {"both, two parts", 10, 30, 2, 48, 32, 16, 12},
        {"streams, 16-bit colour", 64, 0, 2, 48, 16, 8, 0},
        {"no colour", 5, 7, 2, 0, 32, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FbiTestFile file;
        file.streamPoints = c.streams;
        file.recordPoints = c.records;
        file.attributes = fullAttributes(c.rgbBits, c.imageBits, c.lineBits);
        file.recordPadding = 3;
        expectFileReadsBack(write("f.fbi", file), file, c.parts, c.rgbWidth);
    }
    // With one part and both kinds only the records are read.
    FbiTestFile file;
    file.streamPoints = 10, file.recordPoints = 30;
    file.attributes = fullAttributes();
    FastBinaryReader reader;
    ASSERT_TRUE(reader.open(write("g.fbi", file).c_str(), 1));
    EXPECT_EQ(reader.readPart(0, 0), 30u);
    EXPECT_NE(log_.text().find("Reading 30 (record) and 10 (stream) points (40 total) using 0 fast blocks, 1 record ones"),
              std::string::npos);
}

TEST_F(FbiReaderTest, PartsSplitBetweenStreamsAndRecords) {
    FbiTestFile file;
    file.streamPoints = 1000, file.recordPoints = 3000;
    file.attributes = fullAttributes();
    FastBinaryReader reader;
    ASSERT_TRUE(reader.open(write("f.fbi", file).c_str(), 4));
    ASSERT_EQ(reader.parts.size(), 4u);
    EXPECT_TRUE(reader.parts[0].streamed);
    EXPECT_EQ(reader.parts[0].count, 1000u);
    for (int p = 1; p < 4; ++p) {
        EXPECT_FALSE(reader.parts[p].streamed);
        EXPECT_EQ(reader.parts[p].count, 1000u);
    }
    EXPECT_NE(log_.text().find("using 1 fast blocks, 3 record ones"), std::string::npos);
}

// Several fields read together give what each read alone gives, from streamed
// parts (each field has its own stream) and from record parts.
TEST_F(FbiReaderTest, FieldsReadTogetherEqualFieldByField) {
    FbiTestFile file;
    file.streamPoints = 500, file.recordPoints = 700;
    file.attributes = fullAttributes(48);
    const std::wstring path = write("f.fbi", file);
    setRgbInputWidth(16);
    FastBinaryReader reader;
    testutil::expectOnePassEqualsFieldByField(reader, path, 4,
                                              {kChannelRgb, kChannelIntensity, kChannelLineNumber, kChannelTimestamp,
                                               kChannelImageNumber});
}

// A reader whose file can no longer be positioned, as on a failing device: an
// empty pipe takes the file's place.
class UnseekableFbiReader : public FastBinaryReader {
public:
    bool loseFile() {
        int ends[2];
        if (pipe(ends) != 0) return false;
        ::close(ends[1]);
        fclose(file_);
        file_ = fdopen(ends[0], "rb");
        return file_ != nullptr;
    }
};

// A part whose read cannot start holds nothing: no count, no earlier buffer, and
// decoding it yields no values instead of reading through a missing buffer.
TEST_F(FbiReaderTest, PartWhoseSeekFailsHoldsNothing) {
    FbiTestFile file;
    file.streamPoints = 4, file.recordPoints = 6;
    file.attributes = fullAttributes();
    for (const uint32_t part : {0u, 1u}) {
        SCOPED_TRACE(part == 0 ? "streamed part" : "record part");
        UnseekableFbiReader reader;
        ASSERT_TRUE(reader.open(write("f.fbi", file).c_str(), 2));
        ASSERT_EQ(reader.parts[part].streamed, part == 0);
        ASSERT_GT(reader.readPart(part, kChannelIntensity), 0u);  // a buffer that must not survive
        ASSERT_TRUE(reader.loseFile());
        EXPECT_EQ(reader.readPart(part, kChannelIntensity), 0u);
        EXPECT_EQ(reader.parts[part].count, 0u);
        EXPECT_FALSE(reader.parts[part].data);
        EXPECT_NE(plat::utf8FromWide(reader.error()).find("cannot be positioned"), std::string::npos)
            << plat::utf8FromWide(reader.error());
        for (const uint32_t channel : {kChannelIntensity, kChannelRgb, kChannelTimestamp}) {
            PointChannelPtr values = reader.partChannel(part, channel);
            ASSERT_TRUE(values);
            EXPECT_EQ(values->count, 0u);
        }
        EXPECT_TRUE(reader.partCoordinates(part).empty());
    }
}

TEST_F(FbiReaderTest, SignedLineAndHighColourBytes) {
    // A stream line value of 200 reads as -56; a 48-bit colour 0x12AB gives 0x12.
    FbiTestFile file;
    file.streamPoints = 300;
    file.attributes = fullAttributes(48);
    const std::wstring path = write("f.fbi", file);
    FastBinaryReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 1));
    reader.readPart(0, kChannelLineNumber);
    PointChannelPtr lines = reader.partChannel(0, kChannelLineNumber);
    for (uint64_t i = 0; i < 300; ++i) {
        if (uint8_t(fbiTestValue(0x80, 8, i)[0]) != 200) continue;
        int16_t line;
        memcpy(&line, lines->value(i), 2);
        EXPECT_EQ(line, -56);
        EXPECT_EQ(uint16_t(line), 0xFFC8);
    }
}

TEST_F(FbiReaderTest, SupportedChannelsAndColumns) {
    FastBinaryReader reader;
    for (uint32_t id = 0; id < 60; ++id) {
        const bool expected = id == 1 || id == 5 || id == 7 || id == 11 || id == 14 || id == 29 || id == 31;
        EXPECT_EQ(reader.supportsChannel(id), expected) << id;
    }
    FbiTestFile file;
    file.recordPoints = 3;
    file.attributes = fullAttributes();
    ASSERT_TRUE(reader.open(write("f.fbi", file).c_str(), 1));
    EXPECT_EQ(reader.recordOffsetOf(0x7), 0);
    EXPECT_EQ(reader.recordOffsetOf(0x8), 12);
    EXPECT_EQ(reader.recordOffsetOf(0x10000), 12 + 8 + 4 + 4 + 4 + 3 + 2 + 1 + 1 + 2);
    EXPECT_EQ(reader.recordOffsetOf(0x40000), -1);
    EXPECT_FALSE(reader.selectStream(kChannelDensity));
    EXPECT_TRUE(reader.selectStream(kChannelImageNumber));
}

TEST_F(FbiReaderTest, RefusesBadFiles) {
    FbiTestFile file;
    file.streamPoints = 4, file.recordPoints = 4;
    file.attributes = fullAttributes();
    const std::string good = testutil::makeFbiFile(file);
    auto patched = [&](size_t offset, uint64_t value, int bytes) {
        std::string b = good;
        memcpy(b.data() + offset, &value, bytes);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "Not a fast binary file"},
        {"header size above 1808", patched(12, 1809, 4), "Not a fast binary file (header size 1809)"},
        {"short file", good.substr(0, 1000), "Not a fast binary file"},
        {"no units", patched(56, 0, 4), "without coordinate units"},
        {"odd width", patched(296, 12, 4), "has a width of 12 bits"},
        {"narrow coordinates", patched(264, 8, 4), "coordinates of 72 bits are too narrow"},
        {"stream outside", patched(416, good.size() - 4, 8), "stream of attribute 0x10 lies outside"},
        {"huge count", patched(40, uint64_t(1) << 40, 8), "point counts exceed the file"},
        {"short records", patched(36, 10, 4), "record length 10 is shorter"},
        {"records outside", patched(488, good.size() - 8, 8), "records lie outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::writeBytes(dir_.file("bad.fbi"), c.bytes);
        FastBinaryReader reader;
        EXPECT_FALSE(reader.open(dir_.wideFile("bad.fbi").c_str(), 2));
        EXPECT_NE(plat::utf8FromWide(reader.error()).find(c.reason), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }
}

TEST_F(FbiReaderTest, ReorderSortsIntoStreamsAndKeepsEverything) {
    FbiTestFile file;
    file.streamPoints = 5, file.recordPoints = 7;
    file.attributes = fullAttributes();
    file.extraBlock = "extra block bytes";
    const std::wstring path = write("f.fbi", file);
    const uint32_t order[12] = {11, 3, 0, 7, 1, 2, 10, 9, 8, 4, 6, 5};
    ASSERT_TRUE(FastBinaryReader::reorderFile(path.c_str(), order, 12, false));
    EXPECT_FALSE(plat::fileExists((path + L".tmp").c_str()));

    FastBinaryReader reader;
    ASSERT_TRUE(reader.open(path.c_str(), 2));
    // The header is packed: its fields are compared as copies, never bound to a reference.
    const FbiHeader header = reader.header();
    const uint32_t layout = header.layout;
    const uint64_t streamPoints = header.streamPointCount, recordPoints = header.recordPointCount;
    EXPECT_EQ(layout, kFbiSortedLayout);
    EXPECT_EQ(streamPoints, 12u);
    EXPECT_EQ(recordPoints, 0u);
    reader.close(true);
    const std::string bytes = plat::test::readBytes(dir_.file("f.fbi"));
    EXPECT_EQ(bytes.substr(1808, file.extraBlock.size()), file.extraBlock);
    // Every attribute's column, the carried one included, is in tree order.
    for (const auto& a : file.attributes) {
        uint64_t offset;
        memcpy(&offset, bytes.data() + testutil::fbiStreamField(a.mask), 8);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(bytes.substr(offset + k * (a.widthBits / 8), a.widthBits / 8), fbiTestValue(a.mask, a.widthBits, order[k]))
                << "attribute " << a.mask << " point " << k;
    }
    const std::vector<Point3Di> sorted = FastBinaryReader::readSortedCoordinates(path.c_str(), 12);
    ASSERT_EQ(sorted.size(), 12u);
    EXPECT_EQ(memcmp(&sorted[0], fbiTestValue(0x7, 96, 11).data(), 12), 0);
    EXPECT_TRUE(FastBinaryReader::readSortedCoordinates(path.c_str(), 11).empty());
    EXPECT_NE(log_.text().find("Mismatched amount of points ins stored file vs. grid"), std::string::npos);

    // Sorted already: skipped unless forced.
    const std::string before = plat::test::readBytes(dir_.file("f.fbi"));
    ASSERT_TRUE(FastBinaryReader::reorderFile(path.c_str(), order, 12, false));
    EXPECT_NE(log_.text().find("Skipped reordering of a file"), std::string::npos);
    EXPECT_EQ(plat::test::readBytes(dir_.file("f.fbi")), before);
}

TEST_F(FbiReaderTest, ReorderNeverLosesTheSource) {
    FbiTestFile file;
    file.recordPoints = 4;
    file.attributes = fullAttributes();
    const std::wstring path = write("f.fbi", file);
    const std::string before = plat::test::readBytes(dir_.file("f.fbi"));
    const uint32_t order[4] = {3, 2, 1, 0};
    const uint32_t badOrder[4] = {3, 2, 1, 4};
    EXPECT_FALSE(FastBinaryReader::reorderFile(path.c_str(), badOrder, 4, false));
    EXPECT_FALSE(FastBinaryReader::reorderFile(path.c_str(), order, 3, false));
    // The temporary file cannot be created: the source stays as it was.
    std::filesystem::create_directories(dir_.file("f.fbi.tmp"));
    EXPECT_FALSE(FastBinaryReader::reorderFile(path.c_str(), order, 4, true));
    EXPECT_EQ(plat::test::readBytes(dir_.file("f.fbi")), before);
    EXPECT_FALSE(FastBinaryReader::reorderFile(dir_.wideFile("missing.fbi").c_str(), order, 4, true));
}

TEST_F(FbiReaderTest, WriteChannelAtTheFilesWidth) {
    for (const bool streams : {true, false}) {
        SCOPED_TRACE(streams ? "streams" : "records");
        FbiTestFile file;
        (streams ? file.streamPoints : file.recordPoints) = 6;
        file.attributes = fullAttributes(24, 32);  // a 32-bit image attribute
        const std::wstring path = write("f.fbi", file);
        // Image numbers are 2 bytes wide in the channel and 4 in the file: zero padded.
        PointChannelPtr images = PointChannel::create(kChannelImageNumber, 6, false);
        for (uint16_t i = 0; i < 6; ++i) {
            const uint16_t v = uint16_t(0x4000 + i);
            memcpy(images->value(i), &v, 2);
        }
        ASSERT_TRUE(writeChannelToFbi(path.c_str(), *images));
        // Groups are 4 bytes in both.
        PointChannelPtr groups = PointChannel::create(kChannelGroups, 6, false);
        for (uint32_t i = 0; i < 6; ++i) memcpy(groups->value(i), &i, 4);
        ASSERT_TRUE(writeChannelToFbi(path.c_str(), *groups));

        FastBinaryReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        reader.readPart(0, kChannelImageNumber);
        PointChannelPtr readImages = reader.partChannel(0, kChannelImageNumber);
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        reader.readPart(0, kChannelGroups);
        PointChannelPtr readGroups = reader.partChannel(0, kChannelGroups);
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        reader.readPart(0, 0);
        const std::vector<Point3Di> points = reader.partCoordinates(0);
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(memcmp(readImages->value(i), images->value(i), 2), 0);
            EXPECT_EQ(memcmp(readGroups->value(i), &i, 4), 0);
            EXPECT_EQ(memcmp(&points[i], fbiTestValue(0x7, 96, i).data(), 12), 0);  // neighbours untouched
        }
        const std::string bytes = plat::test::readBytes(dir_.file("f.fbi"));
        if (streams) {
            uint64_t offset;
            memcpy(&offset, bytes.data() + testutil::fbiStreamField(0x80000), 8);
            EXPECT_EQ(bytes.substr(offset + 4, 4), std::string("\x01\x40\0\0", 4));  // value 1 at 4 bytes
        }
    }
}

TEST_F(FbiReaderTest, WriteChannelRefusals) {
    FbiTestFile file;
    file.streamPoints = 10;
    file.attributes = fullAttributes();
    const std::wstring path = write("f.fbi", file);
    PointChannelPtr nine = PointChannel::create(kChannelIntensity, 9, false);
    EXPECT_FALSE(writeChannelToFbi(path.c_str(), *nine));
    EXPECT_NE(log_.text().find("Mismatch in source file size 10 vs 9"), std::string::npos);
    PointChannelPtr noAttribute = PointChannel::create(kChannelDensity, 10, false);
    EXPECT_FALSE(writeChannelToFbi(path.c_str(), *noAttribute));

    file.recordPoints = 5;
    const std::wstring mixed = write("m.fbi", file);
    PointChannelPtr fifteen = PointChannel::create(kChannelIntensity, 15, false);
    EXPECT_FALSE(writeChannelToFbi(mixed.c_str(), *fifteen));
    EXPECT_NE(log_.text().find("Contains 5 RECORDS and 10 streamed points - aborted"), std::string::npos);
    EXPECT_FALSE(writeChannelToFbi(dir_.wideFile("missing.fbi").c_str(), *fifteen));
}

// The intensity channel of a streamed file of `count` points, every value v.
PointChannelPtr intensities(uint64_t count, uint16_t v) {
    PointChannelPtr channel = PointChannel::create(kChannelIntensity, count, false);
    for (uint64_t i = 0; i < count; ++i) memcpy(channel->value(i), &v, 2);
    return channel;
}

uint16_t intensityOf(const std::wstring& path, uint64_t i) {
    FastBinaryReader reader;
    if (!reader.open(path.c_str(), 1)) return 0;
    reader.readPart(0, kChannelIntensity);
    PointChannelPtr values = reader.partChannel(0, kChannelIntensity);
    uint16_t v = 0;
    if (values && i < values->count) memcpy(&v, values->value(i), 2);
    return v;
}

// A write goes into the file a link names, keeps its permissions and leaves no
// file beside it; the link stays a link.
TEST_F(FbiReaderTest, WriteChannelEditsTheLinkedFileAndKeepsItsMode) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool throughLink;
        fs::perms mode;
    };
    const Case cases[] = {
        {"plain file, owner only", false, fs::perms::owner_read | fs::perms::owner_write},
        {"plain file, group may read", false, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"through a link", true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FbiTestFile file;
        file.streamPoints = 5;
        file.attributes = fullAttributes();
        fs::create_directories(dir_.file("data"));
        const std::wstring target = write("data/f.fbi", file);
        fs::permissions(dir_.file("data/f.fbi"), c.mode);
        std::wstring path = target;
        if (c.throughLink) {
            fs::remove(dir_.file("link.fbi"));
            fs::create_symlink(dir_.file("data/f.fbi"), dir_.file("link.fbi"));
            path = dir_.wideFile("link.fbi");
        }
        ASSERT_TRUE(writeChannelToFbi(path.c_str(), *intensities(5, 0x1234)));
        EXPECT_EQ(intensityOf(target, 4), 0x1234);
        EXPECT_EQ(fs::status(dir_.file("data/f.fbi")).permissions(), c.mode);
        if (c.throughLink) {
            EXPECT_TRUE(fs::is_symlink(dir_.file("link.fbi")));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("data/f.fbi.tmp"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("link.fbi.tmp"))));
    }
}

TEST_F(FbiReaderTest, WriteChannelRefusesAReadOnlySource) {
    namespace fs = std::filesystem;
    FbiTestFile file;
    file.streamPoints = 5;
    file.attributes = fullAttributes();
    const std::wstring path = write("f.fbi", file);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read;
    fs::permissions(dir_.file("f.fbi"), readOnly);
    const std::string before = plat::test::readBytes(dir_.file("f.fbi"));
    EXPECT_FALSE(writeChannelToFbi(path.c_str(), *intensities(5, 0x1234)));
    EXPECT_NE(log_.text().find("is read-only"), std::string::npos);
    EXPECT_EQ(plat::test::readBytes(dir_.file("f.fbi")), before);
    EXPECT_EQ(fs::status(dir_.file("f.fbi")).permissions(), readOnly);
    EXPECT_FALSE(fs::exists(dir_.file("f.fbi.tmp")));
}

// What a killed write left beside the source is cleared by the next one, and never
// written through: a leftover link must not carry the copy into the file it names.
TEST_F(FbiReaderTest, WriteChannelClearsALeftoverAsideFile) {
    namespace fs = std::filesystem;
    for (const bool leftoverIsLink : {false, true}) {
        SCOPED_TRACE(leftoverIsLink ? "a link" : "a file");
        FbiTestFile file;
        file.streamPoints = 5;
        file.attributes = fullAttributes();
        const std::wstring path = write("f.fbi", file);
        plat::test::writeBytes(dir_.file("other.bin"), "other file");
        fs::remove(dir_.file("f.fbi.tmp"));
        if (leftoverIsLink) fs::create_symlink(dir_.file("other.bin"), dir_.file("f.fbi.tmp"));
        else plat::test::writeBytes(dir_.file("f.fbi.tmp"), "half a copy");
        ASSERT_TRUE(writeChannelToFbi(path.c_str(), *intensities(5, 0x4321)));
        EXPECT_FALSE(fs::is_symlink(dir_.file("f.fbi")));
        EXPECT_EQ(intensityOf(path, 0), 0x4321);
        EXPECT_EQ(plat::test::readBytes(dir_.file("other.bin")), "other file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("f.fbi.tmp"))));

        // A write that is refused clears it too.
        plat::test::writeBytes(dir_.file("f.fbi.tmp"), "half a copy");
        EXPECT_FALSE(writeChannelToFbi(path.c_str(), *intensities(4, 1)));
        EXPECT_FALSE(fs::exists(dir_.file("f.fbi.tmp")));
    }
}

}  // namespace
}  // namespace kxr

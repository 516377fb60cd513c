// Writes the seed corpora of the harnesses: valid files of every kind the store
// reads, made by the store's test file generators and writers. Usage:
//   fuzz_seeds <folder>    writes <folder>/<harness>/<seed> for every harness
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/analysis/surface_testutil.h"
#include "engine/analysis/tetra_testutil.h"
#include "engine/render/image_list_testutil.h"
#include "engine/store/channel_file.h"
#include "engine/store/fbi_format.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/groups.h"
#include "engine/store/las_testutil.h"
#include "engine/store/memory_points.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/ply_testutil.h"
#include "engine/store/shape_file.h"
#include "engine/store/trajectory_testutil.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"

using namespace kxr;
namespace fs = std::filesystem;

namespace {

// Set once by main before the first seed function runs. seed() builds its paths under it, so a
// seed function called earlier would write relative to the current directory.
fs::path gRoot;
// Goes up by one for each call of seed(). Two calls with the same harness and name would leave one
// file but count as two.
int gWritten = 0;

// Writes one input of a harness: the harness name becomes a folder under gRoot and the seed name a
// file in it. The string serves as a byte buffer: its length is passed explicitly, so zero bytes
// inside it are written too, and binary mode keeps "\n" and "\r\n" as given on every platform. A
// second call with the same names replaces the first file, so names must be unique within a
// harness.
void seed(const std::string& harness, const std::string& name, const std::string& bytes) {
    fs::create_directories(gRoot / harness);
    std::ofstream out(gRoot / harness / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ++gWritten;
}

// Makes one LAS file of nine points for each row of the table. Seed names are built from the minor
// version and the point format, so a new row needs a pair of its own, or it overwrites an earlier
// seed.
void lasSeeds() {
    struct Kind {
        int minor, format, extraBytes, vlrBytes;
    };
    // Point formats 0 to 10 appear once each, spread over minor versions 0 to 4. Extra bytes and a
    // VLR payload are set on some rows only, so that records and headers of different lengths
    // occur.
    const Kind kinds[] = {{0, 0, 0, 0}, {0, 1, 2, 24}, {1, 2, 0, 0}, {2, 3, 3, 12}, {3, 4, 0, 0}, {3, 5, 1, 0},
                          {4, 6, 0, 24}, {4, 7, 2, 0}, {4, 8, 0, 0}, {4, 9, 0, 8}, {4, 10, 4, 0}};
    for (const Kind k : kinds) {
        testutil::LasTestFile file;
        file.versionMinor = k.minor;
        file.pointFormat = k.format;
        file.extraBytes = k.extraBytes;
        file.vlrPayloadBytes = k.vlrBytes;
        file.offset[0] = 1000, file.offset[1] = 2000, file.offset[2] = 10;
        file.minimum[0] = 0, file.maximum[0] = 3000;
        file.minimum[1] = 500, file.maximum[1] = 3500;
        file.minimum[2] = -5, file.maximum[2] = 70;
        for (int i = 0; i < 9; ++i) file.points.push_back(testutil::lasTestPoint(uint64_t(i)));
        const std::string bytes = testutil::makeLasFile(file);
        seed("las_fuzz", "las1." + std::to_string(k.minor) + "-format" + std::to_string(k.format), bytes);
        // The conversion harness picks its storage line from the minor version at byte 25 of the
        // header. Format 3 is made here with version 1.2 and format 6 with 1.4, so these two seeds
        // reach both of its LAS kinds.
        if (k.format == 3 || k.format == 6) seed("conversion_road_fuzz", "las-format" + std::to_string(k.format), bytes);
    }
    // No points are added to this one: the conversion is to meet a LAS header with nothing behind
    // it.
    testutil::LasTestFile none;
    none.versionMinor = 2;
    none.pointFormat = 3;
    seed("conversion_road_fuzz", "las-no-points", testutil::makeLasFile(none));
}

// Makes one PLY file of five vertices per row, the rows switching the optional parts of the format
// on in different combinations. The rows with a class are also given to the conversion harness,
// which recognises them by their first three bytes.
void plySeeds() {
    struct Kind {
        const char* name;
        bool doubles, withClass, offsets, originElement, originComment;
        int rest;
    };
    const Kind kinds[] = {{"plain", false, false, false, false, false, 0},
                          {"doubles-rest", true, false, false, false, false, 45},
                          {"class-offsets", false, true, true, false, false, 3},
                          {"origin-element", false, true, false, true, false, 9},
                          {"origin-comment", true, false, true, false, true, 0}};
    for (const Kind& k : kinds) {
        testutil::PlyTestFile file;
        file.doubleCoordinates = k.doubles;
        file.withClass = k.withClass;
        file.withSplatOffsets = k.offsets;
        file.restCount = k.rest;
        file.originElement = k.originElement;
        file.origin[0] = 10, file.origin[1] = 20, file.origin[2] = 30;
        // The origin as a comment and the origin as an element are set in different rows, so no
        // seed holds both. The plain comment after it is added to every file, which makes two
        // comment lines in the origin-comment seed.
        if (k.originComment) file.comments.push_back("SRSOrigin=100.5,200.25,-3");
        file.comments.push_back("made for the fuzzer");
        file.vertices.resize(5);
        for (size_t i = 0; i < file.vertices.size(); ++i) {
            auto& v = file.vertices[i];
            // Vertex 4, for example, lies at (4, -4, 2) and has class 4 and a first splat offset
            // of 4. The sign of y and the halves in z show up mistakes that whole positive
            // coordinates would hide.
            v.x = double(i), v.y = -double(i), v.z = 0.5 * double(i);
            v.opacity = 0.3f, v.scale[0] = -2.0f, v.dc[1] = 0.4f, v.rest[1] = 0.1f;
            v.classification = uint8_t(i);
            v.splatOffset[0] = int16_t(i);
        }
        seed("ply_fuzz", k.name, testutil::makePlyFile(file));
        if (k.withClass) seed("conversion_road_fuzz", std::string("ply-") + k.name, testutil::makePlyFile(file));
    }
}

// Pairs of a mask and a size in bits. The first mask, 0x7, takes three bits for the coordinates,
// whose 96 bits are the 12 bytes of a point; the other masks are single bits. No bit occurs twice,
// so one file can carry the whole list.
std::vector<testutil::FbiTestAttribute> fbiAttributes() {
    return {{0x7, 96},  {0x8, 64},  {0x1000, 32}, {0x2000, 32}, {0x8000, 32},  {0x200, 24},
            {0x10, 16}, {0x80, 8},  {0x400, 8},   {0x20, 16},   {0x10000, 8}, {0x80000, 32}};
}

// Makes fast binary files whose points lie in streams, in records or in both, then two files with
// shorter attribute lists.
void fbiSeeds() {
    struct Kind {
        const char* name;
        uint64_t streams, records;
        uint32_t layout;
    };
    // The rows cover records only, streams only, and 3 stream points together with 4 record
    // points. The sorted row equals the streams row but for its layout value.
    for (const Kind& k : {Kind{"records", 0, 6, 0}, Kind{"streams", 6, 0, 0}, Kind{"mixed", 3, 4, 0},
                          Kind{"sorted", 6, 0, kFbiSortedLayout}}) {
        testutil::FbiTestFile file;
        file.streamPoints = k.streams;
        file.recordPoints = k.records;
        file.layout = k.layout;
        file.attributes = fbiAttributes();
        file.extraBlock = "extra";
        file.imageIds = {11, 22, 33};
        // Padding is asked for only where there are records to pad; the stream-only files leave it
        // at 0.
        file.recordPadding = k.records ? 2 : 0;
        seed("fbi_fuzz", k.name, testutil::makeFbiFile(file));
    }
    // Only coordinates and one more attribute, with no extra block and no image ids set: a file
    // with most of the optional parts left out.
    testutil::FbiTestFile small;
    small.streamPoints = 3;
    small.attributes = {{0x7, 96}, {0x10, 16}};
    seed("fbi_fuzz", "coordinates-intensity", testutil::makeFbiFile(small));
    // The file for a whole conversion. It takes its coordinates from the same point generator as
    // the LAS seeds, instead of leaving them to the file maker.
    testutil::FbiTestFile block;
    block.streamPoints = 40;
    block.attributes = {{0x7, 96}, {0x10, 16}, {0x200, 24}, {0x10000, 8}};
    for (uint64_t i = 0; i < block.streamPoints; ++i) {
        const testutil::LasTestPoint p = testutil::lasTestPoint(i);
        // The coordinates are one flat list, three numbers a point, so the 40 points need 120
        // entries. The count must stay in step with streamPoints.
        block.coordinates.insert(block.coordinates.end(), {p.x, p.y, p.z});
    }
    seed("conversion_road_fuzz", "fbi", testutil::makeFbiFile(block));
}

// Builds each tree in memory, has the store's own writer save it in the temporary folder and seeds
// the bytes read back. The kinds share the file name seed.oct, so a kind's bytes must be read
// before the next one is written.
void octSeeds(const plat::test::TempDir& dir) {
    plat::LogCapture quiet;
    struct Kind {
        const char* name;
        std::vector<Point3Di> points;
        bool encode, withPoints, withOrder;
    };
    std::vector<Point3Di> mixed = testutil::randomPoints(300, 5, {0, 0, 0}, 40);
    const auto sparse = testutil::randomPoints(100, 6, {1 << 22, -(1 << 20), 1 << 18}, 1 << 16);
    mixed.insert(mixed.end(), sparse.begin(), sparse.end());
    // The first two rows hold the same points and differ only in the encode flag, so the same
    // content is seeded in both forms. The line row is written without its points, and the
    // clustered and line rows without their order.
    const Kind kinds[] = {{"mixed-encoded", mixed, true, true, true},
                          {"mixed-plain", mixed, false, true, true},
                          {"clustered", testutil::clusteredPoints(300, 3), true, true, false},
                          {"line-tree-only", testutil::linePoints(200, {5, 5, 5}), true, false, false},
                          {"identical", testutil::identicalPoints(50, {7, -7, 7}), true, true, true}};
    for (const Kind& k : kinds) {
        std::unique_ptr<OctGrid> block(testutil::buildPacked(k.points, 12, k.encode));
        const std::wstring path = dir.wideFile("seed.oct");
        // A kind that can't be built or written is left out and the run goes on. Reading on
        // regardless could seed the previous kind's bytes under this kind's name, as seed.oct may
        // still hold them.
        if (!block || !writeOct(*block, path.c_str(), k.withPoints, k.withOrder)) continue;
        const std::string bytes = plat::test::readBytes(dir.file("seed.oct"));
        seed("oct_fuzz", k.name, bytes);
        // The file without points is a seed for the octree reader alone; the block harness gets
        // the kinds that have points.
        if (!k.withPoints) continue;
        // The block road: the block alone (default channel values) and with a channel file.
        seed("block_road_fuzz", k.name, bytes);
        // The channel is created with the block's own point count, because the harness asks for
        // its channel file with the count of the block it loaded. The harness picks the channel id
        // from the size of the whole input, not from this file.
        PointChannelPtr intensity = PointChannel::create(kChannelIntensity, block->pointCount, true);
        if (intensity && writeChannelFile(*intensity, path))
            seed("block_road_fuzz", std::string(k.name) + "-channel",
                 fuzz::joinParts({bytes, plat::test::readBytes(plat::nativePath(channelFileName(path, kChannelIntensity)))}));
    }
    // A block of no points.
    std::unique_ptr<OctGrid> empty(testutil::buildPacked({}, 12, true));
    // This one goes to the block harness, which creates lists itself when a loaded block has none.
    const std::wstring path = dir.wideFile("empty.oct");
    if (empty && writeOct(*empty, path.c_str(), true, true))
        seed("block_road_fuzz", "no-points", plat::test::readBytes(dir.file("empty.oct")));
}

// Makes a channel with a repeatable byte pattern: byte i is i * 37 + id, cut to eight bits. For id
// 1 the bytes run 1, 38, 75, 112, 149, 186, 223 and then 4, as 260 wraps round. 37 is odd, so 256
// bytes pass before the pattern repeats, and channels of different ids differ from their first
// byte.
PointChannelPtr sampleChannel(uint32_t id, uint64_t count) {
    PointChannelPtr channel = PointChannel::create(id, count, false);
    for (uint64_t i = 0; i < channel->byteSize(); ++i) channel->values[i] = uint8_t(i * 37 + id);
    channel->classMask.count = 8;
    // Eight words of 32 bits give one bit to each of 256 classes. 0x0F0F0F0F sets the classes
    // whose number modulo 8 is 0 to 3: 0 to 3, 8 to 11 and so on.
    for (uint32_t& word : channel->classMask.bits) word = 0x0F0F0F0F;
    // Group values are structured words, so the byte pattern is replaced by well-formed ones.
    // Point 10, for example, gets makeGroupWord(1, 2).
    if (id == kChannelGroups) {
        for (uint64_t i = 0; i < count; ++i) setGroupWordAt(*channel, i, makeGroupWord(uint32_t(i % 3), uint32_t(1 + i % 9)));
        // The second argument above runs from 1 to 9, inside this low range of 1 to 200.
        channel->lowGroupFirst = 1, channel->lowGroupLast = 200;
        // The high range is declared although no point has a group in it. The harness looks up
        // kFirstHighGroupId + 5, which falls inside the range.
        channel->highGroupFirst = kFirstHighGroupId, channel->highGroupLast = kFirstHighGroupId + 50;
    }
    return channel;
}

// Writes the look-up table and both statistics files once, then makes up to three seeds for each
// channel id: the channel file alone, the channel with its companions, and its values behind the
// older header.
void channelSeeds(const plat::test::TempDir& dir) {
    plat::LogCapture quiet;
    ChannelLut lut;
    // The table is reversed, 0 giving 255 and 255 giving 0, so that a looked-up value can't be
    // mistaken for the plain one.
    for (int k = 0; k < 256; ++k) lut.map[k] = uint8_t(255 - k);
    lut.minimum = -3.5f, lut.scale = 0.25f;
    const std::wstring lutPath = dir.wideFile("seed_LUT.c05");
    uint64_t counts[256];
    // Classes 0, 7, 14 and so on get a count of 0, while class 6 gets 6000: the statistics hold
    // both used and unused classes.
    for (int c = 0; c < 256; ++c) counts[c] = uint64_t(c % 7) * 1000;
    const std::wstring statsPath = dir.wideFile("seed_STATS.c08"), colourStatsPath = dir.wideFile("seed_STATS.c01");
    // The joined seeds need these companions, so if one can't be written no channel seeds are made
    // at all.
    if (!writeLutFile(lut, lutPath) || !writeClassStatistics(counts, statsPath) ||
        !writeColourStatistics(ColourBytesSeen{true, false}, colourStatsPath))
        return;
    const std::string lutBytes = plat::test::readBytes(plat::nativePath(lutPath));
    const std::string classStatsBytes = plat::test::readBytes(plat::nativePath(statsPath));
    const std::string colourStatsBytes = plat::test::readBytes(plat::nativePath(colourStatsPath));
    const std::wstring tree = dir.wideFile("seed.oct");
    for (const uint32_t id : {kChannelIntensity, kChannelRgb, kChannelClassification, kChannelTimestamp,
                              kChannelLineNumber, kChannelNormalVector, kChannelSurface, kChannelGroups}) {
        // 64 points is the tree size the harness loads channels for (kTreePoints). With another
        // count here the files would no longer fit that tree.
        PointChannelPtr channel = sampleChannel(id, 64);
        if (!channel || !writeChannelFile(*channel, tree)) continue;
        const std::string bytes = plat::test::readBytes(plat::nativePath(channelFileName(tree, id)));
        PointChannelPtr layer = sampleChannel(id, 64);
        // Inverting turns 0x0F0F0F0F into 0xF0F0F0F0, so no class is in both the channel's mask
        // and the layer's, and together they cover all 256.
        for (uint32_t& word : layer->classMask.bits) word = ~word;
        // The layer goes to the same file name and overwrites the channel, whose bytes have been
        // read by now. The harness gives the two files separate names again.
        if (!writeChannelFile(*layer, tree)) continue;
        const std::string layerBytes = plat::test::readBytes(plat::nativePath(channelFileName(tree, id)));
        const std::string name = "c" + std::to_string(id);
        seed("channel_fuzz", name, bytes);
        // The harness writes its statistics part both as class statistics and as colour
        // statistics. A seed can hold only one of them in its proper form: the colour kind for RGB
        // and the class kind for the other ids.
        const std::string& statsBytes = id == kChannelRgb ? colourStatsBytes : classStatsBytes;
        // The order is the one in which the harness takes the parts: channel, layer, look-up
        // table, statistics.
        seed("channel_fuzz", name + "-layer-lut-stats", fuzz::joinParts({bytes, layerBytes, lutBytes, statsBytes}));
        // The same values under the first header layout (no class mask, no ranges).
        if (id != kChannelGroups && bytes.size() > 52) {
            // These four words, 16 bytes, take the place of the first 52 bytes of the written
            // file. The id is the third word because the harness reads it at byte 8, and 64 is the
            // point count. If writeChannelFile changes the length of its header, both uses of 52
            // must follow.
            const uint32_t v1[4] = {1, 0, id, 64};
            std::string old(reinterpret_cast<const char*>(v1), sizeof v1);
            seed("channel_fuzz", name + "-version1", old + bytes.substr(52));
        }
    }
}

// Gives each project text twice, alone and with a trajectory file as second part, then the second
// project again with store records and as UTF-16.
void projectSeeds() {
    const std::string trajectory = testutil::trajectoryFile(5);
    // Names with and without extension, absolute paths and a network share all occur. The second
    // text is used again below by its index, and its blocks a and b.las are those the records
    // describe, so keep it at index 1.
    const std::string projects[] = {
        "[Lumivex project]\r\nStorage=FastBinary\r\nDirectory=.\\data\\\r\nTrajectories=.\\traj\r\n\r\n"
        "Block one\r\nBlock two.fbi\r\nBlock C:\\abs\\three\r\n",
        "[Pelvado project]\r\nStorage=LAS1.2\r\nTrajectories=.\\traj\r\n\r\nBlock a\r\nBlock b.las\r\n",
        "[Lumivex project]\r\nStorage=LAS1.4\r\n\r\nBlock \\\\server\\share\\c.las\r\n",
        "[Lumivex project]\r\nStorage=PlyBinary\r\nDirectory=.\r\n\r\nBlock s.ply\r\n",
        "[Lumivex project]\r\nStorage=Pelvado\r\n\r\nBlock memory\r\n",
    };
    int n = 0;
    for (const std::string& p : projects) {
        seed("project_fuzz", "project" + std::to_string(n), p);
        seed("project_fuzz", "project" + std::to_string(n) + "-trajectory", fuzz::joinParts({p, trajectory}));
        ++n;
    }
    // A store record giving blocks stems of their own.
    seed("project_fuzz", "project-record",
         fuzz::joinParts({projects[1], trajectory,
                          "kxr store record 2\n2\n10 20 0000000000000001 - a.las\n30 40 0000000000000002 - b.las\n"
                          "stem p\nstem a\nstem a~2\nblock 0 a\nblock 1 a~2\nblock 7 c\nblock 1 ../x\n"}));
    // A record of this layout whose block lines give two blocks one stem.
    seed("project_fuzz", "project-record-damaged",
         fuzz::joinParts({projects[1], trajectory,
                          "kxr store record 2\n0\nkxr store record 3\n2\n10 20 0000000000000001 - a.las\n"
                          "30 40 0000000000000002 - b.las\nstem p\nstem a\nblock 0 a\nblock 1 A\n"}));
    // UTF-16 text with its mark.
    std::string wide = "\xFF\xFE";
    // The braces matter: they make a string of the two characters c and zero, the little-endian
    // form of c. With parentheses it would be c copies of the zero character. The text must stay
    // plain ASCII for this widening to be right.
    for (const char c : projects[1]) wide += std::string{c, '\0'};
    seed("project_fuzz", "project-utf16", wide);
}

void storeRecordSeeds() {
    const std::string project = "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock a.las\r\nBlock b.las\r\n";
    // Holds a section of layout 2 and then one of layout 3. Among usable lines it has an edited
    // file outside the folder (../x.c07) and a channel list with a word that is no number.
    const std::string record =
        "kxr store record 2\n0\nkxr store record 3\n2\n10 20 0000000000000001 - a.las\n"
        "-1 0 0000000000000000 0000000000000002 b.las\nstem p\nstem a\nstem b~2\nstem b~2_0000\nblock 0 a\n"
        "block 1 b~2\nedited a.c07\nedited b~2_0000.c31\nedited ../x.c07\nchannels 1 5 7 99 x 31\n";
    const std::string other = "kxr store record 2\n0\nkxr store record 3\n1\n5 6 0000000000000003 - q.las\n"
                              "stem q\nstem b\nstem p_LUT\nstem a_0000\nblock 0 b\n";
    // These block names equal stems in the two records: b~2_0000 is a stem of the first and a_0000
    // of the second.
    const std::string shadow = "[Lumivex project]\r\nStorage=LAS1.2\r\n\r\nBlock a_0000.las\r\nBlock b~2_0000.las\r\n";
    seed("store_record_fuzz", "records", fuzz::joinParts({project, record, other, shadow, "LASF"}));
    // The record here starts straight with its count of 2, without a "kxr store record" line.
    seed("store_record_fuzz", "older-layout",
         fuzz::joinParts({project, "2\n10 20 0000000000000001 a.las\n30 40 0000000000000002 b.las\n", other}));
    // The empty string holds the place of the first record, so that the text after it still
    // arrives as the third part.
    seed("store_record_fuzz", "no-record", fuzz::joinParts({project, "", "kxr store record 2\n1\nstem a\n"}));
}

// Short texts for five harnesses of settings and installer files, ordinary ones beside ones with
// missing or odd entries.
void settingsSeeds() {
    seed("upf_table_fuzz", "plain", "[Zanth preferences]\r\nWidth=640\r\nScale=-0.25e3\r\nName=K\xC3\xA4se\r\nW=\r\n");
    seed("upf_table_fuzz", "numbers", "[Zanth preferences]\r\nA=1\r\nB=2.5\r\nC=-7\r\nD=0x10\r\nE=1e308\r\n");
    seed("upf_table_fuzz", "empty-values", "[Zanth preferences]\r\n=\r\nName=\r\n==\r\n");
    seed("registry_fuzz", "notice-version",
         "KXR registry 1\nK SOFTWARE\nK SOFTWARE\\Quorvane\nK SOFTWARE\\Quorvane\\Brisca\n"
         "V 4 19000000 AppVerMajor\nV 4 07000000 AppVerMinor\nV 1 43003A0000 Folder\n");
    seed("registry_fuzz", "empty", "KXR registry 1\n");
    seed("setup_inf_fuzz", "microstation",
         "[Application]\r\nAppName=Zanth\r\nDefDir=C:\\Zanth\r\nTarget=CE\r\n[Versions]\r\nVersion=25.1\r\n"
         "[ExeDirs]\r\nma\r\nma\\sub, x\r\n[SetDirs]\r\nconfig\r\n"
         "[ExeFiles]\r\nMorvathService,bin\\morvath.exe,S\r\nplug-in,ma\\brsca.ma,-\r\n"
         "[SetFiles]\r\nsettings,brsca.upf,L\r\ninclude,zanth.inc,C\r\n; comment\r\n[End]\r\nlate,late,-\r\n");
    // Entries that break the form: a key without a value, an empty file name, four fields instead
    // of three, an indented section header, and paths that climb up, start at a drive or name a
    // share.
    seed("setup_inf_fuzz", "hostile",
         "[Application]\nTarget=NONE tvk\nAppName\n[ExeFiles]\nevil,..\\..\\x.dll,-\nabs,C:\\x.dll,-\n"
         "unc,\\\\s\\x,-\na,b,c,d\n  [SetFiles]\n[SetDirs]\n..\n\n");
    // Lines far beyond ordinary length: a comment of 251 characters, then an entry whose name and
    // file are 300 each.
    seed("setup_inf_fuzz", "long-lines", "[ExeFiles]\n;" + std::string(250, '-') + "\n" + std::string(300, 'n') + "," +
                                             std::string(300, 'f') + ",LSC\n");
    seed("user_settings_fuzz", "plain", "[Lumivex CAD Plugin]\r\nColour=12\r\nFolder=C:\\x\r\n");
    seed("user_settings_fuzz", "header-only", "[Lumivex CAD Plugin]\r\n");
    seed("user_settings_fuzz", "foreign", "[Zanth preferences]\r\nColour=1\r\n");
    seed("session_fuzz", "two-views",
         "[Lumivex Session File]\r\nProject=C:\\p.prj\r\nChannel=31\r\nMASK1 Width=2\r\nMASK10 mask=-1\r\n"
         "MASK11 mask=5\r\nMASK2 Width=1\r\nMASK20 mask=3\r\nScanners=1\r\nSCANNER0 Id=2\r\n"
         "SCANNER0 Frequency=1.500\r\nViews=2\r\nVIEW0 Zoom=2\r\nVIEW0 Rotation=1 0 0 0 1 0 0 0 1\r\n"
         "VIEW1 Saturation=-5000\r\nRolling Near Clip=0.5\r\nTrajectory Folder=D:\\t\r\n");
    // The counts promise 99 views and 99999 scanners, but no line describing one follows, so a
    // reader can't take a count as proof of entries.
    seed("session_fuzz", "large-counts",
         "[Lumivex Session File]\r\nViews=99\r\nMASK1 Width=99\r\nScanners=99999\r\nChannel=10000\r\n");
}

void featureListSeeds() {
    // Nearly every kind of line in one list, with rule lines, starting with an asterisk, below the
    // feature lines. The number 134217729 of the Linear rule is (1 << 27) + 1; the harness checks
    // that no loaded rule has bit 27 left in its level.
    seed("fea_fuzz", "bench-mark",
         "; survey codes\r\nBM/BRIDGE\tBench mark\tR:0,2-4\tP\t3\tG\t1.50:M1,M2,M3:1\t1\r\n1:A,B,C\r\n"
         "*\tCell\t3\tBM\t1.0000m\t1.0000,2.0000mm\t by level\t2\t-\tF45.0\r\n"
         "*\tText\t3\tE3\tI\t2.00\tDP\t0\t255/0/0\t1\t0\t4\tP\tS\r\n"
         "*\tCircle\t2\tPTS3\t7\t1\t2\t3\r\n"
         "*\tLinear\t134217729\t6\t011\t12\t1\t1\tDashes\t250.0000\t1\r\n\r\n"
         "KERB\tKerb\tB3:1\tC\t-\tc\t0.50:K1,K2\t0\r\n"
         "*\tMultipoint cell\t1\tarrow\t2\t2\t1.5000mm\r\n"
         "*\tSurface element\t1\t3\t1\t255/128/000\t0\t0\t0.500\t-0.250\t2\r\n"
         "*\tStructure\t1\t4\t1.000\t by level\t0\t0\t1\r\n"
         "*\tZero length line\t1\t7\t0\r\n\r\n"
         "[Index Maps]\r\n[FontMap]\t1\r\n0\tArial\r\n[LevelMap]\t0\r\n");
    // Rules with no feature line before them; the harness accepts feature id 0 for a rule that
    // belongs to none.
    seed("fea_fuzz", "rules-only", "*\tCell\t1\tA\tLIB\t-\t-\t-\t-\t0\n*\tCell\t1\tB\tDIAM50\tI\t3\t-\t-\t2\n");
    seed("fea_fuzz", "utf8", "\xEF\xBB\xBF\xC3\x84\tD\t-\t-\t-\t-\n*\tText\t1\tAREA101\t-\t2.00\tLC\t0\t0\t0\t0\t0\n");
    std::string wide = "\xFF\xFE";
    for (const char c : std::string("X\tD\t-\t-\t-\t-\n*\tZero length line\t1\t by level\t0\n")) wide += std::string{c, '\0'};
    seed("fea_fuzz", "utf16", wide);
}

// The input is the raw table of attribute names followed by a count of four bytes. Both are copied
// from memory, so the layout of HostPointRecord decides the format of the seed.
void memoryPointSeeds() {
    auto record = std::make_unique<HostPointRecord>();
    // The copy loop below stops before a name's terminating zero, so this clearing is what ends
    // the names and leaves the unused entries empty.
    memset(record.get(), 0, sizeof(HostPointRecord));
    const char* const names[] = {"rot_0",   "rot_1",   "rot_2",  "rot_3",  "scale_0", "scale_1",
                                 "scale_2", "opacity", "f_dc_0", "f_dc_1", "f_dc_2",  "splat_dx",
                                 "splat_dy", "splat_dz"};
    int count = 0;
    for (const char* name : names) {
        for (int i = 0; name[i]; ++i) record->attributeNames[count][i] = char16_t(name[i]);
        ++count;
    }
    const std::string namesBytes(reinterpret_cast<const char*>(record->attributeNames), sizeof record->attributeNames);
    // The first 11 names leave out the three splat offsets; 14 takes the whole list.
    for (const int32_t c : {11, 14}) {
        seed("memory_points_fuzz", "attributes" + std::to_string(c),
             namesBytes + std::string(reinterpret_cast<const char*>(&c), 4));
    }
}

void tetraSeeds() {
    // Two tetrahedra sharing the face (0, 1, 2), as a full and as a raw file.
    testutil::TetraBytes file;
    file.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.4, 0.4, -1}};
    file.values = {10, 11, 12, 13, 14};
    // The second group holds the neighbour at each face, -1 for none. Slot 0 is the face of
    // corners 0, 1, 2 and slot 3 that of corners 1, 2, 3. The shared face is thus slot 0 of the
    // first record, pointing to record 1, and slot 3 of the second, whose corners 1 to 3 are
    // points 0, 1, 2, pointing back to record 0.
    file.records = {TetraHedron{{0, 1, 2, 3}, {1, -1, -1, -1}, {2, 2, 2, 1}},
                    TetraHedron{{4, 0, 1, 2}, {-1, -1, -1, 0}, {1, 2, 2, 2}}};
    seed("tetra_fuzz", "two-full", file.bytes());
    file.raw = true;
    seed("tetra_fuzz", "two-raw", file.bytes());
}

// The first file's second triangle has the corners of its first in reverse order. The other seeds
// cover a TIN made with a longer header, an OBJ model and a plain text of three numbers.
void surfaceSeeds() {
    const std::vector<Point3Di> vertices = {{0, 0, 0}, {100, 0, 5000}, {0, 200, -1000}, {-7, 3, 2}};
    seed("surface_fuzz", "ground-tin", testutil::makeTinFile(vertices, {{1, 2, 3, 0}, {3, 2, 1, 0x10}, {0, 1, 3, 0x04}}));
    seed("surface_fuzz", "long-header-tin", testutil::makeTinFile(vertices, {{0, 1, 2, 0}}, 8000));
    seed("surface_fuzz", "square-obj", testutil::squareObjModel());
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the 5
    // would become part of the last escape.
    seed("surface_fuzz", "origo", "\xEF\xBB\xBF" "5\r\n6\r\n7\r\n");
}

void materialSeeds() {
    // Has a colour before any material, mixed line ends, indented lines and blanks around a file
    // name.
    seed("material_fuzz", "two",
         "# before the first material\nKd 9 9 9\nnewmtl roof\r\nKa 0.1 0.1 0.1\r\nKd 0.5 0.25 1\r\n"
         "map_Kd roof_tiles.png\r\nnewmtl wall\n  Kd 1 0 0.75\n\tmap_Kd   textures\\wall.jpg  \n");
    // Has materials without a name, a colour with two numbers instead of three, textures without a
    // colour, and a last line that ends right after its keyword.
    seed("material_fuzz", "unnamed-partial",
         "newmtl\nKd 1 1 1\nnewmtl   \nmap_Kd lost.png\nnewmtl two\nKd 0.5 0.5 0.5\nKd 0.25 0.75\n"
         "map_Kd 3dtex.png\nnewmtl three\nmap_Kd plain.png\nnewmtl");
}

// The roads of the smaller text files: shape files, trajectories, transformation
// points, the plug-in's settings, the installer's texts and the telemetry files.
void textFileSeeds() {
    {
        // The shape files a conversion writes, of two and of three blocks.
        plat::LogCapture quiet;
        // The text starts with the block count and grows by one tree's shape in each pass, so the
        // file of two blocks is a stage on the way to that of three.
        std::wstring text = L"3\n";
        for (const uint32_t seedValue : {3u, 4u, 5u}) {
            std::unique_ptr<OctGrid> tree(testutil::buildPacked(testutil::clusteredPoints(200 * seedValue, seedValue), 12, true));
            if (tree) text += shapePairText(computeBlockShape(tree.get()));
            // In the second pass the text holds two shapes under the count 3. Dropping that first
            // character and putting "2" in its place makes it a complete file of two blocks.
            if (seedValue == 4) seed("shape_sizing_fuzz", "two-blocks", "2" + plat::utf8FromWide(text.substr(1)));
        }
        seed("shape_sizing_fuzz", "three-blocks", plat::utf8FromWide(text));
    }
    seed("shape_sizing_fuzz", "zero-blocks", "0\r\n");
    seed("trajectory_text_fuzz", "three", "100.5 200.25 10 1000.0\n101 201 10.5 1000.1\r\n102 202 11 1000.2\n");
    seed("trajectory_text_fuzz", "short-lines", "1 2\n\n3 4 5 6 7\n" + std::string(1500, '9') + "\n");
    // The second set is the first one doubled, turned a quarter about z and moved by (100, 200,
    // 5): b at (10, 0, 0) goes to (100, 220, 5) and c at (0, 10, 0) to (80, 200, 5). An exact
    // transformation therefore exists.
    seed("transform_points_fuzz", "four",
         fuzz::joinParts({"a 1 x 0 0 0\nb 2 x 10 0 0\nc 3 x 0 10 0\nd 4 x 0 0 10\n",
                          "a 1 x 100 200 5\nb 2 x 100 220 5\nc 3 x 80 200 5\nd 4 x 100 200 25\n"}));
    // One point against two, so the sets can't be paired off.
    seed("transform_points_fuzz", "unequal", fuzz::joinParts({"a b c 1 2 3\n", "a b c 1 2 3\na b c 4 5 6\n"}));
    seed("plugin_settings_fuzz", "plain",
         "[Lumivex CAD Plugin]\r\nDepthIncrementMm=250\r\nCrossColor=255;0;0;128\r\nPointSize=2.500\r\n"
         "PointSizeView3=4.000\r\nRenderingMode=2\r\n");
    seed("plugin_settings_fuzz", "wrong-header", "[Brisca]\r\nPointSize=2\r\n");
    seed("setup_texts_fuzz", "folders",
         fuzz::joinParts({"C:\\Zanth\\settings  \r\nsecond line\r\n",
                          "ZANTH_DIR = %ZANTHDIR%data\r\n%exedir%bin/%ZANTHDIR%\r\n" + std::string(900, 'x') + "\r\n"}));
    seed("setup_texts_fuzz", "empty", fuzz::joinParts({"", ""}));
    // Goes in as its eight raw bytes in the byte order of the machine that writes the seeds. The
    // short seed gives only three bytes in that place.
    const int64_t uploaded = 1797271433;
    seed("telemetry_files_fuzz", "time-and-records",
         fuzz::joinParts({std::string(reinterpret_cast<const char*>(&uploaded), 8),
                          "$S|0123456789abcdefghijklmnopqrst|2026-01-01 00:00:00|BrSca$R|x|2026-01-01 00:00:01$"}));
    seed("telemetry_files_fuzz", "short", fuzz::joinParts({"abc", "\xC3\xA4\xFF"}));
}

void imageListSeeds(const plat::test::TempDir& dir) {
    // The directory counts match the entries below them. In the list further down, c.TIF names
    // camera 1 and directory 1, the second of that camera's two. The @CAL@ marks go into the seed
    // unreplaced.
    const std::string mission =
        "[Fotrane mission v2]\r\nCameraCount=2\r\nCalFile0=@CAL@\r\nDirectoryCount0=1\r\nDirectory0_0=.\\imgs\\\r\n"
        "CalFile1=@CAL@\r\nDirectoryCount1=2\r\nDirectory1_0=..\\a\\\r\nDirectory1_1=/b/\r\n";
    const std::string calibration =
        "[Fotrane calibration]\r\n" +
        testutil::calibrationText("TOP", 64, 48, 50, "LensModel=Function\r\nLensR0=5\r\nLensA7=1e-9\r\nLensA3=-1e-5\r\n");
    // The helper writes UTF-16 to a file only, so the list takes the way through the temporary
    // folder and is read back as bytes.
    testutil::writeUtf16File(dir.file("list.txt"),
                             L"images\nImage=a.jpg\nTime=1.5\nNumber=7\nXyz=1 2 3\nHrp=10 20 30\nCamera=0\n"
                             L"Color=C1;2;3;25;5;6\nImage=b\nXyz=4 5 6\nImage=c.TIF\nDirectory=1\nCamera=1\n"
                             L"Xyz=7 8 9\nHrp=0 0 0\n");
    seed("image_list_fuzz", "two-cameras", fuzz::joinParts({mission, calibration, plat::test::readBytes(dir.file("list.txt"))}));
    // The empty calibration part keeps the image list in third place.
    seed("image_list_fuzz", "no-cameras", fuzz::joinParts({"[Fotrane mission v5]\r\nCameraCount=0\r\n", "", "x\nImage=a\n"}));
    // Red follows x and green follows y, so no two pixels are alike. In the larger photo the
    // values reach 207 and 195, so the casts lose nothing.
    const auto pattern = [](int x, int y) { return testutil::Rgb{uint8_t(x * 9), uint8_t(y * 13), uint8_t(x + y)}; };
    testutil::writeJpegPhoto(dir.file("p.jpg"), 24, 16, pattern);
    testutil::writeTiffPhoto(dir.file("p.tif"), 12, 8, pattern);
    seed("photo_fuzz", "jpeg", plat::test::readBytes(dir.file("p.jpg")));
    seed("photo_fuzz", "tiff", plat::test::readBytes(dir.file("p.tif")));
    // One camera whose images name the photo of the input.
    const std::string photoMission =
        "[Fotrane mission v2]\r\nCameraCount=1\r\nCalFile0=@CAL@\r\nDirectoryCount0=1\r\nDirectory0_0=@DIR@\r\n";
    testutil::writeUtf16File(dir.file("photos.txt"), L"images\nImage=a.jpg\nXyz=1 2 3\nHrp=0 0 0\nCamera=0\n"
                                                     L"Image=a.tif\nXyz=4 5 6\nHrp=10 0 0\nCamera=0\n");
    const std::string photoList = plat::test::readBytes(dir.file("photos.txt"));
    // Width and height must repeat the sizes the photos were written with above, because they go
    // into the calibration. The image list names both a.jpg and a.tif and serves both seeds, each
    // carrying one photo.
    for (const auto& [name, photo, width, height] :
         {std::tuple{"jpeg", "p.jpg", 24, 16}, std::tuple{"tiff", "p.tif", 12, 8}}) {
        const std::string calibration = "[Fotrane calibration]\r\n" + testutil::calibrationText("BOTTOM", width, height, 20);
        seed("image_photos_fuzz", name,
             fuzz::joinParts({photoMission, calibration, photoList, plat::test::readBytes(dir.file(photo))}));
    }
}

// Call sequences of the interface harness (opcode, then its argument bytes; see
// api_sequence_fuzz.cpp): every call once, and the sequences of the faults it found
// (calls while a channel job holds the workers, a tall fitted view, a far camera).
void apiSequenceSeeds() {
    const std::string zeros(48, '\0');
    // One seed per opcode from 0 to 19, followed by 48 zero bytes to serve as its arguments. A new
    // opcode in the harness needs this bound raised.
    for (int op = 0; op < 20; ++op) seed("api_sequence_fuzz", "call" + std::to_string(op), char(op) + zeros);
    // A drawn 64 x 64 view (shape byte odd: one byte a side), channel 1, camera near.
    const std::string drawn = std::string("\x00\x01\x3f\x3f\x00\x00\x10\x00", 8) + std::string(9, '\0');
    // The lengths are given because the literals contain zero bytes: without them a literal would
    // end at its first zero, and drawn, which begins with one, would be nine zeros only. A side is
    // stored less one, 0x3f (63) standing for 64.
    const std::string jobThenCalls = std::string("\x02\x00\x01", 3) + drawn + drawn + std::string("\x03\x05\x00", 3) +
                                     std::string("\x05\x00\x00\x00\x00\x00\x00\x00\x64\x10", 10) + zeros +
                                     std::string("\x06\x01\x00\x00\x00", 5) + zeros + std::string("\x0f", 1);
    seed("api_sequence_fuzz", "calls-during-a-channel-job", jobThenCalls);
    // A perspective 16 x 64 view fitted, looking obliquely.
    seed("api_sequence_fuzz", "tall-fit", std::string("\x01\x01\x0f\x3f\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x20\x40\x00", 20));
    // A camera a thousand kilometres away (kind 2: 32-bit steps of 1000 world units).
    seed("api_sequence_fuzz", "far-camera", std::string("\x00\x01\x3f\x3f\x00\x00\x10\x00\x02\x00\xe8\x03\x00\x00\x00\x00\x00\x00\x00\x00", 20));
}

}  // namespace

// Sets the target folder, then runs the seed functions one after another. They don't use each
// other's results. Three of them share the temporary folder and partly the same file names, which
// works because each reads a file back before it is written again.
int main(int argc, char** argv) {
    if (argc != 2) {
        plat::logPrintf("usage: fuzz_seeds <folder>\n");
        return 2;
    }
    gRoot = argv[1];
    plat::test::TempDir dir;
    lasSeeds();
    plySeeds();
    fbiSeeds();
    octSeeds(dir);
    channelSeeds(dir);
    projectSeeds();
    storeRecordSeeds();
    settingsSeeds();
    featureListSeeds();
    imageListSeeds(dir);
    textFileSeeds();
    memoryPointSeeds();
    tetraSeeds();
    surfaceSeeds();
    materialSeeds();
    apiSequenceSeeds();
    plat::logPrintf("%d seeds written to %s\n", gWritten, argv[1]);
    return 0;
}

// The user-facing programs (kxrhost, msstation_host, tavrik_host, setup) as a user
// meets them: their command lines, what they refuse, their output folders, their
// console and log, and the pictures of the smallest clouds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/store/fbi_testutil.h"
#include "engine/store/las_format.h"
#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/host/program_testutil.h"
#include "platform/host/store_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

namespace fs = std::filesystem;
using plat::test::contains;
using plat::test::ProgramRun;
using plat::test::runProgram;
using plat::test::shellQuoted;
using plat::test::TempDir;

// The three programs that show a point file: how each is started, the pictures it
// writes of a file "<stem>.las" and the log file in its output folder.
struct Viewer {
    const char* name;
    std::string command;  // program, with what it needs in its environment
    std::vector<std::string> pictures;  // names with "%s" for the stem
    const char* log;
};

// kxrhost draws the elevation channel, which every point file has (the sample
// autzen.las has no colours: its rgb views are drawn by intensity, under that name).
std::vector<Viewer> viewers() {
    return {
        {"kxrhost", shellQuoted(KXRHOST_PATH) + " --channels elevation",
         {"%s_top_elevation.png", "%s_front_elevation.png", "%s_oblique_elevation.png"}, "kxrhost.log"},
        {"msstation_host", shellQuoted(MSSTATION_HOST_PATH), {"%s_view1_top.png", "%s_view2_perspective.png"},
         "msstation.log"},
        {"tavrik_host", "env KXR_SIMULATED_GPU=devices=0 " + shellQuoted(TAVRIK_HOST_PATH),
         {"%s_view1_top.png", "%s_view2_perspective.png"}, "tavrik.log"},
    };
}

std::string pictureName(const std::string& pattern, const std::string& stem) {
    return std::regex_replace(pattern, std::regex("%s"), stem);
}

std::string sample(const std::string& name) {
    const char* data = std::getenv("KXR_TEST_DATA");
    return data ? std::string(data) + "/las/" + name : name;
}

// A LAS file of the given points (grid units of a millimetre, around a point far
// from the origin as survey coordinates are).
void writeLas(const std::string& path, const std::vector<kxr::testutil::LasTestPoint>& points) {
    kxr::testutil::LasTestFile f;
    f.scale[0] = f.scale[1] = f.scale[2] = 0.001;
    f.offset[0] = 637000, f.offset[1] = 850000, f.offset[2] = 400;
    for (int j = 0; j < 3; ++j) {
        f.minimum[j] = 1e300;
        f.maximum[j] = -1e300;
    }
    for (kxr::testutil::LasTestPoint p : points) {
        p.red = 60000, p.green = 50000, p.blue = 20000;
        p.intensity = 3000;
        p.classification = 2;
        const int32_t g[3] = {p.x, p.y, p.z};
        for (int j = 0; j < 3; ++j) {
            f.minimum[j] = std::min(f.minimum[j], g[j] * f.scale[j] + f.offset[j]);
            f.maximum[j] = std::max(f.maximum[j], g[j] * f.scale[j] + f.offset[j]);
        }
        f.points.push_back(p);
    }
    plat::test::writeBytes(path, kxr::testutil::makeLasFile(f));
}

kxr::testutil::LasTestPoint at(int32_t x, int32_t y, int32_t z) {
    kxr::testutil::LasTestPoint p;
    p.x = x, p.y = y, p.z = z;
    return p;
}

TEST(UserPrograms, HelpVersionAndUsageErrors) {
    struct Program {
        const char* name;
        std::string path;
        bool needsAFile;  // without arguments: a usage error (setup shows its pages instead)
    };
    const Program programs[] = {{"kxrhost", KXRHOST_PATH, true},
                                {"msstation_host", MSSTATION_HOST_PATH, true},
                                {"tavrik_host", TAVRIK_HOST_PATH, true},
                                {"setup", SETUP_PATH, false}};
    TempDir dir;
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const ProgramRun help = runProgram(shellQuoted(p.path) + " --help", dir, 30);
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_TRUE(contains(help.out, "usage: ")) << help.out;
        EXPECT_TRUE(contains(help.out, "--version")) << help.out;
        EXPECT_EQ(help.err, "");
        const ProgramRun version = runProgram(shellQuoted(p.path) + " --version", dir, 30);
        EXPECT_EQ(version.status, 0) << version.err;
        EXPECT_TRUE(std::regex_search(version.out, std::regex(std::string("^") + p.name + " [0-9]+\\.[0-9]+\n$")))
            << version.out;
        if (!p.needsAFile) continue;
        for (const std::string args : {"", "--bogus a.las", "--size 3x3 a.las"}) {
            SCOPED_TRACE(args);
            const ProgramRun bad = runProgram(shellQuoted(p.path) + " " + args, dir, 30);
            EXPECT_EQ(bad.status, 2);
            EXPECT_TRUE(contains(bad.err, "usage: ")) << bad.err;
            EXPECT_EQ(bad.out, "");
        }
    }
}

#ifdef KXR_RENDER_BENCH_PATH
// taskset's words that hold a program to one processor, one this test may run on
// (the test itself may be held to processors other than 0).
std::string onOneProcessor() { return "taskset -c " + std::to_string(plat::firstAllowedProcessor()) + " "; }

// The render bench's --help prints its usage and renders nothing; words it does not
// take are usage errors. Held to one processor (taskset), it draws with one worker
// only, and says so.
TEST(UserPrograms, RenderBenchHelpUsageErrorsAndAllowedProcessors) {
    TempDir dir;
    const std::string bench = shellQuoted(KXR_RENDER_BENCH_PATH);
    const ProgramRun help = runProgram(bench + " --help", dir, 30);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(contains(help.out, "usage: ")) << help.out;
    EXPECT_FALSE(contains(help.out, "Building")) << help.out;
    EXPECT_EQ(help.err, "");
    for (const std::string args : {"--bogus", "abc", "0", "20000 0", "--project x.prj --bogus"}) {
        SCOPED_TRACE(args);
        const ProgramRun bad = runProgram(bench + " " + args, dir, 30);
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(contains(bad.err, "usage: ")) << bad.err;
        EXPECT_FALSE(contains(bad.out, "Building")) << bad.out;
    }
    const ProgramRun one = runProgram(onOneProcessor() + bench + " 20000 1", dir, 120);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_TRUE(contains(one.out, "processors allowed: 1;")) << one.out;
    EXPECT_TRUE(std::regex_search(one.out, std::regex("vector target (avx512|avx2|baseline)"))) << one.out;
    // The table's rows: one worker alone.
    EXPECT_TRUE(std::regex_search(one.out, std::regex("\n +1 +[0-9.]+ +[0-9]+ "))) << one.out;
    EXPECT_FALSE(std::regex_search(one.out, std::regex("\n +2 +[0-9.]+ +[0-9]+ "))) << one.out;
}

// The render bench times a store only once its blocks have streamed in: a run whose
// view does not show every block it sees (here: the point memory holds none of a
// 200,000 point block) is marked partial with the reason, and the program exits 1;
// with room for the block the row is whole and shows every block in memory.
TEST(UserPrograms, RenderBenchMarksARunWhoseStoreWasNotLoaded) {
    TempDir dir;
    std::vector<kxr::testutil::LasTestPoint> points;
    for (int32_t i = 0; i < 200000; ++i) points.push_back(at(i % 500 * 20, i / 500 * 20, 300 + i % 7 * 10));
    writeLas(dir.file("grid.las"), points);
    const ProgramRun convert = runProgram(shellQuoted(KXRHOST_PATH) + " --channels rgb --views top --out h grid.las",
                                          dir, 120);
    ASSERT_EQ(convert.status, 0) << convert.out << convert.err;
    struct Case {
        const char* memory;
        int status;
        const char* row;     // the run's row: its blocks in memory of the store's, and its mark
        const char* reason;  // the line that says why the store was partial ("" for none)
    };
    const Case cases[] = {
        {"1", 1, "\n +1 +[0-9]+ +0/1 .* partial\n",
         "\n +1 partial store: the views show 0 of the 1 blocks they see \\(of the project's 1\\): 1 does not fit "
         "the point memory \\(1 MB, --memory\\)"},
        {"2000", 0, "\n +1 +[0-9]+ +1/1 .* whole\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        const ProgramRun run =
            runProgram(onOneProcessor() + shellQuoted(KXR_RENDER_BENCH_PATH) +
                           " --project h/grid_project.prj --frames 1 --quality 3 --mode 5 --reference --memory " +
                           c.memory,
                       dir, 120);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_TRUE(std::regex_search(run.out, std::regex(c.row))) << run.out;
        if (*c.reason) {
            EXPECT_TRUE(std::regex_search(run.out, std::regex(c.reason))) << run.out;
            EXPECT_TRUE(contains(run.out, "against the full-quality frame of the same partial store")) << run.out;
            EXPECT_TRUE(contains(run.err, "1 of 1 runs drew a partial store")) << run.err;
        } else {
            EXPECT_FALSE(contains(run.out, "partial store")) << run.out;
            EXPECT_EQ(run.err, "");
        }
    }
}
#endif

// An empty output folder names no folder: a usage error, before anything is read
// or written.
TEST(UserPrograms, AnEmptyOutputFolderIsAUsageError) {
    TempDir dir;
    writeLas(dir.file("a.las"), {at(1000, 2000, 300)});
    for (const Viewer& v : viewers()) {
        SCOPED_TRACE(v.name);
        const ProgramRun run = runProgram(v.command + " --out '' a.las", dir, 30);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, "--out takes a folder")) << run.err;
        EXPECT_TRUE(contains(run.err, "usage: ")) << run.err;
        EXPECT_EQ(run.out, "");
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(std::set<std::string>({"a.las", "run.out", "run.err"}).count(entry.path().filename().string()))
            << entry.path().filename();
}

// A point file is known by its extension in any letter case, and by its bytes
// where its extension is another: each program shows it (splat PLY files through
// kxrhost and the MicroStation host's PLY command).
// A splat PLY file of 20 x 20 splats, `across` apart in x and 0.2 in y, whose first
// colour term is `red`.
std::string splatGrid(double across = 0.2, float red = 0) {
    kxr::testutil::PlyTestFile ply;
    for (int i = 0; i < 400; ++i) {
        kxr::testutil::PlyTestVertex vertex;
        vertex.x = across * (i % 20), vertex.y = 0.2 * (i / 20), vertex.z = 0.1 * (i % 7);
        vertex.opacity = 3;
        vertex.scale[0] = vertex.scale[1] = vertex.scale[2] = -2.5f;
        vertex.dc[0] = red;
        ply.vertices.push_back(vertex);
    }
    return kxr::testutil::makePlyFile(ply);
}

TEST(UserPrograms, PointFilesOfAnyLetterCaseOrExtensionAreShown) {
    TempDir dir;
    writeLas(dir.file("SCAN.LAS"), {at(1000, 2000, 300), at(1400, 2600, 310), at(1800, 2100, 305)});
    fs::copy_file(dir.file("SCAN.LAS"), dir.file("scan.dat"));
    plat::test::writeBytes(dir.file("SPLATS.PLY"), splatGrid());
    fs::copy_file(dir.file("SPLATS.PLY"), dir.file("waves.bin"));
    for (const Viewer& v : viewers()) {
        std::vector<std::string> files = {"SCAN.LAS", "scan.dat"};
        if (std::string(v.name) != "tavrik_host") files.insert(files.end(), {"SPLATS.PLY", "waves.bin"});
        for (const std::string& file : files) {
            SCOPED_TRACE(std::string(v.name) + " " + file);
            const std::string out = std::string(v.name) + "-" + file;
            const ProgramRun run = runProgram(v.command + " --size 64x48 --wait 30 --out " + out + " " + file, dir);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            for (const std::string& p : v.pictures)
                EXPECT_TRUE(fs::exists(dir.file(out + "/" + pictureName(p, fs::path(file).stem().string())))) << p;
        }
    }
}

// A FIFO would block the reader for ever, a folder is no point file: both are
// refused at once, with the path, before anything is written.
TEST(UserPrograms, RefuseAnInputThatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.las").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.las"));
    for (const Viewer& v : viewers()) {
        for (const char* input : {"pipe.las", "folder.las", "missing.las"}) {
            SCOPED_TRACE(std::string(v.name) + " " + input);
            const ProgramRun run = runProgram(v.command + " --out out " + input, dir, 20);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_TRUE(contains(run.err, input)) << run.err;
            EXPECT_FALSE(fs::exists(dir.file("out"))) << "an output folder for nothing";
        }
        const ProgramRun missing = runProgram(v.command + " --out out missing.las", dir, 20);
        EXPECT_TRUE(contains(missing.err, "missing.las: No such file or directory")) << missing.err;
    }
}

// A project of LAS files naming each path given.
void writeLasProject(const std::string& project, const std::vector<std::string>& blocks) {
    std::string text = "\xEF\xBB\xBF[Pelvado project]\r\nStorage=LAS1.2\r\n\r\n";
    for (const std::string& block : blocks) text += "Block " + block + "\r\n";
    plat::test::writeBytes(project, text);
}

// A project naming, beside a good point file, one that is not a readable regular
// file is refused as that file given alone is: at once, naming the file and why,
// with no picture (a FIFO held both hosts for ever; of a folder or a file that is
// not there kxrhost said only that the project refers to no points). Each run has
// a minute: one still waiting then failed.
TEST(UserPrograms, AProjectNamingAFileThatIsNotARegularFileIsRefusedNamingIt) {
    TempDir dir;
    writeLas(dir.file("a.las"), {at(0, 0, 0), at(4000, 3000, 500), at(2000, 1000, 250)});
    ASSERT_EQ(mkfifo(dir.file("pipe.las").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder.las"));
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {{"pipe.las", "is not a regular file"},
                          {"folder.las", "is not a regular file"},
                          {"missing.las", "No such file or directory"}};
    const Viewer hosts[] = {viewers()[0], viewers()[1]};
    int n = 0;
    for (const Case& c : cases) {
        for (const Viewer& v : hosts) {
            SCOPED_TRACE(std::string(v.name) + " " + c.file);
            const std::string stem = "p" + std::to_string(n++);
            writeLasProject(dir.file(stem + ".prj"), {dir.file("a.las"), dir.file(c.file)});
            const ProgramRun run =
                runProgram(v.command + " --size 64x48 --wait 20 --out out-" + stem + " " + stem + ".prj", dir, 60);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_TRUE(contains(run.err, "<" + dir.file(c.file) + ">")) << run.err;
            EXPECT_TRUE(contains(run.err, c.reason)) << run.err;
            for (const std::string& p : v.pictures)
                EXPECT_FALSE(fs::exists(dir.file("out-" + stem + "/" + pictureName(p, stem))));
        }
    }
}

// The bytes with a little-endian field of `bytes` bytes at `at` set to value.
std::string withField(std::string file, size_t at, uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) file[at + size_t(b)] = char(value >> (8 * b));
    return file;
}

// A damaged or empty point file is refused with what the reader found wrong with
// it, said once on the standard error (the file named), and no picture.
TEST(UserPrograms, ADamagedOrEmptyFileIsRefusedWithTheReadersReason) {
    TempDir dir;
    writeLas(dir.file("base.las"), {at(1000, 2000, 300), at(5000, 2000, 310), at(1000, 7000, 320), at(3000, 4000, 330),
                                    at(6000, 6000, 340)});
    const std::string las = plat::test::readBytes(dir.file("base.las"));  // version 1.2, format 3: 34-byte records
    writeLas(dir.file("none.las"), {});
    kxr::testutil::FbiTestFile fbi;
    fbi.recordPoints = 5;
    fbi.attributes = {{0x7, 96}, {0x200, 48}};
    const std::string fastBinary = kxr::testutil::makeFbiFile(fbi);
    fbi.recordPoints = 0;
    const std::string emptyFastBinary = kxr::testutil::makeFbiFile(fbi);
    const auto plyHeader = [](const std::string& format, int vertices) {
        return "ply\nformat " + format + " 1.0\nelement vertex " + std::to_string(vertices) +
               "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // %s: the file's path
    };
    const Case cases[] = {
        {"cut.las", las.substr(0, las.size() - 10), "LAS file %s holds fewer than its 5 points"},
        {"count.las", withField(las, 107, 50, 4), "LAS file %s holds fewer than its 50 points"},
        {"offset.las", withField(las, 96, 100000, 4), "LAS point data offset 100000 lies outside %s"},
        {"record.las", withField(las, 105, 20, 2),
         "LAS record length 20 is shorter than point format 3 needs (34): %s"},
        {"header.las", withField(las, 94, 100, 2), "LAS header of %s is too short (100 bytes)"},
        {"format.las", withField(las, 104, 11, 1), "Unsupported LAS point format 11: %s"},
        {"laz.las", withField(las, 104, 0x83, 1), "Compressed LAS point records are not supported: %s"},
        {"scale.las", withField(las, 131, 0x7FF8000000000000, 8), "LAS x scale nan is not usable: %s"},
        {"zscale.las", withField(las, 147, 0x7FF0000000000000, 8), "LAS z scale inf is not usable: %s"},
        {"zero.las", withField(las, 139, 0, 8), "LAS y scale 0 is not usable: %s"},
        {"shift.las", withField(las, 163, 0xFFF8000000000000, 8), "LAS y offset -nan is not usable: %s"},
        {"far.las", withField(las, 155, std::bit_cast<uint64_t>(1e300), 8), "LAS x offset 1e+300 is not usable: %s"},
        {"none.las", plat::test::readBytes(dir.file("none.las")), "%s holds no points"},
        {"header.fbi", withField(fastBinary, 12, 7, 4), "Not a fast binary file (header size 7): %s"},
        {"count.fbi", withField(fastBinary, 48, 5000, 8), "Fast binary point counts exceed the file: %s"},
        {"none.fbi", emptyFastBinary, "%s holds no points"},
        {"ascii.ply", plyHeader("ascii", 1) + "1 2 3\n",
         "PLY format ascii is not supported (binary_little_endian only): %s"},
        {"none.ply", plyHeader("binary_little_endian", 0), "%s holds no points"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        plat::test::writeBytes(path, c.bytes);
        std::string reason = c.reason;
        reason.replace(reason.find("%s"), 2, path);
        for (const Viewer& v : viewers()) {
            SCOPED_TRACE(std::string(v.name) + " " + c.name);
            const std::string out = std::string(v.name) + "-" + c.name;
            const ProgramRun run =
                runProgram(v.command + " --size 64x48 --out " + out + " " + shellQuoted(path), dir, 60);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            size_t said = 0;
            for (size_t from = run.err.find(reason); from != std::string::npos; from = run.err.find(reason, from + 1))
                ++said;
            EXPECT_EQ(said, 1u) << run.err;
            EXPECT_FALSE(contains(run.out, reason)) << run.out;
            for (const std::string& p : v.pictures)
                EXPECT_FALSE(fs::exists(dir.file(out + "/" + pictureName(p, fs::path(c.name).stem().string()))));
        }
    }
}

// A full disk (here the file size limit) is said once for each file that could
// not be written, with the file and the system's reason, and nothing else on the
// standard error (libpng printed its own line before the picture's message, and
// the plug-in's copy for Tavrik said "Input/output error").
TEST(UserPrograms, AFullDiskIsSaidOnceWithItsReason) {
    TempDir dir;
    const std::string las = shellQuoted(sample("autzen.las"));
    const std::string out = dir.file("out");
    struct Case {
        const char* name;
        std::string command;
        int kilobytes;                   // the largest file the program may write
        std::vector<std::string> lines;  // the standard error, whole
    };
    // The store of the sample file fits the limit of 8 kB, pictures this large do not.
    const Case cases[] = {
        {"kxrhost", shellQuoted(KXRHOST_PATH) + " --channels elevation --views top --size 4000x3000", 8,
         {"kxrhost: cannot write " + out + "/autzen_top_elevation.png: File too large"}},
        {"msstation_host", shellQuoted(MSSTATION_HOST_PATH) + " --size 2800x2100", 8,
         {"msstation: cannot write " + out + "/autzen_view1_top.png: File too large",
          "msstation: cannot write " + out + "/autzen_view2_perspective.png: File too large"}},
        {"tavrik_host", "env KXR_SIMULATED_GPU=devices=0 " + shellQuoted(TAVRIK_HOST_PATH) + " --size 64x48", 64,
         {"tavrik: cannot copy the plug-in " +
          (fs::path(TAVRIK_HOST_PATH).parent_path().parent_path() / "lib" / "libbrsca_tavrik.so").string() + " to " +
          out + "/app: File too large"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        const std::string limited = "trap '' XFSZ; ulimit -f " + std::to_string(c.kilobytes) + "; exec " + c.command +
                                    " --out " + shellQuoted(out) + " " + las;
        const ProgramRun run = runProgram("bash -c " + shellQuoted(limited), dir, 120);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(run.err, expected);
    }
}

// How often `part` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The command run with folder mounted read-only, in a mount namespace of its own.
std::string withReadOnlyMount(const std::string& folder, const std::string& command) {
    return "unshare -m sh -c " + shellQuoted("mount --bind " + shellQuoted(folder) + " " + shellQuoted(folder) +
                                             " && mount -o remount,bind,ro " + shellQuoted(folder) + " && exec " +
                                             command);
}

// A data folder the plug-in cannot write (one it may not change, a read-only
// mount, or a file in the folder's place) is said once on the standard error, with
// the path as the system writes it and the system's reason, and the host fails with
// no picture and no further word about empty views. The folder's immutable flag
// stands for a read-only folder, which would not stop root; a read-only file system
// refuses even the removal of a file that is not there, which is no old store file
// that stays. The mount is made in a mount namespace of the run's own.
TEST(UserPrograms, ADataFolderThatCannotBeWrittenIsSaidOnceWithItsReason) {
    TempDir dir;
    writeLas(dir.file("a.las"), {at(0, 0, 0), at(4000, 3000, 500), at(2000, 1000, 250)});
    enum class Folder { unchangeable, readOnlyMount, fileInItsPlace };
    struct Case {
        const char* name;
        Folder folder;
        const char* path;  // the path named, below the output folder
        const char* reason;
    };
    const Case cases[] = {
        {"unchangeable folder", Folder::unchangeable, "brsca/data/LoadedPoints.prj", "Operation not permitted"},
        {"read-only mount", Folder::readOnlyMount, "brsca/data/LoadedPoints.prj", "Read-only file system"},
        {"file in its place", Folder::fileInItsPlace, "brsca/data", "Not a directory"},
    };
    const Viewer hosts[] = {viewers()[1], viewers()[2]};
    const bool mounts = runProgram("unshare -m true", dir, 30).status == 0;
    std::string unchecked;  // the cases the machine could not set up, and why
    for (const Case& c : cases) {
        for (const Viewer& v : hosts) {
            SCOPED_TRACE(std::string(c.name) + ", " + v.name);
            const std::string out = dir.file(std::string("out-") + v.name + "-" + std::to_string(int(c.folder)));
            const std::string data = out + "/brsca/data";
            fs::create_directories(out + "/brsca");
            std::unique_ptr<plat::test::UnchangeableFolder> fixed;
            std::string command = v.command + " --size 64x48 --wait 20 --out " + shellQuoted(out) + " a.las";
            if (c.folder == Folder::unchangeable) {
                fs::create_directories(data);
                fixed = std::make_unique<plat::test::UnchangeableFolder>(data);
                if (!fixed->held()) {
                    unchecked += std::string(c.name) + ": " + fixed->why() + "\n";  // the other cases still run
                    continue;
                }
            } else if (c.folder == Folder::readOnlyMount) {
                if (!mounts) {
                    unchecked += std::string(c.name) + ": no mount namespace may be made here\n";
                    continue;
                }
                fs::create_directories(data);
                command = withReadOnlyMount(data, command);
            } else {
                plat::test::writeBytes(data, "not a folder");
            }
            const ProgramRun run = runProgram(command, dir, 120);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            const std::string named = "<" + out + "/" + c.path + ">: " + c.reason + ".";
            EXPECT_EQ(occurrences(run.err, named), 1u) << run.err;
            EXPECT_EQ(occurrences(run.out + run.err, out + "/" + c.path), 1u) << run.out << run.err;
            EXPECT_FALSE(contains(run.err, "cannot be removed")) << run.err;
            EXPECT_FALSE(contains(run.err, "shows no points")) << run.err;
            EXPECT_FALSE(contains(run.out, "Error opening")) << run.out;
            for (const std::string& p : v.pictures) EXPECT_FALSE(fs::exists(out + "/" + pictureName(p, "a")));
        }
    }
    if (!unchecked.empty()) GTEST_SKIP() << "not checked here:\n" << unchecked;
}

// A channel the main job's plug-in cannot show (the store's overview file of it
// damaged) is a failure the run says, not a picture of whatever the views held: it
// exited 0 with its pictures, the engine's error only in its log.
TEST(UserPrograms, AChannelThePlugInCannotShowFailsTheMainJob) {
    TempDir dir;
    plat::test::writeGridLas(dir.file("site.las"), [](int i) { return std::array<uint16_t, 3>{uint16_t(i % 256), 90, 200}; });
    writeLasProject(dir.file("p.prj"), {dir.file("site.las")});
    const std::string mainJob = viewers()[1].command + " --size 64x48 --wait 30 ";
    const ProgramRun made = runProgram(mainJob + "--out m1 p.prj", dir, 120);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    plat::test::writeBytes(dir.file("octree/p.c01"), "damaged");
    const ProgramRun run = runProgram(mainJob + "--out m2 p.prj", dir, 120);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Invalid or corrupt tree channel file")) << run.out << run.err;
}

// A channel kxrhost adds to a store on a read-only disk cannot be added: the run
// says why, with the system's reason, and draws the channels the store has, then
// fails. It said only "Unable to write the shape file <...>." and drew nothing.
TEST(UserPrograms, AChannelThatCannotBeAddedToAReadOnlyStoreIsSaidAndTheOthersAreDrawn) {
    TempDir dir;
    if (runProgram("unshare -m true", dir, 30).status != 0) GTEST_SKIP() << "no mount namespace may be made here";
    plat::test::writeGridLas(dir.file("site.las"), [](int i) { return std::array<uint16_t, 3>{uint16_t(i % 256), 90, 200}; });
    const std::string kxrhost = viewers()[0].command + " --size 64x48 --views top";
    const ProgramRun made = runProgram(kxrhost + " --channels rgb --out o site.las", dir, 120);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_FALSE(fs::exists(dir.file("o/octree/site.c06")));
    const ProgramRun run = runProgram(
        withReadOnlyMount(dir.file("o/octree"), kxrhost + " --channels rgb,elevation --out " + shellQuoted(dir.file("o2")) +
                                                    " " + shellQuoted(dir.file("o/site_project.prj"))),
        dir, 120);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "Unable to write the shape file <" + dir.file("o/octree/site_project.inf") +
                                      ">: Read-only file system."))
        << run.err;
    plat::RgbImage rgb;
    ASSERT_TRUE(plat::readPng(dir.file("o2/site_project_top_rgb.png"), rgb, nullptr)) << run.out << run.err;
    EXPECT_GT(plat::test::drawnPixels(rgb), 0u);
    EXPECT_FALSE(fs::exists(dir.file("o2/site_project_top_elevation.png")));
}

// A project in a folder that cannot be written (one it may not change, a read-only
// mount) cannot have its store beside it: both hosts name the store folder that
// cannot be made and the system's reason (they said only that a folder could not
// be made, with no path and no reason), and fail with no picture. A store folder
// that is there but cannot be written is named with its reason the same way.
TEST(UserPrograms, AProjectWhoseStoreFolderCannotBeWrittenSaysWhichAndWhy) {
    TempDir dir;
    writeLas(dir.file("a.las"), {at(0, 0, 0), at(4000, 3000, 500), at(2000, 1000, 250)});
    enum class Folder { unchangeable, readOnlyMount };
    struct Case {
        const char* name;
        Folder folder;
        bool storeFolderThere;  // the octree folder is there: it is the one that cannot be written
        const char* reason;
    };
    const Case cases[] = {{"unchangeable folder", Folder::unchangeable, false, "Operation not permitted"},
                          {"read-only mount", Folder::readOnlyMount, false, "Read-only file system"},
                          {"unchangeable store folder", Folder::unchangeable, true, "Operation not permitted"},
                          {"read-only store folder", Folder::readOnlyMount, true, "Read-only file system"}};
    const Viewer hosts[] = {viewers()[0], viewers()[1]};
    const bool mounts = runProgram("unshare -m true", dir, 30).status == 0;
    std::string unchecked;  // the cases the machine could not set up, and why
    int n = 0;
    for (const Case& c : cases) {
        for (const Viewer& v : hosts) {
            SCOPED_TRACE(std::string(c.name) + ", " + v.name);
            const std::string folder = dir.file("f" + std::to_string(n++));
            fs::create_directories(folder);
            writeLasProject(folder + "/p.prj", {dir.file("a.las")});
            if (c.storeFolderThere) fs::create_directories(folder + "/octree");
            const std::string fixedFolder = c.storeFolderThere ? folder + "/octree" : folder;
            const std::string out = folder + "-out";
            std::string command = v.command + " --size 64x48 --wait 20 --out " + shellQuoted(out) + " " +
                                  shellQuoted(folder + "/p.prj");
            std::unique_ptr<plat::test::UnchangeableFolder> fixed;
            if (c.folder == Folder::unchangeable) {
                fixed = std::make_unique<plat::test::UnchangeableFolder>(fixedFolder);
                if (!fixed->held()) {
                    unchecked += std::string(c.name) + ": " + fixed->why() + "\n";
                    continue;
                }
            } else {
                if (!mounts) {
                    unchecked += std::string(c.name) + ": no mount namespace may be made here\n";
                    continue;
                }
                command = withReadOnlyMount(fixedFolder, command);
            }
            const ProgramRun run = runProgram(command, dir, 120);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_EQ(occurrences(run.err, "<" + folder + "/octree>"), 1u) << run.err;
            EXPECT_TRUE(contains(run.err, std::string(c.reason) + ".")) << run.err;
            for (const std::string& p : v.pictures) EXPECT_FALSE(fs::exists(out + "/" + pictureName(p, "p")));
        }
    }
    if (!unchecked.empty()) GTEST_SKIP() << "not checked here:\n" << unchecked;
}

// A library a host cannot load (Pelvado's, the plug-in) is said with the loader's
// reason: a file that is not there is not a file that is no library.
TEST(UserPrograms, ALibraryThatCannotBeLoadedIsSaidWithTheLoadersReason) {
    TempDir dir;
    writeLas(dir.file("a.las"), {at(0, 0, 0), at(4000, 3000, 500), at(2000, 1000, 250)});
    const fs::path built = fs::path(MSSTATION_HOST_PATH).parent_path().parent_path() / "lib";
    const std::string text = "This text stands where a library should be, and the loader reads its first bytes.\n";
    const std::string missing = "cannot open shared object file: No such file or directory";
    const std::string noLibrary = "invalid ELF header";
    struct Case {
        const char* name;
        std::string pelvado, plugIn;  // in the library folder: "" none, "built" a link to the built one, else text
        std::string msstation, tavrik;  // what each host says on the standard error
    };
    const std::string libs = dir.file("libs-");
    const Case cases[] = {
        {"no Pelvado", "", "built", "cannot load " + libs + "0/libpelva.so: " + missing,
         "cannot load " + libs + "0/libpelva.so: " + missing},
        {"Pelvado a text", text, "built", "cannot load " + libs + "1/libpelva.so: " + noLibrary,
         "cannot load " + libs + "1/libpelva.so: " + noLibrary},
        {"plug-in a text", "built", text,
         "cannot load the plug-in " + libs + "2/libbrsca_microstation.so: " + noLibrary,
         "cannot load the plug-in " + dir.file("out-tavrik_host-2") + "/app/libbrsca_tavrik.so: " + noLibrary},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = libs + std::to_string(n);
        fs::create_directories(folder);
        auto place = [&](const std::string& what, const std::string& name) {
            if (what == "built") fs::create_symlink(built / name, folder + "/" + name);
            else if (!what.empty()) plat::test::writeBytes(folder + "/" + name, what);
        };
        place(c.pelvado, "libpelva.so");
        for (const char* name : {"libbrsca_microstation.so", "libbrsca_tavrik.so"}) place(c.plugIn, name);
        for (const Viewer& v : {viewers()[1], viewers()[2]}) {
            SCOPED_TRACE(std::string(c.name) + ", " + v.name);
            const std::string out = dir.file(std::string("out-") + v.name + "-" + std::to_string(n));
            const ProgramRun run = runProgram(
                v.command + " --size 64x48 --lib " + shellQuoted(folder) + " --out " + shellQuoted(out) + " a.las",
                dir, 60);
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            const std::string said = std::string(v.name) == "msstation_host" ? c.msstation : c.tavrik;
            const std::string prefix = std::string(v.name) == "msstation_host" ? "msstation: " : "tavrik: ";
            EXPECT_EQ(run.err, prefix + said + "\n");
        }
        ++n;
    }
}

// A point file changed under its name (as many bytes, other points) has its store
// made again, and the program says so on the console in those words, the run going
// on to its pictures. (tavrik_host hands its points over through Pelvado, whose
// store Update Loaded always makes afresh.)
TEST(UserPrograms, AStoreMadeAgainBecauseItsFileChangedIsSaid) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string command, file;
        std::string before, after;  // the file's bytes at the first and the second run
        bool onStandardError;       // where the program says it (kxrhost: with the engine's other notices)
        std::string prefix;
    };
    writeLas(dir.file("first.las"), {at(0, 0, 0), at(4000, 3000, 500), at(2000, 1000, 250)});
    writeLas(dir.file("second.las"), {at(0, 0, 0), at(3000, 3000, 400), at(1000, 2000, 200)});
    const Case cases[] = {
        {"kxrhost", viewers()[0].command, "scan.las", plat::test::readBytes(dir.file("first.las")),
         plat::test::readBytes(dir.file("second.las")), true, "kxrhost: "},
        {"msstation_host", viewers()[1].command, "splats.ply", splatGrid(), splatGrid(0.1, 2), false,
         "msstation: output: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.before.size(), c.after.size());
        const std::string out = std::string("out-") + c.name;
        const std::string command = c.command + " --size 64x48 --wait 30 --out " + out + " " + c.file;
        plat::test::writeBytes(dir.file(c.file), c.before);
        const ProgramRun made = runProgram(command, dir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        EXPECT_FALSE(contains(made.out + made.err, "changed since")) << made.out << made.err;
        plat::test::writeBytes(dir.file(c.file), c.after);
        const ProgramRun again = runProgram(command, dir);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        const std::string said = c.prefix + "The point file <" + dir.file(c.file) +
                                 "> changed since its store was made: the store is made again.\n";
        EXPECT_EQ(occurrences(c.onStandardError ? again.err : again.out, said), 1u) << again.out << again.err;
        EXPECT_FALSE(contains(again.out + again.err, "\n\n")) << again.out << again.err;  // no empty line after it
        // Unchanged, the file keeps its store, and nothing is said.
        const ProgramRun kept = runProgram(command, dir);
        EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
        EXPECT_FALSE(contains(kept.out + kept.err, "changed since")) << kept.out << kept.err;
    }
}

// Update Loaded of either build keeps the edits its store holds aside before it
// makes the store again, and the host says where on the console, as "<host>:
// output: ..." (tavrik_host said it only in its log).
TEST(UserPrograms, UpdateLoadedSaysOnTheConsoleWhereItKeptEdits) {
    TempDir dir;
    std::vector<kxr::testutil::LasTestPoint> points;
    for (int i = 0; i < 400; ++i) points.push_back(at(10 * (i % 20), 10 * (i / 20), 5 * (i % 7)));
    writeLas(dir.file("scan.las"), points);
    for (const Viewer& host : {viewers()[1], viewers()[2]}) {
        SCOPED_TRACE(host.name);
        const std::string out = std::string("out-") + host.name;
        const std::string command = host.command + " --size 64x48 --out " + out + " scan.las";
        const ProgramRun made = runProgram(command, dir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        // An edit not committed as the engine leaves one: the block's class file,
        // noted in the store's record.
        const std::string octree = dir.file(out + "/brsca/data/octree");
        const std::string record = plat::test::readBytes(octree + "/LoadedPoints.src");
        ASSERT_TRUE(contains(record, "\nstem singleblock\n")) << record;
        plat::test::writeBytes(octree + "/singleblock.c07", "edited classes");
        plat::test::writeBytes(octree + "/LoadedPoints.src", record + "edited singleblock.c07\n");
        const ProgramRun again = runProgram(command, dir);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        const std::string data = dir.file(out + "/brsca/data");
        const std::string said = std::string(host.name).substr(0, std::string(host.name).find('_')) +
                                 ": output: The points of the project <" + data +
                                 "/LoadedPoints.prj> were handed over again: its store is made again.\nIts edits "
                                 "that were not committed (1 channel file) were kept in <" +
                                 data + "/LoadedPoints_uncommitted_edits_";
        EXPECT_EQ(occurrences(again.out, said), 1u) << again.out << again.err;
        EXPECT_EQ(again.err, "");
    }
}

// Each program says on the console where the engine draws, in the same words: on
// the GPU with the device's memory, on the CPU, or on the CPU because no GPU could
// be used where one was asked for.
TEST(UserPrograms, EachViewerSaysWhereItRenders) {
    TempDir dir;
    const std::string gpu = "env KXR_SIMULATED_GPU=memory_mb=3000,threads=2 ";
    const std::string noGpu = "env KXR_SIMULATED_GPU=devices=0 ";
    struct Case {
        std::string command;
        std::string line;
    };
    const Case cases[] = {
        {gpu + shellQuoted(MSSTATION_HOST_PATH) + " --gpu", "msstation: rendering on the GPU (3000 MB)\n"},
        {noGpu + shellQuoted(MSSTATION_HOST_PATH) + " --gpu", "msstation: rendering on the CPU (no usable GPU)\n"},
        {gpu + shellQuoted(MSSTATION_HOST_PATH), "msstation: rendering on the CPU\n"},
        {gpu + shellQuoted(TAVRIK_HOST_PATH), "tavrik: rendering on the GPU (3000 MB)\n"},
        {noGpu + shellQuoted(TAVRIK_HOST_PATH), "tavrik: rendering on the CPU (no usable GPU)\n"},
        {gpu + shellQuoted(KXRHOST_PATH) + " --views top --channels rgb",
         "kxrhost: engine loaded, rendering on the GPU (3000 MB)\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = "out" + std::to_string(n++);
        const ProgramRun run =
            runProgram(c.command + " --size 64x48 --wait 120 --out " + out + " " + shellQuoted(sample("autzen.las")), dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(occurrences(run.out, "rendering on the"), 1u) << run.out;
        EXPECT_TRUE(contains(run.out, c.line)) << run.out;
    }
}

// Two runs into one output folder would rewrite each other's store and pictures:
// the second is refused while the first holds the folder.
TEST(UserPrograms, OneRunAtATimeInAnOutputFolder) {
    TempDir dir;
    fs::create_directories(dir.file("out"));
    const int held = open(dir.file("out/run.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    for (const Viewer& v : viewers()) {
        SCOPED_TRACE(v.name);
        const ProgramRun run = runProgram(v.command + " --out out " + shellQuoted(sample("autzen.las")), dir, 60);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(contains(run.err, "is in use by another run")) << run.err;
        for (const std::string& p : v.pictures) EXPECT_FALSE(fs::exists(dir.file("out/" + pictureName(p, "autzen"))));
    }
    close(held);
    // Once the first run is over the folder is free again.
    const Viewer v = viewers()[0];
    const ProgramRun run = runProgram(v.command + " --size 64x48 --out out " + shellQuoted(sample("autzen.las")), dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// The console shows what the user needs (what was read, progress, the pictures
// written); the engine's own log lines go to the log file in the output folder,
// and to the console with -v.
TEST(UserPrograms, TheEngineLogGoesToTheLogFile) {
    TempDir dir;
    for (const Viewer& v : viewers()) {
        SCOPED_TRACE(v.name);
        const ProgramRun quiet =
            runProgram(v.command + " --size 64x48 --out quiet " + shellQuoted(sample("autzen.las")), dir);
        ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
        EXPECT_FALSE(contains(quiet.out, "Sw version")) << quiet.out;
        EXPECT_TRUE(contains(quiet.out, "wrote " + dir.file("quiet/" + pictureName(v.pictures[0], "autzen"))))
            << quiet.out;
        EXPECT_EQ(quiet.err, "");
        EXPECT_TRUE(contains(plat::test::readBytes(dir.file(std::string("quiet/") + v.log)), "Sw version"));
        const ProgramRun verbose =
            runProgram(v.command + " -v --size 64x48 --out verbose " + shellQuoted(sample("autzen.las")), dir);
        ASSERT_EQ(verbose.status, 0) << verbose.out << verbose.err;
        EXPECT_TRUE(contains(verbose.out, "Sw version")) << verbose.out;
    }
}

// A cloud of one point, or of a few within a centimetre, has no extent to fit a
// view to: the views are fitted to a box around it, and the pictures show it.
TEST(UserPrograms, TheSmallestCloudsAreDrawn) {
    TempDir dir;
    writeLas(dir.file("one.las"), {at(1000, 2000, 300)});
    writeLas(dir.file("few.las"), {at(1000, 2000, 300), at(1004, 2003, 301), at(1009, 2001, 300)});
    for (const Viewer& v : viewers()) {
        for (const std::string stem : {"one", "few"}) {
            SCOPED_TRACE(std::string(v.name) + " " + stem);
            const std::string out = std::string(v.name) + "-" + stem;
            const ProgramRun run = runProgram(v.command + " --size 160x120 --out " + out + " " + stem + ".las", dir);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            for (const std::string& p : v.pictures) {
                plat::RgbImage image;
                ASSERT_TRUE(plat::readPng(dir.file(out + "/" + pictureName(p, stem)), image, nullptr)) << p;
                EXPECT_GT(plat::test::coverage(image.pixels.data(), image.width, image.height, image.pixels[0]).count, 0)
                    << p << ": one colour all over";
            }
        }
    }
}

// How many of a picture's lit pixels (not its corner's colour) have a lit pixel of
// another picture of its size within r pixels.
struct LitNear {
    size_t lit = 0, near = 0;
};
LitNear litNear(const plat::RgbImage& a, const plat::RgbImage& b, int r) {
    LitNear n;
    const auto lit = [](const plat::RgbImage& image, int x, int y) {
        return (image.pixels[size_t(y) * image.width + x] & 0xFFFFFF) != (image.pixels[0] & 0xFFFFFF);
    };
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (!lit(a, x, y)) continue;
            ++n.lit;
            bool found = false;
            for (int v = std::max(0, y - r); v <= std::min(b.height - 1, y + r) && !found; ++v)
                for (int u = std::max(0, x - r); u <= std::min(b.width - 1, x + r) && !found; ++u) found = lit(b, u, v);
            n.near += found;
        }
    return n;
}

// A file whose three scales differ keeps every point's place to within its axis's
// own scale: each program draws the same top view of it as of the same positions
// written at one fine scale (integer heights under millimetre x and y drew a
// lattice of dots, a coarse y rounded x as well, and a plan in degrees at 1e-7
// under centimetre heights drew one dot).
TEST(UserPrograms, EveryAxisKeepsItsOwnScale) {
    TempDir dir;
    for (const kxr::testutil::MixedScaleCase& c : kxr::testutil::mixedScaleCases()) {
        const std::string stem = c.name, reference = std::string(c.name) + "_reference";
        plat::test::writeBytes(dir.file(stem + ".las"), kxr::testutil::makeLasFile(c.file()));
        plat::test::writeBytes(dir.file(reference + ".las"), kxr::testutil::makeLasFile(c.reference()));
        for (const Viewer& v : viewers()) {
            SCOPED_TRACE(std::string(v.name) + " " + stem);
            plat::RgbImage pictures[2];
            for (int k = 0; k < 2; ++k) {
                const std::string file = k ? reference : stem, out = std::string(v.name) + "-" + file;
                const ProgramRun run = runProgram(v.command + " --size 160x120 --out " + out + " " + file + ".las", dir);
                ASSERT_EQ(run.status, 0) << run.out << run.err;
                ASSERT_TRUE(plat::readPng(dir.file(out + "/" + pictureName(v.pictures[0], file)), pictures[k], nullptr));
            }
            // Each picture's lit pixels lie within two pixels of the other's (their
            // discs may differ in size: the point spacing is estimated in the grid).
            for (int k = 0; k < 2; ++k) {
                const LitNear near = litNear(pictures[k], pictures[1 - k], 2);
                EXPECT_GT(near.lit, 40u) << k;
                EXPECT_GE(double(near.near), 0.95 * double(near.lit))
                    << k << ": " << near.near << " of " << near.lit << " lit pixels near the other picture's";
            }
        }
    }
}

// Where the room the views need around the points makes the store's grid coarser
// than the file's finest scale (an L in degrees at 1e-7 with 10 m of heights, held
// at 2e-7), the console says so with both scales, and the views are drawn.
TEST(UserPrograms, AStoreCoarserThanTheFilesScaleIsSaid) {
    TempDir dir;
    const kxr::testutil::MixedScaleCase degrees = kxr::testutil::mixedScaleCases()[2];
    std::vector<std::array<double, 3>> world = kxr::testutil::lasWorldPoints(degrees.file());
    for (size_t i = 0; i < world.size(); ++i) world[i][2] = 100.0 + double(i % 11);
    const kxr::testutil::LasTestFile file = degrees.file();
    plat::test::writeBytes(dir.file("tall.las"),
                           kxr::testutil::makeLasFile(kxr::testutil::lasFileOfWorld(world, file.scale, file.offset)));
    for (const Viewer& v : viewers()) {
        SCOPED_TRACE(v.name);
        const ProgramRun run = runProgram(v.command + " --size 160x120 --out " + v.name + " tall.las", dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out + run.err, "are stored at scale 2e-07, coarser than their own 1e-07"))
            << run.out << run.err;
    }
}

// Point files drawn together share one store grid chosen from all their headers:
// a fine "L" after a first file of whole metres draws as the same positions do
// after a first file of millimetres (the first file's header fixed the grid, and
// the L became a lattice of metre dots), and tiles 100 km apart at 0.01 mm are
// drawn (they ended with "LAS coordinates do not fit the project's grid").
TEST(UserPrograms, PointFilesDrawnTogetherKeepEachFilesScale) {
    TempDir dir;
    const kxr::testutil::MixedScaleCase fineL = kxr::testutil::mixedScaleCases()[0];
    plat::test::writeBytes(dir.file("l.las"), kxr::testutil::makeLasFile(fineL.reference()));
    const std::vector<std::array<double, 3>> corners = {
        {500010, 4000010, 100}, {500020, 4000010, 100}, {500010, 4000020, 101}, {500020, 4000020, 101}};
    const double metres[3] = {1, 1, 1}, millimetres[3] = {0.001, 0.001, 0.001}, origin[3] = {500000, 4000000, 0};
    plat::test::writeBytes(dir.file("metres.las"),
                           kxr::testutil::makeLasFile(kxr::testutil::lasFileOfWorld(corners, metres, origin)));
    plat::test::writeBytes(dir.file("millimetres.las"),
                           kxr::testutil::makeLasFile(kxr::testutil::lasFileOfWorld(corners, millimetres, origin)));
    const std::string kxrhost = shellQuoted(KXRHOST_PATH) + " --channels elevation --views top --size 160x120";
    plat::RgbImage pictures[2];
    const char* first[2] = {"metres", "millimetres"};
    for (int k = 0; k < 2; ++k) {
        const std::string out = std::string("l-after-") + first[k];
        const ProgramRun run = runProgram(kxrhost + " --out " + out + " " + first[k] + ".las l.las", dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(plat::readPng(dir.file(out + "/" + first[k] + "_top_elevation.png"), pictures[k], nullptr));
    }
    for (int k = 0; k < 2; ++k) {
        const LitNear near = litNear(pictures[k], pictures[1 - k], 2);
        EXPECT_GT(near.lit, 40u) << k;
        EXPECT_GE(double(near.near), 0.95 * double(near.lit))
            << first[k] << ": " << near.near << " of " << near.lit << " lit pixels near the other picture's";
    }

    // Two patches of 40 m, 100 km apart, each at 0.01 mm with offsets of its own.
    std::vector<std::array<double, 3>> patch;
    for (int i = 0; i < 400; ++i)
        patch.push_back({40 * std::fmod(i * 0.6180339887, 1.0), 40 * std::fmod(i * 0.4142135623, 1.0), 100.0 + i % 10});
    for (int t = 0; t < 2; ++t) {
        const double at[3] = {2014969.12 + 100000.0 * t, 6493024.65, 0}, fine[3] = {1e-5, 1e-5, 1e-5};
        std::vector<std::array<double, 3>> world = patch;
        for (auto& w : world) w[0] += at[0], w[1] += at[1];
        plat::test::writeBytes(dir.file("tile" + std::to_string(t) + ".las"),
                               kxr::testutil::makeLasFile(kxr::testutil::lasFileOfWorld(world, fine, at)));
    }
    const ProgramRun run = runProgram(kxrhost + " --out tiles tile0.las tile1.las", dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(contains(run.err, "do not fit")) << run.err;
    EXPECT_TRUE(fs::exists(dir.file("tiles/tile0_top_elevation.png")));
}

// The pixels of a picture in the roof's red (the ground is green, the backgrounds grey
// or black).
size_t roofPixels(const plat::RgbImage& image) {
    size_t n = 0;
    for (const uint32_t pixel : image.pixels) {
        const int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
        n += r > g + 40 && r > b + 40;
    }
    return n;
}

// The same world points draw alike whatever the unit of their file's grid: a dense
// roof over a sparse ground written at 0.01 mm and at 1 cm lights as many pixels of
// roof and of ground in the top view (at 0.01 mm the tree's leaves, bounded in grid
// units, made the point spacing a third smaller and cut the far plane in front of
// the ground's discs: the main job drew dots where the centimetre file drew discs).
TEST(UserPrograms, TheDrawingDoesNotDependOnTheFilesGridUnit) {
    TempDir dir;
    const double scales[2] = {1e-5, 0.01};
    for (int k = 0; k < 2; ++k)
        plat::test::writeBytes(dir.file("roof" + std::to_string(k) + ".las"),
                               kxr::testutil::makeLasFile(kxr::testutil::roofOverGroundFile(scales[k], 20000, 200000)));
    for (Viewer v : viewers()) {
        SCOPED_TRACE(v.name);
        if (std::string(v.name) == "kxrhost")  // the roof is told by its colour
            v.command = shellQuoted(KXRHOST_PATH) + " --channels rgb", v.pictures[0] = "%s_top_rgb.png";
        size_t lit[2] = {}, roof[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::string stem = "roof" + std::to_string(k), out = std::string(v.name) + "-" + stem;
            const ProgramRun run = runProgram(v.command + " --out " + out + " " + stem + ".las", dir, 120);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            plat::RgbImage image;
            ASSERT_TRUE(plat::readPng(dir.file(out + "/" + pictureName(v.pictures[0], stem)), image, nullptr));
            for (const uint32_t pixel : image.pixels) lit[k] += (pixel & 0xFFFFFF) != (image.pixels[0] & 0xFFFFFF);
            roof[k] = roofPixels(image);
        }
        EXPECT_GT(roof[1], 20000u);
        EXPECT_NEAR(double(roof[0]), double(roof[1]), 0.05 * double(roof[1]));
        EXPECT_NEAR(double(lit[0]), double(lit[1]), 0.05 * double(lit[1]));
    }
}

// A dense roof (200,000 points over 30 m, some 15 points a pixel) over a sparse ground
// draws the same in the top view at every unit of its file's grid, in the main job
// on the processors and on the device and in tavrik_host. (A tree's leaves are
// powers of two of the grid's unit: the roof's spacing, taken from its leaves' size,
// was 0.23 at 1 cm and 0.18 to 0.21 at the finer units, and below 0.21 the top view's
// discs, whose shading sets their rings some 20 m deeper than their points, lost
// their rings past the far plane: the roof drew its points alone, a third of its
// pixels unlit.)
TEST(UserPrograms, ADenseRoofDrawsAlikeAtEveryGridUnit) {
    TempDir dir;
    const double scales[] = {0.01, 0.001, 1e-4, 1e-5};  // the reference first
    for (int k = 0; k < 4; ++k)
        plat::test::writeBytes(dir.file("roof" + std::to_string(k) + ".las"),
                               kxr::testutil::makeLasFile(kxr::testutil::roofOverGroundFile(scales[k], 20000, 200000, 30)));
    // The simulated device draws the first two scales, at a smaller size.
    const struct {
        const char* name;
        std::string command;
        int files;
    } cases[] = {
        {"cpu", viewers()[1].command, 4},
        {"device",
         "env KXR_SIMULATED_GPU=memory_mb=8000 " + shellQuoted(MSSTATION_HOST_PATH) + " --gpu --wait 600 --size 640x480",
         2},
        {"tavrik", viewers()[2].command, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t reference = 0;
        for (int k = 0; k < c.files; ++k) {
            const std::string stem = "roof" + std::to_string(k);
            SCOPED_TRACE(scales[k]);
            const std::string out = std::string(c.name) + "-" + stem;
            const ProgramRun run = runProgram(c.command + " --out " + out + " " + stem + ".las", dir, 300);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            plat::RgbImage image;
            ASSERT_TRUE(plat::readPng(dir.file(out + "/" + stem + "_view1_top.png"), image, nullptr));
            const size_t roof = roofPixels(image);
            if (k == 0) reference = roof;
            // The roof is some 105 pixels square at 1024 x 768, 63 at 640 x 480.
            EXPECT_GT(roof, image.pixels.size() / 200);
            EXPECT_NEAR(double(roof), double(reference), 0.05 * double(reference))
                << roof << " pixels of roof against " << reference << " at " << scales[0];
        }
    }
}

// An L of 10 m arms drawn by kxrhost lights as many pixels whatever its file's grid
// unit: at 1e-7 on x and y under centimetre heights (the store holds it at 5e-7)
// and at 0.01 mm as at a millimetre. (At 5e-7 the store holds one point to a leaf
// of 2 cm, and the thinning gave such a leaf, a pixel wide, under one point's
// share: 8 % of the pixels a millimetre grid lights stayed unlit.)
TEST(UserPrograms, AnLLightsAsManyPixelsWhateverItsGridUnit) {
    TempDir dir;
    const struct {
        const char* name;
        double scale[3];
    } cases[] = {
        {"millimetre", {0.001, 0.001, 0.001}},  // the reference: first
        {"fine_plan", {1e-7, 1e-7, 0.01}},
        {"hundredth_mm", {1e-5, 1e-5, 1e-5}},
    };
    // Two arms of 4000 points each, spread a fiftieth of an arm across, on a millimetre.
    std::vector<std::array<double, 3>> world;
    for (int i = 0; i < 4000; ++i) {
        const double along = 10.0 * i / 4000, across = std::round(200.0 * ((i * 7919) % 97) / 97) / 1000;
        world.push_back({500010 + along, 4000010 + across, 100 + (i % 5) * 0.3});
        world.push_back({500010 + across, 4000010 + along, 100 + (i % 7) * 0.2});
    }
    const double offset[3] = {500000, 4000000, 0};
    size_t reference = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::writeBytes(dir.file(std::string(c.name) + ".las"),
                               kxr::testutil::makeLasFile(kxr::testutil::lasFileOfWorld(world, c.scale, offset)));
        const ProgramRun run = runProgram(shellQuoted(KXRHOST_PATH) + " --channels rgb --views top --out " + c.name +
                                              " " + c.name + ".las",
                                          dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        plat::RgbImage image;
        ASSERT_TRUE(plat::readPng(dir.file(std::string(c.name) + "/" + c.name + "_top_rgb.png"), image, nullptr));
        const size_t lit = plat::test::coverage(image.pixels.data(), image.width, image.height, image.pixels[0]).count;
        if (!reference) reference = lit;
        // At this size nearly every point has a pixel of its own.
        EXPECT_GE(double(lit), 0.95 * double(world.size()));
        EXPECT_NEAR(double(lit), double(reference), 0.03 * double(reference)) << lit << " lit pixels against " << reference;
    }
}

// The first `count` points of a sample LAS file of point format 3 (autzen_trim.las)
// as a file of their own: the sample's scale and offset, their own bounds.
std::string firstPointsOfSample(const std::string& name, size_t count) {
    std::ifstream in(sample(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kxr::LasHeader header{};
    if (bytes.size() < kxr::kLasHeaderSize12) return "";
    std::memcpy(&header, bytes.data(), kxr::kLasHeaderSize12);
    if (header.pointFormat != 3 || header.recordLength < sizeof(kxr::LasPoint3) ||
        header.pointDataOffset + uint64_t(count) * header.recordLength > bytes.size())
        return "";
    kxr::testutil::LasTestFile f;
    for (int a = 0; a < 3; ++a) f.scale[a] = header.scale[a], f.offset[a] = header.offset[a];
    for (size_t i = 0; i < count; ++i) {
        kxr::LasPoint3 record;
        std::memcpy(&record, bytes.data() + header.pointDataOffset + i * header.recordLength, sizeof record);
        kxr::testutil::LasTestPoint p = at(record.core.x, record.core.y, record.core.z);
        p.intensity = record.core.intensity;
        p.classification = record.core.classification;
        p.gpsTime = record.gpsTime;
        p.red = record.rgb.red, p.green = record.rgb.green, p.blue = record.rgb.blue;
        f.points.push_back(p);
    }
    kxr::testutil::boundLasFile(f);
    return kxr::testutil::makeLasFile(f);
}

// A project kxrhost made of a LAS file, whose store lacks the Density channel the
// main job makes, is drawn by the main job as its Update Loaded draws the file, on
// the CPU and on the simulated device. The density sizes each point's disc: the
// CPU drew the project's points as the largest discs (a third more pixels lit) and
// the device as the smallest (a seventh fewer). The stores are made alike: the
// pictures differ in no pixel by more than a few levels.
TEST(UserPrograms, AProjectKxrhostMadeIsDrawnAsUpdateLoadedDrawsItsFile) {
    TempDir dir;
    const std::string cut = firstPointsOfSample("autzen_trim.las", 30000);
    ASSERT_FALSE(cut.empty());
    plat::test::writeBytes(dir.file("cut.las"), cut);
    for (const bool gpu : {false, true}) {
        const std::string mode = gpu ? "gpu" : "cpu";
        SCOPED_TRACE(mode);
        const std::string host = std::string(gpu ? "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "") +
                                 shellQuoted(MSSTATION_HOST_PATH) + (gpu ? " --gpu --wait 250" : "") + " --size 320x240";
        // Each road gets a store of kxrhost's own: the main job adds to the store it loads.
        const ProgramRun made =
            runProgram(shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --out kxrhost-" + mode + " cut.las", dir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        ASSERT_FALSE(fs::exists(dir.file("kxrhost-" + mode + "/octree/cut_project.c28")));
        const ProgramRun loaded = runProgram(host + " --out loaded-" + mode + " cut.las", dir);
        ASSERT_EQ(loaded.status, 0) << loaded.out << loaded.err;
        const ProgramRun project = runProgram(host + " --out project-" + mode + " kxrhost-" + mode + "/cut_project.prj", dir);
        ASSERT_EQ(project.status, 0) << project.out << project.err;
        for (const char* view : {"view1_top", "view2_perspective"}) {
            SCOPED_TRACE(view);
            plat::RgbImage fromFile, fromProject;
            ASSERT_TRUE(plat::readPng(dir.file("loaded-" + mode + "/cut_" + view + ".png"), fromFile, nullptr));
            ASSERT_TRUE(plat::readPng(dir.file("project-" + mode + "/cut_project_" + view + ".png"), fromProject, nullptr));
            ASSERT_EQ(fromFile.pixels.size(), fromProject.pixels.size());
            const uint32_t background = fromFile.pixels[0] & 0xFFFFFF;
            size_t lit[2] = {}, differing = 0;
            for (size_t i = 0; i < fromFile.pixels.size(); ++i) {
                const uint32_t a = fromFile.pixels[i] & 0xFFFFFF, b = fromProject.pixels[i] & 0xFFFFFF;
                lit[0] += a != background;
                lit[1] += b != background;
                int most = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    most = std::max(most, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
                differing += most > 8;
            }
            EXPECT_GT(lit[0], fromFile.pixels.size() / 20);
            EXPECT_NEAR(double(lit[1]), double(lit[0]), 0.005 * double(lit[0]));
            EXPECT_LE(double(differing), 0.005 * double(fromFile.pixels.size())) << differing << " pixels differ";
        }
    }
}

// The plug-in (in msstation_host) and kxrhost count the same points as having no
// colours, and draw those by their intensity: a format without colour fields, colours
// all zero, colours all full white (of 16 or of 8 bits); one colour for all, and
// dark colours, are colours.
TEST(UserPrograms, ThePlugInAndKxrhostAgreeWhichPointsHaveNoColours) {
    TempDir dir;
    const struct {
        const char* name;
        int format;
        uint16_t red, green, blue;
        bool colours;
    } cases[] = {
        {"fields", 1, 0, 0, 0, false},          {"zero", 3, 0, 0, 0, false},
        {"white", 3, 65535, 65535, 65535, false}, {"white8", 2, 255, 255, 255, false},
        {"ochre", 3, 60000, 50000, 20000, true},  {"dark", 3, 512, 512, 512, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxr::testutil::LasTestFile f;
        f.pointFormat = c.format;
        for (int i = 0; i < 3600; ++i) {
            kxr::testutil::LasTestPoint p = at(10 * (i % 60), 10 * (i / 60), 5 * (i % 7));
            p.red = c.red, p.green = c.green, p.blue = c.blue;
            p.intensity = uint16_t(1000 * (i % 60));
            f.points.push_back(p);
        }
        kxr::testutil::boundLasFile(f);
        plat::test::writeBytes(dir.file(std::string(c.name) + ".las"), kxr::testutil::makeLasFile(f));
        const ProgramRun kxrhost = runProgram(
            shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb --out kxrhost-" + c.name + " " +
                c.name + ".las",
            dir);
        const ProgramRun plugIn = runProgram(shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out msstation-" +
                                                 c.name + " " + c.name + ".las",
                                             dir);
        EXPECT_EQ(plugIn.status, 0) << plugIn.out << plugIn.err;
        EXPECT_EQ(contains(plugIn.out, "The points have no colours: the views show their intensity.\n"), !c.colours)
            << plugIn.out;
        EXPECT_EQ(contains(kxrhost.out, "kxrhost: the points have no colours: the views show their intensity in place "
                                        "of rgb\n"),
                  !c.colours)
            << kxrhost.out;
        if (c.colours) continue;  // dark points are not seen on kxrhost's black background
        EXPECT_EQ(kxrhost.status, 0) << kxrhost.out << kxrhost.err;
        EXPECT_TRUE(fs::exists(dir.file(std::string("kxrhost-") + c.name + "/" + c.name + "_top_intensity.png")));
    }
}

// kxrhost and the main job each open a project of LAS files the other converted,
// every view of it. The main job converts without the elevation channel that
// kxrhost draws by default, and kxrhost failed on its store: "Invalid or corrupt
// tree channel file <Elevation> - please re-create the channel", exit 1; it adds
// the channel to the store now, as it adds the other channels a store lacks.
TEST(UserPrograms, EachProgramOpensAProjectTheOtherConverted) {
    TempDir dir;
    std::vector<kxr::testutil::LasTestPoint> points;
    for (int i = 0; i < 3600; ++i) points.push_back(at(10 * (i % 60), 10 * (i / 60), 5 * (i % 7)));
    writeLas(dir.file("scan.las"), points);
    plat::test::writeBytes(dir.file("survey.prj"),
                           "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " + dir.file("scan.las") + "\r\n");
    const std::string kxrhost = shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --out ";
    const std::string mainJob = shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out ";
    const struct {
        const char* order;
        std::string first, second;
        std::vector<std::string> pictures;  // the second's
    } cases[] = {
        {"the main job, then kxrhost", mainJob + "m1 survey.prj", kxrhost + "k1 survey.prj",
         {"k1/survey_top_rgb.png", "k1/survey_top_intensity.png", "k1/survey_top_classification.png",
          "k1/survey_top_elevation.png"}},
        {"kxrhost, then the main job", kxrhost + "k2 scan.las", mainJob + "m2 k2/scan_project.prj",
         {"m2/scan_project_view1_top.png", "m2/scan_project_view2_perspective.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        const ProgramRun first = runProgram(c.first, dir);
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        const ProgramRun second = runProgram(c.second, dir);
        EXPECT_EQ(second.status, 0) << second.out << second.err;
        EXPECT_FALSE(contains(second.err, "corrupt")) << second.err;
        for (const std::string& picture : c.pictures) {
            plat::RgbImage image;
            EXPECT_TRUE(plat::readPng(dir.file(picture), image, nullptr)) << picture;
        }
    }
}

// The project Update Loaded writes (LoadedPoints.prj: its one block is the points
// the host handed over in memory, no file) is opened by the main job from the
// store Update Loaded made, the main job's or tavrik's, as kxrhost opens it, and
// drawn as Update Loaded drew it (the main job refused it: "Not a LAS, fast binary
// or PLY file: .../brsca/data/singleblock", a file that does not exist). Without a
// whole store it cannot be shown: refused naming the project and why.
TEST(UserPrograms, TheMainJobOpensTheProjectUpdateLoadedWrote) {
    TempDir dir;
    std::vector<kxr::testutil::LasTestPoint> points;
    for (int i = 0; i < 3600; ++i) points.push_back(at(10 * (i % 60), 10 * (i / 60), 5 * (i % 7)));
    writeLas(dir.file("scan.las"), points);
    const std::string mainJob = viewers()[1].command + " --size 160x120 --out ";
    for (const Viewer& host : {viewers()[1], viewers()[2]}) {
        SCOPED_TRACE(host.name);
        const std::string loaded = std::string("loaded-") + host.name, opened = std::string("opened-") + host.name;
        const ProgramRun update = runProgram(host.command + " --size 160x120 --out " + loaded + " scan.las", dir);
        ASSERT_EQ(update.status, 0) << update.out << update.err;
        const std::string project = loaded + "/brsca/data/LoadedPoints.prj";
        const ProgramRun run = runProgram(mainJob + opened + " " + project, dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_FALSE(contains(run.out + run.err, "singleblock")) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "msstation: Load project " + dir.file(project))) << run.out;
        for (const char* view : {"view1_top", "view2_perspective"}) {
            SCOPED_TRACE(view);
            plat::RgbImage fromFile, fromProject;
            ASSERT_TRUE(plat::readPng(dir.file(loaded + "/scan_" + view + ".png"), fromFile, nullptr));
            ASSERT_TRUE(plat::readPng(dir.file(opened + "/LoadedPoints_" + view + ".png"), fromProject, nullptr));
            if (host.name == std::string("msstation_host")) {
                // The same host, the same points and store: the same picture.
                size_t differing = 0;
                for (size_t i = 0; i < fromFile.pixels.size(); ++i) differing += fromFile.pixels[i] != fromProject.pixels[i];
                EXPECT_LE(differing, fromFile.pixels.size() / 200) << differing << " pixels differ";
            }
            const uint32_t background = fromProject.pixels[0] & 0xFFFFFF;
            size_t lit = 0;
            for (const uint32_t p : fromProject.pixels) lit += (p & 0xFFFFFF) != background;
            EXPECT_GT(lit, fromProject.pixels.size() / 10);
        }
    }
    // The project without its store: refused, naming it and why, no picture.
    fs::create_directories(dir.file("bare"));
    fs::copy_file(dir.file("loaded-msstation_host/brsca/data/LoadedPoints.prj"), dir.file("bare/LoadedPoints.prj"));
    const ProgramRun bare = runProgram(mainJob + "opened-bare bare/LoadedPoints.prj", dir);
    EXPECT_EQ(bare.status, 1) << bare.out << bare.err;
    EXPECT_TRUE(contains(bare.err, "<" + dir.file("bare/LoadedPoints.prj") + ">")) << bare.err;
    EXPECT_TRUE(contains(bare.err, "no store")) << bare.err;
    EXPECT_FALSE(contains(bare.out + bare.err, "singleblock")) << bare.out << bare.err;
    EXPECT_FALSE(fs::exists(dir.file("opened-bare/LoadedPoints_view1_top.png")));
}

// LAS files whose colour width only every point shows: 40000 points on a 2 m square
// (1 cm apart, rows of 200), coloured by colour(i); or `spacing` cm apart, `east` cm
// east of the origin. Points are read 630 apart in runs of 256 by a reader that
// samples 64 runs: what lies between them is left to the points alone.
void writeColourGridLas(const std::string& path, uint16_t (*colour)(int i, int component), int32_t spacing = 1,
                        int32_t east = 0) {
    kxr::testutil::LasTestFile f;
    f.pointFormat = 3;
    for (int i = 0; i < 40000; ++i) {
        kxr::testutil::LasTestPoint p = at(east + spacing * (i % 200), spacing * (i / 200), 5 * (i % 7));
        p.red = colour(i, 0), p.green = colour(i, 1), p.blue = colour(i, 2);
        p.intensity = 3000;
        f.points.push_back(p);
    }
    kxr::testutil::boundLasFile(f);
    plat::test::writeBytes(path, kxr::testutil::makeLasFile(f));
}

// A dark scan of 16-bit colours (every component below 256) with a lit facade of
// (65535, 40092, 40092) on nearly half of its points, none of them among the
// sampled runs.
uint16_t darkScanWithALitFacade(int i, int component) {
    const bool lit = i < 63 * 630 && i % 630 >= 300 && i % 630 < 600;
    if (lit) return component == 0 ? 65535 : 40092;
    return uint16_t(component == 2 ? 50 : 100 + i % 40);
}

// 8-bit colours of ochre, and the same colours at 16 bits.
uint16_t ochre(int i, int component) {
    return uint16_t(component == 0 ? 180 + i % 50 : component == 1 ? 100 + i % 40 : 30 + i % 20);
}
uint16_t ochreOf16Bits(int i, int component) { return uint16_t(ochre(i, component) * 256); }

// 8-bit colours of ochre, with one stray component of 256 (a writer that scales by
// 256: full) in the first record and one of 300 in the second.
uint16_t ochreWithAStray(int i, int component) {
    if (i == 0 && component == 0) return 256;
    if (i == 1 && component == 1) return 300;
    return ochre(i, component);
}

// 8-bit colours of ochre with 17 stray components of 300 spread over the file (a
// handful of the 40000 points: no 16-bit colours).
uint16_t ochreWithStrays(int i, int component) {
    if (i % 2353 == 11 && component == 0) return 300;
    return ochre(i, component);
}

// A very dark scan of 16-bit colours (every component below 256) with 200 white
// points, one a row, scattered over it.
uint16_t darkScanWithWhitePoints(int i, int component) {
    if ((i / 200 * 37 + i % 200) % 200 == 0) return 65535;
    return uint16_t(component == 2 ? 50 : 100 + i % 40);
}

// facade.las and ochre.las in dir.
void writeColourWidthFiles(const TempDir& dir) {
    writeColourGridLas(dir.file("facade.las"), darkScanWithALitFacade);
    writeColourGridLas(dir.file("ochre.las"), ochreWithAStray);
}

// How a picture of those files draws them: pixels of the facade's colour read at 16
// bits (255, 156, 156), pixels of full white (its colour clamped at 8 bits), of the
// dark scan read at 8 bits (olive grey), of ochre, black ones, and grey ones (the
// points' intensity).
struct ColourWidthPixels {
    size_t all = 0, facade = 0, white = 0, olive = 0, ochre = 0, black = 0, grey = 0;
};
ColourWidthPixels colourWidthPixels(const std::string& picture) {
    ColourWidthPixels n;
    plat::RgbImage image;
    if (!plat::readPng(picture, image, nullptr)) return n;
    n.all = image.pixels.size();
    for (const uint32_t p : image.pixels) {
        const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        n.facade += r >= 200 && g >= 110 && g <= 200 && b >= 110 && b <= 200 && r > g + 40 ? 1 : 0;
        n.white += r >= 230 && g >= 230 && b >= 230 ? 1 : 0;
        n.olive += r >= 80 && r <= 160 && g >= 80 && g <= 160 && b <= 80 && std::abs(r - g) <= 20 ? 1 : 0;
        n.ochre += r >= 150 && g >= 70 && g <= 170 && b <= 80 && r > g + 40 ? 1 : 0;
        n.black += r <= 10 && g <= 10 && b <= 10 ? 1 : 0;
        n.grey += r == g && g == b && r >= 40 && r <= 220 ? 1 : 0;
    }
    return n;
}

// A LAS file's colour width is judged from every one of its points, and each program
// takes the same width, says the same words and draws the same colours: a dark scan
// of 16-bit colours whose lit facade lies between the sampled records is drawn dark
// with the facade in its colour (it was read as 8-bit colours: the scan drawn
// bright, the facade white); 8-bit colours with one stray component of 256 in a
// sampled record, or with 17 strays of 300 among 40000 points, are drawn in their
// colours (the main job drew a black silhouette and exited 0; kxrhost and
// tavrik_host refused the picture); a very dark scan of 16-bit colours with 200
// white points is drawn in its colours, black with white dots (kxrhost said the
// points had no colours and drew their intensity, judging from the overview, whose
// colours leave black out). The main job given a project of the file says the same
// (it said nothing of the width the conversion took).
TEST(UserPrograms, EachLasFileIsDrawnAtTheColourWidthItsPointsShow) {
    TempDir dir;
    writeColourWidthFiles(dir);
    writeColourGridLas(dir.file("strays.las"), ochreWithStrays);
    writeColourGridLas(dir.file("dark.las"), darkScanWithWhitePoints);
    const struct {
        const char* name;
        std::string command, input, picture;
        bool blackBackground;
    } programs[] = {
        {"kxrhost", shellQuoted(KXRHOST_PATH) + " --channels rgb --views top", "%s.las", "%s_top_rgb.png", true},
        {"msstation_host", viewers()[1].command, "%s.las", "%s_view1_top.png", false},
        {"tavrik_host", viewers()[2].command, "%s.las", "%s_view1_top.png", true},
        {"msstation_host-project", viewers()[1].command, "%s_project.prj", "%s_project_view1_top.png", false},
    };
    const struct {
        const char* stem;
        const char* said;
    } files[] = {
        {"facade", "facade.las are read as 16-bit colours (points with a component above 256: 18900 of 40000)"},
        {"ochre", "ochre.las are read as 8-bit colours (points with a component above 256: 1 of 40000)"},
        {"strays", "strays.las are read as 8-bit colours (points with a component above 256: 17 of 40000)"},
        {"dark", "dark.las are read as 16-bit colours (points with a component above 256: 200 of 40000)"},
    };
    for (const auto& program : programs) {
        for (const auto& file : files) {
            const std::string stem = file.stem;
            SCOPED_TRACE(std::string(program.name) + " " + stem);
            const std::string out = std::string(program.name) + "-" + stem;
            writeLasProject(dir.file(stem + "_project.prj"), {dir.file(stem + ".las")});
            const ProgramRun run = runProgram(
                program.command + " --size 160x120 --out " + out + " " + pictureName(program.input, stem), dir);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(contains(run.out + run.err, file.said)) << run.out << run.err;
            EXPECT_FALSE(contains(run.out + run.err, "no colours")) << run.out << run.err;
            const ColourWidthPixels n = colourWidthPixels(dir.file(out + "/" + pictureName(program.picture, stem)));
            if (n.all == 0) {
                ADD_FAILURE() << "no picture\n" << run.out << run.err;
                continue;
            }
            if (stem == "facade") {
                EXPECT_GT(n.facade, n.all / 20);
                EXPECT_LT(n.white + n.olive, n.all / 200) << n.white << " white, " << n.olive << " olive";
            } else if (stem == "dark") {
                // Black points with white ones among them: no grey of their intensity.
                EXPECT_GT(n.white, 0u);
                EXPECT_EQ(n.grey, 0u);
                if (!program.blackBackground) {
                    EXPECT_GT(n.black, n.all / 5);
                }
            } else {
                EXPECT_GT(n.ochre, n.all / 5);
            }
        }
    }
}

// A store made before its colour statistics were kept (kxrhost's store of the very
// dark scan with 200 white points, its statistics file gone) is judged on every
// point at its next open, which keeps the statistics: its points have colours. The
// overview's node colours, which leave black out, said they had none, and kxrhost
// drew their intensity, exit 0.
TEST(UserPrograms, AStoreMadeBeforeItsColourStatisticsIsJudgedOnEveryPoint) {
    TempDir dir;
    writeColourGridLas(dir.file("dark.las"), darkScanWithWhitePoints);
    const std::string kxrhost = shellQuoted(KXRHOST_PATH) + " --channels rgb --views top --size 160x120 --out o dark.las";
    const ProgramRun made = runProgram(kxrhost, dir);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string statistics = dir.file("o/octree/dark_project_STATS.c01");
    ASSERT_TRUE(fs::remove(statistics));
    const ProgramRun run = runProgram(kxrhost, dir);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(contains(run.out + run.err, "no colours")) << run.out << run.err;
    EXPECT_TRUE(fs::exists(statistics));
    const ColourWidthPixels n = colourWidthPixels(dir.file("o/dark_top_rgb.png"));
    EXPECT_GT(n.white, 0u);
    EXPECT_EQ(n.grey, 0u);
}

// 8-bit colours of ochre without a stray: every component below 256.
uint16_t plainOchre(int i, int component) {
    return uint16_t(component == 0 ? 180 + i % 50 : component == 1 ? 100 + i % 40 : 30 + i % 20);
}

// The plug-in's settings file as every earlier build wrote it (under the header
// of its build): every key, written whenever any setting changed, the colour width
// at those builds' default of 16, which they read as "each LAS file at the width
// its points show".
std::string earlierBuildsSettings(const std::string& header) {
    std::string text = header + "\r\n";
    for (const char* line :
         {"DepthIncrement_mm=20", "CrossInvColor=255;0;0;0", "CrossColor=255;255;255;255", "SnappingMask=127",
          "CrossHairRadius_100=30", "RotationSpeedZ_100=50", "RotationSpeedX_100=50", "PointSize=0.00",
          "PointSizeCross=3000.00", "PointSizeParallel=3000.00", "RenderingMode=5", "CrossSectionThicknessAdjust=100",
          "SnapType=0", "SnapRadius_m=0.100", "DefaultPtcFile=", "wheelSpeed_100=50", "CursorMask=127",
          "FollowMask=255", "PassiveCrossInvColor=255;0;0;0", "PassiveCrossColor=255;128;128;128",
          "SynchCameraDistance_m=20.000", "MaxChannelWidth=16", "StaticStereoLimit_m=0.000", "PredictNextPoint=0",
          "RgbInputBitWidth_bits=16", "ScreenHeight_cm=40.0", "PointMem_Gb=0.00", "ImageMem_Gb=0.00",
          "lastActiveZx_m=0.000", "lastActiveZy_m=0.000", "lastActiveZz_m=0.000"})
        text += std::string(line) + "\r\n";
    for (const char* key : {"classHueMix_", "brightness_"})
        for (int v = 0; v < 8; ++v) text += key + std::to_string(v) + (key[0] == 'c' ? "=0.000\r\n" : "=0.500\r\n");
    return text + "LastSessionFile=\r\nshadowBlockSize_MP=1\r\n";
}

// An 8-bit file beside its 16-bit twin, in a project whose store kxrhost made (the
// main job adds the Density channel to it), is drawn by the main job on the
// simulated device as on the CPU, in ochre on both sides. The device drew a few
// discs white where the two files meet (the overview's nodes there): the store's
// node values of RGB and of Density were counted for the tree as the conversion
// held it and as loaded, which differ past its last node, so RGB with density, the
// device's channel, could not be assembled and the nodes had no colour.
TEST(UserPrograms, AFileBesideItsTwinOfOtherColourWidthIsDrawnAlikeOnTheCpuAndTheDevice) {
    TempDir dir;
    writeColourGridLas(dir.file("eight.las"), ochre, 10);
    writeColourGridLas(dir.file("sixteen.las"), ochreOf16Bits, 10, 2000);
    const std::string views[] = {"view1_top", "view2_perspective"};
    ColourWidthPixels seen[2][2];
    for (const bool gpu : {false, true}) {
        const std::string mode = gpu ? "gpu" : "cpu";
        SCOPED_TRACE(mode);
        // Each road gets a store of kxrhost's own: the main job adds to the store it loads.
        fs::create_directories(dir.file(mode));
        writeLasProject(dir.file(mode + "/twins.prj"), {dir.file("eight.las"), dir.file("sixteen.las")});
        const ProgramRun made = runProgram(
            shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb --out k-" + mode + " " + mode + "/twins.prj",
            dir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const std::string host = std::string(gpu ? "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "") +
                                 shellQuoted(MSSTATION_HOST_PATH) + (gpu ? " --gpu --wait 600" : "") + " --size 160x120";
        const ProgramRun run = runProgram(host + " --out m-" + mode + " " + mode + "/twins.prj", dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string log = plat::test::readBytes(dir.file("m-" + mode + "/msstation.log"));
        EXPECT_FALSE(contains(log, "corrupt")) << log;
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(views[v]);
            const ColourWidthPixels n = colourWidthPixels(dir.file("m-" + mode + "/twins_" + views[v] + ".png"));
            ASSERT_GT(n.all, 0u);
            EXPECT_GT(n.ochre, n.all / 10);
            EXPECT_EQ(n.white, 0u);
            seen[gpu][v] = n;
        }
    }
    for (int v = 0; v < 2; ++v) {
        EXPECT_NEAR(double(seen[1][v].ochre), double(seen[0][v].ochre), 0.02 * double(seen[0][v].ochre)) << views[v];
    }
}

// The plug-in's colour width (RgbInputBitWidth_bits in its preferences) for the
// LAS files of a project it loads. 8 takes each component as it is (a component
// above 255 full); 16 with RgbInputBitWidthFixed=1 takes every file's high bytes;
// 16 alone, as every earlier build wrote it by default, and 0 leave each file the
// width its points show. The settings an earlier build wrote took 8-bit projects'
// colours away: ochre was drawn black, and colours without a stray grey by their
// intensity with "The points have no colours". Colours that a width the user chose
// makes one colour are said to be so at that width, never to be none.
TEST(UserPrograms, ThePlugInsColourWidthSettingIsObeyed) {
    TempDir dir;
    writeColourWidthFiles(dir);
    writeColourGridLas(dir.file("plain.las"), plainOchre);
    const std::string header = "[Lumivex CAD Plugin]\r\n";
    const std::string fixed16 = header + "RgbInputBitWidth_bits=16\r\nRgbInputBitWidthFixed=1\r\n";
    const std::string earlier = earlierBuildsSettings("[Lumivex CAD Plugin]");
    enum Drawn { Facade, WhiteAndOlive, Ochre, Black, Intensity };
    const struct {
        const char* name;
        const char* stem;
        std::string settings;
        bool chosen;  // the width binds every file
        Drawn drawn;
    } cases[] = {
        {"facade16", "facade", fixed16, true, Facade},
        {"facade8", "facade", header + "RgbInputBitWidth_bits=8\r\n", true, WhiteAndOlive},
        {"facade-earlier", "facade", earlier, false, Facade},
        {"facade0", "facade", header + "RgbInputBitWidth_bits=0\r\n", false, Facade},
        {"ochre8", "ochre", header + "RgbInputBitWidth_bits=8\r\n", true, Ochre},
        {"ochre16", "ochre", fixed16, true, Black},
        {"ochre-earlier", "ochre", earlier, false, Ochre},
        {"plain-earlier", "plain", earlier, false, Ochre},
        {"plain-16-alone", "plain", header + "RgbInputBitWidth_bits=16\r\n", false, Ochre},
        {"plain16", "plain", fixed16, true, Intensity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = dir.file(std::string(c.name) + ".prj");
        plat::test::writeBytes(project, "\xEF\xBB\xBF[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " +
                                            dir.file(std::string(c.stem) + ".las") + "\r\n");
        fs::create_directories(dir.file(std::string(c.name) + "/brsca"));
        plat::test::writeBytes(dir.file(std::string(c.name) + "/brsca/brsca.upf"), c.settings);
        const ProgramRun run =
            runProgram(viewers()[1].command + " --size 160x120 --out " + c.name + " " + project, dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const ColourWidthPixels n = colourWidthPixels(dir.file(std::string(c.name) + "/" + c.name + "_view1_top.png"));
        if (n.all == 0) {
            ADD_FAILURE() << "no picture\n" << run.out << run.err;
            continue;
        }
        switch (c.drawn) {
            case Facade:
                EXPECT_GT(n.facade, n.all / 20);
                EXPECT_LT(n.white + n.olive, n.all / 200) << n.white << " white, " << n.olive << " olive";
                break;
            case WhiteAndOlive:
                EXPECT_GT(n.white, n.all / 20);
                EXPECT_GT(n.olive, n.all / 20);
                EXPECT_EQ(n.facade, 0u);
                break;
            case Ochre:
                EXPECT_GT(n.ochre, n.all / 5) << n.black << " black";
                break;
            case Black:
                EXPECT_EQ(n.ochre, 0u);
                EXPECT_GT(n.black, n.all / 5);
                break;
            case Intensity:
                EXPECT_EQ(n.ochre + n.black, 0u);
                EXPECT_TRUE(contains(run.out, "The points' colours, read at 16 bits a component as the setting "
                                              "RgbInputBitWidth_bits asks, are all one colour: the views show their "
                                              "intensity."))
                    << run.out;
                break;
        }
        EXPECT_FALSE(contains(run.out + run.err, "no colours")) << run.out << run.err;
        if (c.chosen) {
            EXPECT_FALSE(contains(run.out + run.err, "are read as")) << run.out << run.err;
        }
    }
}

// Update Loaded of either build with the settings an earlier build wrote: Pelvado
// holds each file's colours at the width its points show, and the plug-in draws
// them so (the project load above lost them, Update Loaded never did).
TEST(UserPrograms, UpdateLoadedKeepsColoursWithTheSettingsAnEarlierBuildWrote) {
    TempDir dir;
    writeColourGridLas(dir.file("plain.las"), plainOchre);
    const struct {
        const Viewer viewer;
        std::string header;
    } hosts[] = {{viewers()[1], "[Lumivex CAD Plugin]"}, {viewers()[2], "[Brisca]"}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.viewer.name);
        const std::string out = std::string(h.viewer.name) + "-out";
        fs::create_directories(dir.file(out + "/brsca"));
        plat::test::writeBytes(dir.file(out + "/brsca/brsca.upf"), earlierBuildsSettings(h.header));
        const ProgramRun run = runProgram(h.viewer.command + " --size 160x120 --out " + out + " plain.las", dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const ColourWidthPixels n = colourWidthPixels(dir.file(out + "/plain_view1_top.png"));
        EXPECT_GT(n.ochre, n.all / 5) << n.all << " pixels, " << n.black << " black";
        const std::string said = run.out + run.err + plat::test::readBytes(dir.file(out + "/" + h.viewer.log));
        EXPECT_FALSE(contains(said, "no colours")) << said;
    }
}

// Points drawn within a few levels of the background colour (colours of 1 in 256,
// black on the black background of kxrhost and tavrik_host) are not seen: such a
// picture is no picture of them, and the run fails saying so (each wrote black
// pictures and exited 0). msstation_host's background is grey: its pictures show
// the black points.
TEST(UserPrograms, PointsDrawnInTheBackgroundsColourAreNoPicture) {
    TempDir dir;
    kxr::testutil::LasTestFile f;
    f.pointFormat = 3;
    for (int i = 0; i < 3600; ++i) {
        kxr::testutil::LasTestPoint p = at(10 * (i % 60), 10 * (i / 60), 5 * (i % 7));
        p.red = p.green = p.blue = 300;  // 16-bit colours: 1 of 255
        p.intensity = 3000;
        f.points.push_back(p);
    }
    kxr::testutil::boundLasFile(f);
    plat::test::writeBytes(dir.file("dark.las"), kxr::testutil::makeLasFile(f));
    const struct {
        const char* name;
        std::string command;
        std::vector<std::string> pictures;
        bool seen;
    } cases[] = {
        {"kxrhost", shellQuoted(KXRHOST_PATH) + " --channels rgb --views top", {"dark_top_rgb.png"}, false},
        {"tavrik_host", viewers()[2].command, viewers()[2].pictures, false},
        {"msstation_host", viewers()[1].command, viewers()[1].pictures, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("out-") + c.name;
        const ProgramRun run = runProgram(c.command + " --size 160x120 --out " + out + " dark.las", dir);
        EXPECT_EQ(run.status, c.seen ? 0 : 1) << run.out << run.err;
        for (const std::string& p : c.pictures) {
            const std::string picture = pictureName(p, "dark");
            EXPECT_EQ(fs::exists(dir.file(out + "/" + picture)), c.seen) << picture;
        }
        if (!c.seen) {
            EXPECT_TRUE(contains(run.err, "shows no points: every pixel lies within 6 levels of the background colour "
                                          "#000000: the points' colours are too close to it to be seen"))
                << run.err;
        }
    }
}

// Paths beyond ASCII (folders and files of any name the file system allows) are
// read and written as they are.
TEST(UserPrograms, PathsBeyondAsciiWork) {
    TempDir dir;
    fs::create_directories(dir.file("Übersicht é"));
    fs::copy_file(sample("autzen.las"), dir.file("Übersicht é/Straße.las"));
    std::set<std::string> names = {"Übersicht é", "run.out", "run.err"};
    for (const Viewer& v : viewers()) {
        SCOPED_TRACE(v.name);
        // (tavrik_host names its output folder to the plug-in in a settings file of
        // 8-bit text, so its folder here stays ASCII.)
        const bool asciiOut = std::string(v.name) == "tavrik_host";
        const std::string out = std::string(asciiOut ? "Ausgabe " : "Ausgabe ö ") + v.name;
        names.insert(out);
        const ProgramRun run =
            runProgram(v.command + " --size 64x48 --out " + shellQuoted(out) + " " + shellQuoted("Übersicht é/Straße.las"), dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const std::string& p : v.pictures)
            EXPECT_TRUE(fs::exists(dir.file(out + "/" + pictureName(p, "Straße")))) << p;
        // No folder of another name appeared beside the ones given.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_TRUE(names.count(entry.path().filename().string())) << entry.path().filename();
    }
}

// The README's commands name files that come with the repository.
TEST(UserPrograms, ReadmeCommandsNameFilesInTheRepository) {
    std::ifstream readme(std::string(KXR_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme);
    std::string line;
    int commands = 0;
    const std::regex run(R"(^\s+scripts/run\.sh .*?(\S+\.(las|fbi|ply|prj))\s*$)");
    while (std::getline(readme, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, run)) continue;
        ++commands;
        const fs::path named = fs::path(m[1].str()).lexically_normal();
        EXPECT_TRUE(named.is_relative() && *named.begin() != "..") << line << ": outside the repository";
        EXPECT_TRUE(fs::exists(fs::path(KXR_SOURCE_DIR) / named)) << line;
    }
    EXPECT_GT(commands, 0);
}

// A test whose sample data is missing fails: it is never passed over as skipped.
TEST(UserPrograms, TestsWhoseSampleDataIsMissingFail) {
    TempDir empty;
    const struct {
        const char* program;
        const char* filter;
    } tests[] = {
        {"host_tests", "KxrHost.WritesAPictureOfEveryChannel"},
        {"msstation_tests", "MsStationHost.MainJob*"},
        {"tavrik_tests", "TavrikHost.DrawsTheCloudInEveryViewAndBothEyes"},
        {"engine_tests", "LasReaderTest.ReadsRealWorldSamples:Conversion.SampleLasFilesConvertAndTheirCountsAddUp"},
        {"plugin_tests", "MsPluginUpdateLoaded.DrawsTheCloudIntoBothViews"},
        {"plugin_tavrik_tests", "TavrikPlugin.SnapsAndDataPointsLandOnThePointCloud"},
    };
    for (const auto& t : tests) {
        SCOPED_TRACE(t.program);
        const std::string program = std::string(KXR_TESTS_DIR) + "/" + t.program;
        const ProgramRun run = runProgram("env KXR_TEST_DATA=" + shellQuoted(empty.path()) + " " + shellQuoted(program) +
                                              " --gtest_filter=" + shellQuoted(t.filter),
                                          empty, 120);
        // (The program's output is shown with its skip marks reworded: CTest takes
        // a test whose output holds one for skipped, whatever its result.)
        const std::string skipMark = std::string("SKIP") + "PED";
        const std::string shown = std::regex_replace(run.out, std::regex(skipMark), "skipped");
        const bool skipped = contains(run.out, "[  " + skipMark + " ]");
        EXPECT_NE(run.status, 0) << shown;
        EXPECT_TRUE(contains(run.out, "[  FAILED  ]")) << shown;
        EXPECT_FALSE(skipped) << shown;
    }
}

}  // namespace

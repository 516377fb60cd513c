// The stand-in host programs' shared command line and view frames.
#include "platform/host/host_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/log.h"

namespace {

using plat::host::ProgramOptions;

const plat::host::ProgramSyntax kSyntax{"demo", "--fast", 640, 480, "usage: demo [options] file"};

struct Parsed {
    bool ok;
    ProgramOptions options;
    std::string log;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "demo");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Parsed p;
    p.ok = plat::host::parseProgramOptions(int(argv.size()), argv.data(), kSyntax, p.options);
    p.log = p.options.problem;
    return p;
}

TEST(HostProgram, CommandLines) {
    const Parsed all = parse({"--out", "pics", "--size", "320x200", "--lib", "libs", "--fast", "a.las"});
    ASSERT_TRUE(all.ok) << all.log;
    EXPECT_EQ(all.options.out, "pics");
    EXPECT_EQ(all.options.width, 320);
    EXPECT_EQ(all.options.height, 200);
    EXPECT_EQ(all.options.lib, "libs");
    EXPECT_TRUE(all.options.switched);
    EXPECT_EQ(all.options.file, "a.las");
    const Parsed plain = parse({"a.las"});
    ASSERT_TRUE(plain.ok);
    EXPECT_FALSE(plain.options.switched);
    EXPECT_EQ(plain.options.width, 1024);
    ProgramOptions given;
    given.lib = "given";
    EXPECT_EQ(plat::host::libraryFolder(given, nullptr), "given");
    EXPECT_TRUE(parse({"-v", "a.las"}).options.verbose);
    for (const char* stop : {"--help", "-h", "--version"}) {
        const Parsed p = parse({"--bogus-after", stop});
        EXPECT_FALSE(p.ok) << stop;  // an unknown option before it is still refused
        const Parsed q = parse({stop, "--bogus-after"});
        EXPECT_TRUE(q.ok) << stop;
        EXPECT_TRUE(q.options.help || q.options.version) << stop;
    }

    const struct {
        std::vector<std::string> args;
        const char* message;
    } refused[] = {
        {{}, "demo: no file given"},
        {{"--size", "15x100", "a.las"}, "demo: --size takes WxH, 16 to 640 by 16 to 480"},
        {{"--size", "640x481", "a.las"}, "demo: --size takes WxH, 16 to 640 by 16 to 480"},
        {{"--size", "wide", "a.las"}, "demo: --size takes WxH"},
        {{"--gpu", "a.las"}, "demo: unknown option --gpu"},
        {{"a.las", "b.las"}, "demo: one point file only"},
        {{"a.las", "--out"}, "demo: unknown option --out"},  // an option without its value
    };
    for (const auto& c : refused) {
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_NE(p.log.find(c.message), std::string::npos) << p.log;
    }
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A picture shows points when some pixel lies more than kUnseenLevels from the
// background colour in some component; the reason names the colour and how close.
TEST(HostProgram, PicturesThatShowNothingAreToldWhy) {
    const struct {
        std::vector<uint32_t> pixels;
        std::string why;
    } cases[] = {
        {{}, "the view has no pixels"},
        {{0xFF202020, 0x00202020, 0x00202020}, "every pixel is the background colour #202020"},
        {{0x000000, 0x060606, 0x000100},
         "every pixel lies within 6 levels of the background colour #000000: the points' colours are too close to it "
         "to be seen"},
        {{0x000000, 0x000000, 0x000009}, ""},
        {{0x202020, 0x202020, 0x000000}, ""},  // black points on grey
        {{0xFFFFFF, 0xFFF6FF}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::host::whyPictureShowsNothing(c.pixels), c.why);
}

TEST(HostProgram, ViewFramesHoldTheBox) {
    const double min[3] = {100, 200, 10}, max[3] = {140, 210, 30};
    // Top: the wider side gets the margin, the other is widened to the aspect 2:1.
    const plat::host::TopFrame top = plat::host::topFrame(min, max, 200, 100);
    EXPECT_DOUBLE_EQ(top.margin, 2.0);
    EXPECT_DOUBLE_EQ(top.width, 44.0);
    EXPECT_DOUBLE_EQ(top.height, 22.0);
    EXPECT_DOUBLE_EQ(top.centreX, 120.0);
    EXPECT_DOUBLE_EQ(top.centreY, 205.0);

    // Camera: orthonormal axes, looking down from the south-west, the bounding
    // sphere between the front and rear planes, every corner of the box inside the
    // view on the target plane.
    const plat::host::CameraFrame f = plat::host::southWestCamera(min, max, 200, 100);
    const double r = 0.5 * std::sqrt(40.0 * 40 + 10 * 10 + 20 * 20);
    EXPECT_NEAR(dot(f.look, f.look), 1, 1e-12);
    EXPECT_NEAR(dot(f.right, f.right), 1, 1e-12);
    EXPECT_NEAR(dot(f.up, f.up), 1, 1e-12);
    EXPECT_NEAR(dot(f.look, f.right), 0, 1e-12);
    EXPECT_NEAR(dot(f.look, f.up), 0, 1e-12);
    EXPECT_GT(f.look[0], 0);
    EXPECT_GT(f.look[1], 0);
    EXPECT_LT(f.look[2], 0);
    EXPECT_GT(f.up[2], 0);
    EXPECT_LE(f.front, f.distance - r);
    EXPECT_GE(f.back, f.distance + r);
    for (int corner = 0; corner < 8; ++corner) {
        double d[3];
        for (int j = 0; j < 3; ++j) d[j] = ((corner >> j & 1) ? max[j] : min[j]) - f.centre[j];
        EXPECT_LE(std::fabs(dot(d, f.right)), f.viewWidth / 2) << corner;
        EXPECT_LE(std::fabs(dot(d, f.up)), f.viewHeight / 2) << corner;
    }
    EXPECT_DOUBLE_EQ(f.viewWidth, 2 * f.viewHeight);
}

}  // namespace

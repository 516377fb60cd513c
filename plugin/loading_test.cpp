#include "plugin/loading.h"

#include <gtest/gtest.h>

namespace brsca {
namespace {

TEST(PluginLoading, PelvadoSummary) {
    PelvaCoordSetup setup{};
    setup.origin[0] = 100;
    setup.origin[1] = 200;
    setup.origin[2] = -5;
    PointCloudSummary s;
    ASSERT_TRUE(pelvadoSummary(s, 42, 1000, setup));
    EXPECT_EQ(s.count, 42u);
    EXPECT_EQ(s.scaleX, 0.001);
    EXPECT_EQ(s.scaleZ, 0.001);
    EXPECT_EQ(s.offsetX, 100);
    EXPECT_EQ(s.offsetZ, -5);
    EXPECT_EQ(s.maxX, 0);
    // A resolution of 0 or less would give an infinite or negative scale.
    EXPECT_FALSE(pelvadoSummary(s, 42, 0, setup));
    EXPECT_FALSE(pelvadoSummary(s, 42, -3, setup));
}

TEST(PluginLoading, SplatProjectText) {
    std::wstring text;
    ASSERT_TRUE(splatProjectText(text, L"c:\\scans\\a.ply", L"c:\\projects\\a.prj"));
    EXPECT_EQ(text, L"[Lumivex project]\nStorage=PlyBinary\nDirectory=c:\\scans\\\n\nBlock a.ply\n");
    ASSERT_TRUE(splatProjectText(text, L"c:\\scans\\a.ply", L"c:\\scans\\a.prj"));
    EXPECT_EQ(text, L"[Lumivex project]\nStorage=PlyBinary\n\nBlock a.ply\n");
    // A name with a line break would add lines of its own to the project.
    EXPECT_FALSE(splatProjectText(text, L"c:\\scans\\a.ply\nBlock ..\\..\\x", L"c:\\scans\\a.prj"));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(splatProjectText(text, L"c:\\scans\\a.ply", L"c:\\sc\tans\\a.prj"));
}

}  // namespace
}  // namespace brsca

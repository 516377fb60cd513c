// The channel vocabulary as a host sees it: without a loaded project.
#include <string>

#include <gtest/gtest.h>

#include "engine/frame/kxreng.h"

namespace {

// The ids sit at the edges of the known ranges: 51 beside 52, and 10001 in the gap between 10000
// and 10002. The exports turn -1 into 0xFFFFFFFF before any lookup, so it must answer as other
// unknown ids do: width 0 and no flags.
TEST(ChannelVocabularyApi, NamesWidthsAndFlagsWithoutAProject) {
    const struct {
        int id;
        const wchar_t* name;
        unsigned width;
        bool groups, classification, geometry, density;
    } cases[] = {
        {0, L"No coloring", 0, false, false, false, false},
        {3, L"Deprecated Channel", 0, false, false, false, false},
        {7, L"Classification", 1, false, true, false, false},
        {23, L"Groups with Surfel Colored by Classification", 16, true, true, true, false},
        {27, L"Groups with Intensity", 8, true, false, false, true},
        {29, L"Pelvado Normal Vector", 4, false, false, false, false},
        {51, L"High Quality Gaussian Splat", 224, false, false, true, false},
        {52, L"Deprecated Channel", 0, false, false, false, false},
        {10000, L"Data32", 4, false, false, false, false},
        {10001, L"Deprecated Channel", 0, false, false, false, false},
        {10002, L"Data64", 8, false, false, false, false},
        {-1, L"Deprecated Channel", 0, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Wrapped in a wstring so that the texts are compared, not the two pointers.
        EXPECT_EQ(std::wstring(kxrGetChannelName(c.id)), c.name);
        EXPECT_EQ(kxrGetChannelWidth(c.id), c.width);
        EXPECT_EQ(kxrChannelUsesGroups(c.id), c.groups);
        EXPECT_EQ(kxrChannelUsesClassification(c.id), c.classification);
        EXPECT_EQ(kxrChannelUsesGeometry(c.id), c.geometry);
        EXPECT_EQ(kxrChannelHasDensityEmbedded(c.id), c.density);
    }
}

TEST(ChannelVocabularyApi, ProjectQueriesWithoutAProject) {
    kxrDllInit();  // the library as loaded, whatever a run before left
    // Starts non-zero, so the 0 expected below proves that the export wrote its output even
    // without a project.
    uint64_t bits = 5;
    kxrGetAvailableChannels(&bits);
    EXPECT_EQ(bits, 0u);
    int base = 9, display = 9;
    EXPECT_FALSE(kxrGetChannelFromChannelMask(&base, &display, 7));
    // Unlike the bit mask above, this export returns before it touches its outputs, so the 9
    // survives.
    EXPECT_EQ(base, 9);
    EXPECT_EQ(kxrChannelReflect(), 0u);  // before kxrInit: not in CPU mode, no com tree
    // -1 keeps "no project" apart from 0, the answer for a project without colours.
    EXPECT_EQ(kxrGetProjectColours(), -1);
}

}  // namespace

#include "plugin/microstation/ms_adapter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/msstation/msstation.h"
#include "plugin/host_adapter.h"

namespace brsca {
namespace {

TEST(MsAdapter, ConfigurationVariablesAreNeverCut) {
    mshost::reset();
    mshost::setCfgVar(L"SHORT", L"abc");
    mshost::setCfgVar(L"LONG", std::wstring(50, L'a'));
    wchar_t buffer[10] = L"keep";
    // Fifty characters do not fit in 10, so the call fails and the buffer keeps its former text.
    EXPECT_FALSE(getCfgVar(buffer, 10, L"LONG"));
    EXPECT_STREQ(buffer, L"keep");
    EXPECT_FALSE(getCfgVar(buffer, 10, L"MISSING"));
    EXPECT_STREQ(buffer, L"keep");
    EXPECT_TRUE(getCfgVar(buffer, 10, L"SHORT"));
    EXPECT_STREQ(buffer, L"abc");
}

TEST(MsAdapter, MessageBoxesAndTheCompletionBar) {
    mshost::reset();
    showMessageBox(L"File %ls is missing", L"a.prj");
    showMessageBox(nullptr, std::wstring(900, L'x').c_str());
    ASSERT_EQ(mshost::messages().size(), 2u);
    EXPECT_EQ(mshost::messages()[0], L"File a.prj is missing");
    // Message text, unlike a variable, is cut: 900 characters arrive as 799.
    EXPECT_EQ(mshost::messages()[1].size(), 799u);

    void* bar = openCompletionBar(L"Processing...");
    ASSERT_NE(bar, nullptr);
    updateCompletionBar(bar, L"Converting", 40);
    updateCompletionBar(bar, L"Converting", 40);  // the same percentage: once
    updateCompletionBar(bar, L"Converting", 41);
    closeCompletionBar(bar);
    const auto& events = mshost::completionBar();
    // The opening, 40, 41 and the close, recorded as -2; the repeated 40 adds no event.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].percent, 40);
    EXPECT_EQ(events[2].percent, 41);
    EXPECT_EQ(events[3].percent, -2);
    updateCompletionBar(nullptr, L"x", 50);  // no bar: nothing
    EXPECT_EQ(mshost::completionBar().size(), 4u);
}

TEST(MsAdapter, ModulesAreOnlyLookedUp) {
    mshost::reset();
    EXPECT_EQ(findHostProc("brsca.dll", "MdlMain"), nullptr);
    EXPECT_EQ(findHostProc(nullptr, "MdlMain"), nullptr);
}

}  // namespace
}  // namespace brsca

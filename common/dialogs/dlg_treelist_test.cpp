// The tree list: rows of open folders, opening a folder by a click, sorting of
// sibling runs, the current node, and a picture of a filled tree.
#include <string>
#include <vector>

#include "common/dialogs/dlg_testutil.h"
#include "platform/heap.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

const wchar_t kA[] = L"A", kA1[] = L"A1", kA2[] = L"A2", kB[] = L"B", kB1[] = L"B1";

TreeItem node(int level, const wchar_t* parent, const wchar_t* name, int state) {
    TreeItem item{};
    item.level = level;
    item.parent = parent;
    item.name = name;
    item.state = state;
    return item;
}

// The names shown, row by row.
std::vector<std::wstring> shown(const TreeListRec& tree) {
    std::vector<std::wstring> names;
    for (int64_t row = 0; row < tree.rows.rowCount; ++row) names.emplace_back(tree.items[tree.rowItems[row]].name);
    return names;
}

std::vector<std::wstring> names(const TreeItem* items, int count) {
    std::vector<std::wstring> out;
    for (int i = 0; i < count; ++i) out.emplace_back(items[i].name);
    return out;
}

using Names = std::vector<std::wstring>;

class TreeListTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        TreeListInit(&tree);
    }
    void TearDown() override {
        DialogTest::TearDown();  // destroys the row box, which frees its flags
        RbxFreeSelection(&tree.rows);  // flags made by a rebuild without a control
        TreeListFreeRows(&tree);
    }
    void setNodes(std::vector<TreeItem> nodes) {
        items = std::move(nodes);
        tree.items = items.data();
        tree.itemCount = int64_t(items.size());
        ASSERT_EQ(TreeListAllocRows(&tree), 1);
        ASSERT_EQ(TreeListRebuild(&tree), 1);
    }
    // The tree in a row box of a shown dialog, holding the focus.
    void show(double heightRows = 10) {
        dialog = DlgCreate(L"Project", 36, heightRows + 2, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialog, nullptr);
        tree.rows.paintRow = TreeListPaintRow;
        tree.rows.clickRow = TreeListClickRow;
        tree.rows.singleSelect = 1;
        item = DlgAddRowBox(dialog, 1, 1, 34, heightRows, &tree.rows);
        ASSERT_NE(item, nullptr);
        DlgShow(dialog);
        SetFocus(item->control);
        sim::pumpMessages();
    }
    void clickRow(int slot) {
        sim::click(item->control, 30, slot * tree.rows.rowPitch + tree.rows.rowPitch / 2);
        sim::pumpMessages();
    }

    TreeListRec tree{};
    std::vector<TreeItem> items;
    DialogRec* dialog = nullptr;
    DlgItem* item = nullptr;
};

}  // namespace

TEST_F(TreeListTest, OpenFoldersShowTheirChildren) {
    setNodes({node(0, nullptr, kA, 2), node(1, kA, kA1, 0), node(1, kA, kA2, 0), node(0, nullptr, kB, 1),
              node(1, kB, kB1, 0)});
    EXPECT_EQ(shown(tree), Names({L"A", L"A1", L"A2", L"B"}));
    EXPECT_EQ(TreeListToggle(3, 0, &tree), 0);
    EXPECT_EQ(shown(tree), Names({L"A", L"A1", L"A2", L"B", L"B1"}));
    EXPECT_EQ(TreeListToggle(0, 0, &tree), 0);
    EXPECT_EQ(shown(tree), Names({L"A", L"B", L"B1"}));
    TreeListToggle(2, 0, &tree);  // a document: nothing
    TreeListToggle(7, 0, &tree);  // no such row
    EXPECT_EQ(shown(tree), Names({L"A", L"B", L"B1"}));
}

TEST_F(TreeListTest, ChildrenAreFoundByPointerAfterTheirParent) {
    const wchar_t otherA[] = L"A";  // same text, another pointer
    setNodes({node(1, kA, kA1, 0), node(0, nullptr, kA, 2), node(1, otherA, kA2, 0), node(1, kA, kB1, 0)});
    EXPECT_EQ(shown(tree), Names({L"A", L"B1"}));  // A1 lies before its parent, A2 has another parent
}

// Folders whose names share one text pointer list the same children twice; the
// rows stop at the node count instead of running past the row table.
TEST_F(TreeListTest, SharedNamePointersNeverOverrunTheRows) {
    const wchar_t* data = L"Data";
    setNodes({node(0, nullptr, data, 2), node(0, nullptr, data, 2), node(1, data, L"x.las", 0),
              node(1, data, L"y.las", 0)});
    EXPECT_EQ(tree.rows.rowCount, 4);
    EXPECT_EQ(shown(tree), Names({L"Data", L"x.las", L"y.las", L"Data"}));
}

TEST_F(TreeListTest, SortingOrdersSiblingRunsOnly) {
    const wchar_t kRoot[] = L"root";
    std::vector<TreeItem> flat = {node(1, kRoot, L"b", 0), node(1, kRoot, L"z", 1), node(1, kRoot, L"a", 0)};
    TreeListSort(flat.data(), 3, 1);
    EXPECT_EQ(names(flat.data(), 3), Names({L"z", L"a", L"b"}));
    TreeListSort(flat.data(), 3, 0);
    EXPECT_EQ(names(flat.data(), 3), Names({L"a", L"b", L"z"}));

    // Two top-level nodes separated by the first one's children keep their order.
    std::vector<TreeItem> nested = {node(0, nullptr, L"Zulu", 2), node(1, L"Zulu", L"c", 0),
                                    node(1, L"Zulu", L"B", 0), node(0, nullptr, L"Alpha", 1)};
    nested[1].parent = nested[0].name;
    nested[2].parent = nested[0].name;
    nested[1].userData[0] = 11;
    TreeListSort(nested.data(), 4, 0);
    EXPECT_EQ(names(nested.data(), 4), Names({L"Zulu", L"B", L"c", L"Alpha"}));
    EXPECT_EQ(nested[2].userData[0], 11u);  // the caller's data moves with its node
    TreeListSort(nested.data(), 0, 1);
    TreeListSort(nullptr, 4, 1);
}

TEST_F(TreeListTest, CurrentNodeWithAndWithoutFallback) {
    int64_t index = 5;
    EXPECT_EQ(TreeListCurrent(&index, &tree, 1), nullptr);  // no rows yet
    setNodes({node(0, nullptr, kA, 2), node(1, kA, kA1, 0), node(0, nullptr, kB, 1)});
    EXPECT_EQ(TreeListCurrent(&index, &tree, 0), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(TreeListCurrent(&index, &tree, 1), &items[0]);
    EXPECT_EQ(index, 0);
    tree.rows.currentRow = 2;
    EXPECT_EQ(TreeListCurrent(&index, &tree, 0), &items[2]);
    EXPECT_EQ(index, 2);
}

TEST_F(TreeListTest, ClickingAFolderRowOpensItAndKeysMoveTheCurrentNode) {
    setNodes({node(0, nullptr, kA, 2), node(1, kA, kA1, 0), node(1, kA, kA2, 0), node(0, nullptr, kB, 1),
              node(1, kB, kB1, 0)});
    show();
    clickRow(3);  // B opens and is selected
    EXPECT_EQ(shown(tree), Names({L"A", L"A1", L"A2", L"B", L"B1"}));
    EXPECT_EQ(tree.rows.currentRow, 3);
    EXPECT_TRUE(RbxIsSelected(&tree.rows, 3));
    sim::pressKey(VK_DOWN);
    sim::pumpMessages();
    int64_t index = -1;
    EXPECT_EQ(TreeListCurrent(&index, &tree, 0), &items[4]);
    clickRow(0);  // A closes
    EXPECT_EQ(shown(tree), Names({L"A", L"B", L"B1"}));
    EXPECT_EQ(tree.rows.rowCount, 3);
}

TEST_F(TreeListTest, PictureOfAFilledTree) {
    const wchar_t kScans[] = L"Scans", kRoofs[] = L"Roofs";
    setNodes({node(0, nullptr, kScans, 2), node(1, kScans, L"harbour_north.las", 0),
              node(1, kScans, L"harbour_south.las", 0), node(1, kScans, kRoofs, 2), node(2, kRoofs, L"roof_01.las", 0),
              node(2, kRoofs, L"roof_02.las", 0), node(0, nullptr, L"Exports", 1), node(0, nullptr, L"notes.txt", 0)});
    show();
    clickRow(2);
    EXPECT_EQ(tree.rows.rowCount, 8);
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(item->control, picture));
    // Folder glyphs are yellow, document glyphs framed in blue; the deepest rows
    // are indented by four cells.
    int yellow = 0, blue = 0;
    for (uint32_t p : picture.pixels) {
        yellow += (p & 0xFFFFFF) == 0xFFFF00;
        blue += (p & 0xFFFFFF) == 0x0000FF;
    }
    EXPECT_GT(yellow, 3 * DlgTextHeight);
    EXPECT_GT(blue, 4 * DlgTextHeight);
    const int rowTop = 3 + 4 * DlgRowBoxRowHeight + DlgRowBoxGap;  // roof_01.las
    EXPECT_EQ(sim::countPixelsNot(picture, RECT{5, rowTop, 3 + 4 * DlgCellWidth, rowTop + DlgTextHeight}, 0xFFFFFF),
              0);
    EXPECT_GT(sim::countPixelsNot(picture, RECT{3 + 4 * DlgCellWidth, rowTop, 200, rowTop + DlgTextHeight}, 0xFFFFFF),
              30);

    std::string error;
    const std::filesystem::path folder = kxr::test::keptPictureFolder();
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(sim::saveSnapshotPng(dialog->window, (folder / "treelist.png").string(), &error)) << error;
}

TEST_F(TreeListTest, RowTableThatCannotBeMadeIsReported) {
    TreeItem one = node(0, nullptr, kA, 0);
    tree.items = &one;
    tree.itemCount = 1;
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(TreeListAllocRows(&tree), 0);
    plat::setHeapAllocFailure(0);
    EXPECT_EQ(tree.rowItems, nullptr);
    EXPECT_EQ(TreeListAllocRows(nullptr), 0);
    int64_t index = 0;
    RECT cell{0, 0, 100, 16};
    EXPECT_EQ(TreeListDrawRow(0, &tree, nullptr, &cell, 1, 0), 0);  // no rows to draw
    EXPECT_EQ(TreeListCurrent(&index, &tree, 1), nullptr);
}

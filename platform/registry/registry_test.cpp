// The file-backed registry stand-in: keys and values, case, persistence, deletion
// and files that are not ours.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace {

using namespace plat::reg;

// Each test gets its own folder below a temporary one. SetUp does not create "reg", so the first
// save has to.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { setFolder(dir.path() + "/reg"); }
    // The override is process-wide and would otherwise still name this test's folder in later
    // tests.
    void TearDown() override { setFolder(""); }
    plat::test::TempDir dir;
};

TEST_F(Registry, KeysAndValuesPersistAndIgnoreCase) {
    Key key = nullptr;
    // No file exists yet, which must read as an empty root and not as a bad one.
    EXPECT_EQ(openKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca", &key), kNotFound);
    EXPECT_EQ(key, nullptr);
    bool created = false;
    ASSERT_EQ(createKey(Root::CurrentUser, L"SOFTWARE\\Quorvane\\Brisca", &key, &created), kSuccess);
    EXPECT_TRUE(created);
    EXPECT_EQ(setDword(key, L"AppVerMajor", 25), kSuccess);
    EXPECT_EQ(setString(key, L"Folder", L"C:\\Zanth \u00e4"), kSuccess);
    EXPECT_EQ(closeKey(key), kSuccess);

    // Parents exist, names fold a to z, and another root is apart.
    EXPECT_EQ(openKey(Root::CurrentUser, L"software\\QUORVANE", &key), kSuccess);
    closeKey(key);
    // Nothing has been written to this root, so a hit would mean that the two share a file.
    EXPECT_EQ(openKey(Root::LocalMachine, L"SOFTWARE\\Quorvane", &key), kNotFound);
    // The trailing separator is dropped and the case differs, yet this must find the same key and
    // report it as not new.
    ASSERT_EQ(createKey(Root::CurrentUser, L"Software\\Quorvane\\BRISCA\\", &key, &created), kSuccess);
    EXPECT_FALSE(created);
    uint32_t number = 0;
    EXPECT_EQ(queryDword(key, L"appvermajor", &number), kSuccess);
    EXPECT_EQ(number, 25u);
    std::wstring text;
    EXPECT_EQ(queryString(key, L"FOLDER", &text), kSuccess);
    // The non-ASCII letter has gone through UTF-16 bytes, hex text and back.
    EXPECT_EQ(text, L"C:\\Zanth \u00e4");
    EXPECT_EQ(queryDword(key, L"Folder", &number), kNotFound);  // not a number
    EXPECT_EQ(queryDword(key, L"AppVerMinor", &number), kNotFound);

    uint32_t type = 0, bytes = 0;
    // Without a buffer the call reports type and size alone.
    EXPECT_EQ(queryValue(key, L"AppVerMajor", &type, nullptr, &bytes), kSuccess);
    EXPECT_EQ(type, kDword);
    EXPECT_EQ(bytes, 4u);
    char small[2];
    // Two bytes offered for a four-byte value: the call must fail and still report the size
    // needed.
    bytes = sizeof small;
    EXPECT_EQ(queryValue(key, L"AppVerMajor", &type, small, &bytes), kMoreData);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(deleteValue(key, L"AppVerMajor"), kSuccess);
    EXPECT_EQ(deleteValue(key, L"AppVerMajor"), kNotFound);
    closeKey(key);
    // Reads the file itself, to pin the header that later loads compare against.
    EXPECT_TRUE(plat::test::readBytes(dir.path() + "/reg/HKCU.reg").rfind("KXR registry 1\n", 0) == 0);
}

// Keeps a handle to "A\B" open across the deletion, beside a real subkey and a sibling that shares
// the first letters.
TEST_F(Registry, DeletingAKeyTakesItsSubkeysAndOpenHandlesSeeIt) {
    Key key = nullptr, child = nullptr;
    ASSERT_EQ(createKey(Root::LocalMachine, L"A\\B", &key), kSuccess);
    ASSERT_EQ(createKey(Root::LocalMachine, L"A\\B\\C", &child), kSuccess);
    closeKey(child);
    // "A\BB" begins with "A\B" but is not below it, so a prefix test without the separator would
    // delete it too.
    ASSERT_EQ(createKey(Root::LocalMachine, L"A\\BB", &child), kSuccess);
    closeKey(child);
    EXPECT_EQ(deleteKey(Root::LocalMachine, L"a\\b"), kSuccess);
    EXPECT_EQ(openKey(Root::LocalMachine, L"A\\B\\C", &child), kNotFound);
    EXPECT_EQ(openKey(Root::LocalMachine, L"A\\BB", &child), kSuccess);  // a sibling, not a subkey
    closeKey(child);
    // The handle still names "A\B", and writing through it must not bring the key back.
    EXPECT_EQ(setDword(key, L"X", 1), kKeyDeleted);
    closeKey(key);
    EXPECT_EQ(deleteKey(Root::LocalMachine, L"A\\B"), kNotFound);
    // The literal holds two separators in a row, which is an empty level.
    EXPECT_EQ(createKey(Root::LocalMachine, L"A\\\\B", &key), kInvalidParameter);
    EXPECT_EQ(setDword(nullptr, L"X", 1), kInvalidHandle);
}

// createKey would normally save, so it shows that a refused load stops the call before anything is
// written.
TEST_F(Registry, AFileThatIsNotOursIsRefusedAndKeptAsItIs) {
    // Each content breaks one rule of the parser. In "missing name" no space follows the hex word,
    // whereas an unnamed value would have one.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"other text", "hello\n"},
        {"value before key", "KXR registry 1\nV 4 19000000 AppVerMajor\n"},
        {"odd hex", "KXR registry 1\nK A\nV 4 190 AppVerMajor\n"},
        {"bad type", "KXR registry 1\nK A\nV x4 19000000 AppVerMajor\n"},
        {"missing name", "KXR registry 1\nK A\nV 4 19000000\n"},
    };
    // The files are written directly here, so the folder that a save would make has to exist
    // first.
    std::filesystem::create_directories(dir.path() + "/reg");
    for (const auto& c : cases) {
        plat::test::writeBytes(dir.path() + "/reg/HKCU.reg", c.content);
        Key key = nullptr;
        EXPECT_EQ(createKey(Root::CurrentUser, L"A", &key), kBadDatabase) << c.name;
        EXPECT_EQ(key, nullptr);
        // The bytes must be unchanged, so that a foreign file is not lost.
        EXPECT_EQ(plat::test::readBytes(dir.path() + "/reg/HKCU.reg"), c.content) << c.name;
    }
}

}  // namespace

// Values are set in the reverse of the expected order, so insertion order would fail. Folding
// gives "", "ALPHA" and "ZETA".
TEST_F(Registry, ValuesAreEnumeratedDefaultFirstThenByName) {
    Key key = nullptr;
    ASSERT_EQ(createKey(Root::LocalMachine, L"SOFTWARE\\Classes\\.dgn", &key), kSuccess);
    setString(key, L"zeta", L"z");
    setDword(key, L"Alpha", 7);
    setString(key, L"", L"Design.File");
    std::wstring name;
    uint32_t type = 0;
    std::string data;
    ASSERT_EQ(enumValue(key, 0, &name, &type, &data), kSuccess);
    EXPECT_EQ(name, L"");
    EXPECT_EQ(type, kString);
    // 11 characters and the terminator, at two bytes each, make 24.
    EXPECT_EQ(data.size(), 2 * (std::wstring(L"Design.File").size() + 1));  // with its terminator
    ASSERT_EQ(enumValue(key, 1, &name, nullptr, nullptr), kSuccess);
    EXPECT_EQ(name, L"Alpha");
    ASSERT_EQ(enumValue(key, 2, &name, nullptr, nullptr), kSuccess);
    EXPECT_EQ(name, L"zeta");
    // Three values fill indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(enumValue(key, 3, &name, nullptr, nullptr), kNoMoreItems);
    EXPECT_EQ(enumValue(nullptr, 0, nullptr, nullptr, nullptr), kInvalidHandle);
    closeKey(key);
}

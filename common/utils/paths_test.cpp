/*
 * Checks the path functions on literal Windows paths, mostly with tables of inputs, return values
 * and resulting texts. Return value and output are tested together, because a call that returns 0
 * may leave the old text, an empty one or a copy of its input, depending on the function. The UNC
 * test sets up its own shares, network drive and computer name through the platform layer and the
 * environment, and has to undo them. The last test surrounds the output buffers with marker
 * characters to detect writes past kPathChars.
 */
#include "common/utils/paths.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/network.h"
#include <cstdlib>
#include <vector>

TEST(PathTextTest, SlashesSplitsAndJoins) {
    wchar_t path[kPathChars] = L"C:\\data";
    PathAddSlash(path);
    EXPECT_STREQ(path, L"C:\\data\\");
    PathAddSlash(path);
    EXPECT_STREQ(path, L"C:\\data\\");
    wchar_t empty[4] = L"";
    PathAddSlash(empty);
    EXPECT_STREQ(empty, L"");
    wchar_t full[kPathChars];
    // The longest text a path buffer can hold: 399 characters and the terminator.
    std::wmemset(full, L'a', kPathChars - 1);
    full[kPathChars - 1] = 0;
    PathAddSlash(full);  // no room left: unchanged
    EXPECT_EQ(std::wcslen(full), size_t(kPathChars - 1));

    PathToSlashes(path);
    EXPECT_STREQ(path, L"C:/data/");

    EXPECT_EQ(PathSame(L"c:\\Data", L"C:\\DATA\\"), 1);
    // Only one extra '\' at the end is overlooked, not two.
    EXPECT_EQ(PathSame(L"C:\\data\\\\", L"C:\\data"), 0);
    // Folding covers a-z alone, so ä and Ä remain different letters.
    EXPECT_EQ(PathSame(L"C:\\d\u00e4", L"C:\\D\u00c4"), 0);

    wchar_t folder[kPathChars], name[kPathChars];
    PathSplit(folder, name, L"C:\\a\\b.txt");
    EXPECT_STREQ(folder, L"C:\\a\\");
    EXPECT_STREQ(name, L"b.txt");
    PathSplit(folder, name, L"b.txt");
    EXPECT_STREQ(folder, L"");
    EXPECT_STREQ(name, L"b.txt");
    // Either output may be left out. A path that ends in '\' has an empty file name.
    PathSplit(nullptr, name, L"x\\");
    EXPECT_STREQ(name, L"");

    struct JoinCase {
        const wchar_t *folder, *name, *expected;
    } joins[] = {{L"C:\\a", L"f", L"C:\\a\\f"}, {L"C:\\a\\", L"f", L"C:\\a\\f"}, {L"", L"f", L"f"}};
    for (const JoinCase& c : joins) {
        ASSERT_EQ(PathJoin(path, c.folder, c.name), 1);
        EXPECT_STREQ(path, c.expected);
    }
    // At 400 characters the name alone is already one too long, whatever the folder.
    const std::wstring longName(kPathChars, L'n');
    wcscpy(path, L"kept");
    EXPECT_EQ(PathJoin(path, L"C:\\a", longName.c_str()), 0);
    // A join that fails must not touch the previous content of the buffer.
    EXPECT_STREQ(path, L"kept");
}

TEST(PathTextTest, ComposeAndExtensions) {
    wchar_t out[kPathChars];
    struct ComposeCase {
        const wchar_t *drive, *folder, *name, *ext, *expected;
    } composes[] = {
        {L"C", L"\\data", L"x", L".las", L"C:\\data\\x.las"},
        {L"C:", L"\\data\\", L"x", L"las", L"C:\\data\\x.las"},
        {nullptr, nullptr, L"x", L"", L"x"},
        {nullptr, L"", L"x.", L"las", L"x.las"},
        {L"", L"dir", nullptr, nullptr, L"dir\\"},
    };
    // The rows pair inputs with and without their ':', '\' or '.', since each separator must
    // appear exactly once in the result.
    for (const ComposeCase& c : composes) {
        ASSERT_EQ(PathCompose(out, c.drive, c.folder, c.name, c.ext), 1);
        EXPECT_STREQ(out, c.expected);
    }

    EXPECT_EQ(PathExtension(out, L"C:\\a.b\\file"), 1);
    EXPECT_STREQ(out, L"b\\file");  // the last '.' of the whole path
    EXPECT_EQ(PathExtension(out, L"C:\\a\\file"), 0);
    EXPECT_STREQ(out, L"");

    struct ExtCase {
        const wchar_t *path, *ext, *replaced, *removed;
    } exts[] = {
        {L"C:\\a.b\\file", L"las", L"C:\\a.b\\file.las", L"C:\\a.b\\file"},
        {L"x.txt", L".las", L"x.las", L"x"},
        {L"x.tar.gz", L"zip", L"x.tar.zip", L"x.tar"},
        {L"noext", L".las", L"noext.las", L"noext"},
    };
    for (const ExtCase& c : exts) {
        wcscpy(out, c.path);
        PathReplaceExt(out, c.ext);
        EXPECT_STREQ(out, c.replaced);
        // The path is copied again because both functions change it in place.
        wcscpy(out, c.path);
        PathRemoveExt(out);
        EXPECT_STREQ(out, c.removed);
    }

    wcscpy(out, L"C:\\long\\folder\\name.txt");
    // The path has 23 characters, which is within 30 but over 10, so only the second call shortens
    // it.
    EXPECT_EQ(PathShortenToName(out, 30), 0);
    EXPECT_EQ(PathShortenToName(out, 10), 1);
    EXPECT_STREQ(out, L"name.txt");
    EXPECT_EQ(PathShortenToName(out, 3), 0);  // no '\' left
}

TEST(PathTextTest, RelativePaths) {
    struct Case {
        const wchar_t *target, *base;
        int result;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\c\\f.txt", L"C:\\a\\b\\", 1, L"..\\c\\f.txt"},
        {L"C:\\a\\b\\f.txt", L"C:\\a\\b\\", 1, L".\\f.txt"},
        {L"c:\\A\\B\\f.txt", L"C:\\a\\b\\", 1, L".\\f.txt"},
        {L"C:\\f.txt", L"C:\\a\\b\\", 1, L"..\\..\\f.txt"},
        {L"C:\\ab\\f.txt", L"C:\\a\\", 1, L"..\\ab\\f.txt"},  // whole folder names only
        {L"D:\\a\\f.txt", L"C:\\a\\", 0, L"D:\\a\\f.txt"},
        {L"\\\\srv\\s\\d\\f", L"\\\\SRV\\s\\e\\", 1, L"..\\d\\f"},
        {L"\\\\srv\\s\\f", L"\\\\srv2\\s\\", 0, L"\\\\srv\\s\\f"},
        {L"\\\\srv\\s\\f", L"C:\\s\\", 0, L"\\\\srv\\s\\f"},
        {L"", L"C:\\", 0, L""},
    };
    // Rows that expect 0 still check the text, since out must then hold the unchanged target. In
    // matching rows the rest keeps the target's own spelling.
    for (const Case& c : cases) {
        wchar_t out[kPathChars];
        EXPECT_EQ(PathRelative(out, c.target, c.base), c.result) << c.target;
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(PathTextTest, ResolvingRelativePaths) {
    struct Case {
        const wchar_t *path, *base;
        int result;
        const wchar_t* expected;
    } cases[] = {
        {L"..\\c\\f.txt", L"C:\\a\\b\\", 1, L"C:\\a\\c\\f.txt"},
        {L".\\f.txt", L"C:\\a\\b\\", 1, L"C:\\a\\b\\f.txt"},
        {L"..\\..\\..\\f", L"C:\\a\\", 1, L"C:\\f"},
        {L"..\\.\\x", L"C:\\a\\b\\", 1, L"C:\\a\\x"},
        {L".hidden", L"C:\\a\\", 1, L"C:\\a\\.hidden"},
        {L"D:\\abs\\f", L"C:\\a\\", 0, L"D:\\abs\\f"},
    };
    // Three steps up from "C:\a\" stop at "C:\" after the first. In "..\.\x" the ".\" ends the
    // chain after one step, and ".hidden" counts as relative only because it begins with a '.'.
    for (const Case& c : cases) {
        wchar_t out[kPathChars];
        EXPECT_EQ(PathResolve(out, c.path, c.base), c.result) << c.path;
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(PathTextTest, UncNames) {
    wchar_t out[kPathChars];
    EXPECT_EQ(PathIsUnc(L"\\\\srv\\s"), 1);
    EXPECT_EQ(PathIsUnc(L"\\srv"), 0);
    EXPECT_EQ(PathToUnc(out, L"\\\\srv\\s\\f"), 1);
    EXPECT_STREQ(out, L"\\\\srv\\s\\f");

    // With no shares listed, a local path has no UNC name.
    plat::setLocalShares({});
    EXPECT_EQ(PathToUnc(out, L"C:\\data\\f"), 0);

    setenv("COMPUTERNAME", "WORKSTATION", 1);
    plat::setNetworkDrive(L'N', L"\\\\nas\\projects");
    // The drive letter is given in lower case while the drive was set as 'N', so the lookup must
    // ignore case.
    EXPECT_EQ(PathToUnc(out, L"n:\\scan\\a.las"), 2);
    EXPECT_STREQ(out, L"\\\\nas\\projects\\scan\\a.las");
    plat::setNetworkDrive(L'N', L"");

    // The folders overlap on purpose, differ in case and partly end in '\'. The entry that is not
    // a disk has the longest match for the first path below, so it would win if it were not
    // skipped.
    plat::setLocalShares({{L"C$", L"C:\\", true},
                          {L"data", L"C:\\Data", true},
                          {L"deep", L"C:\\data\\scans\\", true},
                          {L"printer", L"C:\\data\\scans\\x", false}});
    struct Case {
        const wchar_t* path;
        int result;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\data\\scans\\x\\1.las", 2, L"\\\\WORKSTATION\\deep\\x\\1.las"},
        {L"C:\\data\\f.las", 2, L"\\\\WORKSTATION\\data\\f.las"},
        {L"C:\\datax\\f.las", 2, L"\\\\WORKSTATION\\C$\\datax\\f.las"},
        {L"C:\\data", 2, L"\\\\WORKSTATION\\data"},
        {L"D:\\f.las", 0, nullptr},
    };
    // "C:\datax" must fall back to the drive root, because after "C:\data" it goes on with 'x' and
    // not '\'. "C:\data" itself leaves no rest, so the result ends with the share name.
    for (const Case& c : cases) {
        EXPECT_EQ(PathToUnc(out, c.path), c.result) << c.path;
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
        }
    }
    // The share lookup succeeds with 2, and the sign turns because no such file exists.
    EXPECT_EQ(PathToUncExisting(out, L"C:\\data\\missing.las"), -2);

    // A listing that needs more than 64 KB gives nothing.
    std::vector<plat::NetShare> many;
    for (int i = 0; i < 2000; ++i) many.push_back({L"share" + std::to_wstring(i), L"C:\\data\\x" + std::to_wstring(i)});
    plat::setLocalShares(many);
    EXPECT_EQ(PathToUnc(out, L"C:\\data\\x1\\f"), 0);
    // Shares and environment belong to the whole process, so they are cleared for the tests that
    // run after this one.
    plat::setLocalShares({});
    unsetenv("COMPUTERNAME");
}

TEST(PathTextTest, FilterListsAndNameNumbers) {
    wchar_t list[256];
    FileFilterList(list, L"Point files", L"*.las", L"All files", 0);
    EXPECT_STREQ(list, L"Point files");
    // "Point files" has 11 characters and a terminator, so its pattern starts at 12.
    EXPECT_STREQ(list + 12, L"*.las");
    EXPECT_EQ(FileFilterIndex(list, L"las"), 1);
    EXPECT_EQ(FileFilterIndex(list, L"LAS"), 1);
    // No pattern names txt, so it falls to the "*.*" of the second pair.
    EXPECT_EQ(FileFilterIndex(list, L"txt"), 2);
    EXPECT_EQ(FileFilterIndex(list, L""), 0);
    EXPECT_EQ(FileFilterIndex(nullptr, L"las"), 0);

    FileFilterList(list, L"Text", L"*.txt", nullptr, 0);
    // The last argument makes this call continue the list of the call before, so its pair becomes
    // number 2. Without a "*.*" pair, las finds nothing.
    FileFilterList(list, L"Binary", L"*.fbi", nullptr, 1);
    EXPECT_EQ(FileFilterIndex(list, L"txt"), 1);
    EXPECT_EQ(FileFilterIndex(list, L"fbi"), 2);
    EXPECT_EQ(FileFilterIndex(list, L"las"), 0);

    struct Case {
        const wchar_t* path;
        int expected;
    } cases[] = {{L"C:\\s\\scan0012.las", 12}, {L"scan.las", -1}, {L"C:\\v2\\x7", 7}, {L"C:\\v2\\x.7z", -1}};
    // Digits in a folder such as "v2" or in an extension such as "7z" must not count, and leading
    // zeros do not change the value.
    for (const Case& c : cases) EXPECT_EQ(FileNameNumber(c.path), c.expected) << c.path;
}

TEST(PathTextTest, TempFolderEndsInBackslash) {
    wchar_t buffer[kPathChars];
    const int n = TempFolder(buffer);
    // Stops the test here on failure, since the next line would otherwise index before the buffer
    // when the length is 0.
    ASSERT_GT(n, 1);
    EXPECT_EQ(buffer[n - 1], L'\\');
}

// Outputs are path buffers of kPathChars: parts that would not fit are never
// written past them, and the call says so.
TEST(PathTextTest, SplitAndExtensionStayInsideTheirBuffers) {
    // Extra characters behind each path buffer. They are part of the same array, so a write past
    // kPathChars lands in memory the test owns and can inspect.
    constexpr int kGuard = 64;
    struct Buffer {
        wchar_t text[kPathChars + kGuard];
        // Filling everything with '#' leaves no terminator, so an output that the call did not
        // write cannot pass for an empty text.
        Buffer() { std::wmemset(text, L'#', kPathChars + kGuard); }
        bool guardIntact() const {
            for (int i = kPathChars; i < kPathChars + kGuard; ++i)
                if (text[i] != L'#') return false;
            return true;
        }
    };
    // 3 + 420 + 1 = 424 characters, well over the 399 that fit.
    const std::wstring longFolder = L"C:\\" + std::wstring(kPathChars + 20, L'd') + L"\\";
    const std::wstring longName(kPathChars + 20, L'n');
    struct SplitCase {
        std::wstring path, folder, name;
        int result;
    } splits[] = {
        {longFolder + L"f.txt", L"", L"f.txt", 0},          // the folder does not fit
        {L"C:\\d\\" + longName, L"C:\\d\\", L"", 0},        // the name does not fit
        {L"C:\\d\\f.txt", L"C:\\d\\", L"f.txt", 1},
    };
    for (const SplitCase& c : splits) {
        Buffer folder, name;
        EXPECT_EQ(PathSplit(folder.text, name.text, c.path.c_str()), c.result);
        EXPECT_TRUE(folder.guardIntact());
        EXPECT_TRUE(name.guardIntact());
        // The part that is too long must be emptied while the other one still arrives complete.
        EXPECT_EQ(std::wstring(folder.text), c.folder);
        EXPECT_EQ(std::wstring(name.text), c.name);
    }
    Buffer ext;
    EXPECT_EQ(PathExtension(ext.text, (L"C:\\d\\f." + longName).c_str()), 0);
    EXPECT_TRUE(ext.guardIntact());
    EXPECT_STREQ(ext.text, L"");
}

/*
 * Checks the preferences table from both ends: bodies built in memory for look-up, conversion and
 * changes, and raw files on disk for loading and saving. Cases that change a table compare its
 * whole body afterwards, so damage to a neighbouring line shows up too. The file cases compare
 * bytes, because line breaks and encoding are part of the form. Two cases provoke failures, one
 * with a file size limit and one with a failing allocation, and there the order of the steps
 * matters.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>

#include "engine/base/upf_table.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

using kxr::UpfTable;
using plat::test::readBytes;
using plat::test::writeBytes;

namespace {

// A table holding a body text as load would leave it.
struct Table {
    UpfTable t;
    // An empty body leaves the record with null text, the state of a table that was not filled.
    // Otherwise the text comes from plat::heapAlloc, since release() gives it back with
    // plat::heapFree.
    explicit Table(const std::wstring& body = L"") {
        if (body.empty()) return;
        t.text = static_cast<wchar_t*>(plat::heapAlloc(body.size() * sizeof(wchar_t), true));
        std::wmemcpy(t.text, body.data(), body.size());
        // No spare room and no terminator, as after a load, so the first append to such a table
        // has to grow it.
        t.used = t.capacity = int32_t(body.size());
    }
    ~Table() { t.release(); }
    // The length is passed explicitly because the text has no terminator to stop at.
    std::wstring body() const { return std::wstring(t.text ? t.text : L"", size_t(t.used)); }
    std::wstring get(const wchar_t* key) const {
        // The marker survives a failed look-up, which lets a test tell "not found" from an empty
        // value. The maximum of 199 leaves the last element for the terminator.
        wchar_t out[200] = L"<untouched>";
        UpfTable::getString(out, t, key, 199);
        return out;
    }
};

}  // namespace

TEST(UpfTableFile, LoadsTheBodyAfterTheHeaderWhateverTheLineBreak) {
    plat::test::TempDir dir;
    for (const std::string& br : {std::string("\r\n"), std::string("\n")}) {
        // The header is written in other letter case than the default one, so this also needs a
        // comparison without regard to case.
        writeBytes(dir.file("a.upf"), "[zanth PREFERENCES]" + br + "K=v\xC3\xA9\r\n");
        Table table;
        EXPECT_EQ(UpfTable::load(table.t, dir.wideFile("a.upf").c_str()), 1);
        // The two UTF-8 bytes C3 A9 become one character, so the 7 body bytes give 6 characters.
        EXPECT_EQ(table.body(), L"K=v\u00e9\r\n");
        EXPECT_EQ(table.t.capacity, table.t.used);
    }
}

TEST(UpfTableFile, RefusesFilesOfAnotherForm) {
    plat::test::TempDir dir;
    const std::string header = "[Zanth preferences]";
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + header + "\r\nK=1\r\n"},
        {"other header", "[Lumivex Session File]\r\nK=1\r\n"},
        {"header and break only", header + "\r\n"},
        {"header, break and one byte is enough", ""},  // placeholder, see below
        {"1 MB", header + "\r\n" + std::string(1048576, 'x')},
        {"shorter than the header", "[Zan"},
    };
    for (const auto& c : cases) {
        if (c.bytes.empty()) continue;
        writeBytes(dir.file("b.upf"), c.bytes);
        Table table;
        EXPECT_EQ(UpfTable::load(table.t, dir.wideFile("b.upf").c_str()), -1) << c.what;
        EXPECT_EQ(table.t.text, nullptr) << c.what;
        EXPECT_EQ(table.t.used, 0) << c.what;
    }
    // 19 header bytes, CR LF and one body byte make 22, the smallest size above the header plus
    // two.
    writeBytes(dir.file("c.upf"), header + "\r\nK");
    Table shortest;
    EXPECT_EQ(UpfTable::load(shortest.t, dir.wideFile("c.upf").c_str()), 1);
    Table missing;
    // A missing file gives 0 rather than -1. The user settings rely on the difference: they
    // protect a refused file but may create a missing one.
    EXPECT_EQ(UpfTable::load(missing.t, dir.wideFile("none.upf").c_str()), 0);
}

TEST(UpfTableFile, SaveWritesHeaderCrLfAndUtf8BodyOnly) {
    plat::test::TempDir dir;
    Table empty;
    EXPECT_EQ(UpfTable::save(empty.t, dir.wideFile("e.upf").c_str()), 1);
    // Saving an empty table succeeds, yet load refuses these 21 bytes because no body follows the
    // break.
    EXPECT_EQ(readBytes(dir.file("e.upf")), "[Zanth preferences]\r\n");

    Table table;
    ASSERT_EQ(UpfTable::setString(&table.t, L"Name", L"caf\u00e9"), 1);
    ASSERT_EQ(UpfTable::setInt(&table.t, L"Count", -12), 1);
    EXPECT_EQ(UpfTable::save(table.t, dir.wideFile("s.upf").c_str(), L"[Lumivex Session File]"), 1);
    EXPECT_EQ(readBytes(dir.file("s.upf")), "[Lumivex Session File]\r\nName=caf\xC3\xA9\r\nCount=-12\r\n");

    Table back;
    ASSERT_EQ(UpfTable::load(back.t, dir.wideFile("s.upf").c_str(), L"[LUMIVEX session file]"), 1);
    EXPECT_EQ(back.body(), table.body());
}

TEST(UpfTableFile, AFailedSaveKeepsTheOldFile) {
    plat::test::TempDir dir;
    writeBytes(dir.file("keep.upf"), "[Zanth preferences]\r\nOld=1\r\n");
    Table table;
    UpfTable::setString(&table.t, L"New", L"2");
    // The folder of the target does not exist: nothing can be written.
    EXPECT_EQ(UpfTable::save(table.t, (dir.widePath() + L"/missing/keep.upf").c_str()), 0);
    // A short write (the file size limit stops it after 16 bytes) is reported,
    // and the old file stays whole.
    Table big;
    UpfTable::setString(&big.t, L"Long", std::wstring(5000, L'x').c_str());
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write beyond
    // the limit fails with an error that save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
    // without privileges.
    tight.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &tight);
    const int shortWrite = UpfTable::save(big.t, dir.wideFile("keep.upf").c_str());
    // The limit holds for the whole process, so it is lifted before any check that might itself
    // write output to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(shortWrite, 0);
    // The partly written neighbour file must be gone as well, not just kept from replacing the
    // target.
    EXPECT_FALSE(plat::fileExists(dir.wideFile("keep.upf.new").c_str()));
    EXPECT_EQ(readBytes(dir.file("keep.upf")), "[Zanth preferences]\r\nOld=1\r\n");
    // The table outlived its own failed save above and can still be written. The new file replaces
    // the old content entirely, so Old=1 is gone.
    EXPECT_EQ(UpfTable::save(table.t, dir.wideFile("keep.upf").c_str()), 1);
    EXPECT_EQ(readBytes(dir.file("keep.upf")), "[Zanth preferences]\r\nNew=2\r\n");
}

// Each row pairs a body with a key and the value expected. A key has to begin where a line begins
// and run right up to the "=", so neither XFoo nor Foo1 answers to Foo. The rows on empty and
// one-character lines fix exact scanning behaviour that a more even line splitter would change.
TEST(UpfTableLookup, MatchesKeysAtLineStartsWithoutRegardToCase) {
    const struct {
        const wchar_t* body;
        const wchar_t* key;
        const wchar_t* value;  // null = not found
    } cases[] = {
        {L"Foo=1\r\n", L"FOO", L"1"},
        {L"XFoo=1\r\nBar=2\r\n", L"Foo", nullptr},
        {L"A=1\r\nFoo=", L"Foo", nullptr},          // at the very end without a break
        {L"A=1\r\nFoo=\r\n", L"Foo", L""},
        {L"\r\nFoo=1\r\n", L"Foo", nullptr},        // an empty line hides the next
        {L"x\nFoo=1\r\n", L"Foo", nullptr},         // so does one character ended by LF
        {L"x\r\nFoo=1\r\n", L"Foo", L"1"},          // but not by CR LF
        {L"A=1\nFoo=2\rBar=3\r\n", L"Bar", L"3"},   // LF and CR alone are breaks
        {L"Camera Enable Mask=7\r\n", L"camera enable mask", L"7"},
        {L"Fo=1\r\nFoo=2\r\n", L"Foo", L"2"},
        {L"Foo1=1\r\n", L"Foo", nullptr},
        {L"K\u00e4se=1\r\n", L"K\u00c4SE", L"1"},               // the Unicode case mapping
        {L"\u0444\u0430\u0439\u043b=2\r\n", L"\u0424\u0410\u0419\u041b", L"2"},
    };
    for (const auto& c : cases) {
        Table table(c.body);
        const int at = UpfTable::findKey(table.t, c.key);
        if (!c.value) {
            EXPECT_EQ(at, -1) << table.body().size();
            EXPECT_EQ(table.get(c.key), L"<untouched>");
        } else {
            // The index depends on the body, so only its sign is checked here; the value read
            // through it proves the position.
            EXPECT_GE(at, 0);
            EXPECT_EQ(table.get(c.key), c.value);
        }
    }
}

TEST(UpfTableLookup, GetStringCopiesAtMostTheMaximum) {
    Table table(L"K=abcdef\r\n");
    // The fill of z shows that getString writes the terminator itself: without one at out[3] the
    // text would read "abczzzz".
    wchar_t out[8] = L"zzzzzzz";
    EXPECT_EQ(UpfTable::getString(out, table.t, L"K", 3), 1);
    EXPECT_STREQ(out, L"abc");
    EXPECT_EQ(UpfTable::getString(out, table.t, L"Q", 3), 0);
}

TEST(UpfTableLookup, NumericGettersFollowTheLibraryConversion) {
    // A stops at the first letter after the digits and gives -12. C counts as numeric because of
    // its sign, though the blank ends the conversion at 0. G is beyond 32 bits and is held at
    // INT32_MAX. B and F do not start a number, so they are refused.
    Table table(L"A=  -12abc\r\nB=x12\r\nC=+ 7\r\nD=.5\r\nE=-.5\r\nF=. 5\r\nG=99999999999\r\n");
    const struct {
        const wchar_t* key;
        int result;
        int32_t value;
    } ints[] = {{L"A", 1, -12}, {L"B", 0, 42}, {L"C", 1, 0}, {L"G", 1, INT32_MAX}, {L"Z", 0, 42}};
    for (const auto& c : ints) {
        // Set afresh for each row, so a refused key must leave exactly 42 behind.
        int32_t value = 42;
        EXPECT_EQ(UpfTable::getInt(&value, table.t, c.key), c.result) << int(c.key[0]);
        EXPECT_EQ(value, c.value) << int(c.key[0]);
    }
    const struct {
        const wchar_t* key;
        int result;
        double value;
    } doubles[] = {{L"D", 1, 0.5}, {L"E", 1, -0.5}, {L"F", 0, 42.0}, {L"A", 1, -12.0}};
    for (const auto& c : doubles) {
        double value = 42.0;
        EXPECT_EQ(UpfTable::getDouble(&value, table.t, c.key), c.result) << int(c.key[0]);
        EXPECT_DOUBLE_EQ(value, c.value) << int(c.key[0]);
    }
}

TEST(UpfTableSet, ReplacesInPlaceAndKeepsEveryOtherByte) {
    const std::wstring before = L"A=1\r\nfoo=xyz\nB=2\r\n";
    Table table(before);
    ASSERT_EQ(UpfTable::setString(&table.t, L"FOO", L"a much longer value"), 1);
    // The value grows from 3 to 19 characters, which moves the tail 16 places right. The stored
    // spelling foo and the lone LF after the value both stay.
    EXPECT_EQ(table.body(), L"A=1\r\nfoo=a much longer value\nB=2\r\n");
    ASSERT_EQ(UpfTable::setString(&table.t, L"Foo", L"q"), 1);
    EXPECT_EQ(table.body(), L"A=1\r\nfoo=q\nB=2\r\n");
    ASSERT_EQ(UpfTable::setString(&table.t, L"New Key", L"v"), 1);
    EXPECT_EQ(table.body(), L"A=1\r\nfoo=q\nB=2\r\nNew Key=v\r\n");
    EXPECT_GE(table.t.capacity - table.t.used, 1000);
}

TEST(UpfTableSet, RefusesKeysNoLineCanHoldAndValuesWithLineBreaks) {
    const std::wstring before = L"A=1\r\n";
    const std::wstring longKey(200, L'k');
    const struct {
        const char* what;
        std::wstring key;
        const wchar_t* value;
    } refused[] = {
        {"200 characters", longKey, L"v"},
        {"equals sign", L"A=B", L"v"},
        {"CR", L"A\rB", L"v"},
        {"LF", L"A\nB", L"v"},
        {"value with CR LF", L"Name", L"x\r\nInjected=1"},
        {"value with LF", L"A", L"x\nInjected=1"},
        {"value with CR", L"A", L"x\rInjected=1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Table table(before);
        // The second attempt would expose a refused key that had left a line behind after all.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(UpfTable::setString(&table.t, c.key.c_str(), c.value), 0);
        EXPECT_EQ(table.body(), before);
        EXPECT_EQ(UpfTable::findKey(table.t, L"Injected"), -1);
        // The key A is valid and only its new value is refused, so its old line is still found,
        // with the value at index 2 after "A=".
        EXPECT_EQ(UpfTable::findKey(table.t, c.key.c_str()), c.key == L"A" ? 2 : -1);
    }
    // A key of 199 characters is still stored, found and replaced in place.
    Table table(before);
    const std::wstring key(199, L'k');
    ASSERT_EQ(UpfTable::setString(&table.t, key.c_str(), L"1"), 1);
    // The second set has to find the first line; if the look-up missed it, the body would hold the
    // key twice.
    ASSERT_EQ(UpfTable::setString(&table.t, key.c_str(), L"2"), 1);
    EXPECT_EQ(table.body(), before + key + L"=2\r\n");
    // A longer key whose first 199 characters match is not that key.
    EXPECT_EQ(UpfTable::findKey(table.t, (key + L"k").c_str()), -1);
}

TEST(UpfTableSet, GrowsInStepsAndNeverCutsALongLine) {
    Table table;
    ASSERT_EQ(UpfTable::grow(table.t), 1);
    EXPECT_EQ(table.t.capacity, 32768);
    EXPECT_EQ(table.t.used, 0);
    // Far longer than the 503 characters of a fixed line buffer, and than one step.
    const std::wstring key(199, L'k');
    const std::wstring value(70000, L'v');
    ASSERT_EQ(UpfTable::setString(&table.t, key.c_str(), value.c_str()), 1);
    // The line takes 199 + 1 + 70000 + 2 = 70202 characters. With 1000 spare that is 71202, more
    // than two steps (65536) and within three (98304).
    EXPECT_EQ(table.t.capacity, 32768 * 3);
    EXPECT_EQ(table.body(), key + L"=" + value + L"\r\n");
    wchar_t out[71000];
    ASSERT_EQ(UpfTable::getString(out, table.t, key.c_str(), 70999), 1);
    EXPECT_EQ(std::wstring(out), value);
}

TEST(UpfTableSet, AFailedGrowthLeavesTheTableAsItWas) {
    EXPECT_EQ(UpfTable::setString(nullptr, L"K", L"v"), 0);
    Table table(L"K=1\r\n");
    // Armed only after the table is built, since its constructor allocates too. The table is full,
    // so the append must allocate and meets the failure; the same call then succeeds.
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(UpfTable::setString(&table.t, L"Other", L"2"), 0);
    EXPECT_EQ(table.body(), L"K=1\r\n");
    EXPECT_EQ(UpfTable::setString(&table.t, L"Other", L"2"), 1);
    EXPECT_EQ(table.body(), L"K=1\r\nOther=2\r\n");
}

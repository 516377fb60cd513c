// Preferences files: the load, every key read each way (fixed keys and the first key
// of the file), values changed and appended, and the table saved and loaded again.
#include <algorithm>
#include <string>

#include "engine/base/upf_table.h"
#include "engine/base/upf_testutil.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("p.upf", fuzz::bytesOf(data, size));
    UpfTable table;
    const int result = UpfTable::load(table, path.c_str());
    // A refused load must leave no text behind, which is why this path returns without a release.
    if (result != 1) {
        KXR_FUZZ_CHECK(table.text == nullptr && table.used == 0);
        return 0;
    }
    // used counts wide characters, so this also holds the load to at most one character for each
    // input byte.
    KXR_FUZZ_CHECK(table.used >= 0 && table.used <= table.capacity && size_t(table.used) <= size);
    std::wstring firstKey;
    if (table.text) {
        const wchar_t* begin = table.text;
        const wchar_t* end = begin + table.used;
        // Without a '=' in the text find returns end and the whole text becomes the key, cut to 60
        // characters below.
        firstKey.assign(begin, std::find(begin, end, L'='));
        firstKey.resize(std::min<size_t>(firstKey.size(), 60));
    }
    for (const wchar_t* key : {L"Width", L"Scale", L"Name", L"", L"W", L"Name=Width", firstKey.c_str()})
        testutil::readKeyEveryWay(table, key);
    // firstKey holds its own copy of the characters, so it stays usable when these calls move or
    // replace the table's text.
    UpfTable::setString(&table, L"Name", L"a much longer value than before, to move the rest of the text");
    UpfTable::setString(&table, firstKey.c_str(), L"");
    UpfTable::setInt(&table, L"Added", -7);
    const std::wstring saved = fuzz::widePath("saved.upf");
    if (UpfTable::save(table, saved.c_str()) == 1) {
        UpfTable again;
        KXR_FUZZ_CHECK(UpfTable::load(again, saved.c_str()) == 1);
        again.release();
    }
    table.release();
    return 0;
}

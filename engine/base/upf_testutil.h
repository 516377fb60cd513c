// What the tests of the preferences store share. Header-only, as the other helpers
// the API test program need not link.
#pragma once

#include <cstdint>

#include "engine/base/upf_table.h"

namespace kxr::testutil {

// Reads the key as text, integer and number and looks it up.
inline void readKeyEveryWay(const UpfTable& table, const wchar_t* key) {
    wchar_t text[1025];
    UpfTable::getString(text, table, key, 1024);
    int32_t i;
    UpfTable::getInt(&i, table, key);
    double d;
    UpfTable::getDouble(&d, table, key);
    UpfTable::findKey(table, key);
}

}  // namespace kxr::testutil

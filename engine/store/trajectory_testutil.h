// A trajectory file generator for the tests of the project file. Header-only, as
// the other helpers the API test program need not link.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/store/kxreng_trajectory.h"

namespace kxr::testutil {

// A .trj file of records positions: the 1376-byte header (its size, the record
// count and the record size at 12, 16 and 20; first and last time at 104 and 112),
// then position i at time 1 + i.
inline std::string trajectoryFile(uint32_t records) {
    std::string bytes(1376, '\0');
    const uint32_t header[3] = {1376, records, 64};
    memcpy(bytes.data() + 12, header, 12);
    const double first = 1.0, last = 1.0 + records;
    memcpy(bytes.data() + 104, &first, 8);
    memcpy(bytes.data() + 112, &last, 8);
    for (uint32_t i = 0; i < records; ++i) {
        KxrTrajPos p{};
        p.time = 1.0 + i, p.x = 10.0 * i, p.y = 3.0, p.z = -1.0 * i;
        bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    return bytes;
}

}  // namespace kxr::testutil

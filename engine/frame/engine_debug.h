// The debug visibility pattern of kxrDebug.
#pragma once

#include <cstdint>

namespace kxr {

// Bit `bit` of visibility mask byte `byteIndex`: 0 while the pattern is off;
// otherwise bit 0 is set in every tenth byte and bits 1 to 7 in every even byte.
int debugPatternBit(uint32_t byteIndex, int bit);

}  // namespace kxr

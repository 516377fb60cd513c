// Transformation point files (one point a line: three words, then x y z): the
// input holds the source and the target file, and the similarity transformation
// that maps the one onto the other is fitted from them.
#include <cmath>

#include "engine/base/coord_transform.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const auto parts = kxr::fuzz::splitParts(kxr::fuzz::bytesOf(data, size), 2);
    const std::wstring source = kxr::fuzz::writeFile("source.txt", parts[0]);
    const std::wstring target = kxr::fuzz::writeFile("target.txt", parts.size() > 1 ? parts[1] : parts[0]);
    kxr::FixedTransformation result{};
    kxr::fitTransformationFromPoints(result, source.c_str(), target.c_str());
    return 0;
}

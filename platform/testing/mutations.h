// Seeded damage to the bytes of a valid file, for the robustness tests of the
// readers: every reader must refuse a damaged file with a message or read it
// within the file's own bounds, never crash, overrun or allocate without limit.
// Header-only, so that every test program can use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace plat::test {

struct Mutation {
    std::string name;   // what was done, for the failure message
    std::string bytes;  // the damaged file
};

// A field the reader takes from the file: where it is and how wide (1 to 8 bytes).
struct MutationField {
    size_t offset;
    size_t width;
};

// The values fields are overwritten with: zero, one, all ones, the signed extremes,
// -1 and counts or offsets far beyond any file (2^31, 2^40, 2^63).
inline const std::vector<uint64_t>& mutationFieldValues() {
    static const std::vector<uint64_t> values = {0,
                                                 1,
                                                 ~uint64_t(0),
                                                 0x7FFFFFFFFFFFFFFFull,
                                                 0x8000000000000000ull,
                                                 0x7FFFFFFFull,
                                                 0x80000000ull,
                                                 0xFFFFFFFFull,
                                                 uint64_t(1) << 40,
                                                 0xFFFFull,
                                                 0x7FFFull,
                                                 0x8000ull,
                                                 0x7Full,
                                                 0x80ull,
                                                 0xFFull};
    return values;
}

// Damaged copies of valid, deterministic for a seed:
// - the file cut at every length up to truncateAll bytes, and at sampled lengths past it;
// - every field set to each of mutationFieldValues (little-endian, cut to its width);
// - randomCount random edits (one bit flipped, a byte set to 0/0xFF/0x80/0x7F, or
//   2, 4 or 8 bytes set to 0, all ones or random bytes), three in four of them
//   inside the first hotBytes bytes (the header).
inline std::vector<Mutation> mutateFile(const std::string& valid, uint32_t seed, size_t truncateAll,
                                        size_t randomCount, size_t hotBytes, const std::vector<MutationField>& fields = {}) {
    std::vector<Mutation> out;
    std::mt19937 rng(seed);
    auto below = [&rng](size_t n) { return n ? size_t(rng() % n) : 0; };

    for (size_t n = 0; n < valid.size() && n <= truncateAll; ++n)
        out.push_back({"cut at " + std::to_string(n), valid.substr(0, n)});
    for (int k = 0; k < 32 && valid.size() > truncateAll; ++k) {
        const size_t n = truncateAll + below(valid.size() - truncateAll);
        out.push_back({"cut at " + std::to_string(n), valid.substr(0, n)});
    }

    for (const MutationField& f : fields) {
        if (f.offset + f.width > valid.size()) continue;
        for (const uint64_t v : mutationFieldValues()) {
            std::string bytes = valid;
            for (size_t b = 0; b < f.width; ++b) bytes[f.offset + b] = char(v >> (8 * b));
            out.push_back({"field at " + std::to_string(f.offset) + " = " + std::to_string(v), std::move(bytes)});
        }
    }

    if (valid.empty()) return out;
    for (size_t k = 0; k < randomCount; ++k) {
        std::string bytes = valid;
        const bool hot = below(4) != 0 && hotBytes > 0;
        const size_t at = below(hot ? std::min(hotBytes, bytes.size()) : bytes.size());
        std::string name = "at " + std::to_string(at) + ": ";
        switch (below(4)) {
            case 0: {
                const int bit = int(below(8));
                bytes[at] = char(uint8_t(bytes[at]) ^ (1u << bit));
                name += "bit " + std::to_string(bit) + " flipped";
                break;
            }
            case 1: {
                static const uint8_t kBytes[] = {0x00, 0xFF, 0x80, 0x7F};
                const uint8_t v = kBytes[below(4)];
                bytes[at] = char(v);
                name += "byte set to " + std::to_string(v);
                break;
            }
            default: {
                static const size_t kWidths[] = {2, 4, 8};
                const size_t width = std::min(kWidths[below(3)], bytes.size() - at);
                const size_t kind = below(3);
                for (size_t b = 0; b < width; ++b)
                    bytes[at + b] = kind == 0 ? '\0' : kind == 1 ? char(0xFF) : char(rng());
                name += std::to_string(width) + " bytes set to " + (kind == 0 ? "0" : kind == 1 ? "0xFF" : "random");
                break;
            }
        }
        out.push_back({std::move(name), std::move(bytes)});
    }
    return out;
}

}  // namespace plat::test

// Helpers shared by the fuzz harnesses: the input written as files in a folder of
// the process, inputs that hold several files, checks that end the run, and the
// walk of a point reader the way the store reads a source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/point_reader.h"

namespace kxr::fuzz {

// Separates the files of an input that holds several (a project and a trajectory,
// a channel file and its companions). The seeds are written with it.
inline constexpr std::string_view kPartSeparator = "#KXR-PART#";

// The input as bytes.
inline std::string_view bytesOf(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at the separators into at most maxParts files (the last takes the rest).
std::vector<std::string_view> splitParts(std::string_view input, size_t maxParts);
// The files joined with the separator: the seed of an input of several files.
std::string joinParts(const std::vector<std::string>& parts);

// The private folder of this process (native path), removed at exit.
const std::string& folder();
// Writes bytes as file name of the folder; returns its wide path.
std::wstring writeFile(const std::string& name, std::string_view bytes);
// Removes a file of the folder when present.
void removeFile(const std::string& name);
// The wide path of a file of the folder.
std::wstring widePath(const std::string& name);

// Ends the run with a message when a reader breaks a promise of its interface: the
// fuzzer keeps the input as a crash.
#define KXR_FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::kxr::fuzz::checkFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

// Opens path with the reader in partCount parts and, when it opens, reads every
// part's coordinates and every channel, checking that no file claims more points
// than fileBytes / minRecordBytes can hold. Returns whether it opened; the reader
// is left open.
bool exerciseReader(LaserPointFileReader& reader, const std::wstring& path, uint32_t partCount, uint64_t fileBytes,
                    uint64_t minRecordBytes);

}  // namespace kxr::fuzz

// The library carries the render kernels as machine code for every GPU
// generation it supports and as PTX for newer ones: its .nv_fatbin section is read
// here directly (ELF section headers, then the fatbinary containers and entries).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

template <typename T>
bool readAt(const std::vector<char>& bytes, uint64_t offset, T* out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(out, bytes.data() + offset, sizeof(T));
    return true;
}

// The bytes of the named section of a 64-bit ELF file, or none.
std::vector<char> elfSection(const std::vector<char>& file, const std::string& name) {
    uint64_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0, shstrndx = 0;
    if (file.size() < 64 || std::memcmp(file.data(), "\x7f" "ELF", 4) != 0 || file[4] != 2) return {};
    if (!readAt(file, 0x28, &shoff) || !readAt(file, 0x3A, &shentsize) || !readAt(file, 0x3C, &shnum) ||
        !readAt(file, 0x3E, &shstrndx) || shentsize < 64 || shstrndx >= shnum)
        return {};
    auto header = [&](uint16_t i, uint32_t* nameOffset, uint64_t* offset, uint64_t* size) {
        const uint64_t at = shoff + uint64_t(i) * shentsize;
        return readAt(file, at, nameOffset) && readAt(file, at + 24, offset) && readAt(file, at + 32, size) &&
               *offset <= file.size() && *size <= file.size() - *offset;
    };
    uint32_t unused;
    uint64_t namesOffset, namesSize;
    if (!header(shstrndx, &unused, &namesOffset, &namesSize)) return {};
    for (uint16_t i = 0; i < shnum; ++i) {
        uint32_t nameOffset;
        uint64_t offset, size;
        if (!header(i, &nameOffset, &offset, &size) || nameOffset >= namesSize) continue;
        const char* s = file.data() + namesOffset + nameOffset;
        if (std::string(s, strnlen(s, namesSize - nameOffset)) == name)
            return std::vector<char>(file.begin() + int64_t(offset), file.begin() + int64_t(offset + size));
    }
    return {};
}

// One entry of a fatbinary container: its kind (1 PTX, 2 machine code), its
// architecture and its payload.
struct FatEntry {
    uint16_t kind;
    uint32_t arch;
    std::string payload;
};

// Container: u32 magic 0xBA55ED50, u16 version, u16 header size, u64 size of the
// entries. Entry: u16 kind, u16 version, u32 header size, u64 payload size, ...,
// u32 architecture at byte 28; the payload follows the entry's header.
std::vector<FatEntry> fatEntries(const std::vector<char>& section) {
    std::vector<FatEntry> entries;
    uint64_t p = 0;
    while (p + 16 <= section.size()) {
        uint32_t magic = 0;
        uint16_t headerSize = 0;
        uint64_t size = 0;
        if (!readAt(section, p, &magic) || magic != 0xBA55ED50u) break;
        readAt(section, p + 6, &headerSize);
        readAt(section, p + 8, &size);
        const uint64_t end = p + headerSize + size;
        if (end > section.size()) break;
        for (uint64_t q = p + headerSize; q + 32 <= end;) {
            FatEntry e{};
            uint32_t entryHeader = 0;
            uint64_t payloadSize = 0;
            readAt(section, q, &e.kind);
            readAt(section, q + 4, &entryHeader);
            readAt(section, q + 8, &payloadSize);
            readAt(section, q + 28, &e.arch);
            if (entryHeader < 32 || q + entryHeader + payloadSize > end) break;
            e.payload.assign(section.data() + q + entryHeader, payloadSize);
            entries.push_back(e);
            q += entryHeader + payloadSize;
        }
        p = (end + 7) & ~uint64_t(7);
    }
    return entries;
}

TEST(FatBinary, HoldsMachineCodeForEachGenerationAndPtxOfTheRenderKernels) {
#ifndef KXR_HAVE_CUDA
    GTEST_SKIP() << "built without CUDA";
#else
    const std::filesystem::path library =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" / "libkxreng.so";
    std::ifstream in(library, std::ios::binary);
    ASSERT_TRUE(in) << library;
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<FatEntry> entries = fatEntries(elfSection(file, ".nv_fatbin"));
    ASSERT_FALSE(entries.empty());
    const char* kernels[] = {"kxrKernelInitRender", "C32DrawKernelStorageListPrepare", "C32DrawKernelStorageList",
                             "C32DrawParallelKernelStorageList", "drawTree", "drawTreeParallel", "C32ColorOutput",
                             "C32SelectGroups", "C32SetFlagsWithClassification", "C32UpdateGroup",
                             "splatFilterClear", "splatFilter", "resamplingFilter", "interpolationFilter",
                             "GAUSSIANRENDERC32DrawKernelStorageList", "fullGridProcess", "reduceGaussiansArea",
                             "copyGaussians", "countSplatsPerBlock", "filterSplatsPerBlock", "renderColor",
                             "renderDepth", "renderAll"};
    std::map<uint32_t, std::set<std::string>> machineCode;
    std::set<std::string> ptx;
    for (const FatEntry& e : entries)
        for (const char* k : kernels) {
            if (e.payload.find(k) == std::string::npos) continue;
            if (e.kind == 2) machineCode[e.arch].insert(k);
            if (e.kind == 1) ptx.insert(k);
        }
    for (const uint32_t arch : {75u, 86u, 120u}) EXPECT_EQ(machineCode[arch].size(), std::size(kernels)) << arch;
    EXPECT_EQ(ptx.size(), std::size(kernels));
#endif
}

}  // namespace

/*
 * Works out what kind of point file a path names and maps kinds to extensions and readers. The
 * extension decides first; only when it is unknown is the file opened and its first bytes tested.
 * The exported functions at the end wrap this for callers, and one of them reads a project to
 * report the kind of its blocks.
 */
#include "engine/store/point_file_kind.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/store/fbi_format.h"
#include "engine/store/project_file.h"
#include "platform/files.h"

namespace kxr {
namespace {

struct KindExtension {
    int32_t kind;
    std::wstring_view extension;
};

// Extensions must be in lower case, since only the path's letters are folded. They must also stay
// string literals, because pointFileExtension returns data() as a terminated string.
constexpr KindExtension kKindExtensions[] = {
    {kPointFileLas, L".las"},
    {kPointFileFastBinary, L".fbi"},
    {kPointFilePly, L".ply"},
    {kPointFileProject, L".prj"},
};

// Folds A to Z only, so the result does not depend on the locale.
wchar_t foldedCase(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

int32_t kindOfExtension(std::wstring_view path) {
    const size_t slash = path.find_last_of(L"/\\");
    const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    for (const KindExtension& k : kKindExtensions) {
        if (name.size() < k.extension.size()) continue;
        const std::wstring_view end = name.substr(name.size() - k.extension.size());
        if (std::equal(end.begin(), end.end(), k.extension.begin(),
                       [](wchar_t a, wchar_t b) { return foldedCase(a) == b; }))
            return k.kind;
    }
    return kPointFileUnknown;
}

// The first line is exactly "ply" (the PLY magic), with either line end.
bool startsLikePly(const std::string& head) {
    return head.compare(0, 4, "ply\n") == 0 || head.compare(0, 5, "ply\r\n") == 0;
}

bool startsLikeProject(const std::string& head) {
    // Like the project reader, a UTF-16 big-endian text is none.
    if (head.size() >= 2 && uint8_t(head[0]) == 0xFE && uint8_t(head[1]) == 0xFF) return false;
    plat::TextReader reader;
    reader.openBytes(head);
    wchar_t line[64];
    return reader.getLine(line, int(std::size(line))) && isProjectHeaderLine(line);
}

// No magic is tested here, only a plausible header size, enough bytes to hold it and non-zero
// units.
bool startsLikeFastBinary(const std::string& head) {
    if (head.size() < kFbiMinHeaderSize) return false;
    FbiHeader header{};
    std::memcpy(&header, head.data(), std::min(head.size(), sizeof header));
    return header.headerSize >= kFbiMinHeaderSize && header.headerSize <= kFbiHeaderBytes &&
           head.size() >= header.headerSize && header.units != 0;
}

int32_t kindOfContent(const wchar_t* path) {
    FILE* file = plat::openFile(path, "rb");
    if (!file) return kPointFileUnknown;
    std::string head(kFbiHeaderBytes, '\0');
    // Shrinks the head to what was read, so short or empty files fail the tests instead of
    // matching on padding.
    head.resize(fread(head.data(), 1, head.size(), file));
    fclose(file);
    // The exact marks are tested first and the looser fast binary check last, so it cannot claim a
    // file that carries one of them.
    if (head.compare(0, 4, "LASF") == 0) return kPointFileLas;
    if (startsLikePly(head)) return kPointFilePly;
    if (startsLikeProject(head)) return kPointFileProject;
    if (startsLikeFastBinary(head)) return kPointFileFastBinary;
    return kPointFileUnknown;
}

}  // namespace

// A known extension wins without the file being opened, so a missing "a.LAS" is still a LAS file.
int32_t pointFileKind(const wchar_t* path) {
    if (!path || !*path) return kPointFileUnknown;
    const int32_t named = kindOfExtension(path);
    return named != kPointFileUnknown ? named : kindOfContent(path);
}

const wchar_t* pointFileExtension(int32_t kind) {
    for (const KindExtension& k : kKindExtensions)
        if (k.kind == kind) return k.extension.data();
    return nullptr;
}

// Projects and unknown kinds give null, which callers must check.
PointReaderPtr createPointFileReader(int32_t kind) {
    switch (kind) {
        case kPointFileLas: return createPointReader(kStorageLas12);
        case kPointFileFastBinary: return createPointReader(kStorageFastBinary);
        case kPointFilePly: return createPointReader(kStoragePlyBinary);
        default: return nullptr;
    }
}

}  // namespace kxr

int32_t kxrGetPointFileKind(const wchar_t* path) { return kxr::pointFileKind(path); }

int32_t kxrGetProjectPointFileKind(const wchar_t* path) {
    kxr::ProjectRecord project;
    if (!path || !project.read(path, false)) return kPointFileUnknown;
    // This storage kind is answered before the general mapping; an unreadable project gives
    // unknown.
    if (project.storageKind == kxr::kStoragePelvado) return kPointFileHostPoints;
    return kxr::storagePointFileKind(project.storageKind);
}

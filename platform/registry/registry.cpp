/*
 * Turns calls on keys and values into lookups in a map parsed from the root's text file, which is
 * dropped again when the call returns. An open key is just a root and a normalised path, so its
 * entry is looked up anew on each use and may turn out to be gone. Value changes go through
 * changeKey and single reads through readValue, both on top of loadStore, while opening, creating,
 * deleting and enumerating work on the loaded map themselves. One mutex is held from load to save,
 * so threads of this process cannot overwrite each other's changes.
 */
#include "platform/registry/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

// A root's file is UTF-8 text: the line "KXR registry 1", then per key a line
// "K <path>" followed by its values, one line "V <type> <hex bytes> <name>" each
// ("-" stands for no bytes). Names and paths run to the end of their line and
// hold no line breaks.

namespace plat::reg {

// What an open handle points to. The path is normalised but keeps the opener's spelling; an empty
// path means the root itself. Nothing ties it to the stored entry, so it outlives a deletion of
// the key.
struct KeyRecord {
    Root root;
    std::wstring path;
};

namespace {

constexpr char kHeader[] = "KXR registry 1";

// One value as stored: the name as last spelled by a setter, and the raw data without any decoding
// by type.
struct Value {
    std::wstring name;
    uint32_t type = 0;
    std::string bytes;
};

// The map key is folded for lookup, while path and Value::name keep a spelling for display and for
// the file. The map's order is also the order enumValue reports.
struct KeyEntry {
    std::wstring path;
    std::map<std::wstring, Value> values;  // by folded name
};

using Store = std::map<std::wstring, KeyEntry>;  // by folded path

// Guards folderOverride and the whole load, change and save of a call. It is not recursive, so the
// helpers that run under it (folder, loadStore, saveStore) must not lock it.
std::mutex registryMutex;
std::string folderOverride;

// Folds a to z and nothing else: "Zanth ä" becomes "ZANTH ä". Both the maps and the lookups must
// use it, or an entry would not be found again.
std::wstring fold(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    return out;
}

// A line break would end the "K" or "V" line early and make the rest of the name parse as a line
// of its own.
bool nameIsValid(const std::wstring& name) {
    for (wchar_t c : name)
        if (c == L'\n' || c == L'\r' || c == 0) return false;
    return true;
}

// "A\\B\\C" without separators at either end; false for an empty level.
bool normalisePath(const std::wstring& path, std::wstring& out) {
    // On success out may be empty, from "" or a path of separators alone, and then stands for the
    // root itself.
    if (!nameIsValid(path)) return false;
    size_t begin = 0, end = path.size();
    while (begin < end && path[begin] == L'\\') ++begin;
    while (end > begin && path[end - 1] == L'\\') --end;
    out = path.substr(begin, end - begin);
    // After trimming, two separators in a row can only enclose an empty level, as in "A\\B".
    return out.find(L"\\\\") == std::wstring::npos;
}

std::string rootFile(Root root) {
    return folder() + (root == Root::CurrentUser ? "/HKCU.reg" : "/HKLM.reg");
}

std::string toHex(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // An empty word would break the line format: splitWords needs something between the spaces,
    // and fromHex refuses an empty string.
    if (bytes.empty()) return "-";
    std::string out;
    // Unsigned, as a negative char shifted right would index before kHex. The byte 0x19 gives "1"
    // and then "9".
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool fromHex(const std::string& hex, std::string& bytes) {
    bytes.clear();
    if (hex == "-") return true;
    // Each byte takes two digits, so "190" is refused rather than read as one and a half bytes.
    if (hex.empty() || hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += char(high * 16 + low);
    }
    return true;
}

// Splits "a b rest of line" into the first `count` words and the rest.
bool splitWords(const std::string& line, size_t count, std::vector<std::string>& words, std::string& rest) {
    words.clear();
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t space = line.find(' ', pos);
        // Each of the words needs a space after it, even when the rest is empty. So "4 19000000"
        // fails for two words, while an unnamed value passes because its line ends in a space.
        if (space == std::string::npos) return false;
        words.push_back(line.substr(pos, space - pos));
        pos = space + 1;
    }
    rest = line.substr(pos);
    return true;
}

// Strict on purpose of the callers: one bad line fails the whole text, and store may then hold the
// part read so far, which loadStore clears. Empty text gives an empty store.
bool parseStore(const std::string& text, Store& store) {
    size_t pos = 0;
    bool first = true;
    // The entry that "V" lines add to. Map nodes do not move on insertion, so the pointer stays
    // good; while it is null, a "V" line is refused.
    KeyEntry* current = nullptr;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            // The comparison is exact, so a header line ending in a carriage return is refused
            // too.
            if (line != kHeader) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        std::vector<std::string> words;
        std::string rest;
        if (line.rfind("K ", 0) == 0) {
            std::wstring path;
            if (!normalisePath(wideFromUtf8(line.substr(2)), path)) return false;
            // A repeated path, in any case of a to z, continues the same entry; the later spelling
            // of the path wins, and later values replace earlier ones of the same name.
            current = &store[fold(path)];
            current->path = path;
        } else if (line.rfind("V ", 0) == 0 && current && splitWords(line.substr(2), 2, words, rest)) {
            Value value;
            char* stop = nullptr;
            const unsigned long type = std::strtoul(words[0].c_str(), &stop, 10);
            // *stop is nonzero when characters follow the number or none could be read, as in
            // "x4".
            if (words[0].empty() || *stop || type > 0xFFFFFFFFul || !fromHex(words[1], value.bytes)) return false;
            value.type = uint32_t(type);
            value.name = wideFromUtf8(rest);
            current->values[fold(value.name)] = value;
        } else {
            return false;
        }
    }
    return true;
}

// A missing file is an empty root, not an error; that is how a root starts before its first save.
// A file that exists but cannot be read or parsed gives kBadDatabase, which makes callers return
// before saveStore could overwrite it.
long loadStore(Root root, Store& store) {
    store.clear();
    const std::wstring path = widePath(rootFile(root));
    if (!fileExists(path.c_str())) return kSuccess;
    std::string text;
    if (!readFileBytes(path.c_str(), text)) {
        logPrintf("Registry: cannot read %s\n", rootFile(root).c_str());
        return kBadDatabase;
    }
    if (!parseStore(text, store)) {
        logPrintf("Registry: %s is not a registry file\n", rootFile(root).c_str());
        store.clear();
        return kBadDatabase;
    }
    return kSuccess;
}

long saveStore(Root root, const Store& store) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [folded, key] : store) {
        text += "K " + utf8FromWide(key.path) + "\n";
        for (const auto& [name, value] : key.values)
            text += "V " + std::to_string(value.type) + " " + toHex(value.bytes) + " " + utf8FromWide(value.name) + "\n";
    }
    // The loop below makes each level in turn, parents first: for "/a/b" it makes "/a" and then
    // "/a/b". It starts at 1 to pass over a leading slash. Its results are not checked; a folder
    // that is still absent shows when the file cannot be opened.
    const std::wstring folderPath = widePath(folder());
    // The folder and its parents.
    for (size_t cut = 1; cut <= folderPath.size(); ++cut)
        if (cut == folderPath.size() || folderPath[cut] == L'/') makeDirectory(folderPath.substr(0, cut).c_str());
    const std::wstring target = widePath(rootFile(root));
    // Written under another name first, so a failed write leaves the old file in place.
    const std::wstring aside = target + L".new";
    FILE* file = openFile(aside.c_str(), "wb");
    if (!file) return kBadDatabase;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && flushToDisk(file);
    // fclose comes first in the condition so that it runs even after a failed write, and so that
    // the file is closed before it is renamed or removed.
    if (std::fclose(file) != 0 || !written || !renameFile(aside.c_str(), target.c_str())) {
        removeFile(aside.c_str());
        logPrintf("Registry: cannot write %s\n", rootFile(root).c_str());
        return kBadDatabase;
    }
    return kSuccess;
}

// Runs a change on the key's entry and saves the root.
template <class Change>
long changeKey(Key key, Change change) {
    // The change sees the entry and returns a result; anything but kSuccess leaves the file
    // untouched, because saving comes last. The entry's path takes the handle's spelling.
    if (!key) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(key->root, store); r != kSuccess) return r;
    const auto entry = store.find(fold(key->path));
    // A root always counts as existing, so its entry is made on its first value; any other key
    // without an entry was deleted after the handle was opened.
    if (entry == store.end() && !key->path.empty()) return kKeyDeleted;
    KeyEntry& k = store[fold(key->path)];
    k.path = key->path;
    if (const long r = change(k); r != kSuccess) return r;
    return saveStore(key->root, store);
}

// Finds the key's value under the lock.
long readValue(Key key, const std::wstring& name, Value& out) {
    if (!key) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(key->root, store); r != kSuccess) return r;
    const auto entry = store.find(fold(key->path));
    // A root with no entry simply has no values yet, whereas another key with no entry has been
    // deleted.
    if (entry == store.end()) return key->path.empty() ? kNotFound : kKeyDeleted;
    const auto value = entry->second.values.find(fold(name));
    if (value == entry->second.values.end()) return kNotFound;
    out = value->second;
    return kSuccess;
}

}  // namespace

// Open handles hold no folder, so they too work on the new folder's files from the next call on.
void setFolder(const std::string& nativeFolder) {
    std::lock_guard<std::mutex> lock(registryMutex);
    folderOverride = nativeFolder;
}

// An environment variable that is set but empty counts as unset; without HOME the base is "/tmp".
// It takes no lock, since rootFile calls it while registryMutex is held.
std::string folder() {
    if (!folderOverride.empty()) return folderOverride;
    if (const char* env = std::getenv("KXR_REGISTRY_DIR"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.kxr/registry";
}

// On success the caller owns the handle and must pass it to closeKey. On a bad parameter *key is
// left as it was; on later failures it is null.
long openKey(Root root, const std::wstring& path, Key* key) {
    std::wstring normal;
    if (!key || !normalisePath(path, normal)) return kInvalidParameter;
    *key = nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(root, store); r != kSuccess) return r;
    // The root itself opens even when its file does not exist.
    if (!normal.empty() && !store.count(fold(normal))) return kNotFound;
    *key = new KeyRecord{root, normal};
    return kSuccess;
}

long createKey(Root root, const std::wstring& path, Key* key, bool* created) {
    std::wstring normal;
    if (!key || !normalisePath(path, normal)) return kInvalidParameter;
    *key = nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(root, store); r != kSuccess) return r;
    const bool isNew = !normal.empty() && !store.count(fold(normal));
    if (isNew) {
        // Goes through the levels from the top: "A\B\C" gives "A", "A\B" and, when find returns
        // npos, the whole path. The search starts past the first character, which normalisePath
        // ensures is no separator.
        for (size_t cut = 0; cut != std::wstring::npos;) {
            cut = normal.find(L'\\', cut + 1);
            const std::wstring level = normal.substr(0, cut);
            KeyEntry& entry = store[fold(level)];
            // A parent that already exists keeps its stored spelling.
            if (entry.path.empty()) entry.path = level;
        }
        if (const long r = saveStore(root, store); r != kSuccess) return r;
    }
    if (created) *created = isNew;
    *key = new KeyRecord{root, normal};
    return kSuccess;
}

// There is nothing to save here, as each change was written when it was made.
long closeKey(Key key) {
    if (!key) return kInvalidHandle;
    delete key;
    return kSuccess;
}

long deleteKey(Root root, const std::wstring& path) {
    std::wstring normal;
    // The root itself cannot be deleted.
    if (!normalisePath(path, normal) || normal.empty()) return kInvalidParameter;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(root, store); r != kSuccess) return r;
    const std::wstring folded = fold(normal);
    if (!store.erase(folded)) return kNotFound;
    // Subkeys share the prefix with its separator and so lie together in the map, but not right
    // after the key: "A\BB" sorts between "A\B" and "A\B\C", because "B" is below "\". Starting at
    // the prefix "A\B\" skips such siblings.
    for (auto it = store.lower_bound(folded + L"\\"); it != store.end() && it->first.rfind(folded + L"\\", 0) == 0;)
        it = store.erase(it);
    return saveStore(root, store);
}

long setValue(Key key, const std::wstring& name, uint32_t type, const void* data, uint32_t bytes) {
    // Checked before the handle, so a bad name gives kInvalidParameter even with a null key. Null
    // data is accepted for a size of 0.
    if (!nameIsValid(name) || (bytes && !data)) return kInvalidParameter;
    return changeKey(key, [&](KeyEntry& entry) {
        Value& value = entry.values[fold(name)];
        value.name = name;
        value.type = type;
        value.bytes.assign(static_cast<const char*>(data), bytes);
        return kSuccess;
    });
}

long setString(Key key, const std::wstring& name, const std::wstring& value) {
    // Two bytes per character plus two for the terminator, which the zero fill already provides:
    // "Design.File" has 11 characters and takes 24 bytes.
    std::string bytes((value.size() + 1) * 2, '\0');
    for (size_t i = 0; i < value.size(); ++i) {
        // Stored as UTF-16LE code units, as the Windows registry keeps REG_SZ.
        const uint32_t c = uint32_t(value[i]) <= 0xFFFF ? uint32_t(value[i]) : 0xFFFD;
        // Low byte first: U+00E4 is stored as E4 00. A character above 0xFFFF has become U+FFFD by
        // now, so it does not read back.
        bytes[2 * i] = char(c & 0xFF);
        bytes[2 * i + 1] = char(c >> 8);
    }
    return setValue(key, name, kString, bytes.data(), uint32_t(bytes.size()));
}

long setDword(Key key, const std::wstring& name, uint32_t value) {
    // Spelled out by shifts so that the stored order does not depend on the machine: 25 gives 19
    // 00 00 00.
    const unsigned char bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return setValue(key, name, kDword, bytes, 4);
}

// *bytes is the buffer's capacity on entry and the value's size on return. A 4-byte value with a
// 2-byte buffer gives kMoreData, copies nothing and sets *bytes to 4, so the caller can retry.
long queryValue(Key key, const std::wstring& name, uint32_t* type, void* data, uint32_t* bytes) {
    Value value;
    if (const long r = readValue(key, name, value); r != kSuccess) return r;
    if (type) *type = value.type;
    const uint32_t size = uint32_t(value.bytes.size());
    long result = kSuccess;
    if (data) {
        if (!bytes) return kInvalidParameter;
        if (*bytes < size) result = kMoreData;
        else std::memcpy(data, value.bytes.data(), size);
    }
    if (bytes) *bytes = size;
    return result;
}

long queryString(Key key, const std::wstring& name, std::wstring* out) {
    Value value;
    if (const long r = readValue(key, name, value); r != kSuccess) return r;
    if (value.type != kString || !out) return kNotFound;
    out->clear();
    // Stops at the first zero unit or at the end of the data, so a value stored without a
    // terminator still reads; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
        const wchar_t c = wchar_t(uint8_t(value.bytes[i]) | uint8_t(value.bytes[i + 1]) << 8);
        if (c == 0) break;
        out->push_back(c);
    }
    return kSuccess;
}

long queryDword(Key key, const std::wstring& name, uint32_t* out) {
    Value value;
    if (const long r = readValue(key, name, value); r != kSuccess) return r;
    // The size is checked as well as the type, since setValue stores any number of bytes under
    // kDword.
    if (value.type != kDword || value.bytes.size() != 4 || !out) return kNotFound;
    const auto* b = reinterpret_cast<const uint8_t*>(value.bytes.data());
    *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return kSuccess;
}

long deleteValue(Key key, const std::wstring& name) {
    return changeKey(key, [&](KeyEntry& entry) { return entry.values.erase(fold(name)) ? kSuccess : kNotFound; });
}

// Each call loads the file again, so an index holds only while the values stay the same: after
// deleting the value at 0, the former 1 is at 0.
long enumValue(Key key, uint32_t index, std::wstring* name, uint32_t* type, std::string* data) {
    if (!key) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(registryMutex);
    Store store;
    if (const long r = loadStore(key->root, store); r != kSuccess) return r;
    const auto entry = store.find(fold(key->path));
    if (entry == store.end()) return key->path.empty() ? kNoMoreItems : kKeyDeleted;
    if (index >= entry->second.values.size()) return kNoMoreItems;
    const Value& value = std::next(entry->second.values.begin(), index)->second;
    if (name) *name = value.name;
    if (type) *type = value.type;
    if (data) *data = value.bytes;
    return kSuccess;
}

}  // namespace plat::reg

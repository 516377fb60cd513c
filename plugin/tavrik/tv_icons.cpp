/*
 * Builds the resource bundle in memory on first use, with generated one-pixel icons rather than
 * icon files read from disk. The accessors at the end share one build through bundle(), so the
 * offsets that the tree holds into names and data match. Numbers of the resource layout are
 * written big-endian, those inside an icon little-endian.
 */
#include "plugin/tavrik/tv_icons.h"

#include <algorithm>

namespace brsca::tv {
namespace {

constexpr const char* kIconFiles[] = {"update_loaded.ico", "reload.ico",          "load_project.ico",
                                      "pointsize.ico",     "help_on_lumivex.ico", "quorvane.ico"};

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The resource layout's name hash.
uint32_t nameHash(const std::string& name) {
    uint32_t h = 0;
    for (unsigned char c : name) {
        h = (h << 4) + c;
        // Folds the top four bits into bits 5 to 8 before the mask drops them, so the hash stays
        // below 2^28.
        h ^= (h & 0xF0000000u) >> 23;
        h &= 0x0FFFFFFFu;
    }
    return h;
}

// A one-pixel 32-bit icon of the colour (0xAARRGGBB).
std::vector<uint8_t> icon(uint32_t colour) {
    std::vector<uint8_t> ico;
    putLe(ico, 0, 2);
    putLe(ico, 1, 2);  // icon
    putLe(ico, 1, 2);  // one image
    ico.insert(ico.end(), {1, 1, 0, 0});
    putLe(ico, 1, 2);   // planes
    putLe(ico, 32, 2);  // bits
    // 40 header bytes, 4 for the pixel and 4 for the mask row; they start after 6 + 16 = 22 bytes.
    putLe(ico, 48, 4);  // image bytes
    putLe(ico, 22, 4);  // image offset
    putLe(ico, 40, 4);
    putLe(ico, 1, 4);
    putLe(ico, 2, 4);  // height of colour and mask rows
    putLe(ico, 1, 2);
    putLe(ico, 32, 2);
    for (int i = 0; i < 6; ++i) putLe(ico, 0, 4);
    putLe(ico, colour, 4);
    putLe(ico, 0, 4);  // mask row
    return ico;
}

struct Bundle {
    std::vector<uint8_t> tree, names, data;
    std::vector<std::string> files;
};

// Returns the offset of the new entry, which the tree stores. "icons" takes 2 + 4 + 5 x 2 = 16
// bytes, so the first file name starts at 16.
uint32_t addName(Bundle& b, const std::string& name) {
    const uint32_t at = uint32_t(b.names.size());
    put16(b.names, uint32_t(name.size()));
    put32(b.names, nameHash(name));
    for (unsigned char c : name) put16(b.names, c);
    return at;
}

Bundle build() {
    Bundle b;
    std::vector<std::string> files(std::begin(kIconFiles), std::end(kIconFiles));
    // Qt looks up a child by binary search on the hash, so files in another order could be missed.
    std::sort(files.begin(), files.end(),
              [](const std::string& x, const std::string& y) { return nameHash(x) < nameHash(y); });
    b.files = files;
    // Nodes: 0 root, 1 "icons", 2.. the files (children in hash order).
    put32(b.tree, 0);
    put16(b.tree, 2);
    put32(b.tree, 1);
    put32(b.tree, 1);
    put32(b.tree, addName(b, "icons"));
    put16(b.tree, 2);
    put32(b.tree, uint32_t(files.size()));
    put32(b.tree, 2);
    uint32_t shade = 0xFF2060A0u;
    for (const std::string& f : files) {
        put32(b.tree, addName(b, f));
        put16(b.tree, 0);
        put16(b.tree, 0);  // any country
        put16(b.tree, 1);  // any language
        // Taken before the append, so it points at the length prefix: 0, 74, 148 and so on for
        // 70-byte icons.
        put32(b.tree, uint32_t(b.data.size()));
        const std::vector<uint8_t> bytes = icon(shade);
        // No channel overflows in six steps, so alpha stays 0xFF.
        shade += 0x00201008u;
        put32(b.data, uint32_t(bytes.size()));
        b.data.insert(b.data.end(), bytes.begin(), bytes.end());
    }
    return b;
}

const Bundle& bundle() {
    // Never rebuilt or changed, so pointers handed out stay valid until the static is destroyed.
    static const Bundle b = build();
    return b;
}

}  // namespace

const uint8_t* iconBundleTree() { return bundle().tree.data(); }
const uint8_t* iconBundleNames() { return bundle().names.data(); }
const uint8_t* iconBundleData() { return bundle().data.data(); }
std::vector<std::string> iconBundleFiles() { return bundle().files; }

}  // namespace brsca::tv

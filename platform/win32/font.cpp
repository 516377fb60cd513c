// Fonts of the headless window system: the DejaVu font files drawn by FreeType.
// Proportional faces ("Calibri" among them) draw as DejaVu Sans, fixed-pitch faces
// ("Consolas", "Courier New", or any font asked for with fixed pitch) as DejaVu Sans
// Mono; bold from weight 600 on. Metrics come from the font files, so text widths
// and heights are real.
#include "platform/log.h"
#include "platform/win32/win32_internal.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cwctype>
#include <map>

namespace plat::win32::detail {

// Finds a DejaVu file for a requested font, loads it once through FreeType and turns characters
// into 8-bit coverage bitmaps that are blended into a surface. makeFont resolves the path, gets
// the shared FontFace and works out the em size and text metrics. textWidth and drawText then go
// through glyphOf, which renders a character on first use and keeps it per em size. The library
// handle, the face table and the glyph caches are shared state: makeFont, textWidth and drawText
// take gFontLock before they call loadFace or glyphOf.
struct Glyph {
    int left = 0;  // from the pen position to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top row
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> alpha;
};

struct FontFace {
    std::string path;
    FT_Face face = nullptr;
    int unitsPerEm = 2048;
    int ascent = 0;   // font units
    int descent = 0;  // font units, positive
    int lineGap = 0;
    int avgWidth = 0;
    int maxAdvance = 0;
    bool bold = false;
    bool mono = false;
    std::map<std::pair<int, wchar_t>, Glyph> glyphs;  // by (em, character)
};

namespace {

std::mutex gFontLock;  // FreeType faces are not shared between threads
FT_Library gLibrary = nullptr;
// Keyed by file path, so fonts of different sizes share one face. Entries are not removed, and a
// file that failed to load is not recorded, so the next request tries it again.
std::map<std::string, std::shared_ptr<FontFace>> gFaces;

bool fileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares the whole name without regard to case: "Consolas" matches, "Consolas Bold" does not.
// Entries added to the list must be lower case, because only the requested name is lowered.
bool isFixedFace(const std::wstring& face) {
    static const wchar_t* fixed[] = {L"consolas", L"courier new", L"courier", L"lucida console", L"dejavu sans mono",
                                     L"fixedsys", L"terminal"};
    std::wstring lower;
    for (wchar_t c : face) lower += static_cast<wchar_t>(std::towlower(c));
    for (auto* f : fixed)
        if (lower == f) return true;
    return false;
}

std::shared_ptr<FontFace> loadFace(const std::string& path, bool bold, bool mono) {
    // Called with gFontLock held.
    auto it = gFaces.find(path);
    if (it != gFaces.end()) return it->second;
    if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) {
        plat::logPrintf("fonts: FreeType could not start\n");
        return nullptr;
    }
    auto f = std::make_shared<FontFace>();
    f->path = path;
    if (FT_New_Face(gLibrary, path.c_str(), 0, &f->face) != 0) {
        plat::logPrintf("fonts: cannot read the font file %s\n", path.c_str());
        return nullptr;
    }
    // unitsPerEm is a divisor in every metric calculation, so a face that reports 0 gets 2048
    // instead.
    f->unitsPerEm = f->face->units_per_EM ? f->face->units_per_EM : 2048;
    // The OS/2 table holds the Windows ascent and descent, which give the cell height that GDI
    // programs expect. FreeType marks a missing table with a null pointer or version 0xFFFF.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f->face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
        f->ascent = os2->usWinAscent;
        f->descent = os2->usWinDescent;
        f->avgWidth = os2->xAvgCharWidth;
    } else {
        f->ascent = f->face->ascender;
        // FreeType gives the descender as a negative number below the baseline; the field holds it
        // as a positive distance.
        f->descent = -f->face->descender;
        f->avgWidth = f->face->max_advance_width / 2;
    }
    f->lineGap = std::max(0, f->face->height - (f->face->ascender - f->face->descender));
    f->maxAdvance = f->face->max_advance_width;
    f->bold = bold;
    f->mono = mono;
    gFaces[path] = f;
    return f;
}

// Converts font units to pixels, rounded to nearest: 1900 units at em 16 with 2048 units per em is
// 14.84, so 15.
int scale(int units, int em, int unitsPerEm) {
    return static_cast<int>(std::lround(static_cast<double>(units) * em / unitsPerEm));
}

// The reference stays valid after later insertions, because map nodes do not move. A character
// that fails to load is cached too, as an empty glyph with advance 0, so it is not tried again.
const Glyph& glyphOf(FontFace& f, int em, wchar_t ch) {
    // Called with gFontLock held.
    auto key = std::make_pair(em, ch);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end()) return it->second;
    Glyph g;
    // The pixel size is state of the shared face, so it is set before each load; another Font may
    // have left a different size there.
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(em));
    if (FT_Load_Char(f.face, static_cast<FT_ULong>(ch), FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        FT_GlyphSlot slot = f.face->glyph;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.height = static_cast<int>(slot->bitmap.rows);
        // FreeType advances are in 1/64 pixel. Adding 32 rounds to nearest: 550 gives 582 >> 6 =
        // 9.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.alpha.resize(static_cast<size_t>(g.width) * g.height);
        // Rows are copied one by one because the pitch of FreeType's bitmap can exceed its width,
        // while alpha has no padding. The slot is reused by the next load, so the pixels must be
        // copied out.
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                g.alpha[static_cast<size_t>(y) * g.width + x] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
    }
    return f.glyphs.emplace(key, std::move(g)).first->second;
}

}  // namespace

std::shared_ptr<Font> makeFont(const FontSpec& spec) {
    bool mono = spec.fixedPitch || isFixedFace(spec.face);
    bool bold = spec.weight >= FW_SEMIBOLD;
    std::string path = plat::win32::fontFileFor(mono ? L"DejaVu Sans Mono" : L"DejaVu Sans", spec.weight, mono);
    // Turns "DejaVuSans.ttf" into "DejaVuSans-Oblique.ttf" and "DejaVuSans-Bold.ttf" into
    // "DejaVuSans-BoldOblique.ttf". If that file is absent the upright one is kept.
    if (spec.italic) {
        std::string oblique = path;
        auto dot = oblique.rfind(".ttf");
        if (dot != std::string::npos) {
            oblique.insert(dot, bold ? "Oblique" : "-Oblique");
            if (fileExists(oblique)) path = oblique;
        }
    }
    if (path.empty()) {
        plat::logPrintf("fonts: no DejaVu font file found (install the Debian package fonts-dejavu-core)\n");
        return nullptr;
    }
    std::lock_guard lock(gFontLock);
    auto face = loadFace(path, bold, mono);
    if (!face) return nullptr;
    auto font = std::make_shared<Font>();
    font->spec = spec;
    font->face = face;
    int cell = face->ascent + face->descent;
    // A negative height is the em size itself; a positive one is the whole cell and is converted.
    // With ascent 1900, descent 500 and 2048 units per em, height 20 gives 20 * 2048 / 2400 =
    // 17.07, so em 17.
    if (spec.height < 0)
        font->em = -spec.height;
    else if (spec.height > 0)
        font->em = std::max(1, static_cast<int>(std::lround(static_cast<double>(spec.height) * face->unitsPerEm / cell)));
    else
        font->em = 16;
    int em = font->em;
    TEXTMETRICW& tm = font->metrics;
    tm = TEXTMETRICW{};
    tm.tmAscent = scale(face->ascent, em, face->unitsPerEm);
    tm.tmDescent = scale(face->descent, em, face->unitsPerEm);
    // Summed from the rounded parts, so ascent plus descent equals the line height that callers
    // advance by.
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - em);
    tm.tmExternalLeading = scale(face->lineGap, em, face->unitsPerEm);
    tm.tmAveCharWidth = std::max(1, scale(face->avgWidth, em, face->unitsPerEm));
    tm.tmMaxCharWidth = std::max(1, scale(face->maxAdvance, em, face->unitsPerEm));
    tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 32;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = L'?';
    tm.tmBreakChar = L' ';
    tm.tmItalic = spec.italic ? 1 : 0;
    tm.tmUnderlined = spec.underline ? 1 : 0;
    // TMPF_FIXED_PITCH has the reverse of its name's meaning in the Windows API: the bit set means
    // variable pitch. It is therefore left out for mono fonts.
    tm.tmPitchAndFamily = static_cast<BYTE>(TMPF_TRUETYPE | TMPF_VECTOR | (mono ? 0 : TMPF_FIXED_PITCH) |
                                            (mono ? FF_MODERN : FF_SWISS));
    tm.tmCharSet = ANSI_CHARSET;
    return font;
}

// Adds the same whole-pixel advances that drawText moves its pen by, so measured and drawn widths
// agree.
int textWidth(const Font& font, const wchar_t* text, int count) {
    if (!text || count <= 0) return 0;
    std::lock_guard lock(gFontLock);
    int width = 0;
    for (int i = 0; i < count; ++i) width += glyphOf(*font.face, font.em, text[i]).advance;
    return width;
}

// x and y are the top left of the text cell in surface coordinates, and color is a surface pixel
// with red in bits 16 to 23, not a COLORREF.
void drawText(Surface& s, const RECT& clip, const Font& font, int x, int y, const wchar_t* text, int count,
              uint32_t color) {
    if (!text || count <= 0) return;
    RECT c = clip;
    RECT whole{0, 0, s.width, s.height};
    // Limiting the clip to the surface keeps the s.at calls below within the pixel array, for
    // glyphs and underline alike.
    IntersectRect(&c, &c, &whole);
    if (IsRectEmpty(&c)) return;
    const int baseline = y + font.metrics.tmAscent;
    const uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    std::lock_guard lock(gFontLock);
    int pen = x;
    for (int i = 0; i < count; ++i) {
        const Glyph& g = glyphOf(*font.face, font.em, text[i]);
        int gx = pen + g.left, gy = baseline - g.top;
        for (int row = 0; row < g.height; ++row) {
            int py = gy + row;
            if (py < c.top || py >= c.bottom) continue;
            for (int col = 0; col < g.width; ++col) {
                int px = gx + col;
                if (px < c.left || px >= c.right) continue;
                uint32_t a = g.alpha[static_cast<size_t>(row) * g.width + col];
                if (!a) continue;
                uint32_t& d = s.at(px, py);
                uint32_t dr = (d >> 16) & 0xFF, dg = (d >> 8) & 0xFF, db = d & 0xFF;
                // Blends by coverage with rounding: colour 255 over 0 at a = 128 gives (32640 +
                // 127) / 255 = 128, and a = 255 gives the text colour exactly.
                dr = (cr * a + dr * (255 - a) + 127) / 255;
                dg = (cg * a + dg * (255 - a) + 127) / 255;
                db = (cb * a + db * (255 - a) + 127) / 255;
                d = (dr << 16) | (dg << 8) | db;
            }
        }
        pen += g.advance;
    }
    if (font.spec.underline) {
        int uy = baseline + 1;
        if (uy >= c.top && uy < c.bottom)
            for (int px = std::max<int>(x, c.left); px < std::min<int>(pen, c.right); ++px) s.at(px, uy) = color;
    }
}

}  // namespace plat::win32::detail

namespace plat::win32 {

std::string fontFileFor(const std::wstring& face, int weight, bool fixedPitch) {
    bool mono = fixedPitch || detail::isFixedFace(face);
    bool bold = weight >= FW_SEMIBOLD;
    // The command further down is built only from these fixed names; the caller's face merely
    // selects between them and never reaches the shell.
    std::string file = std::string(mono ? "DejaVuSansMono" : "DejaVuSans") + (bold ? "-Bold" : "") + ".ttf";
    std::string known = "/usr/share/fonts/truetype/dejavu/" + file;
    if (detail::fileExists(known)) return known;
    // Elsewhere: ask fontconfig, and take its answer only when it is the DejaVu file.
    std::string pattern = std::string(mono ? "DejaVu Sans Mono" : "DejaVu Sans") + (bold ? ":bold" : "");
    std::string command = "fc-match -f '%{file}' '" + pattern + "' 2>/dev/null";
    std::string result;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) result += buffer;
        ::pclose(p);
    }
    // fc-match answers with a substitute when the font is missing, so the result must end in the
    // wanted file name and exist. Otherwise the empty string tells makeFont that there is no font.
    if (result.size() >= file.size() && result.compare(result.size() - file.size(), file.size(), file) == 0 &&
        detail::fileExists(result))
        return result;
    return std::string();
}

}  // namespace plat::win32

// Session files: one preferences table under "[Lumivex Session File]". The keys,
// their order and their value forms are fixed by the files users already have.
#include "engine/frame/session.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng_session.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "engine/store/kxreng_project.h"
#include "engine/store/kxreng_trajectory.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "engine/store/trajectory.h"
#include "platform/log.h"

namespace kxr {

namespace {

// The limit of 100 includes the terminator and holds for formatted values and for key names built
// by keyOf. Text that does not fit counts as a failure and is not shortened.
constexpr int kValueChars = 100;
// Nine floats can outgrow the 100 characters of other values: "%f" prints the largest float with
// 39 digits, a point and six decimals, 47 characters with a sign, so nine of them with eight
// spaces take 431.
constexpr int kRotationChars = 1024;
// Eight words of 32 bits cover the 256 classes. The count must stay below 10, because
// saveSessionMask puts the word number into the last decimal digit of the key.
constexpr int kMaskWords = 8;
// Upper bound of the rolling front clip, applied on saving and again on loading, since the file
// may hold any number.
constexpr double kMaxRollingClip = 10.0;

// Sets key to a value formatted into a buffer of 100 characters.
int setFormatted(UpfTable& table, const wchar_t* key, const wchar_t* format, ...) {
    wchar_t value[kValueChars];
    va_list args;
    va_start(args, format);
    // The wide-character vswprintf returns a negative number when the text and its terminator do
    // not fit, where the narrow version returns the length needed. A camera coordinate of 1e100
    // prints 101 digits before the point, so it gives 0 here and nothing is stored under the key.
    const int n = std::vswprintf(value, kValueChars, format, args);
    va_end(args);
    return n >= 0 && UpfTable::setString(&table, key, value);
}

// Builds a numbered key: format takes the index first and the word second, so "VIEW%d %ls" with 1
// and "Zoom" gives "VIEW1 Zoom". Saving and loading must pass the same format and word, or the
// value is not found again.
std::wstring keyOf(const wchar_t* format, int index, const wchar_t* word) {
    wchar_t key[kValueChars];
    return std::swprintf(key, kValueChars, format, index, word) >= 0 ? std::wstring(key) : std::wstring();
}

// A value into [lo, hi]; below lo, or not a number, gives lo.
double limit(double value, double lo, double hi) {
    // The negated test is what catches a NaN: each comparison with NaN is false, so a plain value
    // < lo would let it through both tests and into the view. limit(NaN, 0, 1) gives 0, and
    // infinity gives 1.
    if (!(value >= lo)) return lo;
    return value > hi ? hi : value;
}

// The raster settings a session stores once, for the first view.
void limitRasterSettings(ProjectionImageData& view) {
    // These three fields have no row in kViewKeys, so the loop in clampSessionView does not reach
    // them and they need their own limits.
    view.rasterBorders = float(limit(view.rasterBorders, 0, 1000));
    view.rasterRing = float(limit(view.rasterRing, 0, 1));
    view.rasterPixelCutoff = float(limit(view.rasterPixelCutoff, 0, 1));
}

// The sign is tested before the cast, which would turn -1 into 4294967295. The answer decides
// whether a session has one class mask or two, so saving and loading must both ask it about the
// stored channel.
bool isGroupChannel(int32_t channel) { return channel >= 0 && channelUsesGroups(uint32_t(channel)); }

// ---- the per-view keys ---------------------------------------------------------

enum class Form {
    // A form fixes how many bytes are copied at the row's offset, so it must match the field's
    // real type: Double on a float field would read and write four bytes beyond it.
    Float,     // f32, read as a double
    Double,    // f64
    FlagBit,   // a bit of viewFlags, written 0 or 1
    Byte,      // low 8 bits
    Word16,    // low 16 bits
    Signed16,  // low 16 bits, signed
    Int32,     // 32 bits as a signed decimal
    Boolean,   // u8, 1 for any non-zero value
    Rotation,  // nine f32
};

// How clampSessionView bounds a field after loading: None leaves it as read, Fixed uses the row's
// lo and hi, and NoDepth ignores them and uses plus and minus the view's own noDepth.
enum class Range { None, Fixed, NoDepth };

// One row drives the writing, the reading and the limiting of a field, so a new per-view setting
// needs a row in kViewKeys and no further code unless its form is new.
struct ViewKey {
    const wchar_t* word;
    // Used for writing only; reading goes by the form. It also sets the precision that survives a
    // save: with "%.2lf" a value of 0.126 is stored as 0.13 and comes back as that.
    const wchar_t* format;
    Form form;
    // Byte offset into ProjectionImageData. FlagBit and Rotation rows go to viewFlags and rotation
    // directly and do not use it.
    size_t offset;
    uint32_t bit;  // FlagBit only
    Range range;
    // Read only for Range::Fixed; both ends are allowed values.
    double lo, hi;
};

// Offsets let fields of different types share one table column; the compiler does not check them
// against the form beside them.
#define KXR_AT(field) offsetof(ProjectionImageData, field)
// In the order in which they are written and read.
const ViewKey kViewKeys[] = {
    {L"Stereo Enable", L"%d", Form::FlagBit, KXR_AT(viewFlags), kViewStereo, Range::None, 0, 0},
    {L"Stereo Distance", L"%lf", Form::Float, KXR_AT(stereoDistance), 0, Range::Fixed, 0, 1},
    {L"Stereo Offset", L"%lf", Form::Float, KXR_AT(stereoOffset), 0, Range::Fixed, 0, 1},
    {L"Stereo Static", L"%d", Form::Boolean, KXR_AT(stereoStatic), 0, Range::None, 0, 0},
    {L"Stereo Static Limit", L"%.2lf", Form::Float, KXR_AT(stereoStaticLimit), 0, Range::Fixed, 0, 100000},
    {L"Stereo Used Distance", L"%.2lf", Form::Float, KXR_AT(stereoUsedDistance), 0, Range::Fixed, 0, 10000},
    {L"Parallel Projection", L"%d", Form::FlagBit, KXR_AT(viewFlags), kViewParallel, Range::None, 0, 0},
    {L"Zoom", L"%lf", Form::Float, KXR_AT(zoom), 0, Range::Fixed, 0.01, 10},
    {L"Focal Length", L"%lf", Form::Float, KXR_AT(focalLength), 0, Range::Fixed, 0.2, 10},
    {L"Camera N", L"%lf", Form::Double, KXR_AT(cameraN), 0, Range::None, 0, 0},
    {L"Camera E", L"%lf", Form::Double, KXR_AT(cameraE), 0, Range::None, 0, 0},
    {L"Camera Z", L"%lf", Form::Double, KXR_AT(cameraZ), 0, Range::None, 0, 0},
    {L"Rotation", L"%f %f %f %f %f %f %f %f %f", Form::Rotation, KXR_AT(rotation), 0, Range::None, 0, 0},
    {L"ElevationHighlightZ0", L"%lf", Form::Float, KXR_AT(elevationZ0), 0, Range::None, 0, 0},
    {L"ElevationHighlightK", L"%lf", Form::Float, KXR_AT(elevationK), 0, Range::Fixed, 1, 40},
    {L"Render Mode", L"%d", Form::Int32, KXR_AT(renderFlags), 0, Range::None, 0, 0},
    {L"Point Size", L"%lf", Form::Float, KXR_AT(pointSize), 0, Range::Fixed, 0, 10000},
    {L"Contrast", L"%lf", Form::Float, KXR_AT(contrast), 0, Range::Fixed, 0.000001, 1},
    {L"Clip Front", L"%.3lf", Form::Float, KXR_AT(clipFront), 0, Range::NoDepth, 0, 0},
    {L"Clip Far", L"%.3lf", Form::Float, KXR_AT(clipFar), 0, Range::NoDepth, 0, 0},
    {L"User Clip Front", L"%.3lf", Form::Float, KXR_AT(userClipFront), 0, Range::NoDepth, 0, 0},
    {L"User Clip Far", L"%.3lf", Form::Float, KXR_AT(userClipFar), 0, Range::NoDepth, 0, 0},
    {L"Group Display Mode", L"%d", Form::Word16, KXR_AT(groupDisplayMode), 0, Range::None, 0, 0},
    {L"Density Clip", L"%.3lf", Form::Float, KXR_AT(densityClip), 0, Range::Fixed, 0, 255},
    {L"Surfel Size Limit", L"%d", Form::Byte, KXR_AT(surfelSizeLimit), 0, Range::None, 0, 0},
    {L"Contrast Detail", L"%d", Form::Byte, KXR_AT(contrastDetail), 0, Range::None, 0, 0},
    {L"Contrast Angle", L"%d", Form::Byte, KXR_AT(contrastAngle), 0, Range::None, 0, 0},
    {L"Brightness Level", L"%lf", Form::Float, KXR_AT(brightnessLevel), 0, Range::Fixed, -255, 255},
    {L"Contrast Level", L"%lf", Form::Float, KXR_AT(contrastLevel), 0, Range::Fixed, 0, 1},
    {L"RGB2I Mix", L"%lf", Form::Float, KXR_AT(rgbIntensityMix), 0, Range::Fixed, 0, 1},
    {L"Saturation", L"%d", Form::Signed16, KXR_AT(saturation), 0, Range::Fixed, -1000, 1000},
    {L"Rendering Quality", L"%.3lf", Form::Float, KXR_AT(renderingQuality), 0, Range::Fixed, 1, 5},
    {L"Distance Clip", L"%.2lf", Form::Float, KXR_AT(distanceClip), 0, Range::Fixed, 0, 2147483648.0},
    {L"Stereo PD Multiplier Static", L"%.2lf", Form::Float, KXR_AT(stereoPdStatic), 0, Range::Fixed, 0.1, 10},
    {L"Stereo PD Multiplier Centered", L"%.2lf", Form::Float, KXR_AT(stereoPdCentered), 0, Range::Fixed, 0.1, 10},
    {L"Stereo PD Multiplier Auto", L"%.2lf", Form::Float, KXR_AT(stereoPdAuto), 0, Range::Fixed, 0.1, 10},
    {L"Stereo Plane Distance", L"%.2lf", Form::Float, KXR_AT(stereoPlaneDistance), 0, Range::Fixed, 0, 100},
    {L"Focus Class", L"%d", Form::Int32, KXR_AT(focusClass), 0, Range::Fixed, 0, 255},
    {L"Highlight Color Source", L"%d", Form::Int32, KXR_AT(highlightColourSource), 0, Range::None, 0, 0},
};
#undef KXR_AT

// T must be the field's own type. The bytes are copied instead of read through a cast pointer,
// which keeps the access within the language's aliasing rules.
template <typename T>
T fieldOf(const ProjectionImageData& view, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&view) + offset, sizeof value);
    return value;
}

// T is deduced from the argument, so the casts at the calls decide how many bytes are written.
// Passing a double where float(d) is meant would overwrite the four bytes after a float field.
template <typename T>
void setField(ProjectionImageData& view, size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(&view) + offset, &value, sizeof value);
}

// Returns 0 when the value could not be formatted or stored; the caller adds that to its own
// result. Small types are widened to int or double first, as the formats expect.
int writeViewKey(UpfTable& table, const std::wstring& key, const ViewKey& k, const ProjectionImageData& v) {
    const wchar_t* name = key.c_str();
    switch (k.form) {
        case Form::Float: return setFormatted(table, name, k.format, double(fieldOf<float>(v, k.offset)));
        case Form::Double: return setFormatted(table, name, k.format, fieldOf<double>(v, k.offset));
        // The bit is stored as 0 or 1 and not as its mask value, so the file does not depend on
        // the bit's position in viewFlags.
        case Form::FlagBit: return setFormatted(table, name, k.format, (v.viewFlags & k.bit) ? 1 : 0);
        case Form::Byte:
        case Form::Boolean: return setFormatted(table, name, k.format, int(fieldOf<uint8_t>(v, k.offset)));
        case Form::Word16: return setFormatted(table, name, k.format, int(fieldOf<uint16_t>(v, k.offset)));
        case Form::Signed16: return setFormatted(table, name, k.format, int(fieldOf<int16_t>(v, k.offset)));
        // A word with its top bit set prints as a negative number: 0x80000000 is written as
        // -2147483648.
        case Form::Int32: return setFormatted(table, name, k.format, fieldOf<int32_t>(v, k.offset));
        case Form::Rotation: {
            const float(&r)[3][3] = v.rotation;
            wchar_t value[kRotationChars];
            // "%f" keeps six decimals, so a reloaded matrix matches the saved one to about
            // 0.000001 per element: 0.70710678 comes back as 0.707107.
            if (std::swprintf(value, kRotationChars, k.format, double(r[0][0]), double(r[0][1]), double(r[0][2]),
                              double(r[1][0]), double(r[1][1]), double(r[1][2]), double(r[2][0]), double(r[2][1]),
                              double(r[2][2])) < 0)
                return 0;
            return UpfTable::setString(&table, name, value);
        }
    }
    // Reached only for a form without a case above; 0 makes the save fail instead of dropping the
    // field silently.
    return 0;
}

// A key that is missing or cannot be read leaves the field as it was, so the view must hold its
// defaults before this runs. Values are stored without range checks; clampSessionView has to
// follow.
void readViewKey(ProjectionImageData& v, const UpfTable& table, const std::wstring& key, const ViewKey& k) {
    const wchar_t* name = key.c_str();
    double d = 0;
    int32_t i = 0;
    switch (k.form) {
        case Form::Float:
            if (UpfTable::getDouble(&d, table, name)) setField(v, k.offset, float(d));
            return;
        case Form::Double:
            if (UpfTable::getDouble(&d, table, name)) setField(v, k.offset, d);
            return;
        case Form::Rotation: {
            // One character longer than the limit given to getString, which leaves room for a
            // terminator.
            wchar_t value[kRotationChars + 1];
            if (!UpfTable::getString(value, table, name, kRotationChars)) return;
            float r[9];
            const int n = std::swscanf(value, L"%f %f %f %f %f %f %f %f %f", &r[0], &r[1], &r[2], &r[3], &r[4],
                                       &r[5], &r[6], &r[7], &r[8]);
            // n is the count of numbers read, or negative when there were none, and then the loop
            // does not run. The nine numbers go row by row: number 5 lands in rotation[1][2].
            for (int e = 0; e < n && e < 9; ++e) v.rotation[e / 3][e % 3] = r[e];
            return;
        }
        default: break;
    }
    // The remaining forms are all stored as integers and share this read.
    if (!UpfTable::getInt(&i, table, name)) return;
    switch (k.form) {
        // Changes one bit and keeps the others, because the stereo and parallel keys share
        // viewFlags with settings that are not in the session.
        case Form::FlagBit: v.viewFlags = i ? (v.viewFlags | k.bit) : (v.viewFlags & ~k.bit); break;
        // Keeps the low eight bits: 300 becomes 44.
        case Form::Byte: setField(v, k.offset, uint8_t(i)); break;
        // Compared with zero before narrowing, since a plain cast would turn 256 into 0.
        case Form::Boolean: setField(v, k.offset, uint8_t(i != 0)); break;
        case Form::Word16: setField(v, k.offset, uint16_t(i)); break;
        // The low 16 bits are taken first and then read as signed, so both 65531 and -5 give -5.
        // clampSessionView applies the range later, to this narrowed value.
        case Form::Signed16: setField(v, k.offset, int16_t(uint16_t(i))); break;
        case Form::Int32: setField(v, k.offset, i); break;
        default: break;
    }
}

// The view's fields in a session as the keys of view number index.
int writeView(UpfTable& table, int index, const ProjectionImageData& view) {
    // The & does not stop at a failure: the remaining keys are still stored and the result stays
    // 0. It relies on each result being 0 or 1.
    int ok = 1;
    for (const ViewKey& k : kViewKeys) ok &= writeViewKey(table, keyOf(L"VIEW%d %ls", index, k.word), k, view);
    return ok;
}

// Raw values from the file; run clampSessionView on the view before using it.
void readView(ProjectionImageData& view, const UpfTable& table, int index) {
    for (const ViewKey& k : kViewKeys) readViewKey(view, table, keyOf(L"VIEW%d %ls", index, k.word), k);
}

// ---- what a save reads of the engine ------------------------------------------

// Everything a save writes that the renders or the exports may change meanwhile,
// copied in one go under the API lock.
struct SessionState {
    std::wstring projectPath;
    // The position in this list is the page index and also the number in the VIEW keys.
    std::vector<ProjectionImageData> views;
    ClassificationMask256 masks[2];
    // Two for a channel that uses groups (visible and snap classes), else one, and then masks[1]
    // is not written.
    int maskCount = 1;
};

bool copySessionState(SessionState& state) {
    // Held until the function returns. Formatting and writing the file then work on the copy, so
    // slow disk access does not block other exports.
    ApiLockGuard lock;
    if (!lock.held()) return false;
    EngineGlobals& e = engine();
    if (e.project) state.projectPath = e.project->projectPath;
    // The page arrays have kViewPageCount entries; the clamp keeps the loop inside them whatever
    // the engine's count says.
    const int pages = std::clamp(e.viewPageCount, 0, kViewPageCount);
    for (int i = 0; i < pages; ++i) {
        // The record the page was last rendered with; before any request, the
        // page's own record (the engine's frame template for page 0) or defaults.
        ProjectionImageData view;
        if (e.renderedViewSet[i]) {
            view = e.renderedViews[i];
        } else if (e.viewPages[i].view) {
            view = *e.viewPages[i].view;
        } else {
            setDefaultViewRecord(view);
        }
        state.views.push_back(view);
    }
    // The first view's channel speaks for the whole session: it is the one written under
    // "Channel", and loading decides from it how many masks to read.
    const int32_t channel = state.views.empty() ? 0 : state.views[0].channel;
    const ChannelEngineState& masks = channelEngineState();
    if (isGroupChannel(channel)) {
        state.masks[0] = masks.pointVisibleClassMask;
        state.masks[1] = masks.pointSnapClassMask;
        state.maskCount = 2;
    } else {
        state.masks[0] = masks.channelClassMask;
    }
    return true;
}

}  // namespace

// Keeps a copy of the record for copySessionState, which prefers it to the page's own record. A
// view without a valid page index is ignored.
void rememberRenderedView(const ProjectionImageData& view) {
    EngineGlobals& e = engine();
    if (view.pageIndex < 0 || view.pageIndex >= kViewPageCount) return;
    e.renderedViews[view.pageIndex] = view;
    e.renderedViewSet[view.pageIndex] = true;
}

// Turns a channel from a file into a usable one. Negative numbers give 0, numbers up to
// kLastFileChannel pass unchanged, and a higher one passes only if it has a width; otherwise
// kLastFileChannel takes its place.
int32_t limitSessionChannel(int32_t channel) {
    if (channel < 0) return 0;
    if (channel <= int32_t(kLastFileChannel)) return channel;
    return channelWidth(uint32_t(channel)) > 0 ? channel : int32_t(kLastFileChannel);
}

// Writes the word count under "Width" and then each word under the number 10 * m + i: mask 1 uses
// MASK10 to MASK17 and mask 2 MASK20 to MASK27, so the two cannot collide. Words are signed
// decimals; one with all bits set is written as -1.
int saveSessionMask(UpfTable& table, int m, const ClassificationMask256& mask) {
    const uint32_t count = std::min<uint32_t>(mask.count, kMaskWords);
    int ok = setFormatted(table, keyOf(L"MASK%d %ls", m, L"Width").c_str(), L"%d", int(count));
    for (uint32_t i = 0; i < count; ++i)
        ok &= setFormatted(table, keyOf(L"MASK%d %ls", 10 * m + int(i), L"mask").c_str(), L"%d",
                           int32_t(mask.bits[i]));
    return ok;
}

// Without a "Width" key the count that came in stays and decides how many words are looked up, so
// the caller must set it first. A missing word keeps the bits already in the mask.
void loadSessionMask(ClassificationMask256& mask, const UpfTable& table, int m) {
    int32_t count = 0;
    // A count from a damaged file is brought into 0 to 8 before it bounds the loop: 20 gives 8 and
    // -1 gives 0.
    if (UpfTable::getInt(&count, table, keyOf(L"MASK%d %ls", m, L"Width").c_str()))
        mask.count = uint32_t(std::clamp(count, 0, kMaskWords));
    for (uint32_t i = 0; i < mask.count; ++i) {
        int32_t word = 0;
        if (UpfTable::getInt(&word, table, keyOf(L"MASK%d %ls", 10 * m + int(i), L"mask").c_str()))
            mask.bits[i] = uint32_t(word);
    }
}

void clampSessionView(ProjectionImageData& view) {
    // The test also fails for a NaN, so the depth bounds always start from a positive number.
    const double noDepth = view.noDepth > 0 ? double(view.noDepth) : double(kNoDepth);
    for (const ViewKey& k : kViewKeys) {
        if (k.range == Range::None) continue;
        // Clip distances may be negative, hence the symmetric range around 0.
        const double lo = k.range == Range::NoDepth ? -noDepth : k.lo;
        const double hi = k.range == Range::NoDepth ? noDepth : k.hi;
        switch (k.form) {
            case Form::Float: setField(view, k.offset, float(limit(fieldOf<float>(view, k.offset), lo, hi))); break;
            case Form::Double: setField(view, k.offset, limit(fieldOf<double>(view, k.offset), lo, hi)); break;
            case Form::Signed16:
                setField(view, k.offset, int16_t(limit(fieldOf<int16_t>(view, k.offset), lo, hi)));
                break;
            case Form::Int32:
                // Focus class 300 becomes 255 and -1 becomes 0. The limits fit the type, so the
                // cast back from double cannot overflow.
                setField(view, k.offset, int32_t(limit(fieldOf<int32_t>(view, k.offset), lo, hi)));
                break;
            // Byte, Word16, Boolean, FlagBit and Rotation rows are not limited here; giving one of
            // them a range has no effect until a case is added.
            default: break;
        }
    }
    // The channel is stored once per session and has no row in kViewKeys, so it is limited
    // separately.
    view.channel = limitSessionChannel(view.channel);
    limitRasterSettings(view);
}

}  // namespace kxr

using kxr::UpfTable;

// Copies the engine's state, builds the whole table in memory and writes the file only if each
// value could be stored. The first refusals (null arguments, no project, API lock not obtained)
// log nothing.
bool kxrSaveSession(const wchar_t* pointCloudPath, const wchar_t* missionPath, const wchar_t* imageListPath,
                    const SessionToolConfig* tools, const wchar_t* sessionPath) {
    using namespace kxr;
    if (!sessionPath || !tools) return false;
    if (!kxrIsProjectLoaded()) return false;
    SessionState state;
    if (!copySessionState(state)) return false;

    // From here on each way out must release the table; the refusals above come before it exists.
    UpfTable table;
    int ok = UpfTable::setString(&table, L"Project", state.projectPath.c_str());
    const std::pair<const wchar_t*, const wchar_t*> paths[] = {
        {L"PTC File", pointCloudPath}, {L"Mission File", missionPath}, {L"Imagelist File", imageListPath}};
    // A null or empty path leaves its key out, and loading then hands back an empty path.
    for (const auto& [key, path] : paths)
        if (path && *path) ok &= UpfTable::setString(&table, key, path);
    std::wstring folder;
    // The key is written only while an override is set; on loading, its absence clears the
    // override.
    if (trajectoryOverrideFolder(folder)) ok &= UpfTable::setString(&table, L"Trajectory Folder", folder.c_str());

    // Points into state.views, which must not grow or shrink after this.
    const ProjectionImageData* first = state.views.empty() ? nullptr : &state.views[0];
    ProjectionImageData fallback;
    if (!first) {
        setDefaultViewRecord(fallback);
        first = &fallback;
    }
    ok &= setFormatted(table, L"Channel", L"%d", first->channel);
    // Mask numbers in the file start at 1, unlike views and scanners, which start at 0.
    for (int m = 0; m < state.maskCount; ++m) ok &= saveSessionMask(table, m + 1, state.masks[m]);
    ok &= setFormatted(table, L"Classification Target", L"%d", tools->classificationTarget);
    ok &= setFormatted(table, L"Camera Enable Mask", L"%d", tools->cameraEnableMask);
    ok &= setFormatted(table, L"Rolling Near Clip", L"%.3lf",
                       limit(rollingFrontClip(), kMinRollingFrontClip, kMaxRollingClip));
    ok &= setFormatted(table, L"Raster Borders", L"%.3lf", double(first->rasterBorders));
    ok &= setFormatted(table, L"Raster Ring", L"%.3lf", double(first->rasterRing));

    // kxrGetScanners is given no capacity, so both arrays must have room for as many scanners as
    // it can return.
    int ids[kSessionMaxScanners];
    double frequencies[kSessionMaxScanners];
    const int scanners = std::clamp(kxrGetScanners(ids, frequencies), 0, kSessionMaxScanners);
    ok &= setFormatted(table, L"Scanners", L"%d", scanners);
    for (int i = 0; i < scanners; ++i) {
        ok &= setFormatted(table, keyOf(L"SCANNER%d %ls", i, L"Id").c_str(), L"%d", ids[i]);
        ok &= setFormatted(table, keyOf(L"SCANNER%d %ls", i, L"Frequency").c_str(), L"%.3lf", frequencies[i]);
    }

    ok &= setFormatted(table, L"Cursor Depth", L"%.3lf", double(tools->cursorDepth));
    ok &= setFormatted(table, L"Raster Pixel Cutoff", L"%.3lf", double(first->rasterPixelCutoff));
    ok &= setFormatted(table, L"Z Offset X", L"%d", tools->zOffsetX);
    ok &= setFormatted(table, L"Z Offset Z", L"%d", tools->zOffsetZ);
    ok &= setFormatted(table, L"Z Offset Slope", L"%.3lf", double(tools->zOffsetSlope));
    ok &= setFormatted(table, L"Use Z in AutoInc", L"%d", tools->useZInAutoInc);
    // Loading reads this count to know which views have keys; without it no view would be filled.
    ok &= setFormatted(table, L"Views", L"%d", int(state.views.size()));
    for (size_t i = 0; i < state.views.size(); ++i) ok &= writeView(table, int(i), state.views[i]);

    // One value that cannot be stored gives up the whole save before the file is touched, so an
    // older session file stays as it was.
    if (!ok) {
        plat::logWprintf(L"Session %ls not saved: a value cannot be stored\n", sessionPath);
        table.release();
        return false;
    }
    const int written = UpfTable::save(table, sessionPath, kSessionHeader);
    table.release();
    if (!written) plat::logWprintf(L"Session %ls could not be written\n", sessionPath);
    return written == 1;
}

// Changes nothing until the file has been read in full. After that it returns true even when keys
// are missing, because each missing one falls back to a default or to the caller's value.
bool kxrLoadSession(wchar_t* projectPath, wchar_t* pointCloudPath, wchar_t* missionPath, wchar_t* imageListPath,
                    SessionToolConfig* tools, ProjectionImageData* firstView, ProjectionImageData* secondView,
                    kxr::ClassificationMask256* firstMask, kxr::ClassificationMask256* secondMask,
                    const wchar_t* sessionPath) {
    using namespace kxr;
    if (!projectPath || !pointCloudPath || !missionPath || !imageListPath || !tools || !firstView || !secondView ||
        !firstMask || !secondMask || !sessionPath)
        return false;
    UpfTable table;
    const int loaded = UpfTable::load(table, sessionPath, kSessionHeader);
    // 1 means loaded and 0 that the file could not be opened; any other result is reported as
    // damaged content.
    if (loaded != 1) {
        if (loaded == 0) {
            plat::logWprintf(L"Session file %ls cannot be opened\n", sessionPath);
        } else {
            plat::logWprintf(L"Session file %ls is damaged or not a session file\n", sessionPath);
        }
        table.release();
        return false;
    }

    // Only two entries are given: a kSessionMaxViews above 2 would leave null pointers that the
    // loops below follow.
    ProjectionImageData* views[kSessionMaxViews] = {firstView, secondView};
    for (int i = 0; i < kSessionMaxViews; ++i) {
        // Defaults come first because readView leaves fields without a key alone. The page index
        // is set afterwards so that the reset cannot overwrite it.
        kxrSetDefaultView(views[i]);
        views[i]->pageIndex = int16_t(i);
    }
    const std::pair<const wchar_t*, wchar_t*> paths[] = {{L"Project", projectPath},
                                                        {L"PTC File", pointCloudPath},
                                                        {L"Mission File", missionPath},
                                                        {L"Imagelist File", imageListPath}};
    for (const auto& [key, out] : paths) {
        out[0] = L'\0';
        UpfTable::getString(out, table, key, kSessionTextChars);
    }

    // The override holds 1023 characters: a longer folder cannot be the one meant.
    std::wstring folder(size_t(kSessionTextChars) + 1, L'\0');
    if (UpfTable::getString(folder.data(), table, L"Trajectory Folder", kSessionTextChars)) {
        // Cuts the buffer to the text it holds; at its full size it would fail the length test
        // below whatever the folder.
        folder.resize(std::wcslen(folder.c_str()));
        if (folder.size() < size_t(kSessionTextChars) && !folder.empty()) {
            kxrSetTrajectoryOverideFolder(folder.c_str());
        } else {
            if (!folder.empty()) plat::logWprintf(L"Session trajectory folder too long, not used\n");
            kxrClearTrajectoryOverideFolder();
        }
    } else {
        // No key means that no override was in use, so one left from earlier work is removed.
        kxrClearTrajectoryOverideFolder();
    }

    // Stays 0 when the key is missing. The number is used as read to choose the masks and is
    // limited only later, in clampSessionView.
    int32_t channel = 0;
    UpfTable::getInt(&channel, table, L"Channel");
    *firstMask = *secondMask = ClassificationMask256::allClasses();
    // The bits say all classes but the count is 0, so a mask without keys in the file comes back
    // with no words in use.
    firstMask->count = secondMask->count = 0;
    loadSessionMask(*firstMask, table, 1);
    if (isGroupChannel(channel)) loadSessionMask(*secondMask, table, 2);

    // The list is replaced, not extended: scanners set before the load do not survive it.
    kxrClearScanners();
    int32_t scanners = 0;
    UpfTable::getInt(&scanners, table, L"Scanners");
    for (int i = 0; i < std::clamp(scanners, 0, kSessionMaxScanners); ++i) {
        int32_t id = 0;
        double frequency = 0;
        // An entry needs both values; a half entry adds nothing.
        if (UpfTable::getInt(&id, table, keyOf(L"SCANNER%d %ls", i, L"Id").c_str()) &&
            UpfTable::getDouble(&frequency, table, keyOf(L"SCANNER%d %ls", i, L"Frequency").c_str()))
            kxrSetScanner(id, frequency);
    }

    // These two settings are reset when their keys are missing. The cursor depth, the Z offsets
    // and the AutoInc setting instead keep what the caller passed in.
    tools->classificationTarget = 0;
    // 63 has the six lowest bits set.
    tools->cameraEnableMask = 63;
    int32_t viewCount = 0;
    UpfTable::getInt(&viewCount, table, L"Views");
    UpfTable::getInt(&tools->classificationTarget, table, L"Classification Target");
    UpfTable::getInt(&tools->cameraEnableMask, table, L"Camera Enable Mask");

    double d = 0;
    // Stored before the views are read, which is possible because readView has no raster keys;
    // clampSessionView or limitRasterSettings bounds the values below.
    if (UpfTable::getDouble(&d, table, L"Raster Borders")) firstView->rasterBorders = float(d);
    if (UpfTable::getDouble(&d, table, L"Raster Ring")) firstView->rasterRing = float(d);
    if (UpfTable::getDouble(&d, table, L"Cursor Depth")) tools->cursorDepth = float(d);
    if (UpfTable::getDouble(&d, table, L"Raster Pixel Cutoff")) firstView->rasterPixelCutoff = float(d);
    // The second view shares the pixel cutoff; its borders and ring stay at their defaults.
    secondView->rasterPixelCutoff = firstView->rasterPixelCutoff;
    UpfTable::getInt(&tools->zOffsetX, table, L"Z Offset X");
    UpfTable::getInt(&tools->zOffsetZ, table, L"Z Offset Z");
    if (UpfTable::getDouble(&d, table, L"Z Offset Slope")) tools->zOffsetSlope = float(d);
    UpfTable::getInt(&tools->useZInAutoInc, table, L"Use Z in AutoInc");

    // Two view records to fill: further views of the file are not read. The
    // raster settings are limited also in a view the file has no keys for.
    const int filled = std::clamp(viewCount, 0, kSessionMaxViews);
    // With "Views" at 1, the first view is read and limited, while the second keeps its default
    // record and default channel.
    for (int i = 0; i < kSessionMaxViews; ++i) {
        if (i >= filled) {
            limitRasterSettings(*views[i]);
            continue;
        }
        // Must come before clampSessionView, which replaces a channel that cannot be used.
        views[i]->channel = channel;
        readView(*views[i], table, i);
        clampSessionView(*views[i]);
    }

    // Without the key the clip goes to its minimum, not to the value in use before the load.
    double rolling = kMinRollingFrontClip;
    UpfTable::getDouble(&rolling, table, L"Rolling Near Clip");
    setRollingFrontClip(float(limit(rolling, kMinRollingFrontClip, kMaxRollingClip)));
    table.release();
    return true;
}

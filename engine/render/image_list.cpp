/*
 * Turns the text files of a mission into cameras and photo records, and recomposes those records
 * when a camera's calibration is adjusted. readMission has to run before readImageList, because
 * each photo block picks its camera and folder by index from the cameras already read. Each photo
 * keeps its position, attitude, base principal point and base corrections, so setCamera can derive
 * the device record again from them. The camera workflow edits the camera entry first and then
 * pushes the result into the photos with the same camera number.
 */
#include "engine/render/image_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/render/image_state.h"
#include "platform/files.h"

namespace kxr {

namespace {

constexpr const wchar_t* kCalibrationHeader = L"[Fotrane calibration]";
// Camera numbers travel as 16-bit values to the device.
constexpr int32_t kMaxCameras = 32767;
// Bounds the folder loop in readMission, so a damaged count cannot make the list grow without
// limit.
constexpr int32_t kMaxFolders = 65535;
constexpr int kLineChars = 1024;

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// "%lf %lf %lf" of a key into doubles; the values not read stay as they were.
void readTriple(const UpfTable& t, const wchar_t* key, double out[3]) {
    wchar_t value[kLineChars + 1];
    if (UpfTable::getString(value, t, key, kLineChars) == 1)
        std::swscanf(value, L"%lf %lf %lf", &out[0], &out[1], &out[2]);
}

void readTriple(const UpfTable& t, const wchar_t* key, float out[3]) {
    // Starts from the present floats, so a value the text does not supply comes back unchanged
    // after the round trip through double.
    double d[3] = {out[0], out[1], out[2]};
    readTriple(t, key, d);
    for (int k = 0; k < 3; ++k) out[k] = float(d[k]);
}

std::wstring readText(const UpfTable& t, const wchar_t* key) {
    wchar_t value[kLineChars + 1];
    return UpfTable::getString(value, t, key, kLineChars) == 1 ? std::wstring(value) : std::wstring();
}

// Fills the camera from its calibration table. Slot 1 of the lens holds either LensR0 or LensA7,
// depending on the model, while slots 2 to 5 hold A3, A5, P1 and P2. writeCalibration uses the
// same slots, so both functions must change together.
void readCalibration(ImageListCamera& c, const UpfTable& t) {
    readTriple(t, L"AttitudeCorrections(HRP)", c.attitudeCorrections);
    readTriple(t, L"AntennaToCameraOffset", c.antennaOffset);
    readTriple(t, L"LeverArm", c.leverArm);
    wchar_t size[kLineChars + 1];
    if (UpfTable::getString(size, t, L"ImageSize", kLineChars) == 1) std::swscanf(size, L"%d %d", &c.width, &c.height);
    readTriple(t, L"PrincipalPoint(XoYoZo)", c.principal);
    UpfTable::getDouble(&c.lens[2], t, L"LensA3");
    UpfTable::getDouble(&c.lens[3], t, L"LensA5");
    UpfTable::getDouble(&c.lens[1], t, L"LensR0");
    UpfTable::getDouble(&c.lens[4], t, L"LensP1");
    UpfTable::getDouble(&c.lens[5], t, L"LensP2");
    const std::wstring model = readText(t, L"LensModel");
    c.mount = readText(t, L"Orientation");
    c.description = readText(t, L"Description");
    int32_t panoramic = 0;
    UpfTable::getInt(&panoramic, t, L"Panoramic");
    c.panoramic = panoramic != 0;
    // LensR0 has already been read into slot 1. The Function model puts LensA7 there instead,
    // ZeroRadius keeps the radius, and any other or missing model clears slots 1 to 5, so stray
    // lens keys have no effect.
    if (model == L"Function") {
        UpfTable::getDouble(&c.lens[1], t, L"LensA7");
    } else if (model != L"ZeroRadius") {
        for (int k = 1; k < 6; ++k) c.lens[k] = 0;
    }
    // A size the device could not hold is no size: the camera's photos are not loaded.
    if (c.width <= 0 || c.height <= 0 || c.width > 65535 || c.height > 65535) c.width = c.height = 0;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// Only values that start with a dot are relative; others, and an empty one, come back unchanged.
// With mission /data/m1/run.txt the folder is /data/m1/, so ../photos/ drops m1/ and gives
// /data/photos/, while ./photos/ gives /data/m1/photos/.
std::wstring resolveImageFolder(const std::wstring& missionPath, const std::wstring& value) {
    if (value.empty() || value[0] != L'.') return value;
    size_t end = missionPath.size();
    while (end > 0 && !isSeparator(missionPath[end - 1])) --end;
    std::wstring folder = missionPath.substr(0, end);  // with its trailing separator
    size_t at = 0;
    if (value.size() >= 2 && value[1] != L'.' && isSeparator(value[1])) {
        at = 2;
    } else {
        while (value.size() >= at + 3 && value[at] == L'.' && value[at + 1] == L'.' && isSeparator(value[at + 2])) {
            // One folder off the end of the mission folder.
            size_t cut = folder.size();
            // Steps over the trailing separator first; otherwise the next loop would stop at once
            // and no folder would be removed. Once the folder text is empty, further ../ steps
            // leave it empty.
            if (cut > 0 && isSeparator(folder[cut - 1])) --cut;
            while (cut > 0 && !isSeparator(folder[cut - 1])) --cut;
            folder.resize(cut);
            at += 3;
        }
    }
    return folder + value.substr(at);
}

// Accepts either of two headers, trying v2 first. Cameras are appended in file order, so the index
// in the vector is the camera number. A false return after a bad folder count leaves the cameras
// read before it in the list.
bool ImageList::readMission(const wchar_t* path) {
    missionPath = path ? path : L"";
    if (UpfTable::load(mission, path, L"[Fotrane mission v2]") != 1 &&
        UpfTable::load(mission, path, L"[Fotrane mission v5]") != 1) {
        logWprintf(L"Unable to load mission file %ls\n", missionPath.c_str());
        return false;
    }
    int32_t count = 0;
    UpfTable::getInt(&count, mission, L"CameraCount");
    // A mission without cameras still counts as read. readImageList then skips each block, since
    // no camera index is in range.
    if (count < 1) return true;
    if (count > kMaxCameras) {
        logWprintf(L"Mission file %ls: camera count %d out of range\n", missionPath.c_str(), count);
        return false;
    }
    // Keys are built from the camera and folder index, such as Directory3_12 for folder 12 of
    // camera 3. With both limits above, the longest key has 20 characters and fits easily.
    wchar_t key[64];
    for (int32_t n = 0; n < count; ++n) {
        ImageListCamera c;
        std::swprintf(key, 64, L"CalFile%d", n);
        c.calibrationPath = readText(mission, key);
        UpfTable calibration;
        // A camera whose calibration does not load is still added below, with zero size and no
        // focal distance. Leaving it out would shift the numbers of the cameras after it, and
        // photos would pick the wrong one.
        if (UpfTable::load(calibration, c.calibrationPath.c_str(), kCalibrationHeader) == 1) {
            readCalibration(c, calibration);
        } else {
            logWprintf(L"Unable to load camera file %ls\n", c.calibrationPath.c_str());
        }
        // Released before the folder count is checked, so the early return below does not skip it.
        calibration.release();
        int32_t folders = 0;
        std::swprintf(key, 64, L"DirectoryCount%d", n);
        UpfTable::getInt(&folders, mission, key);
        if (folders > kMaxFolders) {
            logWprintf(L"Mission file %ls: folder count %d of camera %d out of range\n", missionPath.c_str(), folders,
                       n);
            return false;
        }
        // An empty folder value is kept as an entry too, because Directory= in the image list
        // indexes this vector. A negative count adds no folder.
        for (int32_t k = 0; k < folders; ++k) {
            std::swprintf(key, 64, L"Directory%d_%d", n, k);
            c.folders.push_back(resolveImageFolder(missionPath, readText(mission, key)));
        }
        // Must come before the push_back, which moves the strings out of c.
        logWprintf(L"Added camera %ls with orientation %ls\n", c.calibrationPath.c_str(), c.mount.c_str());
        cameras.push_back(std::move(c));
    }
    return true;
}

namespace {

// The values of one "Image=" block.
struct ImageBlock {
    std::wstring name;
    // Each flag makes the first matching line of a block win over later duplicates. finish also
    // reads hasNumber, hasXyz and hasHrp to number the photo or drop it.
    bool hasTime = false, hasNumber = false, hasDirectory = false, hasXyz = false, hasHrp = false, hasCamera = false,
         hasColour = false;
    double time = 0;
    long long number = 0;
    int directory = 0, camera = 0, colour = 0;
    double xyz[3] = {}, hrp[3] = {};

    // Tries the line against each key not found yet. Values go through temporaries, so an
    // incomplete triple such as "Xyz=1 2" scans two values, fails the test for 3 and leaves the
    // block untouched.
    void match(const wchar_t* line) {
        double a, b, c;
        long long n;
        int i;
        if (!hasTime && std::swscanf(line, L"Time=%lf", &a) == 1) time = a, hasTime = true;
        if (!hasNumber && std::swscanf(line, L"Number=%lld", &n) == 1) number = n, hasNumber = true;
        if (!hasDirectory && std::swscanf(line, L"Directory=%d", &i) == 1) directory = i, hasDirectory = true;
        if (!hasXyz && std::swscanf(line, L"Xyz=%lf %lf %lf", &a, &b, &c) == 3)
            xyz[0] = a, xyz[1] = b, xyz[2] = c, hasXyz = true;
        if (!hasHrp && std::swscanf(line, L"Hrp=%lf %lf %lf", &a, &b, &c) == 3)
            hrp[0] = a, hrp[1] = b, hrp[2] = c, hasHrp = true;
        if (!hasCamera && std::swscanf(line, L"Camera=%d", &i) == 1) camera = i, hasCamera = true;
        // The starred fields are scanned but neither stored nor counted, so a result of 1 means
        // the fourth number was read: "Color=C0;0;0;25;0;0" gives colour 25.
        if (!hasColour && std::swscanf(line, L"Color=C%*d;%*d;%*d;%d;%*d;%*d", &i) == 1) colour = i, hasColour = true;
    }
};

// Case matters: only these four spellings count. A name without any of them, such as IMG_0012,
// gets .jpg appended by readImageList.
bool hasPhotoExtension(const std::wstring& name) {
    return contains(name, L".jpg") || contains(name, L".JPG") || contains(name, L".tif") || contains(name, L".TIF");
}

}  // namespace

bool ImageList::readImageList(const wchar_t* path) {
    imageListPath = path ? path : L"";
    plat::TextReader reader;
    if (!path || !reader.open(path)) {
        logWprintf(L"Error in file op when reading file %ls\n", imageListPath.c_str());
        return false;
    }
    wchar_t line[kLineChars + 1];
    reader.getLine(line, kLineChars + 1);  // the first line is a title
    long long lastNumber = 0;
    bool open = false;
    ImageBlock block;
    // Closes the open block and turns it into a photo. It runs when the next Image= line arrives
    // and once more after the loop, without which the last photo would be lost.
    auto finish = [&]() {
        if (!open) return;
        open = false;
        // The number is taken before any check can drop the block, so dropped blocks still use one
        // up. After Number=7, a block without number gets 8; if that one lacks Hrp and is dropped,
        // the next gets 9.
        const long long number = block.hasNumber ? block.number : lastNumber + 1;
        lastNumber = number;
        if (!block.hasXyz || !block.hasHrp) return;
        // The sign is tested before the cast, since a negative number would turn into a huge
        // size_t.
        if (block.camera < 0 || size_t(block.camera) >= cameras.size()) {
            logWprintf(L"Image %ls: camera %d out of range, image skipped\n", block.name.c_str(), block.camera);
            return;
        }
        const ImageListCamera& cam = cameras[size_t(block.camera)];
        if (block.directory < 0 || size_t(block.directory) >= cam.folders.size()) {
            logWprintf(L"Image %ls: folder %d out of range, image skipped\n", block.name.c_str(), block.directory);
            return;
        }
        ImageListImage im;
        std::copy(block.xyz, block.xyz + 3, im.xyz);
        std::copy(block.hrp, block.hrp + 3, im.hrp);
        im.time = block.time;
        im.cameraNumber = block.camera;
        im.brightness = block.colour;
        im.number = number;
        // Counts kept photos only, so it equals the index in images and can differ from the
        // photo's number.
        im.listPosition = uint32_t(images.size());
        im.camera.width = cam.width;
        im.camera.height = cam.height;
        // Built from the angles as read, without corrections; applyCorrections later turns
        // position deltas with it.
        im.attitude = cameraRotation(im.hrp[0], im.hrp[1], im.hrp[2], 2);
        std::copy(cam.principal, cam.principal + 3, im.basePrincipal);
        std::copy(cam.attitudeCorrections, cam.attitudeCorrections + 3, im.baseCorrections);
        im.mount = cam.mount;
        im.panoramic = cam.panoramic;
        // Reads hrp, mount, panoramic, time, cameraNumber and the camera size from the record, so
        // all of them must be set before this call.
        im.setCamera(im.xyz, im.basePrincipal, im.baseCorrections, &cam.lens);
        // The two are joined as they stand, so the folder value must bring its own trailing
        // separator.
        im.path = cam.folders[size_t(block.directory)] + block.name;
        if (!hasPhotoExtension(block.name)) im.path += L".jpg";
        images.push_back(std::move(im));
    };
    while (reader.getLine(line, kLineChars + 1)) {
        if (std::wcsncmp(line, L"Image=", 6) == 0) {
            finish();
            block = ImageBlock{};
            block.name = line + 6;
            while (!block.name.empty() && (block.name.back() == L'\n' || block.name.back() == L'\r'))
                block.name.pop_back();
            open = true;
        } else if (open) {
            block.match(line);
        }
    }
    finish();
    logPrintf("Loaded %lld camera matrices\n", (long long)images.size());
    if (!images.empty()) {
        // The first photo's size stands for the whole list. If its camera has no size, the limit
        // becomes 0.
        imageLimit = imageLimitFor(engine().imageMemoryGb.load(), images[0].camera.width, images[0].camera.height);
        logPrintf("Setting imageLimit_n to %d\n", imageLimit);
    }
    enabled = 1;
    return true;
}

int32_t imageLimitFor(double budgetGb, int32_t width, int32_t height) {
    // Doubles keep the product from overflowing 32 bits. Example: 4000 x 3000 photos take
    // 36,000,000 bytes, so 4 GB (counted as 1e9 bytes each) gives 111.1, cut to 111.
    const double bytes = double(std::max(width, 0)) * double(std::max(height, 0)) * 3.0;
    if (bytes <= 0) return 0;  // no size (a missing calibration): nothing can be kept
    const double n = std::trunc(budgetGb * 1e9 / bytes);
    return int32_t(std::clamp(n, 0.0, 500.0));
}

std::vector<uint64_t>& imageNumberTable() {
    // A function static, so the numbers outlive the list that destroy() took them from. No lock is
    // taken here.
    static std::vector<uint64_t> table;
    return table;
}

// The numbers are copied and the pixel buffers freed before the records are cleared. The table is
// replaced, not extended, so a second call on the emptied list leaves it empty.
void ImageList::destroy() {
    std::vector<uint64_t>& numbers = imageNumberTable();
    numbers.clear();
    for (const ImageListImage& im : images) numbers.push_back(uint64_t(im.number));
    for (ImageListImage& im : images) im.freePixels();
    images.clear();
    cameras.clear();
    mission.release();
    missionPath.clear();
    imageListPath.clear();
}

// Frees the buffers but, unlike destroy(), leaves the image-number table alone.
ImageList::~ImageList() {
    for (ImageListImage& im : images) im.freePixels();
    mission.release();
}

// ---- camera composition -----------------------------------------------------------

void ImageListImage::setCamera(const double position[3], const float principal[3], const float corrections[3],
                               const LensCorrection* lens) {
    const double h = hrp[0], r = hrp[1], p = hrp[2];
    const double ch = corrections[0], cr = corrections[1], cp = corrections[2];
    // TOP wins over BOTTOM and BOTTOM over SIDE when a mount text contains several. With none of
    // them M stays the identity and the attitude corrections do not enter the matrix.
    const bool top = contains(mount, L"TOP"), bottom = !top && contains(mount, L"BOTTOM");
    const bool side = !top && !bottom && contains(mount, L"SIDE");
    Mat3 M = Mat3::identity();
    double angles[3] = {h, r, p};
    if (top || bottom) {
        M = cameraRotation(ch, -cr, -cp, 2);
        angles[1] = -r, angles[2] = -p;
    } else if (side) {
        M = cameraRotation(-ch, cr, cp, 1);
        angles[0] = -h;
    }
    if (side) {
        // The factor order matters: a side camera applies its correction after the attitude factor
        // and then the side matrix, while the other mounts put the correction in front of the
        // attitude.
        const Mat3 C = cameraRotation(-h, r, p, 1) * M * sideMatrix();
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) camera.matrix[row * 3 + col] = float(C.at(row, col));
    } else {
        const Mat3 C = M * cameraRotation(angles[0], angles[1], angles[2], 2);
        for (int k = 0; k < 9; ++k) camera.matrix[k] = float(C.m[k]);
    }
    std::copy(position, position + 3, camera.position);
    float px = principal[0], py = principal[1], pz = principal[2];
    // Example for a 4000 x 3000 top camera with principal (10, -5, 5000): the signs flip to (-10,
    // 5, -5000), so principalX is 1990, principalY 1495, fieldX -0.4 and fieldY -0.3.
    if (top || side) {
        px = -px, py = -py, pz = -pz;
    } else if (bottom) {
        pz = -pz;
    }
    // The cast loses nothing for photos read from a list: kMaxCameras keeps camera numbers at
    // 32766 or below.
    camera.camera = int16_t(cameraNumber);
    camera.panoramic = panoramic ? 1 : 0;
    camera.halfWidth = float(camera.width) / 2;
    camera.halfHeight = float(camera.height) / 2;
    camera.principalX = camera.halfWidth + px;
    camera.principalY = camera.halfHeight - py;
    camera.principalZ = pz;
    // Without a focal distance (a missing calibration) nothing lies in the field.
    camera.fieldX = pz != 0 ? camera.halfWidth / pz : 0.0f;
    camera.fieldY = pz != 0 ? camera.halfHeight / pz : 0.0f;
    camera.time = float(time);
    // A null lens leaves the record's present lens values in place, which adjustCamera relies on.
    if (lens) {
        camera.lensA3 = float((*lens)[2]);
        camera.lensA5 = float((*lens)[3]);
        camera.lensR0 = float((*lens)[1]);
        camera.lensP1 = float((*lens)[4]);
        camera.lensP2 = float((*lens)[5]);
    }
}

// Starts from the stored base values on each call, so repeating a call with the same deltas gives
// the same record instead of adding them up. The flag at the end marks the record as changed.
void ImageListImage::applyCorrections(const double positionDelta[3], const float principalDelta[3],
                                      const float attitudeDelta[3], const LensCorrection* lens) {
    double position[3];
    float principal[3], corrections[3];
    for (int i = 0; i < 3; ++i) {
        position[i] = xyz[i];
        // The delta is turned by the photo's own attitude, so one camera delta shifts each photo
        // along that photo's axes.
        for (int j = 0; j < 3; ++j) position[i] += attitude.at(i, j) * positionDelta[j];
        principal[i] = basePrincipal[i] + principalDelta[i];
        corrections[i] = baseCorrections[i] + attitudeDelta[i];
    }
    setCamera(position, principal, corrections, lens);
    cameraChanged = 1;
}

void rederiveImage(ImageListImage& image, const double position[3], const float principal[3],
                   const float corrections[3], const LensCorrection* lens) {
    std::copy(position, position + 3, image.xyz);
    std::copy(principal, principal + 3, image.basePrincipal);
    std::copy(corrections, corrections + 3, image.baseCorrections);
    const double zeroD[3] = {};
    const float zeroF[3] = {};
    image.applyCorrections(zeroD, zeroF, zeroF, lens);
}

// ---- camera workflow --------------------------------------------------------------

bool adjustCamera(ImageList& list, uint32_t camera, const double positionDelta[3], const float principalDelta[3],
                  const float attitudeDelta[3]) {
    if (camera >= list.cameras.size()) return false;
    ImageListCamera& c = list.cameras[camera];
    for (int i = 0; i < 3; ++i) {
        // Given deltas replace the stored ones rather than adding to them; a null pointer keeps
        // the old values.
        if (positionDelta) c.positionDelta[i] = positionDelta[i];
        if (principalDelta) c.principalDelta[i] = principalDelta[i];
        if (attitudeDelta) c.attitudeDelta[i] = attitudeDelta[i];
    }
    // For a disabled camera the deltas are only stored. Enabling it later does not apply them by
    // itself; that takes another call.
    if (!cameraEnabled(c)) return true;
    for (ImageListImage& im : list.images)
        if (uint32_t(im.cameraNumber) == camera)
            im.applyCorrections(c.positionDelta, c.principalDelta, c.attitudeDelta, nullptr);
    return true;
}

bool applyCameraCorrections(ImageList& list, uint32_t camera, const double* positionDelta, const float* principal,
                            const float* principalDelta, const float* corrections, const float* attitudeDelta,
                            const LensCorrection* lens) {
    if (camera >= list.cameras.size()) return false;
    ImageListCamera& c = list.cameras[camera];
    (void)positionDelta;  // the position delta starts again from zero
    for (int i = 0; i < 3; ++i) {
        c.positionDelta[i] = 0;
        if (principal) c.principal[i] = principal[i];
        if (principalDelta) c.principalDelta[i] = principalDelta[i];
        if (corrections) c.attitudeCorrections[i] = corrections[i];
        if (attitudeDelta) c.attitudeDelta[i] = attitudeDelta[i];
    }
    if (lens) c.lens = *lens;
    const double zeroD[3] = {};
    const float zeroF[3] = {};
    for (ImageListImage& im : list.images) {
        if (uint32_t(im.cameraNumber) != camera) continue;
        std::copy(c.principal, c.principal + 3, im.basePrincipal);
        std::copy(c.attitudeCorrections, c.attitudeCorrections + 3, im.baseCorrections);
        // Zero deltas: the photos are derived from the new base values alone, whether or not the
        // camera is enabled.
        im.applyCorrections(zeroD, zeroF, zeroF, &c.lens);
    }
    return true;
}

bool writeCalibration(ImageList& list, uint32_t camera) {
    if (camera >= list.cameras.size()) return false;
    ImageListCamera& c = list.cameras[camera];
    for (int i = 0; i < 3; ++i) {
        // Memory is changed before the file is touched, so the folded values stay even when false
        // is returned. Since the deltas are now zero, a retry does not add them twice.
        c.attitudeCorrections[i] += c.attitudeDelta[i];
        c.principal[i] += c.principalDelta[i];
        c.attitudeDelta[i] = c.principalDelta[i] = 0;
    }
    for (ImageListImage& im : list.images) {
        if (uint32_t(im.cameraNumber) != camera) continue;
        // A copy is needed because rederiveImage writes the position into im.xyz, and std::copy
        // must not be given its own source as destination.
        const double xyz[3] = {im.xyz[0], im.xyz[1], im.xyz[2]};
        rederiveImage(im, xyz, c.principal, c.attitudeCorrections, &c.lens);
    }
    UpfTable t;
    // Loads the file again and changes only the keys set below, so its other entries are carried
    // over.
    if (UpfTable::load(t, c.calibrationPath.c_str(), kCalibrationHeader) != 1) return false;
    wchar_t value[256];
    const auto setTriple = [&](const wchar_t* key, const float v[3]) {
        std::swprintf(value, 256, L" %lf %lf %lf", double(v[0]), double(v[1]), double(v[2]));
        return UpfTable::setString(&t, key, value) == 1;
    };
    // The format is chosen per key: %lf prints six decimals and would turn a coefficient like
    // 2.5e-9 into 0.000000, while %e keeps its digits.
    const auto setNumber = [&](const wchar_t* key, const wchar_t* format, double v) {
        std::swprintf(value, 256, format, v);
        return UpfTable::setString(&t, key, value) == 1;
    };
    bool ok = setTriple(L"AttitudeCorrections(HRP)", c.attitudeCorrections) &&
              setTriple(L"PrincipalPoint(XoYoZo)", c.principal);
    const LensCorrection& L = c.lens;
    // With slot 1 at zero, the lens keys in the file stay as they are.
    if (ok && L[1] != 0) {
        // The model name is not stored in the camera, so the size of slot 1 decides: 12.5 is
        // written as ZeroRadius with LensR0, 0.002 as Function with LensA7.
        const bool zeroRadius = L[1] > 1;
        ok = UpfTable::setString(&t, L"LensModel", zeroRadius ? L"ZeroRadius" : L"Function") == 1 &&
             setNumber(L"LensA3", L"%e", L[2]) && setNumber(L"LensA5", L"%e", L[3]) &&
             setNumber(zeroRadius ? L"LensR0" : L"LensA7", L"%lf", L[1]) && setNumber(L"LensP1", L"%e", L[4]) &&
             setNumber(L"LensP2", L"%e", L[5]);
    }
    // A failed set skips the save, so the file keeps its old content; the table is released either
    // way.
    ok = ok && UpfTable::save(t, c.calibrationPath.c_str(), kCalibrationHeader) == 1;
    t.release();
    return ok;
}

}  // namespace kxr

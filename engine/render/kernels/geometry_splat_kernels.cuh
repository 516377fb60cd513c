// The geometry splat: for the surfel channels every drawn pixel's surfel becomes
// an oriented ellipse. GeometrySplatFilterClear empties the output frame;
// GeometrySplat (8 x 8 threads, one pixel each) rebuilds each pixel's surfel from
// its pixel word, depth and record, sizes its screen box and shades it; with the
// photos of an image list on the device the tile first chooses up to 7 photos for
// its nearest and farthest surfel, and each surfel takes the best of those (or of
// all photos) that sees it. Then it draws: small boxes by the pixel's own thread,
// up to 20 large ones a tile by all 64 threads together after a barrier. Every
// drawn pixel intersects the pixel's ray with the surfel's plane and, with a
// photo, takes its colour where the photo sees the hit; the nearest wins through
// the depth-word minimum and a compare-and-swap of the colour.
// Positions are relative to the eye, in world orientation (the view rotation's
// rows are the screen's right, down-the-rows and backward axes).
#pragma once

#include "engine/render/kernels/geometry_splat_math.h"
#include "engine/render/kernels/kernel_constants.cuh"

namespace KXR_KERNEL_NS {

using kxr::surfel::Vec3;

struct SurfelDraw {
    int x, y;            // the surfel's pixel in its eye
    Vec3 centre;         // eye-relative position
    Vec3 tangent1, tangent2, normal;
    float s1, s2;        // tangent drawing scales
    float pixel;         // view pixel size at the surfel
    float bump;          // depth bump of the rim
    uint32_t colour;     // shaded colour word without a photo
    int bx, by;          // half-extents
    // Photo colouring (slot 0: none).
    uint32_t slot;
    uint32_t own;        // the own colour word, unshaded
    float shade;
    Vec3 toPhoto;        // added to an eye-relative point: the point relative to the photo camera
    uint8_t intensity;   // record byte 15 (channel 20)
    bool showsIndex;     // the photo is the view's photo index
    // Photo choice.
    Vec3 rayAxis;        // third axis of the pixel's ray frame
    Vec3 eyeShift;       // the eye camera relative to the view camera
    uint16_t imageNumber;
    float depth;
};

// The tile's photo state in shared memory.
struct TilePhotos {
    kxr::surfel::PhotoProbe probe[64];
    float depth[64];           // the surfel depths; 9e25 where a pixel has none
    float keptScore[64][kxr::surfel::kKeptPhotos];
    uint32_t keptSlot[64][kxr::surfel::kKeptPhotos];
    float fallBackScore[64];
    uint32_t fallBackSlot[64];
    uint32_t slots[kxr::surfel::kTilePhotos];
    unsigned count;
    int nearest, farthest;
};

KXR_KERNEL void GeometrySplatFilterClear(const float* depth, uint32_t* depthWords, uint32_t* colour) {
    (void)depth;
    const ProjectionImageData& v = view32_c;
    const uint32_t x = blockIdx.x * blockDim.x + threadIdx.x, row = blockIdx.y;
    if (x >= uint32_t(v.width)) return;
    const size_t i = size_t(row) * size_t(v.width) + x;
    colour[i] = (v.backgroundColour & 0xFFFFFFu) | uint32_t(v.tagBytes[0]) << 24;
    depthWords[i] = 0xFFFFFFFFu;
}

KXR_DEVICE inline Vec3 viewRow(const ProjectionImageData& v, int r) {
    return kxr::surfel::v3(v.rotation[r][0], v.rotation[r][1], v.rotation[r][2]);
}

// World-oriented vector of view coordinates (R^T p).
KXR_DEVICE inline Vec3 fromView(const ProjectionImageData& v, float x, float y, float z) {
    using namespace kxr::surfel;
    return add(add(mul(viewRow(v, 0), x), mul(viewRow(v, 1), y)), mul(viewRow(v, 2), z));
}

KXR_DEVICE inline const kxr::ImageCamera* photoCameras() {
    return reinterpret_cast<const kxr::ImageCamera*>(uintptr_t(grid32_c.cameras));
}

// Whether slot holds a camera whose photo is on the device.
KXR_DEVICE inline bool photoOnDevice(uint32_t slot) {
    const kxr::Grid32Record& g = grid32_c;
    return g.cameras && slot != 0 && slot < g.cameraCount && photoCameras()[slot].pixels != 0;
}

// The shaded colour of an eye-relative point of a surfel with a photo.
KXR_DEVICE inline uint32_t photoPixelColour(const ProjectionImageData& v, const SurfelDraw& q, kxr::surfel::Vec3 hit) {
    using namespace kxr::surfel;
    const kxr::ImageCamera& c = photoCameras()[q.slot];
    float x, y;
    if (!photoPosition(v, c, add(hit, q.toPhoto), &x, &y)) return q.colour;  // outside the photo: own colour
    const uint32_t rgb = kxr::rules::photoPixel(c, reinterpret_cast<const uint8_t*>(uintptr_t(c.pixels)), x, y);
    return shaded(photoColour(v, v.channel, q.own, rgb, q.intensity, q.showsIndex), q.shade, v.tagBytes[1]);
}

// Draws pixel (dx, dy) of a surfel's box.
KXR_DEVICE inline void drawSurfelPixel(const ProjectionImageData& v, const SurfelDraw& q, int dx, int dy,
                                       uint32_t* colour, uint32_t* depthWords) {
    using namespace kxr::surfel;
    const int px = q.x + dx, py = q.y + dy;
    if (px < 0 || py < 0 || px >= v.width || py >= v.height) return;
    Vec3 hit = q.centre;
    float E = 0.0f;
    if (dx != 0 || dy != 0) {
        const Vec3 p = add(q.centre, mul(add(mul(viewRow(v, 0), float(dx)), mul(viewRow(v, 1), float(dy))), q.pixel));
        Vec3 origin = v3(0, 0, 0);
        if (v.viewFlags & kViewParallel) origin = add(q.centre, mul(viewRow(v, 2), fabsf(v.closestDepth - 10.0f)));
        const Vec3 dir = sub(p, origin);
        const float across = dot(dir, q.normal);
        if (across == 0.0f) return;
        hit = add(origin, mul(dir, dot(sub(q.centre, origin), q.normal) / across));
        const Vec3 l = sub(hit, q.centre);
        const float a = dot(l, q.tangent1), b = dot(l, q.tangent2);
        E = (q.s1 > 0.0f ? a * a / (q.s1 * q.s1) : 0.0f) + (q.s2 > 0.0f ? b * b / (q.s2 * q.s2) : 0.0f);
        if (E > 2.5f) return;
    }
    const float D = E * q.bump - dot(hit, viewRow(v, 2));
    const uint32_t word = depthWord(v, D);
    const size_t i = size_t(py) * size_t(v.width) + size_t(px);
    const uint32_t before = atomicRead(colour + i);
    const uint32_t previous = atomicMin(depthWords + i, word);
    if (previous <= word) return;
    const uint32_t drawn = q.slot ? photoPixelColour(v, q, hit) : q.colour;
    const uint32_t seen = atomicCAS(colour + i, before, drawn);
    if (seen == before) return;
    // Another thread wrote meanwhile: still the nearest, swap against what it wrote.
    atomicMin(depthWords + i, word);
    if (atomicRead(depthWords + i) == word) atomicCAS(colour + i, seen, drawn);
}

KXR_DEVICE inline void drawSurfel(const ProjectionImageData& v, const SurfelDraw& q, uint32_t* colour,
                                  uint32_t* depthWords) {
    for (int dy = -q.by; dy < q.by; ++dy)
        for (int dx = -q.bx; dx < q.bx; ++dx) drawSurfelPixel(v, q, dx, dy, colour, depthWords);
}

// The surfel of pixel (x, y) of an eye ready to draw; false when the pixel draws nothing.
KXR_DEVICE inline bool pixelSurfel(const ProjectionImageData& v, const unsigned long long* pixels, const float* depths,
                                   int x, int y, int eye, SurfelDraw* out) {
    using namespace kxr::surfel;
    const bool parallel = v.viewFlags & kViewParallel, stereo = v.viewFlags & kViewStereo;
    const bool shared = stereo && (v.renderFlags & 9u) == 1u;
    const size_t eyeOffset = shared ? 0 : size_t(eye) * size_t(v.width) * size_t(v.height);
    const size_t i = eyeOffset + size_t(y) * size_t(v.width) + size_t(x);
    const uint64_t word = pixels[i];
    const uint64_t index = word >> 20;
    if (index == 0) return false;
    const kxr::Grid32Record& grid = grid32_c;
    const uint64_t nodes = uint64_t(grid.nodeCount) + 5;
    const uint32_t channel = v.channel;
    // Record bytes read: the Surfel channel's 12, the others' 16 (colour bytes, or a leading word).
    const uint32_t width = channel == 21 ? 12u : 16u;
    const uint8_t* record;
    float fx, fy;
    int level = -1;
    if (index < nodes) {
        if (!grid.nodeValues || grid.nodeValueWidth < width) return false;
        record = reinterpret_cast<const uint8_t*>(grid.nodeValues) + index * grid.nodeValueWidth;
        fx = float(int8_t(word & 255u)) * 0.01f;
        fy = float(int8_t((word >> 8) & 255u)) * 0.01f;
        level = int((word >> 16) & 15u) + 6;
    } else {
        const kxr::ConstMemoryBlockStreamer& bs = blockStreamer_c;
        if (!bs.channelPool || int(bs.channelWidth) < int(width)) return false;
        record = reinterpret_cast<const uint8_t*>(bs.channelPool) + (index - nodes) * uint64_t(bs.channelWidth);
        auto signed10 = [](uint32_t b) { return int(b & 511u) - int(b & 512u); };
        fx = float(signed10(uint32_t(word))) * 0.002f;
        fy = float(signed10(uint32_t(word >> 10))) * 0.002f;
    }
    uint32_t groupWord = 0;
    if (channel == 23 || channel == 48) {
        if (level < 0 || channel == 23) memcpy(&groupWord, record, 4);
        if (level >= 0) groupWord = 0;  // a tree node has no group
        record += 4;
    }
    if (float(record[11]) < v.densityClip) return false;
    const float depth = depths[i];
    if (!(depth > 0.0f) && !parallel) return false;

    // Position, relative to the eye.
    float sx = float(x) + fx;
    const float cx = eye == 0 ? v.centreColumnLeft : v.centreColumnRight;
    const float fz = v.focalLength * v.zoom;
    if (shared && !parallel) {
        const float g = v.halfWidth / depth;
        const float xp = (sx + 0.5f - (v.centreColumnLeft + v.centreColumnRight) * 0.5f) / g;
        sx = cx + g * (xp + (eye == 0 ? v.stereoDistance : -v.stereoDistance)) - 0.5f;
        if (sx < 0.0f || sx >= float(v.width - 1)) return false;
        x = int(sx);
    }
    float X, Y;
    if (parallel) {
        X = (sx - cx) / v.halfWidth / v.zoom / v.aspect;
        Y = (float(y) + fy - v.centreRow) / (float(v.height) * 0.5f) / v.zoom;
    } else {
        const float g = v.halfWidth / depth;
        X = (sx - cx) / g / fz / v.aspect;
        Y = (float(y) + fy - v.centreRow) / (g * v.aspect) / fz;
    }
    const Vec3 centre = fromView(v, X, Y, -depth);
    const float pixel = parallel ? 1.0f / (v.zoom * float(v.height) * 0.5f)
                                 : fabsf(depth) / (v.zoom * v.focalLength * float(v.height) * 0.5f);

    // Shape.
    const Frame f = surfelFrame(int8_t(record[0]), int8_t(record[1]), int8_t(record[2]));
    float s[3];
    if (level >= 0) {
        const float size = ldexpf(1.0f, level - 1) * 20.0f;
        s[0] = size * 0.02f, s[1] = s[2] = size * 0.49f;
    } else {
        surfelScales(record + 3, record[11], v.depthScale, v.gridUnit, s);
        const float k = (v.pointSize + 1.0f) / 500000.0f * 10.0f * v.gridUnit;
        for (float& c : s) c *= k;
    }
    if ((v.renderFlags & 6u) == 2u) {
        const float sum = s[0] + s[1] + s[2];
        s[0] = 0.02f * sum, s[1] = s[2] = 0.49f * sum;
    }
    capScales(s, v.surfelSizeLimit, level >= 0);
    // The pixel's ray frame: the view's axes turned toward the pixel.
    Vec3 F0 = viewRow(v, 0), F1 = viewRow(v, 1), F2 = viewRow(v, 2);
    if (!parallel) {
        const float a1 = atan2f(pixel * (float(y) - float(v.height) * 0.5f), depth);
        const float a2 = atan2f(pixel * (sx - float(v.width) * 0.5f), depth);
        const float c1 = cosf(a1), s1 = sinf(a1), c2 = cosf(a2), s2 = sinf(a2);
        F0 = fromView(v, c2, 0.0f, s2);
        F1 = fromView(v, -s1 * s2, c1, s1 * c2);
        F2 = fromView(v, -c1 * s2, -s1, c1 * c2);
    }
    const Vec3 t1 = mul(f.tangent1, s[1]), t2 = mul(f.tangent2, s[2]);
    const Extents box = screenExtents(dot(F0, t1), dot(F1, t1), dot(F0, t2), dot(F1, t2), pixel);
    for (float& c : s) c *= box.shrink;
    const float len = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const float bump = v.contrast != 0.0f ? (s[1] > 2.0f * s[0] ? 1.5f : 0.5f) * len : 0.0f;

    // Shade.
    const Vec3 n = f.normal;
    const uint8_t side = dot(centre, n) < 0.0f ? record[9] : record[10];
    float lt = 255.0f;
    if (v.contrastLevel > 0.0f) {
        const float theta = float(v.contrastAngle) * 0.01f * 1.5707963f;
        const Vec3 axis = viewRow(v, 2);
        const float horizontal = axis.x * axis.x + axis.y * axis.y;
        Vec3 light = v3(0.0f, cosf(theta), sinf(theta));
        if (horizontal > 0.01f) {
            const float h = sqrtf(horizontal);
            const Vec3 world = v3(cosf(theta) * axis.x / h, cosf(theta) * axis.y / h, sinf(theta));
            light = v3(dot(viewRow(v, 0), world), dot(viewRow(v, 1), world), dot(viewRow(v, 2), world));
        }
        const Vec3 nv = v3(dot(viewRow(v, 0), n), dot(viewRow(v, 1), n), dot(viewRow(v, 2), n));
        Vec3 eyeToSurfel = v3(0.0f, 0.0f, -1.0f);
        if (!parallel) eyeToSurfel = mul(v3(X, Y, -depth), 1.0f / length(v3(X, Y, -depth)));
        lt = lightTerm(nv, eyeToSurfel, light, v.contrastLevel);
    }
    const float shade = shadeOf(side, lt, v.contrastDetail);

    // Own colour; the photo, the grey of a raster ring and the back-side dimming follow
    // once the tile has chosen its photos (settleColour).
    const kxr::GpuBase& base = base_c;
    const uint32_t classWord = kxr::rules::paletteColour(base.palette, base.classMap, record[8]);
    Vec3 eyeShift = v3(0.0f, 0.0f, 0.0f);
    if (stereo) {
        const float sigma = v.stereoDistance / (v.focalLength * v.zoom * v.aspect);
        eyeShift = mul(viewRow(v, 0), eye == 0 ? -sigma : sigma);
    }

    out->x = x;
    out->y = y;
    out->centre = centre;
    out->tangent1 = f.tangent1;
    out->tangent2 = f.tangent2;
    out->normal = n;
    out->s1 = s[1];
    out->s2 = s[2];
    out->pixel = pixel;
    out->bump = bump;
    out->bx = box.bx;
    out->by = box.by;
    out->slot = 0;
    out->own = ownColour(v, channel, record, groupWord, classWord);
    out->shade = shade;
    out->toPhoto = v3(0.0f, 0.0f, 0.0f);
    out->intensity = channel == 20 ? record[15] : 255;
    out->showsIndex = false;
    out->rayAxis = F2;
    out->eyeShift = eyeShift;
    out->imageNumber = uint16_t(record[6] | record[7] << 8);
    out->depth = depth;
    out->colour = 0;
    return true;
}

KXR_DEVICE inline kxr::surfel::PhotoProbe probeOf(const SurfelDraw& q) {
    return kxr::surfel::PhotoProbe{kxr::surfel::add(q.centre, q.eyeShift), q.normal, q.rayAxis, q.pixel};
}

// The lowest-scoring photo for one surfel among `count` slots (skipping empty ones
// and photos not on the device); 0 when none sees it.
KXR_DEVICE inline uint32_t bestSurfelPhoto(const ProjectionImageData& v, const kxr::surfel::PhotoProbe& probe,
                                           const uint32_t* slots, uint32_t count) {
    float best = kxr::surfel::kNoScore;
    uint32_t chosen = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (!photoOnDevice(slots[k])) continue;
        const float score = kxr::surfel::surfelScore(v, photoCameras()[slots[k]], probe);
        if (score < best) best = score, chosen = slots[k];
    }
    return chosen;
}

// Chooses the surfel's photo (the view's photo index, its image number, else the
// tile's photos, else all photos on the device) and settles its colour without
// one: the own colour, grey or white with a raster ring, halved on the back side.
KXR_DEVICE inline void settleColour(const ProjectionImageData& v, const TilePhotos& tile, SurfelDraw* q) {
    using namespace kxr::surfel;
    const uint32_t channel = v.channel;
    const kxr::Grid32Record& grid = grid32_c;
    uint32_t slot = 0;
    if (q->own == 0 && v.photoIndex != 0 && photoOnDevice(uint32_t(int32_t(v.photoIndex) + 1))) {
        slot = uint32_t(int32_t(v.photoIndex) + 1);
        q->showsIndex = true;
    }
    if (!slot && (channel == 21 || channel == 23 || channel == 46) && (q->imageNumber != 0 || channel == 46) &&
        photoOnDevice(uint32_t(q->imageNumber) + 1))
        slot = uint32_t(q->imageNumber) + 1;
    if (!slot && grid.cameras && !(channel == 20 && q->bx == 2 && q->by == 2)) {
        const PhotoProbe probe = probeOf(*q);
        slot = bestSurfelPhoto(v, probe, tile.slots, tile.count);
        if (!slot && grid.residency)
            slot = bestSurfelPhoto(v, probe, reinterpret_cast<const uint32_t*>(uintptr_t(grid.residency)),
                                   grid.imageLimit);
    }
    q->slot = slot;
    uint32_t own = q->own;
    if (slot) {
        q->toPhoto = sub(q->eyeShift, photoOffset(v, photoCameras()[slot]));
    } else {
        if (v.rasterRing > 0.0f) {
            const uint32_t grey = channel == 20 ? q->intensity : 255u;
            own = (own & 0xFF000000u) | grey << 16 | grey << 8 | grey;
        }
        if ((v.viewFlags & 0x30u) && dot(q->normal, q->rayAxis) < 0.0f)
            own = (own & 0xFF000000u) | ((own >> 1) & 0x7F7F7Fu);
    }
    q->colour = shaded(own, q->shade, v.tagBytes[1]);
}

// One thread's part of the tile's photo scan: slot-table entries t, t + 64, ...
// scored for the tile's nearest and farthest surfel; the thread keeps its 6 lowest
// scores and its lowest fall-back score.
KXR_DEVICE inline void scanTilePhotos(const ProjectionImageData& v, TilePhotos& tile, unsigned t) {
    using namespace kxr::surfel;
    const kxr::Grid32Record& grid = grid32_c;
    const uint32_t* table = reinterpret_cast<const uint32_t*>(uintptr_t(grid.residency));
    float* kept = tile.keptScore[t];
    uint32_t* keptSlot = tile.keptSlot[t];
    for (int k = 0; k < kKeptPhotos; ++k) kept[k] = kNoScore, keptSlot[k] = 0;
    tile.fallBackScore[t] = kNoScore;
    tile.fallBackSlot[t] = 0;
    if (tile.nearest < 0 || !table || !grid.cameras) return;
    const PhotoProbe& nearest = tile.probe[tile.nearest];
    const PhotoProbe& farthest = tile.probe[tile.farthest];
    int count = 0;
    for (uint32_t e = t; e < grid.imageLimit; e += 64) {
        const uint32_t slot = table[e];
        if (!photoOnDevice(slot)) continue;
        bool fallBack = false;
        const float score = tileScore(v, photoCameras()[slot], nearest, farthest, &fallBack);
        if (!(score < kNoScore)) continue;
        if (fallBack) {
            if (score < tile.fallBackScore[t]) tile.fallBackScore[t] = score, tile.fallBackSlot[t] = slot;
            continue;
        }
        keepPhoto(kept, keptSlot, &count, score, slot);
    }
}

// One thread merges the threads' kept photos in up to 6 passes (each the lowest
// entry at the threads' cursors, the lower thread on a tie) and adds the lowest
// fall-back photo.
KXR_DEVICE inline void mergeTilePhotos(TilePhotos& tile) {
    using namespace kxr::surfel;
    int cursor[64] = {};
    tile.count = 0;
    for (int pass = 0; pass < kKeptPhotos; ++pass) {
        int best = -1;
        for (int k = 0; k < 64; ++k) {
            if (cursor[k] >= kKeptPhotos || !(tile.keptScore[k][cursor[k]] < kNoScore)) continue;
            if (best < 0 || tile.keptScore[k][cursor[k]] < tile.keptScore[best][cursor[best]]) best = k;
        }
        if (best < 0) break;
        tile.slots[tile.count++] = tile.keptSlot[best][cursor[best]++];
    }
    int fallBack = -1;
    for (int k = 0; k < 64; ++k)
        if (tile.fallBackScore[k] < kNoScore && (fallBack < 0 || tile.fallBackScore[k] < tile.fallBackScore[fallBack]))
            fallBack = k;
    if (fallBack >= 0) tile.slots[tile.count++] = tile.fallBackSlot[fallBack];
}

KXR_KERNEL void GeometrySplat(uint32_t* colour, uint32_t* depthWords, const unsigned long long* pixels,
                              const float* depths) {
    const ProjectionImageData& v = view32_c;
    KXR_SHARED SurfelDraw queue[kxr::surfel::kQueueCapacity];
    KXR_SHARED unsigned queued;
    KXR_SHARED TilePhotos tile;
    const unsigned t = threadIdx.y * blockDim.x + threadIdx.x;
    const int tileRows = (v.height + 7) / 8;
    const int eye = int(blockIdx.y) >= tileRows ? 1 : 0;
    const int x = int(blockIdx.x) * 8 + int(threadIdx.x), y = (int(blockIdx.y) - eye * tileRows) * 8 + int(threadIdx.y);
    const size_t eyePixels = size_t(eye) * size_t(v.width) * size_t(v.height);
    uint32_t* eyeColour = colour + eyePixels;
    uint32_t* eyeDepth = depthWords + eyePixels;
    if (t == 0) queued = 0;
    SurfelDraw mine;
    const bool drawn = x < v.width && y < v.height && pixelSurfel(v, pixels, depths, x, y, eye, &mine);
    tile.depth[t] = drawn ? mine.depth : 9e25f;
    if (drawn) tile.probe[t] = probeOf(mine);
    __syncthreads();
    // The tile's nearest and farthest surfel (the lower thread on equal depths).
    if (t == 0) {
        tile.nearest = tile.farthest = -1;
        for (int k = 0; k < 64; ++k) {
            if (!(tile.depth[k] < 9e25f)) continue;
            if (tile.nearest < 0 || tile.depth[k] < tile.depth[tile.nearest]) tile.nearest = k;
            if (tile.farthest < 0 || tile.depth[k] > tile.depth[tile.farthest]) tile.farthest = k;
        }
    }
    __syncthreads();
    scanTilePhotos(v, tile, t);
    __syncthreads();
    if (t == 0) mergeTilePhotos(tile);
    __syncthreads();
    if (drawn) {
        settleColour(v, tile, &mine);
        bool own = true;
        if (mine.bx >= 4 && mine.by >= 4) {
            const unsigned slot = atomicAdd(&queued, 1u);
            if (slot < unsigned(kxr::surfel::kQueueCapacity)) {
                queue[slot] = mine;
                own = false;
            }
        }
        if (own) drawSurfel(v, mine, eyeColour, eyeDepth);
    }
    __syncthreads();
    const unsigned n = queued < unsigned(kxr::surfel::kQueueCapacity) ? queued : unsigned(kxr::surfel::kQueueCapacity);
    for (unsigned k = 0; k < n; ++k) {
        const SurfelDraw& q = queue[k];
        const int w = 2 * q.bx, count = w * 2 * q.by;
        for (int p = int(t); p < count; p += 64) drawSurfelPixel(v, q, p % w - q.bx, p / w - q.by, eyeColour, eyeDepth);
    }
}

}  // namespace KXR_KERNEL_NS

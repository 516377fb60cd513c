// The view record and the picking request: the two records that cross the
// exported interface on every redraw and every pick.
//
// ProjectionImageData is shared byte for byte by the host, the CPU renderer and
// the GPU kernels (it is uploaded unchanged as the kernels' view constant), so it
// is a plain trivially copyable record with a fixed layout: fixed-width fields,
// explicit reserved bytes wherever the layout has a gap, and static checks of the
// size and of the offsets every party relies on. It has no constructor: fill it
// with kxrSetDefaultView.
//
// Direction of each field: [in] set by the caller, [out] set by the engine,
// [in/out] both. Keys in quotes are the names under which sessions store a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/base/point_types.h"

namespace kxr {
class OctGrid;
}

// Bits of ProjectionImageData::viewFlags.
inline constexpr uint32_t kViewParallel = 1u << 0;         // parallel projection; clear = perspective
inline constexpr uint32_t kViewStereo = 1u << 1;           // the right-eye image follows the left one
inline constexpr uint32_t kViewDensityShading = 1u << 2;   // set per frame by the CPU renderer
inline constexpr int kViewSurfaceShadingShift = 4;         // bits 4-5: surface shading option
inline constexpr int kViewHostNumberShift = 6;             // bits 6-8: host view number 0-7
inline constexpr uint32_t kViewHostNumberMask = 7u << kViewHostNumberShift;

// Values of ProjectionImageData::stereoMode.
inline constexpr int32_t kStereoFixed = 1;  // fixed separation
inline constexpr int32_t kStereoAuto = 2;   // separation from closestDepth

struct ProjectionImageData {
    // Camera and frame.
    double cameraN;           // [in] camera world x ("Camera N")
    double cameraE;           // [in] camera world y ("Camera E")
    double cameraZ;           // [in] camera world z ("Camera Z")
    int32_t cameraGrid[3];    // [out] camera in grid units, truncated per axis
    uint32_t viewFlags;       // [in] kView... bits
    float clipFront;          // [in] front clip distance ("Clip Front"); -9e25 = none
    float clipFar;            // [in] rear clip distance ("Clip Far"); 9e25 = none
    float stereoDistance;     // [in/out] stereo shift in clip-x units ("Stereo Distance")
    float aspect;             // [out] height / width
    int32_t height;           // [in] frame rows
    int32_t width;            // [in] frame columns; row length of the slices
    int16_t cullingMargin;    // [in] culling margin of the renderer, pixels
    int16_t pageIndex;        // [in] view page 0-7 that receives the frame

    // Derived projection (kxrSetMatrixAndPLD).
    int32_t lastRow;          // [out] height - 1
    int32_t lastColumn;       // [out] width - 1
    int32_t pixelCount;       // [out] height * width; offset of the right-eye image
    float centreColumnLeft;   // [out] projection centre column, left (mono: only) eye
    float centreColumnRight;  // [out] the same for the right eye
    float centreRow;          // [out] projection centre row
    float halfWidth;          // [out] width / 2: pixels per unit of projected coordinate
    double hostMatrix[3][4];  // [out] grid -> clip x, clip y * aspect, clip w (row-major)
    float extent[3];          // [out] eye-space extent factors of a unit cell (x, y, depth)
    float closestDepth;       // [in/out] distance of the closest visible points
    float gridUnit;           // [out] project x scale as f32
    float centreColumn;       // [out] mean of the two eye centre columns
    float deviceMatrix[4][4]; // [out] grid (shifted by offsetGrid) -> clip, row-major;
                              //       row 1 without the aspect factor
    int32_t offsetGrid[2];    // [out] (project offset - camera) in grid units, x and y

    // Buffers.
    uint32_t* frameSlice;     // [in/out] this view's colour words; null = the page's
    uint32_t* depthSlice;     // [in/out] this view's depth words; null = the page's
    kxr::OctGrid* tree;       // [out] the project tree being drawn
    uint8_t reserved312[8];
    uint8_t tagBytes[4];      // [in] alpha bytes OR-ed into the top byte of frame
                              //      words: background, full, half, outline

    // Depth linearisation.
    float depthA;             // [out] perspective: (far + near) / (far - near)
    float depthB;             // [out] perspective: 2 * far * near / (near - far)
    float orthoScale;         // [out] parallel: 2 / (far - near)
    float orthoOffset;        // [out] parallel: -(far + near) / (far - near)
    uint8_t reserved340[4];
    float userClipFront;      // [in] fixed front clip ("User Clip Front")
    float userClipFar;        // [in] fixed rear clip ("User Clip Far"); 9e25 = not set

    // Work pointers of the CPU finishing passes.
    uint32_t* sourceColour;
    uint32_t* targetColour;
    uint32_t* sourceDepth;
    uint32_t* targetDepth;

    // Render settings.
    uint32_t renderFlags;     // [in] render mode bits ("Render Mode")
    float renderingQuality;   // [in] ("Rendering Quality")
    float contrast;           // [in] depth contrast strength ("Contrast")
    float normalShading;      // [in] strength of normal-based shading
    float hiresFactor;        // [in] render at this multiple of the size; 1 = off
    float focalLength;        // [in/out] perspective focal length ("Focal Length")
    float zoom;               // [in] ("Zoom")
    float rotation[3][3];     // [in] world -> eye rotation, row i = eye axis i ("Rotation")
    uint8_t contrastDetail;   // [in] ("Contrast Detail")
    uint8_t contrastAngle;    // [in] ("Contrast Angle")
    uint8_t surfelSizeLimit;  // [in] ("Surfel Size Limit")
    uint8_t colourMode;       // [in] 1 = grey ramps
    float elevationColourBase;   // [in] base of the elevation colour ramp
    float elevationColourScale;  // [in] scale of the elevation colour ramp
    float brightnessLevel;    // [in] ("Brightness Level")
    float densityClip;        // [in] ("Density Clip")
    float contrastLevel;      // [in] ("Contrast Level")
    float rgbIntensityMix;    // [in] ("RGB2I Mix")
    float distanceClip;       // [in] ("Distance Clip")
    float pointSize;          // [in] ("Point Size")
    uint8_t skipPoints;       // [in] the renderer draws no blocks
    uint8_t unloadAllBlocks;  // [in] the block loader unloads every block
    uint8_t loadedBlocksOnly; // [in] the block loader loads only slots marked loaded
    uint8_t reserved487[5];
    uint32_t pointColour;     // [in] colour of a point whose computed colour is 0
    uint32_t backgroundColour;  // [in] colour of cleared pixels
    uint32_t clearColour;     // [in] colour that kxrClear fills
    float elevationK;         // [in] vertical exaggeration ("ElevationHighlightK")
    float elevationZ0;        // [in] its base height ("ElevationHighlightZ0")
    float stereoOffset;       // [in/out] stereo screen offset ("Stereo Offset")
    int32_t stereoMode;       // [in] kStereoFixed or kStereoAuto
    uint8_t reserved520;
    uint8_t returnDepth;      // [in] the frame step also copies depth into depthSlice
    uint8_t reserved522[2];
    int32_t rendered;         // [out] 1 after a successful kxrSetView
    float principalOffsetX;   // [in] horizontal shift of the projection centre, pixels
    float principalOffsetY;   // [in] vertical shift of the projection centre, pixels
    float projectSpacing;     // [out] spacing value of the loaded project
    float depthScale;         // [out] the engine's depth-estimation scale
    PointCloudSummary summary;  // [in/out] scale, offset and bounds of the project

    // Worker copy and depth estimation results.
    uint32_t workerStride;    // [out] number of render workers - 1
    float closeDepth;         // [out] close depth of the depth estimation
    float farDepth;           // [out] far depth of the estimation; far plane lower bound
    float cameraAdvance;      // [in] kxrSetViewAsync moves the camera back this far
    float noDepth;            // [out] depth meaning nothing found (9e25)
    uint32_t emptyDepthWord;  // [out] depth word of a pixel without a point
    int16_t groupFocusOff;    // [in] non-zero: groupIdFocus does not restrict picking
    uint8_t reserved674[4];
    int16_t photoIndex;       // [in] photo shown by the image channels
    int16_t deviceIndex;      // [out] worker copy: GPU index of the worker
    int16_t workerIndex;      // [out] worker copy: the worker's index
    int32_t channel;          // [in/out] channel id to render ("Channel")
    uint8_t reserved688[4];
    int16_t saturation;       // [in] ("Saturation")
    uint8_t reserved694[2];
    float rasterPixelCutoff;  // [in] ("Raster Pixel Cutoff")
    uint32_t highlightColourSource;  // [in] ("Highlight Color Source")
    uint8_t reserved704[4];
    uint32_t focusClass;      // [in] ("Focus Class")
    float depthRangeNear;     // [in] depth range kept with the view; 9e25 = none
    float depthRangeFar;      // [in] far end of that range; 9e25 = none
    uint8_t reserved720[8];
    double timeRange[2];      // [in] time range of the time-based channels
    float highlightBand[2];   // [in] highlight band; 9e25 = none
    float depthMark;          // [in] depth mark
    uint16_t groupDisplayMode;  // [in] ("Group Display Mode")
    uint8_t reserved758[2];
    uint32_t groupIdPrimary;  // [in] first split group id
    uint32_t groupIdSecondary;  // [in] second split group id
    uint32_t groupIdFocus;    // [in] group id that restricts picking to one group
    uint8_t stereoStatic;     // [in] ("Stereo Static")
    uint8_t reserved773[3];
    float stereoStaticLimit;  // [in] ("Stereo Static Limit")
    float stereoUsedDistance; // [in] ("Stereo Used Distance")
    float rasterBorders;      // [in] ("Raster Borders")
    float rasterRing;         // [in] ("Raster Ring")
    float lensMultipliers[5]; // [in] lens multipliers of R0 or A7, A3, A5, P1, P2
                              //      (0.5 = as calibrated)
    uint32_t imageFilter;     // [in] image number filter of the distance-with-surfel channel
    uint32_t imageTolerance;  // [in] tolerance of imageFilter
    float stereoPdStatic;     // [in] ("Stereo PD Multiplier Static")
    float stereoPdCentered;   // [in] ("Stereo PD Multiplier Centered")
    float stereoPdAuto;       // [in] ("Stereo PD Multiplier Auto")
    float stereoPlaneDistance;  // [in] ("Stereo Plane Distance")
    uint8_t reserved836[4];
};

// SnapMouse::state values.
inline constexpr int16_t kSnapRefused = 0;
inline constexpr int16_t kSnapPoint = 1;         // a point was found
inline constexpr int16_t kSnapDepthOnly = 2;     // no point; the world point is the unprojected mouse
inline constexpr int16_t kSnapWorkerSplat = 3;   // worker copies only (Gaussian splat channels)
inline constexpr int16_t kSnapNothing = 4;       // nothing under the mouse
inline constexpr int16_t kSnapUnproject = 5;     // kxrCalculateInverseProjection: unproject only

// A picking request and its result.
struct SnapMouse {
    int16_t x;                // [in] mouse column, pixels from the left
    int16_t y;                // [in] mouse row, pixels from the top; negative = none
    uint8_t reserved4[2];
    int16_t state;            // [out] kSnap... result
    int16_t answeringDevice;  // [out] GPU index of the worker that produced the result
    uint8_t reserved10[2];
    float depth;              // [in/out] depth along the view axis (9e25 after a refusal)
    double world[3];          // [in/out] world x, y, z of the picked point
    int32_t hitIndex;         // [in/out] index of the point in its block; -1 = none
    float score;              // [out] picking score (smaller is better)
    int32_t groupId;          // [out] group id of the picked point
    int32_t blockNumber;      // [out] block that holds the point
    uint32_t pointClass;      // [out] class byte of the picked point
    uint32_t listNode;        // [out] node index of the list that held the point
    uint8_t channelValue[16]; // [out] first 16 bytes of the point's channel value
};

static_assert(sizeof(void*) == 8, "the view record's layout assumes 64-bit pointers");
static_assert(std::is_trivially_copyable_v<ProjectionImageData>);
static_assert(std::is_standard_layout_v<ProjectionImageData>);
static_assert(std::is_trivially_copyable_v<SnapMouse>);
static_assert(std::is_standard_layout_v<SnapMouse>);

static_assert(sizeof(ProjectionImageData) == 840);
static_assert(offsetof(ProjectionImageData, cameraGrid) == 24);
static_assert(offsetof(ProjectionImageData, viewFlags) == 36);
static_assert(offsetof(ProjectionImageData, clipFront) == 40);
static_assert(offsetof(ProjectionImageData, clipFar) == 44);
static_assert(offsetof(ProjectionImageData, stereoDistance) == 48);
static_assert(offsetof(ProjectionImageData, aspect) == 52);
static_assert(offsetof(ProjectionImageData, height) == 56);
static_assert(offsetof(ProjectionImageData, width) == 60);
static_assert(offsetof(ProjectionImageData, cullingMargin) == 64);
static_assert(offsetof(ProjectionImageData, pageIndex) == 66);
static_assert(offsetof(ProjectionImageData, lastRow) == 68);
static_assert(offsetof(ProjectionImageData, lastColumn) == 72);
static_assert(offsetof(ProjectionImageData, pixelCount) == 76);
static_assert(offsetof(ProjectionImageData, centreColumnLeft) == 80);
static_assert(offsetof(ProjectionImageData, centreColumnRight) == 84);
static_assert(offsetof(ProjectionImageData, centreRow) == 88);
static_assert(offsetof(ProjectionImageData, halfWidth) == 92);
static_assert(offsetof(ProjectionImageData, hostMatrix) == 96);
static_assert(offsetof(ProjectionImageData, extent) == 192);
static_assert(offsetof(ProjectionImageData, closestDepth) == 204);
static_assert(offsetof(ProjectionImageData, gridUnit) == 208);
static_assert(offsetof(ProjectionImageData, centreColumn) == 212);
static_assert(offsetof(ProjectionImageData, deviceMatrix) == 216);
static_assert(offsetof(ProjectionImageData, offsetGrid) == 280);
static_assert(offsetof(ProjectionImageData, frameSlice) == 288);
static_assert(offsetof(ProjectionImageData, depthSlice) == 296);
static_assert(offsetof(ProjectionImageData, tree) == 304);
static_assert(offsetof(ProjectionImageData, tagBytes) == 320);
static_assert(offsetof(ProjectionImageData, depthA) == 324);
static_assert(offsetof(ProjectionImageData, depthB) == 328);
static_assert(offsetof(ProjectionImageData, orthoScale) == 332);
static_assert(offsetof(ProjectionImageData, orthoOffset) == 336);
static_assert(offsetof(ProjectionImageData, userClipFront) == 344);
static_assert(offsetof(ProjectionImageData, userClipFar) == 348);
static_assert(offsetof(ProjectionImageData, sourceColour) == 352);
static_assert(offsetof(ProjectionImageData, targetDepth) == 376);
static_assert(offsetof(ProjectionImageData, renderFlags) == 384);
static_assert(offsetof(ProjectionImageData, renderingQuality) == 388);
static_assert(offsetof(ProjectionImageData, contrast) == 392);
static_assert(offsetof(ProjectionImageData, normalShading) == 396);
static_assert(offsetof(ProjectionImageData, hiresFactor) == 400);
static_assert(offsetof(ProjectionImageData, focalLength) == 404);
static_assert(offsetof(ProjectionImageData, zoom) == 408);
static_assert(offsetof(ProjectionImageData, rotation) == 412);
static_assert(offsetof(ProjectionImageData, contrastDetail) == 448);
static_assert(offsetof(ProjectionImageData, contrastAngle) == 449);
static_assert(offsetof(ProjectionImageData, surfelSizeLimit) == 450);
static_assert(offsetof(ProjectionImageData, colourMode) == 451);
static_assert(offsetof(ProjectionImageData, elevationColourBase) == 452);
static_assert(offsetof(ProjectionImageData, elevationColourScale) == 456);
static_assert(offsetof(ProjectionImageData, brightnessLevel) == 460);
static_assert(offsetof(ProjectionImageData, densityClip) == 464);
static_assert(offsetof(ProjectionImageData, contrastLevel) == 468);
static_assert(offsetof(ProjectionImageData, rgbIntensityMix) == 472);
static_assert(offsetof(ProjectionImageData, distanceClip) == 476);
static_assert(offsetof(ProjectionImageData, pointSize) == 480);
static_assert(offsetof(ProjectionImageData, skipPoints) == 484);
static_assert(offsetof(ProjectionImageData, unloadAllBlocks) == 485);
static_assert(offsetof(ProjectionImageData, loadedBlocksOnly) == 486);
static_assert(offsetof(ProjectionImageData, pointColour) == 492);
static_assert(offsetof(ProjectionImageData, backgroundColour) == 496);
static_assert(offsetof(ProjectionImageData, clearColour) == 500);
static_assert(offsetof(ProjectionImageData, elevationK) == 504);
static_assert(offsetof(ProjectionImageData, elevationZ0) == 508);
static_assert(offsetof(ProjectionImageData, stereoOffset) == 512);
static_assert(offsetof(ProjectionImageData, stereoMode) == 516);
static_assert(offsetof(ProjectionImageData, returnDepth) == 521);
static_assert(offsetof(ProjectionImageData, rendered) == 524);
static_assert(offsetof(ProjectionImageData, principalOffsetX) == 528);
static_assert(offsetof(ProjectionImageData, principalOffsetY) == 532);
static_assert(offsetof(ProjectionImageData, projectSpacing) == 536);
static_assert(offsetof(ProjectionImageData, depthScale) == 540);
static_assert(offsetof(ProjectionImageData, summary) == 544);
static_assert(offsetof(ProjectionImageData, workerStride) == 648);
static_assert(offsetof(ProjectionImageData, closeDepth) == 652);
static_assert(offsetof(ProjectionImageData, farDepth) == 656);
static_assert(offsetof(ProjectionImageData, cameraAdvance) == 660);
static_assert(offsetof(ProjectionImageData, noDepth) == 664);
static_assert(offsetof(ProjectionImageData, emptyDepthWord) == 668);
static_assert(offsetof(ProjectionImageData, groupFocusOff) == 672);
static_assert(offsetof(ProjectionImageData, photoIndex) == 678);
static_assert(offsetof(ProjectionImageData, deviceIndex) == 680);
static_assert(offsetof(ProjectionImageData, workerIndex) == 682);
static_assert(offsetof(ProjectionImageData, channel) == 684);
static_assert(offsetof(ProjectionImageData, saturation) == 692);
static_assert(offsetof(ProjectionImageData, rasterPixelCutoff) == 696);
static_assert(offsetof(ProjectionImageData, highlightColourSource) == 700);
static_assert(offsetof(ProjectionImageData, focusClass) == 708);
static_assert(offsetof(ProjectionImageData, depthRangeNear) == 712);
static_assert(offsetof(ProjectionImageData, depthRangeFar) == 716);
static_assert(offsetof(ProjectionImageData, timeRange) == 728);
static_assert(offsetof(ProjectionImageData, highlightBand) == 744);
static_assert(offsetof(ProjectionImageData, depthMark) == 752);
static_assert(offsetof(ProjectionImageData, groupDisplayMode) == 756);
static_assert(offsetof(ProjectionImageData, groupIdPrimary) == 760);
static_assert(offsetof(ProjectionImageData, groupIdSecondary) == 764);
static_assert(offsetof(ProjectionImageData, groupIdFocus) == 768);
static_assert(offsetof(ProjectionImageData, stereoStatic) == 772);
static_assert(offsetof(ProjectionImageData, stereoStaticLimit) == 776);
static_assert(offsetof(ProjectionImageData, stereoUsedDistance) == 780);
static_assert(offsetof(ProjectionImageData, rasterBorders) == 784);
static_assert(offsetof(ProjectionImageData, rasterRing) == 788);
static_assert(offsetof(ProjectionImageData, lensMultipliers) == 792);
static_assert(offsetof(ProjectionImageData, imageFilter) == 812);
static_assert(offsetof(ProjectionImageData, imageTolerance) == 816);
static_assert(offsetof(ProjectionImageData, stereoPdStatic) == 820);
static_assert(offsetof(ProjectionImageData, stereoPdCentered) == 824);
static_assert(offsetof(ProjectionImageData, stereoPdAuto) == 828);
static_assert(offsetof(ProjectionImageData, stereoPlaneDistance) == 832);

static_assert(sizeof(SnapMouse) == 80);
static_assert(offsetof(SnapMouse, y) == 2);
static_assert(offsetof(SnapMouse, state) == 6);
static_assert(offsetof(SnapMouse, answeringDevice) == 8);
static_assert(offsetof(SnapMouse, depth) == 12);
static_assert(offsetof(SnapMouse, world) == 16);
static_assert(offsetof(SnapMouse, hitIndex) == 40);
static_assert(offsetof(SnapMouse, score) == 44);
static_assert(offsetof(SnapMouse, groupId) == 48);
static_assert(offsetof(SnapMouse, blockNumber) == 52);
static_assert(offsetof(SnapMouse, pointClass) == 56);
static_assert(offsetof(SnapMouse, listNode) == 60);
static_assert(offsetof(SnapMouse, channelValue) == 64);

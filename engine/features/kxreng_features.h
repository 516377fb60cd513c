// Feature codes: the survey codes of the engine's feature list with their
// drawing rules, and the exports that hand them to a host.
//
// A host opens the "Define features" window, asks which feature the user picked
// there (and whether that changed), or looks a feature up by its survey code.
// Rule pointers point into the engine's own rule array: read them only, and
// only until the feature list changes next (an edit or a load may move it).
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"

// Colour of Cell, Text, Circle, Linear and Zero length line rules.
struct ColourSpec {
    int32_t mode;   // -1 by level, -3 the RGB below, 0..255 colour-table colour n
    int32_t index;  // the table colour to use (nearest to the RGB for mode -3), -1 by level
    uint8_t red, green, blue;
};
static_assert(sizeof(ColourSpec) == 12);

// One feature code.
struct FeaRak {
    int32_t id;               // unique in the list, 1 or more
    int32_t elementCreation;  // 0 single elements, 1 graphical group, 2 file letter C
    wchar_t surveyCode[16];
    wchar_t masterCode[16];
    wchar_t description[32];
    int32_t pointTypeOnly;
    int32_t pointType;  // 1 point, 2 string
    int32_t surveySurfaceOnly;
    int32_t surveySurface;
    int32_t surfaceUse;     // 0, 1, 2, 3, 5, 10, 11, 20, 21
    uint32_t surfaceMask;   // bit n: surface model n
    int32_t sectionalMaster;
    wchar_t sectionalCodes[120];
    int32_t repeatReverse;
    int32_t parallelChains;  // 0, 1 or 2 parallel chains
    wchar_t mainCode[18];
    double parallelMaxDistance;
    wchar_t offsetCode1[16];
    int32_t useZOnly;
    wchar_t offsetCode2[32];
};

// Element types of a drawing rule.
enum : int32_t {
    kRuleCell = 0,
    kRuleText = 1,
    kRuleCircle = 2,
    kRuleLinear = 3,
    kRuleMultipointCell = 4,
    kRuleSurfaceElement = 5,
    kRuleStructure = 6,
    kRuleZeroLengthLine = 7,
};

struct CellRule {
    int32_t sizeMode;    // 0 library, 1 true (m), 2 paper (mm), 3 scale by diameter
    int32_t offsetMode;  // 0 none, 1 true (m), 2 paper (mm), 3 input offset
    double offsetX;
    double offsetY;
    double angle;
    double size;
    double diameterPercent;
    wchar_t cellName[80];
    int32_t overrideColour;
    int32_t overrideWeight;
    int32_t overrideStyle;
    ColourSpec colour;
    int32_t weight;
    int32_t style;
    int32_t rotationMode;  // 0 normal .. 5 fixed angle
};

struct TextRule {
    int32_t writeKind;  // 0 index .. 11 shape area
    int32_t noteLine;
    int32_t rotationMode;
    int32_t offsetMode;
    double offsetX;
    double offsetY;
    double angle;
    double size;
    wchar_t freeText[32];
    wchar_t prefix[16];
    wchar_t suffix[16];
    int32_t justification;
    int32_t font;
    ColourSpec colour;
    int32_t weight;
    int32_t dzSurface;
    int32_t coordinateDecimals;
    int32_t dimensionUnit;
    int32_t areaFormat;
    int32_t lengthDecimals;
    int32_t slopeDecimals;
};

struct CircleRule {
    int32_t placeBy;  // 1 centre and diameter, 2 two points, 3 three points
    int32_t elevationFrom;
    int32_t sizeMode;
    ColourSpec colour;
    int32_t weight;
    int32_t style;
    double diameter;
};

struct LinearRule {
    int32_t element;  // 0, 3, 4, 6, 11, 15, 16, 65530
    int32_t buildComplexChains;
    int32_t drawAtZeroElevation;
    int32_t constructionElement;
    ColourSpec colour;
    int32_t weight;
    int32_t styleNumber;
    int32_t styleMode;  // 0 standard, 1 custom, 2 patterned
    wchar_t styleName[36];
    wchar_t patternCell[8];
    int32_t patternCycle;
    double libraryScale;
    int32_t adjustToOrthogonal;
};

struct MultipointCellRule {
    wchar_t cellName[80];
    int32_t cellKind;
    int32_t secondPoint;
    int32_t sizeMode;
    double size;
};

// Colour numbers: -1 by level, 0..255 a table colour, a nonzero top byte carries
// the colour itself as 0x..RRGGBB.
struct SurfaceElementRule {
    wchar_t cellName[80];
    int32_t kind;  // 0 cell, 1 row of cells, 2 pile, 3 wall, 4 draped line
    int32_t pileShape;
    int32_t surface;
    int32_t spacing;
    int32_t colour;
    int32_t weight;
    int32_t style;
    int32_t drapeTo;
    double shrinkBy;
    double dz;
};

struct StructureRule {
    double defaultSize;
    int32_t kind;  // 0 window, 1 pillar, 2 beam, 3 culvert, 4 door
    int32_t surveyAt;
    int32_t handle;
    int32_t colour;
    int32_t weight;
    int32_t style;
};

struct ZeroLengthLineRule {
    ColourSpec colour;
    int32_t weight;
};

// One drawing rule of a feature.
struct DrwRak {
    int32_t featureId;  // id of its feature; 0 belongs to none
    int32_t elementType;
    int32_t level;
    union {
        CellRule cell;
        TextRule text;
        CircleRule circle;
        LinearRule linear;
        MultipointCellRule multipoint;
        SurfaceElementRule surfaceElement;
        StructureRule structure;
        ZeroLengthLineRule zeroLength;
    };
};

// Opens the modeless "Define features" window (nothing when it is open).
KXR_EXTERN_C KXR_API void kxrOpenFeatureDlg();
// The feature selected in that window (row 0 when it is closed) and its rules;
// returns the rule count. Either pointer may be null.
KXR_EXTERN_C KXR_API int kxrGetSelectedFeature(FeaRak* feature, DrwRak** rules);
// True when the selected row or its rules changed since the last kxrGetSelectedFeature.
KXR_EXTERN_C KXR_API bool kxrSelectedFeatureChanged();
// The feature with a survey code (case-insensitive for codes stored in upper
// case; without a code, the feature whose code is 0). Unknown codes give the
// first feature and false.
KXR_EXTERN_C KXR_API bool kxrGetFeature(FeaRak* feature, DrwRak** rules, int* ruleCount, const wchar_t* code);

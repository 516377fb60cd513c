// The .fea feature-list file: one line per feature code followed by its
// drawing-rule lines, features separated by empty lines, and an index-map
// section at the end. The reader accepts what the maker's survey application
// writes; the writer writes 8-bit text, or UTF-8 with its mark for a list that
// holds characters without an 8-bit code.
//
// A list is saved only when every feature and rule reads back as it is
// (featureWriteProblem, ruleWriteProblem); the file replaces the old one through
// plat::replaceFileBytes. The reader refuses lines of more than 1222 characters, a
// UTF-16 big-endian mark and text that does not decode, with a message naming the line;
// fields cut to 39 characters and numbers out of range are read as the format says and
// named on the console.
#pragma once

#include <cstdint>
#include <string>

#include "engine/features/kxreng_features.h"

namespace kxr {

constexpr int kFeaLineChars = 1222;  // longest line the reader takes
constexpr int kFeaMessageChars = 1024;

// 1 when the file was read into the feature list; 0 otherwise (the list is
// unchanged). With showErrors the reason is shown in a message box over owner.
int loadFeatureList(const wchar_t* path, bool showErrors, void* owner);
// 1 for a readable feature-list file; otherwise 0 and the message (capacity
// kFeaMessageChars) when one is given.
int checkFeatureListFile(const wchar_t* path, wchar_t* message);
// 1 written; 0 when the file could not be written or the list holds a feature
// that would not read back as it is (the message is shown; the file is left as
// it was).
int writeFeatureList(const wchar_t* path);
// Why the feature would not read back unchanged from a file; empty when it
// would. Its codes and description: a master code without a survey code, a
// survey code that starts as another kind of line ("[", "*", "/", ";", "'", a
// backslash), "/" in either code, tabs or line ends. Its options: "," or ":"
// where the parallel-string field reads a code up to them, tabs or line ends in
// those codes or the sectional codes, and (for the dialog) a parallel-string
// field longer than a field keeps.
std::wstring featureCodeProblem(const FeaRak& feature);
std::wstring featureOptionsProblem(const FeaRak& feature);
// What the save refuses: the codes' problems and the options' marks. A field
// too long is written all the same (the reader keeps what fits), so every list
// read from a file can be saved.
std::wstring featureWriteProblem(const FeaRak& feature);
// The same for a rule's names and texts; the message names the feature's code.
std::wstring ruleWriteProblem(const DrwRak& rule, const wchar_t* surveyCode);

// Colour fields.
void parseColour(ColourSpec& colour, const wchar_t* field);
// A colour number (structure and surface-element rules) from a colour field:
// -1 by level, the table colour with exactly that RGB, else 0x01RRGGBB.
int32_t parseColourNumber(const wchar_t* field);
std::wstring colourSpecText(const ColourSpec& colour);
// " by level", else "RRR/GGG/BBB" of the table colour or the number's own RGB.
wchar_t* colourText(wchar_t* buffer, int capacity, int32_t colourNumber);

// Surface sets.
uint32_t rangeTextToBits(const wchar_t* text);
void bitsToRangeText(wchar_t* out, int capacity, uint32_t bits);

// Sizes, offsets, rotations and the text rule's write kind.
std::wstring sizeText(int mode, double size, double percent);
void parseSizeText(const wchar_t* field, int32_t* mode, double* size, double* percent);
void parseOffsetText(const wchar_t* field, int32_t* mode, double* x, double* y);
void parseRotationText(const wchar_t* field, int32_t* mode, double* angle);
void parseWriteKind(TextRule& text, const wchar_t* field);
std::wstring writeKindText(const TextRule& text);
int dimensionUnitCode(const wchar_t* rest);
void parseParallelText(FeaRak& feature, const wchar_t* field);
std::wstring parallelText(const FeaRak& feature);

int integerLength(const wchar_t* text);
int numberLength(const wchar_t* text);

// The element type of a name ("Cell" .. "Zero length line", any case), or -1.
int elementTypeFromName(const wchar_t* name);
const wchar_t* elementTypeName(int elementType);

// The text of one feature line and one rule line as written (no line end).
std::wstring featureLineText(const FeaRak& feature);
std::wstring ruleLineText(const DrwRak& rule);
// Reads a feature line's fields (6 to 8 of them) into a blank feature.
FeaRak featureFromFields(const wchar_t (*fields)[40], int count);
// Reads a rule line's fields (5 to 15, type known) into a fresh rule.
DrwRak ruleFromFields(const wchar_t (*fields)[40], int count, int elementType);

}  // namespace kxr

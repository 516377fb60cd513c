// The texts the feature codes show, and where their message boxes go.
#pragma once

namespace kxr {

inline constexpr const wchar_t* kMsgCannotFindFile = L"Cannot find file %s!";
inline constexpr const wchar_t* kMsgNotFeatureList = L"Not a valid feature list file.";
inline constexpr const wchar_t* kMsgCannotSave = L"Cannot save file %s!";
inline constexpr const wchar_t* kMsgBigEndian = L"Cannot read file %s: UTF-16 big-endian text is not supported.";
inline constexpr const wchar_t* kMsgLineTooLong = L"Cannot read file %s: the line is longer than 1222 characters.";
inline constexpr const wchar_t* kMsgBadText = L"Cannot read file %s: the line is not valid text.";
inline constexpr const wchar_t* kMsgListChanged = L"Feature list has been changed. Save feature list?";
inline constexpr const wchar_t* kMsgDeleteFeature = L"Delete feature code %s?";
// Why a feature or rule cannot be saved as it is (wide printf formats).
inline constexpr const wchar_t* kMsgNoSurveyCode = L"Enter a survey code.";
inline constexpr const wchar_t* kMsgCodeControl = L"Feature %ls: codes and texts cannot hold tabs or line breaks.";
inline constexpr const wchar_t* kMsgCodeStart = L"The survey code \"%ls\" cannot start with [ * / ; ' or \\.";
inline constexpr const wchar_t* kMsgCodeSlash = L"Feature %ls: the survey code and the master code cannot hold \"/\".";
inline constexpr const wchar_t* kMsgParallelMarks = L"Feature %ls: parallel-string codes cannot hold \",\" or \":\".";
inline constexpr const wchar_t* kMsgParallelLong =
    L"Feature %ls: the parallel-string distance and codes take more than %d characters.";
inline constexpr const wchar_t* kMsgRuleControl =
    L"A drawing rule of feature %ls: names and texts cannot hold tabs or line breaks.";

// The text with its first "%s" replaced by the argument (no other formatting),
// into kFeaMessageChars characters.
void formatMessage(wchar_t* out, const wchar_t* text, const wchar_t* argument);
// A framework message box with OK over the owner (the text's "%s" replaced).
void showFeatureMessage(void* owner, const wchar_t* text, const wchar_t* argument = nullptr);
// The window the feature codes' message boxes belong to: the "Define features"
// window when it is open, else the engine's dialog parent.
void* featureMessageOwner();

}  // namespace kxr

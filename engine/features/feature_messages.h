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

// The text with its first "%s" replaced by the argument (no other formatting),
// into kFeaMessageChars characters.
void formatMessage(wchar_t* out, const wchar_t* text, const wchar_t* argument);
// A framework message box with OK over the owner (the text's "%s" replaced).
void showFeatureMessage(void* owner, const wchar_t* text, const wchar_t* argument = nullptr);
// The window the feature codes' message boxes belong to: the "Define features"
// window when it is open, else the engine's dialog parent.
void* featureMessageOwner();

}  // namespace kxr

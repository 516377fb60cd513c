// Answers for the plug-in's file pickers in tests whose sources also see the host's
// declarations (which clash with the window system's): the pickers' scripted
// answers and what the last picker showed.
#pragma once

#include <string>

namespace brsca::test {

// The next file picker answers with this path (empty: cancel).
void scriptFileChoice(const std::wstring& path);
void clearFileChoices();
std::wstring lastChooserTitle();

}  // namespace brsca::test

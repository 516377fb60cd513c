// Known folders and file associations of the shell stand-in.
//
// Known folders (as SHGetKnownFolderPath): each is taken from its setting, else
// from its environment variable, else from its default:
//   ProgramFiles - KXR_PROGRAM_FILES, default "C:\Program Files";
//   Profile      - KXR_USER_PROFILE, default $HOME as a native path;
//   Programs     - KXR_START_PROGRAMS, default the profile's
//                  "AppData\Roaming\Microsoft\Windows\Start Menu\Programs".
// File associations (as AssocQueryStringW for an executable): the program a test
// or a host registered for a file type; none by default.
#pragma once

#include <string>

namespace plat::shell {

enum class KnownFolder { ProgramFiles, Profile, Programs };

// False when the folder is not known (an empty setting or variable).
bool knownFolder(KnownFolder folder, std::wstring* path);
// A setting for the process; nullptr returns the folder to its variable and
// default, an empty text makes it unknown.
void setKnownFolder(KnownFolder folder, const wchar_t* path);

// The executable that opens files of the extension (".dgn"); false when none.
bool associatedExecutable(const std::wstring& extension, std::wstring* executable);
// Registers the executable for the extension; an empty one removes it.
void setAssociation(const std::wstring& extension, const std::wstring& executable);

}  // namespace plat::shell

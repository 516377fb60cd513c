// Program folders and the settings path. The installer records the settings folder
// in the one-line 8-bit text file "settings_path.txt" in the executables folder;
// programs read it here, and find files next to, above or beside their own folder.
// Results and inputs are paths of at most kPathChars - 1 characters.
#pragma once

// The settings folder into out (kPathChars characters) without trailing '\' or
// blanks: 1, or 0 with out unchanged when the file is missing or its first line
// is empty (callers put a default in out first).
int SettingsPathRead(wchar_t* out, const wchar_t* executablesFolder);
// folder ['\'] subFolder ['\'] name; separators only between non-empty parts.
int PathJoinSub(wchar_t* out, const wchar_t* folder, const wchar_t* subFolder, const wchar_t* name);
// FileExists of folder\subFolder\name (separators always added).
int FolderFileExists(wchar_t* out, const wchar_t* folder, const wchar_t* subFolder, const wchar_t* name);
// FileExists of the file name in the folder sibling beside the folder of filePath:
// C:\prog\bin\setup.exe, data, x.txt -> C:\prog\data\x.txt. 0 when filePath holds no '\'.
int SiblingFileFind(wchar_t* out, const wchar_t* filePath, const wchar_t* sibling, const wchar_t* name);
// The path without its last two components, ending in '\' (C:\a\b\f.txt -> C:\a\);
// 0 when the path holds fewer than two '\'.
int PathParentDir(wchar_t* out, const wchar_t* path);
// The same without the final '\'.
int PathParentDirNoSlash(wchar_t* out, const wchar_t* path);

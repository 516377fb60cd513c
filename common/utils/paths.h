// Windows path texts: splitting, joining, extensions, relative paths, UNC names,
// file-dialog filter lists. Paths are wide texts with '\' as separator; a folder
// that is to take a file name ends in '\'. Paths stay Windows-style text here:
// only opening a file turns one into a POSIX path (platform/files.h).
//
// Paths are at most kPathChars - 1 characters: an operation whose result would
// be longer does not write it and reports failure (0), or leaves the text as it was.
#pragma once

constexpr int kPathChars = 400;

// Appends '\' unless the path is empty or already ends in one.
void PathAddSlash(wchar_t* path);
void PathToSlashes(wchar_t* path);
// Equal with a-z folded, also when one has one extra '\' at its end.
int PathSame(const wchar_t* a, const wchar_t* b);
// folder = up to and with the last '\' (empty without one); name = the rest.
// Either output may be null. 0 when a part does not fit a path buffer (that
// part is left empty), else 1.
int PathSplit(wchar_t* folder, wchar_t* name, const wchar_t* path);
// folder, '\' unless it ends in one, name; an empty folder gives the name alone.
int PathJoin(wchar_t* dst, const wchar_t* folder, const wchar_t* name);
// drive ':' folder '\' name '.' extension; each part optional (null or empty).
int PathCompose(wchar_t* dst, const wchar_t* drive, const wchar_t* folder, const wchar_t* name,
                const wchar_t* extension);
// The text after the last '.' of the whole path; 0 and an empty text without one,
// or when it does not fit a path buffer.
int PathExtension(wchar_t* out, const wchar_t* path);
void PathReplaceExt(wchar_t* path, const wchar_t* extension);
void PathRemoveExt(wchar_t* path);
// A path longer than n characters holding a '\' becomes its file name (1).
int PathShortenToName(wchar_t* path, int n);
// The target relative to a base folder ("..\c\f.txt", ".\f.txt"); 0 with
// out = target when they share no drive or server.
int PathRelative(wchar_t* out, const wchar_t* target, const wchar_t* base);
// Resolves a leading ".\" or "..\" chain against a base folder (1); other paths
// are copied (0).
int PathResolve(wchar_t* out, const wchar_t* path, const wchar_t* base);
int PathIsUnc(const wchar_t* path);
// 1 for a UNC path copied, 2 for a UNC name found (mapped drive or share of
// this computer), 0 when there is none.
int PathToUnc(wchar_t* out, const wchar_t* path);
// PathToUnc's result when out names an existing file, its negative when not.
int PathToUncExisting(wchar_t* out, const wchar_t* path);
// The folder for temporary files, ending in '\'; returns its length.
int TempFolder(wchar_t* buffer);

// File-dialog filter list: pairs of terminated texts (description, pattern) ended
// by an empty text. With append set, writing starts at the closing empty text.
void FileFilterList(wchar_t* list, const wchar_t* description, const wchar_t* pattern,
                    const wchar_t* allDescription, int append);
// 1-based number of the first pair whose pattern (without "*" and '.') is "*" or
// the extension; 0 when none.
int FileFilterIndex(const wchar_t* list, const wchar_t* extension);
// The number that ends the file name before its extension; -1 when none.
int FileNameNumber(const wchar_t* path);

// Files by Windows path text: existence tests, times and sizes, copying, moving
// and deleting, a recursive folder walk with a callback, and line-oriented
// reading and writing of text streams.
#pragma once

#include <cstdint>

#include "platform/text_stream.h"

using TextStream = plat::TextStream;

// ---- files ------------------------------------------------------------------

// 1 when the first entry matching the name (which may hold the wildcards * and ?,
// matched with a-z folded) is not a folder.
int FileExists(const wchar_t* path);
// Trailing '\' removed; 2 for an empty path or a bare drive, 1 for a folder, else 0.
int FolderExists(const wchar_t* path);
int FileDelete(const wchar_t* path);
// Moves or renames, copying across file systems; an existing target is kept (0).
int FileMove(const wchar_t* newPath, const wchar_t* oldPath);
// Copies, replacing an existing target.
int FileCopy(const wchar_t* newPath, const wchar_t* oldPath);
// Size in bytes; 0 when the file cannot be opened.
int64_t FileSize(const wchar_t* path);
// Creation time (which = 0) or last-write time (which != 0) in local time; each
// output may be null; 0 when the file is not found.
int FileTime(int* year, int* month, int* day, int* hour, int* minute, int* second, const wchar_t* path, int which);
// 1 when b was written later than a (to the second), -1 earlier, 0 when equal or
// either file is missing.
int FileTimeCompare(const wchar_t* a, const wchar_t* b);
// Last-write time in seconds since 1970 (UTC), lower 32 bits; 0 when not found.
uint32_t FileModTime32(const wchar_t* path);

// Called with folder\name for each file; a non-zero result ends the walk.
typedef int (*FileWalkCallback)(const wchar_t* path, void* user);
// Files of folder matching pattern, then (recurse) the sub-folders not starting
// with '.'. The first non-zero callback result, or 0. Folders of 400 characters
// or more give 0; entries whose path would reach 400 characters are skipped.
int FileWalk(FileWalkCallback callback, const wchar_t* folder, const wchar_t* pattern, int recurse, void* user);

// ---- text streams -------------------------------------------------------------

// "wt, ccs=UNICODE" (UTF-16 with its mark) when unicode is set, else "wt" (8-bit).
TextStream* TextFileCreate(const wchar_t* path, int unicode);
// "rt, ccs=UNICODE".
TextStream* TextFileOpen(const wchar_t* path);
// "rt": 8-bit text, for FileReadLine's narrow mode.
TextStream* TextFileOpenNarrow(const wchar_t* path);
// Closes a stream that is not null; 0 when a write or the close failed.
int TextFileClose(TextStream* stream);
int64_t FileStreamSize(TextStream* stream);
// 0, or -1 when the seek failed; 0 for a null stream.
int FileStreamSeek(TextStream* stream, int64_t position);
void FileStreamRewind(TextStream* stream);
// One line without trailing blanks and line end: narrow reads at most
// min(n, 19998) - 1 bytes widened byte by byte; else at most n - 1 characters.
// 0 at the end of the file.
int FileReadLine(wchar_t* buffer, int n, TextStream* stream, int narrow);
int FileReadLineW(wchar_t* buffer, int n, TextStream* stream);
// Skips blanks, reads up to the next blank keeping at most n characters (buffer
// n + 1) and consumes that blank; the length, 0 at the end of the file.
int FileReadWord(wchar_t* buffer, int n, TextStream* stream);
void FileWriteText(TextStream* stream, const wchar_t* text);
// The text fitted into width (below 800) characters: alignment 1 centred, 2 right,
// else left.
void FileWriteField(TextStream* stream, const wchar_t* text, int width, int alignment);
// min(n, 799) '=' characters.
void FileWriteRule(TextStream* stream, int n);
void FileWriteNewline(TextStream* stream);

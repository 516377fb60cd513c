// The dialog calls of the plug-in, until the dialog framework's message and file
// chooser functions are merged: the same signatures. DlgMessage hands its text to
// the host (the stand-in host records it); the file choosers keep their path in
// the preferences table as the real ones do, and answer from a scripted choice
// (setScriptedFileChoice, or the environment variables BRSCA_OPEN_FILE and
// BRSCA_SAVE_FILE): without one they cancel.
#pragma once

#include "engine/core/upf_table.h"

namespace brsca {

// 1 started; the plug-in's arguments as the framework takes them.
int DlgInit(void* instance, int registerClasses, const char* applicationName, const wchar_t* iconName,
            void* monitorWindow, int fontPoints);
void DlgExit();
// Shows text (a printf format with no arguments); 1.
int DlgMessage(const wchar_t* text);

// 1 when a file was chosen (its path in path, stored under key), else 0.
int DlgChooseOpenFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, void* owner);
int DlgChooseSaveFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, int replaceExtension,
                          void* owner);

// The answer of the next open (save = false) or save chooser; an empty text
// cancels. Replaces the environment's answer.
void setScriptedFileChoice(bool save, const wchar_t* path);
void clearScriptedFileChoices();
// Title of the last chooser run and the path it started from.
const wchar_t* lastChooserTitle();
const wchar_t* lastChooserStartPath();

// Removes "." segments between two separators ('\\' or '/', in any mix) in place.
void removeDotSegments(wchar_t* path);
// Gives the path's file name the extension (replacing the text after its last
// "." or appending "." and the extension); a leading "." of it is not doubled.
void replaceExtension(wchar_t* path, int chars, const wchar_t* extension);

}  // namespace brsca

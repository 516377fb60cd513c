// The plug-in's file choosers (owner: the host's window) that remember their path in the preferences table,
// and its message. The choosers run the system's open and save pickers; a host
// program without a user answers them through the environment variables
// BRSCA_OPEN_FILE and BRSCA_SAVE_FILE (a path), which are handed to the pickers as
// their scripted answer.
//
// The pickers' buffer holds 400 characters: a choice whose path does not fit is refused
// with the limit named (result -1, where a cancel gives 0). Tests answer through
// file_choosers_testutil.h, since sources that include msstation.h cannot include the
// window system's headers. Messages go to the host's message box (brsca::DlgMessage): a
// framework message box has nobody to answer it in the headless host.
#pragma once

#include "engine/base/upf_table.h"

namespace brsca {

// Starts the dialog framework for the plug-in (10-point fonts; the application name
// captions its message boxes), and shuts it down.
int startDialogs(void* instance, const char* applicationName, const wchar_t* iconName);
void stopDialogs();
// Procedures the dialog framework runs before and after every button and menu
// callback (null: none).
void setDialogCallbackHooks(void (*before)(), void (*after)());

// Shows text to the user through the host's message box; 1.
int DlgMessage(const wchar_t* text);

// 1 when a file was chosen (its path in path, stored under key), 0 when the user
// cancelled, -1 when the chosen path is longer than the 399 characters path holds
// (the user is told; path and key are left alone).
int DlgChooseOpenFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, void* owner);
// A new file may be named (only its folder must exist); replacing a file is
// confirmed by the user. Results as DlgChooseOpenFilePref's.
int DlgChooseSaveFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, int replaceExtension,
                          void* owner);

// Removes "." segments between two separators ('\\' or '/', in any mix) in place.
void removeDotSegments(wchar_t* path);
// Gives the path's file name the extension (replacing the text after its last
// "." or appending "." and the extension); a leading "." of it is not doubled.
void replaceExtension(wchar_t* path, int chars, const wchar_t* extension);

}  // namespace brsca

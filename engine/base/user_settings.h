// The user settings' write at engine shutdown (kxrFree).
#pragma once

namespace kxr {

// Writes the user settings to their file as kxrCloseUserSettings does (nothing
// when no path of more than two characters is set), frees the table, and
// reports nothing.
void saveUserSettingsAtShutdown();

}  // namespace kxr

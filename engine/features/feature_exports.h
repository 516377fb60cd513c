// Look-ups behind the feature-code exports.
#pragma once

namespace kxr {

// Index of the feature whose survey code equals the code upper-cased; without a
// code, the first feature whose code is a zero number ("0", "00"). -1 for none.
int findFeatureByCode(const wchar_t* code);

}  // namespace kxr

/*
 * Logs the unchanged project path, or empty text for null, and reports nothing started.
 */
#include "engine/store/channel_conversion_seam.h"

#include "platform/log.h"

namespace kxr {

int startChannelConversion(const wchar_t* projectPath, uint64_t) {
    plat::logWprintf(L"Channel conversion is not available: <%ls> unchanged\n", projectPath ? projectPath : L"");
    return 0;
}

}  // namespace kxr

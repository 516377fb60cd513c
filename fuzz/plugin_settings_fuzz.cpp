// The plug-in's settings file (its preferences, "[Lumivex CAD Plugin]") as a start
// reads it and an unload writes it: loaded with its header, every setting read,
// some changed (a colour, a view's point size), the changed ones written back,
// the table saved, loaded again and read again.
#include <string>

#include "engine/base/upf_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "plugin/plugin_settings.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("brsca.upf", fuzz::bytesOf(data, size));
    UpfTable table;
    UpfTable::load(table, path.c_str(), brsca::kPreferencesHeader);
    brsca::readSettings(table);
    brsca::PluginSettings& s = brsca::settings();
    wchar_t colour[24];
    brsca::formatColour(colour, 24, s.crossColor);
    s.crossInvColor = brsca::parseColour(colour) ^ 0xFFFFFFu;
    for (int view = 0; view < 8; ++view)
        brsca::setPointSizeOfView(s, view, brsca::pointSizeOfView(s, view) + 1.0);
    KXR_FUZZ_CHECK(brsca::writeSettingsIfChanged(&table) == 1);
    const std::wstring saved = fuzz::widePath("saved.upf");
    if (UpfTable::save(table, saved.c_str()) == 1) {
        UpfTable again;
        UpfTable::load(again, saved.c_str(), brsca::kPreferencesHeader);
        brsca::readSettings(again);
        again.release();
    }
    table.release();
    return 0;
}

#include "plugin/microstation/ms_hooks.h"

#include <cstdint>
#include <cwchar>
#include <iterator>

#include "plugin/microstation/ms_adapter.h"

namespace brsca::ms {
namespace {

constexpr int kItemCreate = 50;
constexpr int kItemDestroy = 51;
constexpr uint32_t kIconType = ('I' << 24) | ('c' << 16) | ('o' << 8) | 'n';  // 'Icon'

int32_t gRgbVariables[7];
constexpr const char* kRgbNames[7] = {"RgbModel", "RgbRed", "RgbGreen", "RgbBlue", "RgbHue", "RgbSat", "RgbVal"};

// The C types the resource file's items are declared with (codes 8, 6, 3, 4) and
// the pointer to type 8.
void* gTypes[4];
void* gPointerType = nullptr;

// A combo box's list hook: builds the list model with fill on the item's create
// message and destroys it on its destroy message; other messages stay unmarked.
void listHook(MsDialogItemMessage* message, void (*fill)(MsListModel* model)) {
    if (message->messageType == kItemDestroy) {
        mdlListModel_destroy(mdlDialog_comboBoxGetListModel(message->comboBox));
        mdlDialog_comboBoxSetListModel(message->comboBox, nullptr);
        message->msgUnderstood = true;
        return;
    }
    if (message->messageType != kItemCreate) return;
    MsListModel* model = mdlListModel_create(1);
    if (!model) return;
    fill(model);
    mdlDialog_comboBoxSetListModel(message->comboBox, model);
    message->msgUnderstood = true;
}

// "ByLevel", "-", then the model's 256 colours with the colour icon tinted.
void fillColours(MsListModel* model) {
    mdlListModel_addRow(model, L"ByLevel", -1, nullptr);
    mdlListModel_addRow(model, L"-", -3, nullptr);
    uint32_t colours[256] = {};
    mdlColor_getColorTable(mdlModelRef_getActive(), colours);
    for (int c = 0; c < 256; ++c) {
        const void* icon = mdlIcon_createTinted(hostHandles().resourceFile, kColourIcon, kIconType, colours[c],
                                                colours[255]);
        wchar_t text[16];
        std::swprintf(text, std::size(text), L"%d", c);
        mdlListModel_addRow(model, text, c, icon);
    }
}

// One row per level of the active model: its name and its code.
void fillLevels(MsListModel* model) {
    void* levels = mdlLevelIterator_create(mdlModelRef_getActive(), 1);
    if (!levels) return;
    int64_t code = 0;
    wchar_t name[160];
    while (mdlLevelIterator_next(levels, &code, name, int(std::size(name))) == 1)
        if (mdlListModel_addRow(model, name, code, nullptr) != 0) break;
    mdlLevelIterator_free(levels);
}

}  // namespace

int mainDialogHook(int message, int) {
    if (message == 2) mdlSystem_scheduleUnload(0, 0, 0);
    return 1;
}

void colourListHook(MsDialogItemMessage* message) { listHook(message, fillColours); }

void levelListHook(MsDialogItemMessage* message) { listHook(message, fillLevels); }

void publishHooksAndVariables(void* symbolSet) {
    const int codes[4] = {8, 6, 3, 4};
    for (int i = 0; i < 4; ++i) gTypes[i] = mdlCExpression_typePrimitive(symbolSet, codes[i]);
    gPointerType = mdlCExpression_typePointer(symbolSet, gTypes[0]);
    const MsDialogHook hooks[] = {{kMainDialogId, mainDialogHook, nullptr},
                                  {kColourListHook, nullptr, colourListHook},
                                  {kLevelListHook, nullptr, levelListHook}};
    mdlDialog_hookPublish(int(std::size(hooks)), hooks);
    hostHandles().mdlDescriptor = mdlSystem_getCurrMdlDesc();
    for (int i = 0; i < 7; ++i) {
        gRgbVariables[i] = 0;  // nothing of an earlier load of the application
        mdlDialog_publishBasicVariable(symbolSet, gTypes[2], kRgbNames[i], &gRgbVariables[i]);
    }
}

}  // namespace brsca::ms

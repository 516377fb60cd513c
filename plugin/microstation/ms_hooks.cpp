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

// Destroys the combo box's list model on the item's destroy message.
void destroyListModel(MsDialogItemMessage* message) {
    mdlListModel_destroy(mdlDialog_comboBoxGetListModel(message->comboBox));
    mdlDialog_comboBoxSetListModel(message->comboBox, nullptr);
    message->msgUnderstood = true;
}

}  // namespace

int mainDialogHook(int message, int) {
    if (message == 2) mdlSystem_scheduleUnload(0, 0, 0);
    return 1;
}

void colourListHook(MsDialogItemMessage* message) {
    if (message->messageType == kItemDestroy) {
        destroyListModel(message);
        return;
    }
    if (message->messageType != kItemCreate) return;
    MsListModel* model = mdlListModel_create(1);
    if (!model) return;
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
    mdlDialog_comboBoxSetListModel(message->comboBox, model);
    message->msgUnderstood = true;
}

void levelListHook(MsDialogItemMessage* message) {
    if (message->messageType == kItemDestroy) {
        destroyListModel(message);
        return;
    }
    if (message->messageType != kItemCreate) return;
    MsListModel* model = mdlListModel_create(1);
    if (!model) return;
    if (void* levels = mdlLevelIterator_create(mdlModelRef_getActive(), 1)) {
        int64_t code = 0;
        wchar_t name[160];
        while (mdlLevelIterator_next(levels, &code, name, int(std::size(name))) == 1)
            if (mdlListModel_addRow(model, name, code, nullptr) != 0) break;
        mdlLevelIterator_free(levels);
    }
    mdlDialog_comboBoxSetListModel(message->comboBox, model);
    message->msgUnderstood = true;
}

void publishHooksAndVariables(void* symbolSet) {
    const int codes[4] = {8, 6, 3, 4};
    for (int i = 0; i < 4; ++i) gTypes[i] = mdlCExpression_typePrimitive(symbolSet, codes[i]);
    gPointerType = mdlCExpression_typePointer(symbolSet, gTypes[0]);
    const MsDialogHook hooks[] = {{kMainDialogId, mainDialogHook, nullptr},
                                  {kColourListHook, nullptr, colourListHook},
                                  {kLevelListHook, nullptr, levelListHook}};
    mdlDialog_hookPublish(int(std::size(hooks)), hooks);
    hostHandles().mdlDescriptor = mdlSystem_getCurrMdlDesc();
    for (int i = 0; i < 7; ++i) mdlDialog_publishBasicVariable(symbolSet, gTypes[2], kRgbNames[i], &gRgbVariables[i]);
}

}  // namespace brsca::ms

// Item and menu-entry tables of a dialog, look-ups by field name, and the
// automation by name=value lines with its pending buffer.
#include <cstring>
#include <cwchar>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/numbers.h"
#include "common/utils/text_utils.h"

namespace {

// Keeps a dialog's items and menu entries in tables of fixed-size blocks and sets item values by
// field name. A name=value line is split by DlgApplyLine and offered to each open dialog, where
// DlgApplyToDialog parses it into the matching items, refreshes them and calls the change hook. A
// line that reaches no item can be queued in this shared buffer, each entry ended by a newline,
// and DlgApplyPending tries it again later. DlgSetVarByName takes typed values along a parallel
// path and falls back on the same queue.
wchar_t gPending[kDlgPendingChars] = {};

// Appends one fixed block to a table of blocks; the blocks already there stay put,
// only the array of their addresses is replaced. False when memory is short.
template <typename T>
bool growBlocks(T**& blocks, int32_t& capacity, int blockSize, const char* tag) {
    // The number of blocks is derived from the capacity, so the capacity must stay a multiple of
    // blockSize.
    const int count = capacity / blockSize;
    T** newBlocks = static_cast<T**>(MemAlloc(int64_t(count + 1) * int64_t(sizeof(T*)), tag));
    if (!newBlocks) return false;
    T* block = static_cast<T*>(MemAlloc(int64_t(blockSize) * int64_t(sizeof(T)), tag));
    if (!block) {
        // The table is altered only after both allocations have succeeded; on failure it is left
        // exactly as it was.
        MemFree(newBlocks);
        return false;
    }
    // On the first growth there is no old array to copy from.
    if (count) std::memcpy(newBlocks, blocks, sizeof(T*) * size_t(count));
    newBlocks[count] = block;
    MemFree(blocks);
    blocks = newBlocks;
    capacity += blockSize;
    return true;
}

// Releases as many blocks as the capacity implies, not the count, since blocks stay allocated
// after items are removed. Resetting all three fields lets the table grow again from nothing.
template <typename T>
void freeBlocks(T**& blocks, int32_t& count, int32_t& capacity, int blockSize) {
    if (blocks) {
        for (int i = 0; i < capacity / blockSize; ++i) MemFree(blocks[i]);
        MemFree(blocks);
    }
    blocks = nullptr;
    count = 0;
    capacity = 0;
}

// The open dialogs in the order automation visits them: table slots upward, then
// the two reserved records.
template <typename F>
void forEachOpenDialog(F&& visit) {
    for (int i = 0; i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (d->window) visit(d);
    }
    if (DlgReservedRecord1()->window) visit(DlgReservedRecord1());
    if (DlgReservedRecord2()->window) visit(DlgReservedRecord2());
}

// Items without a window or a field name are never matched, so an empty name reaches nothing. Case
// is ignored.
bool nameMatches(const DlgItem* item, const wchar_t* name) {
    return item->control && item->fieldName[0] && StrCmpNoCase(item->fieldName, name) == 0;
}

// Callers run this after storing and refreshing, so the hook sees the new value.
void changeHook(DialogRec* dialog, DlgItem* item) {
    if (dialog && dialog->onChange) dialog->onChange(dialog, item);
}

// Does a value of that type (0 int, 1 unsigned, 2 double, 3 string) reach the item?
// A value set by name keeps to the limits of the field it reaches, as typing does.
bool withinLimits(DlgItem* item, int valueType, const void* value) {
    // Check boxes, combos and strings have no limits tested here and pass.
    const bool limited = item->itemType == DlgItemInt || item->itemType == DlgItemTrackbar ||
                         item->itemType == DlgItemUInt || item->itemType == DlgItemDouble;
    if (!limited) return true;
    switch (valueType) {
    case 0:
        return DlgInRangeInt(item, *static_cast<const int32_t*>(value)) != 0;
    case 1:
        return DlgInRangeUInt(item, *static_cast<const uint32_t*>(value)) != 0;
    case 2:
        return DlgInRangeDouble(item, *static_cast<const double*>(value)) != 0;
    default:
        return true;
    }
}

// Pairs the caller's value type with the item types whose variable has the same C++ type, which
// makes the pointer casts in DlgSetToDialog valid. One int thus serves check boxes, number fields,
// combos and trackbars.
bool valueTypeReaches(int valueType, uint32_t itemType) {
    switch (valueType) {
    case 0:
        return itemType == DlgItemCheck || itemType == DlgItemInt || itemType == DlgItemCombo ||
               itemType == DlgItemTrackbar;
    case 1:
        return itemType == DlgItemUInt;
    case 2:
        return itemType == DlgItemDouble;
    case 3:
        return itemType == DlgItemString;
    default:
        return false;
    }
}

int64_t parseInt64(const wchar_t* text) { return wcstoll(text, nullptr, 10); }

}  // namespace

// ---- item table ---------------------------------------------------------------

DlgItem* DlgItemAt(const DialogRec* dialog, int index) {
    if (!dialog || index < 0 || index >= dialog->itemCount) return nullptr;
    // The quotient picks the block and the remainder the place in it: if blocks held 10 items,
    // index 23 would be item 3 of block 2. Since blocks do not move when the table grows, item
    // pointers stay valid while items are added.
    return &dialog->itemBlocks[index / kDlgItemBlock][index % kDlgItemBlock];
}

// Returns the index of a fresh item, or -1 without a dialog or memory.
int DlgAddItemSlot(DialogRec* dialog) {
    if (!dialog) return -1;
    if (dialog->itemCount >= dialog->itemCapacity &&
        !growBlocks(dialog->itemBlocks, dialog->itemCapacity, kDlgItemBlock, "DlgItb"))
        return -1;
    // The count goes up before the look-up because DlgItemAt rejects indexes at or beyond it.
    const int index = dialog->itemCount++;
    DlgItem* item = DlgItemAt(dialog, index);
    // A slot may still hold an item dropped by DlgDeleteItemsFrom, which keeps the blocks, so it
    // is cleared before the defaults are set.
    std::memset(static_cast<void*>(item), 0, sizeof *item);
    item->visible = 1;
    item->textColor = 1;
    item->backColor = 10;
    item->owner = dialog;
    return index;
}

// Releases memory and leaves windows alone; DlgDeleteItems destroys them first.
void DlgFreeItems(DialogRec* dialog) {
    if (dialog) freeBlocks(dialog->itemBlocks, dialog->itemCount, dialog->itemCapacity, kDlgItemBlock);
}

// Destroys the windows of the items from first onwards, last one first, and keeps the blocks for
// later use.
void DlgDeleteItemsFrom(DialogRec* dialog, int first) {
    if (!dialog || !dialog->itemBlocks || first < 0 || first >= dialog->itemCount) return;
    for (int i = dialog->itemCount - 1; i >= first; --i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->control) DlgItemDestroyWindows(item);
    }
    // Lowered after the loop, because DlgItemAt would return null for the items still to be
    // destroyed.
    dialog->itemCount = first;
}

void DlgDeleteItems(DialogRec* dialog) {
    if (!dialog || !dialog->itemBlocks) return;
    DlgDeleteItemsFrom(dialog, 0);
    DlgFreeItems(dialog);
}

int DlgCountInputItems(DialogRec* dialog) {
    int n = 0;
    for (int i = 0; dialog && i < dialog->itemCount; ++i) {
        const DlgItem* item = DlgItemAt(dialog, i);
        const uint32_t t = item->itemType;
        // Display items and the purely visual types below take no input and are left out of the
        // count.
        if (item->itemFlags & DlgItemFlagDisplay) continue;
        if (t == DlgItemText || t == DlgItemFrame || t == DlgItemRect || t == DlgItemBitmap || t == DlgItemToolbar)
            continue;
        ++n;
    }
    return n;
}

int DlgRefreshAll(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i) DlgRefreshItem(DlgItemAt(dialog, i));
    return 1;
}

int DlgReadChoices(DialogRec* dialog) {
    for (int i = 0; dialog && i < dialog->itemCount; ++i) DlgReadChoice(dialog, DlgItemAt(dialog, i));
    return 1;
}

// ---- menu-entry table -----------------------------------------------------------------

DlgMenuEntry* DlgMenuEntryAt(const DialogRec* dialog, int index) {
    if (!dialog || index < 0 || index >= dialog->menuEntryCount) return nullptr;
    return &dialog->menuBlocks[index / kDlgMenuBlock][index % kDlgMenuBlock];
}

int DlgAddMenuSlot(DialogRec* dialog) {
    if (!dialog) return -1;
    if (dialog->menuEntryCount >= dialog->menuEntryCapacity &&
        !growBlocks(dialog->menuBlocks, dialog->menuEntryCapacity, kDlgMenuBlock, "DlgMtb"))
        return -1;
    const int index = dialog->menuEntryCount++;
    std::memset(static_cast<void*>(DlgMenuEntryAt(dialog, index)), 0, sizeof(DlgMenuEntry));
    // Rises with each added entry and is not lowered by DlgRemoveMenuEntry, so it can run ahead of
    // the entry count.
    ++dialog->nextMenuId;
    return index;
}

int DlgRemoveMenuEntry(DialogRec* dialog, int index) {
    if (!dialog || !dialog->menuBlocks || index < 0 || index >= dialog->menuEntryCount) return 0;
    // Closes the gap by copying later entries down one place: removing index 1 of 4 moves 2 to 1
    // and 3 to 2. Pointers to entries from that index on then refer to different contents.
    for (int i = index; i + 1 < dialog->menuEntryCount; ++i)
        *DlgMenuEntryAt(dialog, i) = *DlgMenuEntryAt(dialog, i + 1);
    --dialog->menuEntryCount;
    return 1;
}

void DlgFreeMenuEntries(DialogRec* dialog) {
    if (dialog)
        freeBlocks(dialog->menuBlocks, dialog->menuEntryCount, dialog->menuEntryCapacity, kDlgMenuBlock);
}

// ---- look-ups by name -------------------------------------------------------------------

DlgItem* DlgFindItemInDialog(DialogRec* dialog, const wchar_t* name) {
    if (!dialog || !name) return nullptr;
    for (int i = 0; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        // This comparison respects case, unlike nameMatches, which the automation uses.
        if (item->control && std::wcscmp(item->fieldName, name) == 0) return item;
    }
    return nullptr;
}

DlgItem* DlgFindItemByName(DialogRec** dialogOut, const wchar_t* name) {
    DlgItem* found = nullptr;
    forEachOpenDialog([&](DialogRec* d) {
        // The walk cannot be stopped early, so this check keeps the first hit. *dialogOut is
        // written only when an item is found.
        if (found) return;
        if ((found = DlgFindItemInDialog(d, name)) && dialogOut) *dialogOut = d;
    });
    return found;
}

// Searches the table slots but not the two reserved records, which the item look-up does include.
DlgMenuEntry* DlgFindMenuEntryByName(DialogRec** dialogOut, const wchar_t* name) {
    if (!name) return nullptr;
    for (int i = 0; i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window) continue;
        for (int k = 0; k < d->menuEntryCount; ++k) {
            DlgMenuEntry* entry = DlgMenuEntryAt(d, k);
            if (std::wcscmp(entry->entryName, name) != 0) continue;
            if (dialogOut) *dialogOut = d;
            return entry;
        }
    }
    return nullptr;
}

// Call this after changing a variable in code: open table dialogs showing it are refreshed and
// their change hooks run. Returns the number of items refreshed.
int DlgRefreshAllBoundTo(const void* variable) {
    int n = 0;
    for (int i = 0; variable && i < DlgTableCount(); ++i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window) continue;
        for (int k = 0; k < d->itemCount; ++k) {
            DlgItem* item = DlgItemAt(d, k);
            if (!item->control || item->boundVar != variable) continue;
            DlgRefreshItem(item);
            changeHook(d, item);
            ++n;
        }
    }
    return n;
}

// Refreshes the other items of the same dialog that show the same variable. The item itself is
// skipped, and unlike DlgRefreshAllBoundTo no change hook runs.
int DlgRefreshSiblings(DialogRec* dialog, DlgItem* item) {
    int n = 0;
    for (int k = 0; dialog && item && k < dialog->itemCount; ++k) {
        DlgItem* other = DlgItemAt(dialog, k);
        if (other == item || !other->control || other->boundVar != item->boundVar) continue;
        DlgRefreshItem(other);
        ++n;
    }
    return n;
}

// ---- automation -------------------------------------------------------------------------

int DlgParseIntoItem(DialogRec*, DlgItem* item, const wchar_t* value) {
    if (!item || !value) return 0;
    // An item's own setter replaces the whole standard path, including the limit checks.
    if (item->valueSetter) return item->valueSetter(item, value);
    // Numeric fields and trackbars refuse a value outside their limits.
    switch (item->itemType) {
    case DlgItemInt:
    case DlgItemUInt:
    case DlgItemInt64:
    case DlgItemDouble:
        return DlgParseValue(item, value, 1);
    case DlgItemTrackbar: {
        const int32_t v = int32_t(parseInt64(value));
        // DlgStoreText checks no limits, so a trackbar value is tested here before it is parsed
        // again and stored there.
        if (!DlgInRangeInt(item, v)) return 0;
        break;
    }
    default:
        break;
    }
    return DlgStoreText(item, value);
}

// Stores text by item type without testing limits; DlgParseIntoItem does that where it applies.
int DlgStoreText(DlgItem* item, const wchar_t* value) {
    if (!item || !value) return 0;
    void* var = item->boundVar;
    if (!var) return 0;
    switch (item->itemType) {
    case DlgItemCheck:
    case DlgItemInt:
    case DlgItemCombo:
    case DlgItemTrackbar:
        *static_cast<int32_t*>(var) = int32_t(parseInt64(value));
        return 1;
    case DlgItemUInt:
        *static_cast<uint32_t*>(var) = uint32_t(parseInt64(value));
        return 1;
    case DlgItemInt64:
        *static_cast<int64_t*>(var) = parseInt64(value);
        return 1;
    case DlgItemDouble:
        *static_cast<double*>(var) = wcstod(value, nullptr);
        return 1;
    case DlgItemString:
        StrCopyN(static_cast<wchar_t*>(var), item->maxLength, value);
        return 1;
    case DlgItemColor: {
        wchar_t parts[15][40] = {};
        int n = 0;
        // Splits at the commas. Parts beyond 15 are counted but not kept, and each part is cut to
        // 39 characters to leave room for its terminator.
        for (const wchar_t* p = value; n < 16;) {
            const wchar_t* comma = std::wcschr(p, L',');
            const int len = comma ? int(comma - p) : int(std::wcslen(p));
            if (n < 15) {
                const int keep = len < 39 ? len : 39;
                std::wmemcpy(parts[n], p, size_t(keep));
                parts[n][keep] = 0;
            }
            ++n;
            if (!comma) break;
            p = comma + 1;
        }
        // A colour needs exactly three parts: "255,128,0" sets the three bytes, while "1,2"
        // changes nothing.
        if (n != 3) return 1;
        uint8_t* bytes = static_cast<uint8_t*>(var);
        // Keeps the low 8 bits, so 300 is stored as 44.
        for (int i = 0; i < 3; ++i) bytes[i] = uint8_t(parseInt64(parts[i]) & 0xFF);
        return 1;
    }
    default:
        return 0;
    }
}

// Several items may share a name, and each of them gets the value. If a value is refused, the
// refresh shows the variable's unchanged value again. The returned first match means that the name
// was found, not that the value was accepted.
DlgItem* DlgApplyToDialog(DialogRec* dialog, const wchar_t* name, const wchar_t* value) {
    DlgItem* first = nullptr;
    for (int k = 0; dialog && k < dialog->itemCount; ++k) {
        DlgItem* item = DlgItemAt(dialog, k);
        if (!nameMatches(item, name)) continue;
        DlgParseIntoItem(dialog, item, value);
        DlgRefreshItem(item);
        changeHook(dialog, item);
        if (!first) first = item;
    }
    return first;
}

DlgItem* DlgApplyLine(const wchar_t* line, int queue) {
    if (!line) return nullptr;
    const wchar_t* equals = nullptr;
    // The equals sign must lie within indexes 0 to 100, so the name has at most 100 characters and
    // fits its buffer with the terminator. "WIDTH= 12" gives the name "WIDTH" and the value "12".
    for (int i = 0; i <= 100 && line[i]; ++i) {
        if (line[i] == L'=') {
            equals = line + i;
            break;
        }
    }
    if (!equals) return nullptr;
    wchar_t name[101];
    const int nameLength = int(equals - line);
    std::wmemcpy(name, line, size_t(nameLength));
    name[nameLength] = 0;
    StrUpper(name);
    const wchar_t* value = equals + 1;
    while (ChrIsBlank(*value)) ++value;

    DlgItem* first = nullptr;
    forEachOpenDialog([&](DialogRec* d) {
        DlgItem* item = DlgApplyToDialog(d, name, value);
        if (!first) first = item;
    });
    // The complete line is queued, not its parts, so DlgApplyPending can run it through this same
    // function.
    if (!first && queue) DlgQueueLine(line);
    return first;
}

int DlgSetToDialog(DialogRec* dialog, const wchar_t* name, const void* value, int valueType) {
    int set = 0;
    for (int k = 0; dialog && name && value && k < dialog->itemCount; ++k) {
        DlgItem* item = DlgItemAt(dialog, k);
        // The type test must come before the limit check and the casts below, as both read the
        // value by its declared type.
        if (!nameMatches(item, name) || !valueTypeReaches(valueType, item->itemType) || !item->boundVar) continue;
        if (!withinLimits(item, valueType, value)) continue;
        switch (valueType) {
        case 0:
            *static_cast<int32_t*>(item->boundVar) = *static_cast<const int32_t*>(value);
            break;
        case 1:
            *static_cast<uint32_t*>(item->boundVar) = *static_cast<const uint32_t*>(value);
            break;
        case 2:
            *static_cast<double*>(item->boundVar) = *static_cast<const double*>(value);
            break;
        default:
            StrCopyN(static_cast<wchar_t*>(item->boundVar), item->maxLength, static_cast<const wchar_t*>(value));
            break;
        }
        DlgRefreshItem(item);
        changeHook(dialog, item);
        set = 1;
    }
    return set;
}

// Returns 1 if an item took the value, 2 after handing it to the queue as a line, and 0 for bad
// arguments.
int DlgSetVarByName(const wchar_t* name, const void* value, int valueType) {
    if (valueType < 0 || valueType > 3 || !name || !value) return 0;
    int set = 0;
    forEachOpenDialog([&](DialogRec* d) { set |= DlgSetToDialog(d, name, value, valueType); });
    if (set) return 1;
    // The value is written as the text that the parsing functions read back, since the target item
    // is not known yet.
    wchar_t line[800];
    switch (valueType) {
    case 0:
        StrFormat(line, 800, L"%ls=%d", name, *static_cast<const int32_t*>(value));
        break;
    case 1:
        StrFormat(line, 800, L"%ls=%u", name, *static_cast<const uint32_t*>(value));
        break;
    case 2:
        StrFormat(line, 800, L"%ls=%.15f", name, *static_cast<const double*>(value));
        break;
    default:
        StrFormat(line, 800, L"%ls=%ls", name, static_cast<const wchar_t*>(value));
        break;
    }
    DlgQueueLine(line);
    return 2;
}

int DlgQueueLine(const wchar_t* line) {
    if (!line) return 0;
    const size_t used = std::wcslen(gPending);
    const size_t length = std::wcslen(line);
    // One place is needed for the newline and one for the terminator. In a buffer of 100 with 90
    // used, 8 more characters fit (90 + 8 + 1 = 99) and 9 do not. A line is taken whole or refused
    // with the buffer unchanged.
    if (length + used + 1 > kDlgPendingChars - 1) return 0;
    std::wmemcpy(gPending + used, line, length);
    gPending[used + length] = L'\n';
    gPending[used + length + 1] = 0;
    return 1;
}

int DlgApplyPending(int empty) {
    if (!gPending[0]) return 0;
    int count = 0;
    // Applying a line may run change hooks that queue further lines: walk a copy.
    const std::wstring work = gPending;
    for (const wchar_t* p = work.c_str();;) {
        const wchar_t* end = std::wcschr(p, L'\n');
        // Each queued line ends with a newline, so finding none means the end is reached.
        if (!end) break;
        wchar_t line[400];
        // Longer lines are cut to 399 characters for the local buffer; the walk still goes on
        // after the real line end.
        const int length = int(end - p) < 399 ? int(end - p) : 399;
        std::wmemcpy(line, p, size_t(length));
        line[length] = 0;
        // Passing 0 for queue keeps a line that still finds no item from being queued again; it is
        // logged instead.
        if (DlgApplyLine(line, 0))
            ++count;
        else
            DlgLogFailedLine(line);
        p = end + 1;
    }
    // With empty set, failed lines are dropped too; otherwise the buffer stays for another pass.
    if (empty) gPending[0] = 0;
    return count;
}

void DlgEmptyPending() { gPending[0] = 0; }

// Returns the live buffer, not a copy, so its contents change when lines are queued or cleared.
const wchar_t* DlgPendingText() { return gPending; }

// A null setter brings back the standard parsing in DlgParseIntoItem.
void DlgSetValueSetter(DlgItem* item, DlgValueSetter setter) {
    if (item) item->valueSetter = setter;
}

void DlgSetValueFormatter(DlgItem* item, DlgValueFormatter formatter) {
    if (item) item->valueFormatter = formatter;
}

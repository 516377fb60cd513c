// Report texts: lines written to an optional log file and appended, formatted, to a
// read-only rich-edit text box, and saving the box's text as a file.
#include <cstring>
#include <cwchar>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/paths.h"
#include "common/utils/text_utils.h"
#include "platform/files.h"

namespace {

// Takes report lines, writes them to an optional log file and appends them, each with its
// character format, to a rich-edit box. A ReportText goes through RepInit, then RepOpen or
// RepOpenFile, and takes lines until RepCloseFile; reportState is 1 only in between. RepAddField
// gathers columns in currentLine, and RepEndLine sends them on through RepAddLine. The box itself
// holds the text, so replacing and saving work on what it contains. Adding and replacing lines
// move the box's selection.
constexpr int kLineChars = 800;
constexpr int kSavedLineChars = 8000;  // lines of this length or more are left out

HWND boxWindow(const ReportText* report) {
    return report && report->textBox ? report->textBox->control : nullptr;
}

// Gives the index of the line's first character, as the selection messages expect it, or -1 for a
// line past the end.
int lineStart(HWND box, int line) { return int(SendMessageW(box, EM_LINEINDEX, WPARAM(line), 0)); }

// Sets the character format of the line flags on the selection a .. b.
void formatRange(HWND box, int a, int b, int flags) {
    CHARRANGE range = {a, b};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMAT2W format = {};
    format.cbSize = sizeof(format);
    // The mask names the attributes to set. Since bold is among them, an effects value of 0
    // actively clears it, so a plain line does not inherit bold from the one before.
    format.dwMask = CFM_BOLD | CFM_SIZE | CFM_COLOR | CFM_FACE;
    format.dwEffects = (flags & RepLineBold) ? CFE_BOLD : 0;
    // Heights are in twentieths of a point: 240 is 12 points and 200 is 10.
    format.yHeight = (flags & RepLineLarge) ? 240 : 200;
    format.crTextColor = (flags & RepLineDarkRed) ? RGB(128, 0, 0) : RGB(0, 0, 0);
    StrCopyN(format.szFaceName, 31, (flags & RepLineFixed) ? L"Consolas" : L"Calibri");
    SendMessageW(box, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    const int end = int(SendMessageW(box, WM_GETTEXTLENGTH, 0, 0));
    // Puts the caret back at the end, so the line is not left highlighted and scrollToEnd has the
    // right place to show.
    range = {end, end};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// Formats the last complete line: the text ends with a line break, so that line
// runs from the start of the second-to-last line to just before the last one.
void formatLastLine(HWND box, int flags) {
    const int lines = int(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    // With fewer than two lines there is no complete one yet. After two added lines the box counts
    // three, and the range covers the one with index 1.
    if (lines < 2) return;
    formatRange(box, lineStart(box, lines - 2), lineStart(box, lines - 1) - 1, flags);
}

void appendText(HWND box, const wchar_t* text) {
    wchar_t line[kLineChars];
    // Leaves the last three of the 800 places for the line break and the terminator. Longer text
    // is cut in the box, while the log file gets it whole.
    StrCopyN(line, kLineChars - 3, text ? text : L"");
    std::wcscat(line, L"\r\n");
    CHARRANGE all = {0, -1};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
    const int end = int(SendMessageW(box, WM_GETTEXTLENGTH, 0, 0));
    // EM_REPLACESEL overwrites the selection, so it is collapsed to an empty one at the end, which
    // turns the replacement into an insertion.
    CHARRANGE collapsed = {end, end};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&collapsed));
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
}

// Brings the new last line into view (the caret sits at the end); a box whose
// lines all fit does not move.
void scrollToEnd(HWND box) { SendMessageW(box, EM_SCROLLCARET, 0, 0); }

}  // namespace

// Clears the structure without releasing anything, so a report that still owns a store or a log
// file has to go through RepCloseFile and RepFree first. textBox must be set after this call.
int RepInit(ReportText* report, int capacity) {
    if (!report) return 0;
    std::memset(static_cast<void*>(report), 0, sizeof(ReportText));
    return capacity > 0 ? RepReserve(report, capacity) : 1;
}

// Capacities count characters, not bytes. The first reservation makes at least 16384 places; later
// ones grow the store by the amount needed, but by 4096 at least.
int RepReserve(ReportText* report, int needed) {
    if (!report || needed < 0) return 0;
    if (!report->lineStore) {
        const int capacity = needed < 16384 ? 16384 : needed;
        report->lineStore = static_cast<wchar_t*>(MemAllocZero(int64_t(capacity) * int64_t(sizeof(wchar_t)), "RepTxt"));
        if (!report->lineStore) return 0;
        report->storeCapacity = capacity;
        return 1;
    }
    // The strict comparison keeps one place spare. With 49990 of 50000 used, 5 more fit; 20 more
    // do not, and the store grows to 54096.
    if (report->storeLength + needed < report->storeCapacity) return 1;
    const int grow = needed < 4097 ? 4096 : needed;
    // Kept in a separate pointer, so a failure leaves the report's store and capacity fields
    // unchanged.
    void* grown = MemRealloc(report->lineStore, int64_t(report->storeCapacity + grow) * int64_t(sizeof(wchar_t)));
    if (!grown) return 0;
    report->lineStore = static_cast<wchar_t*>(grown);
    report->storeCapacity += grow;
    return 1;
}

// Enough for a report that goes only to the box. It also reopens a report that was closed.
int RepOpen(ReportText* report) {
    if (!report) return 0;
    report->reportState = 1;
    return 1;
}

// Takes one log file at a time: a second call returns 0 until RepCloseFile has run. The report
// owns the writer from here on, and a file that cannot be opened leaves the state unchanged.
int RepOpenFile(ReportText* report, const wchar_t* path) {
    if (!report || !path || !path[0] || report->logFile) return 0;
    auto* writer = new plat::TextWriter;
    if (!writer->open(path, plat::TextEncoding::Ansi)) {
        delete writer;
        return 0;
    }
    report->logFile = writer;
    report->reportState = 1;
    return 1;
}

int RepAddLine(ReportText* report, const wchar_t* text, int flags) {
    if (!report || report->reportState != 1) return 0;
    if (!text) text = L"";
    if (report->logFile) {
        report->logFile->write(text);
        report->logFile->write(L"\n");
    }
    HWND box = boxWindow(report);
    // The log file already has the line at this point, so for a report without a box a result of 0
    // does not mean that the line was lost.
    if (!box) return 0;
    appendText(box, text);
    // Must follow appendText directly, because it formats whichever complete line is last.
    formatLastLine(box, flags);
    scrollToEnd(box);
    // Fields gathered but not yet ended are dropped when another line is added.
    report->currentLine[0] = 0;
    return 1;
}

int RepAddField(ReportText* report, const wchar_t* text, int width, int alignment) {
    if (!report || width <= 0) return 0;
    const int used = int(std::wcslen(report->currentLine));
    // currentLine holds 799 characters and the terminator. With 795 used, a field of width 10
    // shrinks to 4; on a full line the function returns 0.
    if (used + width > kLineChars - 1) width = kLineChars - 1 - used;
    if (width <= 0) return 0;
    wchar_t* at = report->currentLine + used;
    if (alignment == 2)
        StrFitRight(at, width, text ? text : L"", 0);
    else if (alignment == 1)
        StrFitCentre(at, width, text ? text : L"", 0);
    else
        StrFitLeft(at, width, text ? text : L"", 0);
    return 1;
}

int RepEndLine(ReportText* report, int flags) {
    if (!report) return 0;
    wchar_t line[kLineChars];
    // Copied first because currentLine is emptied before RepAddLine runs. The fields are therefore
    // gone even when the report is closed and refuses the line.
    StrCopyN(line, kLineChars - 1, report->currentLine);
    report->currentLine[0] = 0;
    return RepAddLine(report, line, flags);
}

int RepAddRule(ReportText* report, int count) {
    if (!report) return 0;
    wchar_t rule[kLineChars];
    // Keeps the count within 0 to 799, so the terminator still fits: -5 gives an empty line and
    // 900 gives 799 dashes.
    count = count < 0 ? 0 : count > kLineChars - 1 ? kLineChars - 1 : count;
    std::wmemset(rule, L'-', size_t(count));
    rule[count] = 0;
    report->currentLine[0] = 0;
    return RepAddLine(report, rule, RepLineFixed);
}

// Changes only the box; a log file keeps the earlier line. Like RepAddLine it needs an open
// report.
int RepReplaceLast(ReportText* report, const wchar_t* text, int flags) {
    if (!report || report->reportState != 1) return 0;
    HWND box = boxWindow(report);
    if (!box) return 0;
    const int lines = int(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    // The last complete line begins at the second-to-last index, since an empty line follows the
    // final break. In a box without a complete line the replacement starts at 0.
    const int from = lines >= 2 ? lineStart(box, lines - 2) : 0;
    wchar_t line[kLineChars];
    StrCopyN(line, kLineChars - 3, text ? text : L"");
    std::wcscat(line, L"\r\n");
    CHARRANGE range = {from, -1};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
    formatLastLine(box, flags);
    return 1;
}

int RepCloseFile(ReportText* report) {
    if (!report) return 0;
    if (report->logFile) {
        report->logFile->close();
        delete report->logFile;
        report->logFile = nullptr;
    }
    // State 2 makes RepAddLine refuse further lines. It is set without a log file too, so this
    // also closes a report that was opened with RepOpen.
    report->reportState = 2;
    return 1;
}

int RepScrollTop(ReportText* report) {
    HWND box = boxWindow(report);
    if (!box) return 0;
    CHARRANGE none = {0, 0};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&none));
    SendMessageW(box, EM_LINESCROLL, 0, -int(SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0)));
    return 1;
}

int RepUpdate(ReportText* report) {
    HWND box = boxWindow(report);
    if (!box) return 0;
    InvalidateRect(box, nullptr, TRUE);
    // Paints at once instead of waiting for the message loop, which matters while a long
    // calculation keeps the program from getting back to it.
    UpdateWindow(box);
    return 1;
}

int RepSaveText(const wchar_t* path, ReportText* report) {
    HWND box = boxWindow(report);
    if (!box || !path) return 0;
    plat::TextWriter writer;
    if (!writer.open(path, plat::TextEncoding::Ansi)) return 0;
    std::wstring line;
    line.resize(kSavedLineChars);
    const int lines = int(SendMessageW(box, EM_GETLINECOUNT, 0, 0));
    for (int i = 0; i < lines; ++i) {
        const int start = lineStart(box, i);
        // EM_LINELENGTH expects a character index, not a line number, hence the detour through
        // lineStart.
        if (int(SendMessageW(box, EM_LINELENGTH, WPARAM(start), 0)) >= kSavedLineChars) continue;
        *reinterpret_cast<WORD*>(line.data()) = WORD(kSavedLineChars - 1);
        // EM_GETLINE takes the buffer's size from its first word, which the copied text then
        // overwrites, so it has to be set again for each line. The text is not terminated; only
        // the returned length marks its end.
        const int length = int(SendMessageW(box, EM_GETLINE, WPARAM(i), reinterpret_cast<LPARAM>(line.data())));
        int n = length;
        while (n > 0 && (line[size_t(n) - 1] == L'\r' || line[size_t(n) - 1] == L'\n')) --n;
        // The box's last line is the empty one after the final line break.
        if (i == lines - 1 && n == 0) break;
        writer.write(std::wstring_view(line.data(), size_t(n)));
        writer.write(L"\n");
    }
    return writer.close() ? 1 : 0;
}

// Returns 1 when saved, 0 when the user cancels, -1 when writing fails and -2 when there is no
// box. The box is checked first, so no picker opens with nothing to save.
int RepSaveAs(DialogRec* dialog, ReportText* report) {
    if (!report || !boxWindow(report)) return -2;
    wchar_t filters[400];
    FileFilterList(filters, L"Text Files", L"*.txt", L"All Files", 0);
    wchar_t path[400] = {};
    if (!DlgChooseSaveFile(path, dialog ? dialog->window : nullptr, L"Save as text file", filters, L"txt")) return 0;
    return RepSaveText(path, report) ? 1 : -1;
}

// Releases the store only. The log file has to be closed through RepCloseFile beforehand, and the
// text box is left alone. A second call finds a null store and does no harm.
int RepFree(ReportText* report) {
    if (!report) return 0;
    if (report->lineStore) MemFree(report->lineStore);
    report->lineStore = nullptr;
    report->storeCapacity = report->storeLength = report->reportState = 0;
    return 1;
}

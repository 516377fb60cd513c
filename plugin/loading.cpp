#include "plugin/loading.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "common/utils/text_utils.h"
#include "engine/frame/kxreng.h"
#include "engine/store/store_files.h"
#include "plugin/file_choosers.h"
#include "plugin/host_adapter.h"
#include "plugin/pelvado_link.h"
#include "plugin/plugin_settings.h"
#include "plugin/plugin_state.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace brsca {

namespace {

constexpr const wchar_t* kLoadedProjectText = L"[Lumivex project]\nStorage=Pelvado\n\nBlock singleblock\n";

// The host's message output for a notice (its status field).
constexpr int kStatusMessage = 3;

// Tells the user that the points shown have no colours.
void sayIntensityShown() {
    hostOutput(kStatusMessage, L"The points have no colours: the views show their intensity.\n");
}

// Tells the user that the points' colours, read at the width the user chose, are
// all one colour (8-bit colours read at 16 bits are all black): that width, not
// the points, may be why.
void sayIntensityShownAtTheChosenWidth(unsigned width) {
    hostOutput(kStatusMessage,
               L"The points' colours, read at %u bits a component as the setting RgbInputBitWidth_bits asks, are all "
               L"one colour: the views show their intensity.\n",
               width);
}

std::wstring joined(const wchar_t* folder, const wchar_t* name) {
    wchar_t path[1024];
    if (StrFormat(path, int(std::size(path)), L"%ls\\%ls", folder, name) < 0) return L"";
    return path;
}

bool hasControlCharacter(const wchar_t* text) {
    for (; *text; ++text)
        if (unsigned(*text) < 0x20 || *text == 0x7F) return true;
    return false;
}

// Writes text in text mode (line ends CR LF): 8-bit text, or UTF-8 with its mark when
// the text holds a character the 8-bit code page lacks (the project reader takes
// both); false when the file cannot be opened or written, with the system's reason
// in `reason` when asked.
bool writeTextFile(const std::wstring& path, const std::wstring& text, std::wstring* reason = nullptr) {
    plat::TextWriter out;
    const bool ansi = plat::isAnsiText(text);
    errno = 0;
    bool written = out.open(path.c_str(), ansi ? plat::TextEncoding::Ansi : plat::TextEncoding::Utf8, false,
                            ansi ? plat::TextWriter::Mark::None : plat::TextWriter::Mark::Always);
    if (written) {
        out.write(text);
        written = out.close();
    }
    if (!written && reason) *reason = plat::wideFromUtf8(plat::writeFailureReason(errno ? errno : EIO));
    return written;
}

// A path of the plug-in's (its folders joined with "\\") as the user's system writes it.
std::wstring shownPath(const std::wstring& path) { return plat::widePath(plat::nativePath(path)); }

// Tells the user that Update Loaded stopped at the data folder: what failed, the
// path and the system's reason.
void refuseDataFolder(const wchar_t* what, const std::wstring& path, const std::wstring& reason) {
    const std::wstring text = std::wstring(what) + L" <" + shownPath(path) + L">: " + reason + L".\nNo points were loaded.\n";
    showMessageBox(L"%ls", text.c_str());
}

// The folder part of a path, with its trailing separator (empty when it has none).
std::wstring folderOf(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? L"" : path.substr(0, cut + 1);
}

std::wstring nameOf(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Shows the engine's pending notice (a store made again, where its edits were kept).
void showNotice() {
    wchar_t notice[2048] = L"";
    if (kxrGetNotice(notice)) hostOutput(kStatusMessage, L"%ls\n", notice);
}

// The settings record is compared byte for byte with its snapshot: the whole
// field is rewritten, so nothing of an earlier, longer path stays behind.
void setLastSessionFile(const wchar_t* path) {
    wchar_t* field = settings().lastSessionFile;
    std::fill(field, field + kSettingsTextChars, L'\0');
    StrFormat(field, kSettingsTextChars, L"%ls", path);
}

// Adds to the loaded store the channels of `mask` it lacks, one channel job each
// under the completion bar. A store another program made (kxrhost makes no Density
// channel, which sizes the points' discs) is then drawn as the store this plug-in
// makes of the same points. A channel not added is said in a message box, and the
// views show what the store has.
void addLackingChannels(const wchar_t* project, uint64_t mask) {
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    for (int id = 1; id < 64; ++id) {
        if (!(mask >> id & 1) || (available >> id & 1)) continue;
        if (kxrCreateProjectChannel(project, id, nullptr) != 1) {
            wchar_t text[1600];
            StrFormat(text, int(std::size(text)), L"The channel <%ls> could not be added to the store of <%ls>.",
                      kxrGetChannelName(id), project);
            DlgMessage(text);
            return;
        }
        pollProgress();
        wchar_t error[1024] = L"";
        if (kxrGetError(error)) {
            DlgMessage(error);
            return;
        }
    }
}

}  // namespace

bool pelvadoSummary(PointCloudSummary& summary, int64_t count, int32_t resolution, const PelvaCoordSetup& setup) {
    if (resolution <= 0) return false;
    summary = PointCloudSummary{};
    summary.count = uint64_t(count);
    summary.scaleX = summary.scaleY = summary.scaleZ = 1.0 / resolution;
    summary.offsetX = setup.origin[0];
    summary.offsetY = setup.origin[1];
    summary.offsetZ = setup.origin[2];
    return true;
}

bool splatProjectText(std::wstring& text, const wchar_t* plyPath, const wchar_t* projectPath) {
    text.clear();
    if (hasControlCharacter(plyPath) || hasControlCharacter(projectPath)) return false;
    const std::wstring plyFolder = folderOf(plyPath);
    text = L"[Lumivex project]\nStorage=PlyBinary\n";
    if (plyFolder != folderOf(projectPath)) text += L"Directory=" + plyFolder + L"\n";
    text += L"\nBlock " + nameOf(plyPath) + L"\n";
    return true;
}

bool removeLoadedStore(const wchar_t* dataFolder) {
    // Edits not committed go aside first, where the user is told, as when the
    // engine makes a store again for changed point files.
    if (!kxrKeepUncommittedEditsAside(joined(dataFolder, L"LoadedPoints.prj").c_str())) {
        wchar_t error[1024] = L"";
        kxrGetError(error);
        showMessageBox(L"%ls\nNo points were loaded.\n", error);
        return false;
    }
    showNotice();
    std::vector<kxr::RemovalFailure> failures;
    // The store's files by its stems: the project's, its block's, and the sub-blocks
    // its record and its shadow project name.
    std::vector<std::wstring> stems = {L"LoadedPoints", L"singleblock"};
    std::string record;
    if (plat::readFileBytes(joined(joined(dataFolder, L"octree").c_str(), L"LoadedPoints.src").c_str(), record))
        for (const std::wstring& stem : kxr::recordedStoreStems(record)) stems.push_back(stem);
    for (const std::wstring& stem : kxr::shadowProjectStems(joined(dataFolder, L"LoadedPoints_shadow.prj")))
        stems.push_back(stem);
    kxr::removeStoreFiles(joined(dataFolder, L"octree"), stems, L"LoadedPoints.src", failures);
    kxr::removeFileIfPresent(joined(dataFolder, L"LoadedPoints_shadow.prj"), failures);
    if (failures.empty()) return true;
    showMessageBox(L"%ls\nNo points were loaded.\n", kxr::removalFailureText(failures).c_str());
    return false;
}

void updateLoaded(const wchar_t*) {
    const PelvadoFunctions f = findPelvado();
    if (!f.getPnt || !f.getCls || !f.getInt || !f.getClr || !f.getTable || !f.getCoordSetup) return;
    Point3Di* points = nullptr;
    const int64_t count = f.getPnt(&points);
    if (count <= 0 || !points) return;
    uint8_t* classes = nullptr;
    uint16_t* intensities = nullptr;
    uint16_t* colours = nullptr;
    f.getCls(&classes);
    f.getInt(&intensities);
    f.getClr(&colours);
    PelvaCoordSetup setup{};
    const int32_t resolution = f.getCoordSetup(&setup);
    void* table = nullptr;
    f.getTable(&table);
    PointCloudSummary summary;
    if (!pelvadoSummary(summary, count, resolution, setup)) {
        wchar_t text[100];
        StrFormat(text, int(std::size(text)), L"%d", int(resolution));
        showMessageBox(L"Pelvado's coordinate resolution %ls is not usable.\nNo points were loaded.\n", text);
        return;
    }

    wchar_t folder[1024];
    if (!dataFolder(folder, int(std::size(folder)))) return;
    errno = 0;
    if (!plat::makeDirectories(folder)) {
        refuseDataFolder(L"Cannot create the data folder", folder,
                         plat::wideFromUtf8(plat::writeFailureReason(errno ? errno : EIO)));
        return;
    }
    plat::makeDirectory(joined(folder, L"octree").c_str());
    const std::wstring project = joined(folder, L"LoadedPoints.prj");
    // A data folder that cannot be written (read-only, no right to it) is said with
    // the system's reason, as the engine says a store file it cannot write. The
    // project file is written before the old store goes: through it the engine
    // finds that store's edits.
    std::wstring reason;
    if (!writeTextFile(project, kLoadedProjectText, &reason)) {
        refuseDataFolder(L"Cannot write the project file", project, reason);
        return;
    }
    if (!removeLoadedStore(folder)) return;
    if (state().projectLoaded) {
        kxrReInit();
        state().projectLoaded = false;
    }
    kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
    if (kxrSetMemoryPointsCheckGS(table, &summary)) {
        state().channelMask = kSplatChannels;
        state().defaultChannel = 50;
    } else {
        if (hostTraits().setsMemoryPointsTwice) kxrSetMemoryPoints(points, classes, intensities, colours, &summary);
        state().channelMask = kPointChannels;
        // Points without colours would all be drawn in one colour: they are shown
        // by their intensity.
        state().defaultChannel = colours ? 1 : 5;  // RGB, else Intensity
    }
    state().convertFlag = true;
    if (hostTraits().setsShadowBlockSize) kxrSetShadowBlockSize(unsigned(settings().shadowBlockSizeMP));
    openProject(project.c_str());
    if (!colours && state().projectLoaded && state().defaultChannel == 5) sayIntensityShown();
    state().convertFlag = false;
    state().channelMask = 0;
    setLastSessionFile(L"");
    sendClassColours();
}

namespace {

// Names the splat project chosen for the PLY file ".prj" and writes it; false (the
// user told why) when it cannot be written.
bool writeSplatProject(const wchar_t* plyPath, wchar_t* project, int projectChars) {
    replaceExtension(project, projectChars, L".prj");
    std::wstring text;
    if (!splatProjectText(text, plyPath, project)) {
        DlgMessage(L"The file name holds a control character.");
        return false;
    }
    if (!writeTextFile(project, text)) {
        DlgMessage(L"Cannot create project file!");
        return false;
    }
    return true;
}

}  // namespace

void loadPlyOrSplatProject(const wchar_t*) {
    resetCurrentTransform();
    wchar_t chosen[400] = L"";
    if (DlgChooseOpenFilePref(chosen, L"Ply or Prj Files|*.ply;*.prj|Ply Files|*.ply|Splat Project Files|*.prj|",
                              nullptr, L"Open Ply or Splat Project File", &state().preferences, L"Ply file with Splats",
                              hostWindow()) != 1)
        return;
    wchar_t project[400] = L"";
    // A project of LAS or fast binary files, or of the points a host handed over
    // (Update Loaded's), is shown as Update Loaded shows points.
    bool ofPoints = false;
    if (kxrGetPointFileKind(chosen) == kPointFileProject) {
        std::wcscpy(project, chosen);
        const int32_t blocks = kxrGetProjectPointFileKind(project);
        // The host's points are not in a file: only their whole store can show them.
        if (blocks == kPointFileHostPoints && kxrIsProjectConverted(project) != 1) {
            showMessageBox(L"The project <%ls> holds points a host handed over in memory, and no store of them is "
                           L"whole beside it: Update Loaded makes one.\nNo points were loaded.\n",
                           project);
            return;
        }
        ofPoints = blocks == kPointFileLas || blocks == kPointFileFastBinary || blocks == kPointFileHostPoints;
    } else {
        const int named = DlgChooseSaveFilePref(project, L"Splat Project Files (*.prj)|*.prj|", nullptr,
                                                L"Create Splat Project", &state().preferences, L"Splat Project", 0,
                                                hostWindow());
        if (named < 0) return;  // the user was told why
        if (named == 1 && !writeSplatProject(chosen, project, int(std::size(project)))) return;
    }
    state().convertFlag = true;
    state().channelMask = ofPoints ? kPointChannels : kSplatChannels;
    state().defaultChannel = ofPoints ? 1 : 50;  // RGB, or the splats
    state().projectLoaded = false;
    if (!kxrReInit()) {
        DlgMessage(L"Cannot start Cuda Engine!");
        return;
    }
    openProject(project);
    // Points without colours would all be drawn in one colour: they are shown by
    // their intensity (the engine judges the colours of the store it made, read
    // at the width the user chose, if any).
    if (ofPoints && state().projectLoaded && kxrGetProjectColours() == 0) {
        state().defaultChannel = 5;
        selectChannel(5);
        if (state().lasColourWidth)
            sayIntensityShownAtTheChosenWidth(state().lasColourWidth);
        else
            sayIntensityShown();
    }
}

void reloadProject(const wchar_t*) { openProject(L"RELOAD"); }

void openProject(const wchar_t* requested) {
    resetCurrentTransform();
    wchar_t path[1024] = L"";
    PluginState& s = state();
    if (!requested || !requested[0]) {
        wchar_t chosen[400] = L"";
        if (DlgChooseOpenFilePref(chosen, L"Project or session files|*.prj;*.tss|", L"*.prj;*.tss",
                                  L"Open Pelvado Project or Lumivex Session", &s.preferences, L"LastSessionFile",
                                  hostWindow()) != 1)
            return;
        std::wcscpy(path, chosen);
    } else if (std::wcscmp(requested, L"RELOAD") == 0 || std::wcscmp(requested, L"reload") == 0) {
        if (settings().lastSessionFile[0])
            StrFormat(path, int(std::size(path)), L"%ls", settings().lastSessionFile);
        else
            StrFormat(path, int(std::size(path)), L"%ls\\brsca\\data\\LoadedPoints.prj", s.installRoot);
        s.projectLoaded = false;
        kxrReInit();
    } else if (StrFormat(path, int(std::size(path)), L"%ls", requested) < 0) {
        return;  // a path this long names no project the engine can open
    }
    if (hasControlCharacter(path)) {
        DlgMessage(L"The file name holds a control character.");
        return;
    }
    kxr::ClassificationMask256 classes = allClassesMask();
    kxrConvertPelvadoProject(path, s.channelMask, &classes, 1, false, s.convertFlag);
    // A store made again says so before it is made (and where its edits were kept),
    // in the host's messages: it is no failure, and the loading goes on.
    showNotice();
    pollProgress();
    // What the conversion had to say (the width a LAS file's colours are read at).
    showNotice();
    wchar_t error[1024] = L"";
    if (kxrGetError(error)) {
        DlgMessage(error);
        return;
    }
    s.projectLoaded = true;
    // Only a project the engine took is the session the next start opens again: one
    // it refused (a job running) or could not open is not.
    setLastSessionFile(path);
    // A store of points made before, by this plug-in or by kxrhost: the points'
    // channels it lacks are made now.
    if (s.channelMask == kPointChannels) addLackingChannels(path, s.channelMask);
    forgetDisplayModes();
    s.currentChannel = 0;
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    if (available & (1ull << 50)) s.defaultChannel = 50;
    selectChannel(s.defaultChannel);
    enableDepthEstimation();
}

void pollProgress() {
    void* bar = openCompletionBar(L"Processing...");
    int shown = -1;
    std::wstring shownText = L"Processing...";
    for (;;) {
        plat::sleepMs(50);
        const int percent = kxrCalculateGetProgressStatus();
        if (percent == 100) break;
        wchar_t text[2048] = L"";
        kxrCalculateGetProgressStatusDescription(text);
        if (percent != shown) {
            updateCompletionBar(bar, text, percent);
            shown = percent;
            shownText = text;
        }
    }
    // The job has ended: the bar shows it full before it closes.
    updateCompletionBar(bar, shownText.c_str(), 100);
    closeCompletionBar(bar);
}

void selectChannel(int channel) {
    int cpuChannel = 0, gpuChannel = 0;
    if (!kxrGetChannelFromChannelMask(&cpuChannel, &gpuChannel, channel)) return;
    PluginState& s = state();
    s.currentChannel = s.cpuMode ? cpuChannel : gpuChannel;
    // An empty mask restricts nothing: every class.
    kxr::ClassificationMask256 unrestricted = zeroMask();
    kxrSetProjectChannel(s.currentChannel, &unrestricted);
    pollProgress();
    // A channel the engine could not show is said: the views would show another's
    // values, or none.
    wchar_t error[1024] = L"";
    if (kxrGetError(error)) {
        DlgMessage(error);
        return;
    }
    // A group channel takes every class's visibility and no snapping restriction.
    if (kxrChannelUsesGroups(s.currentChannel)) {
        kxr::ClassificationMask256 all = allClassesMask();
        kxrSetFlagsWithClassification(&all, &unrestricted, false);
    }
}

}  // namespace brsca

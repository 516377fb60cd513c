#include "engine/jobs/conversion.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <new>
#include <optional>
#include <thread>

#include "engine/analysis/channel_generation.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/base/spread_write.h"
#include "engine/base/workers.h"
#include "engine/store/block_octree.h"
#include "engine/store/channel_file.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/store/kxreng_channels.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/render/image_state.h"
#include "engine/store/source_record.h"
#include "engine/store/store_files.h"
#include "engine/render/project_load.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace kxr {
namespace {

bool aborted() { return masterLevel().abort.load(); }

// ---- progress weights -------------------------------------------------------------

// The work of each stage per point, in builds of a block's tree from its source
// (measured on the CPU engine, 10 M and 50 M point files): a derived channel
// searches every point's neighbourhood and costs about one build; a basic channel
// read from the source, a project channel, the com tree and the load of a stored
// tree a fraction of one.
constexpr float kTreeBuildWork = 1.0f;
constexpr float kTreeLoadWork = 0.2f;
constexpr float kBasicChannelWork = 0.1f;
constexpr float kComTreeWork = 0.1f;
constexpr float kDerivedChannelWork = 1.0f;
constexpr float kProjectChannelWork = 0.05f;
constexpr float kStoreLoadWork = 0.2f;

}  // namespace

ChannelPassWeights channelPassWeights(int basicChannels, int derivedChannels, bool buildsTrees) {
    const int all = basicChannels + derivedChannels;
    ChannelPassWeights w;
    w.stage[0] = (buildsTrees ? kTreeBuildWork : kTreeLoadWork) + float(basicChannels) * kBasicChannelWork;
    w.stage[1] = kComTreeWork;
    w.stage[2] = float(derivedChannels) * kDerivedChannelWork;
    w.stage[3] = float(all) * kProjectChannelWork;
    w.stage[4] = kStoreLoadWork;
    return w;
}

float ChannelPassWeights::total() const {
    float sum = 0.0f;
    for (float v : stage) sum += v;
    return sum;
}

namespace {

// ---- the conversion thread -------------------------------------------------------

std::mutex threadMutex;
// Never destroyed: a host may end the process while a conversion still runs. Made
// in static storage, not on the heap, so that a module unloaded with the engine
// inside it leaves nothing allocated behind.
alignas(std::thread) unsigned char conversionThreadStorage[sizeof(std::thread)];
std::thread& conversionThread = *new (conversionThreadStorage) std::thread;
std::atomic<int> running{0};
std::atomic<void (*)()> mergeStartedHook{nullptr};
thread_local bool onConversionThread = false;

// ---- one project's store work as one step ---------------------------------------

std::wstring storeFolder(const ProjectRecord& project);

// The lock of the project whose store this process checks, removes, converts and
// records (projectLockPath): taken before the store is checked, let go once the
// store is loaded, or with the job that makes it. Another program on the same
// project waits for it, then finds the store finished; nothing half-made is read.
class ProjectStep {
public:
    enum class Taken { held, busy, none };

    // Takes the lock of the project at path without waiting; none where its store
    // folder cannot be made or holds no lock file (nothing is written there).
    Taken tryTake(const std::wstring& path) {
        ProjectRecord named;
        named.projectPath = path;
        std::replace(named.projectPath.begin(), named.projectPath.end(), L'\\', L'/');
        const std::wstring folder = storeFolder(named);
        if (!plat::makeDirectory(folder.c_str()) && !plat::directoryExists(folder.c_str())) return Taken::none;
        std::lock_guard<std::mutex> guard(mutex_);
        bool busy = false;
        if (lock_.tryTake(projectLockPath(folder, bareBlockStem(named.projectPath)).c_str(), busy)) return Taken::held;
        return busy ? Taken::busy : Taken::none;
    }

    // Waits until the lock is this process's; false when the job was stopped first.
    bool waitFor(const std::wstring& path) {
        while (!aborted()) {
            if (tryTake(path) != Taken::busy) return true;
            plat::sleepMs(50);
        }
        return false;
    }

    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        lock_.release();
    }

private:
    std::mutex mutex_;
    plat::FileLock lock_;
};

// Never destroyed, as the conversion thread (a host may end the process while it
// runs); the system lets the lock go with the process.
alignas(ProjectStep) unsigned char projectStepStorage[sizeof(ProjectStep)];
ProjectStep& projectStep = *new (projectStepStorage) ProjectStep;

std::wstring waitingNotice(const std::wstring& path) {
    return L"Another program is working on the store of the project <" + path + L">: waiting until it has finished.";
}

// Runs work on the conversion thread (joining the one before) as one job; the
// project's store work, when this process holds its lock, ends with it.
void startConversionThread(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(threadMutex);
    if (conversionThread.joinable()) {
        if (conversionThread.get_id() == std::this_thread::get_id())
            conversionThread.detach();
        else
            conversionThread.join();
    }
    ++running;
    conversionThread = std::thread([work = std::move(work)] {
        onConversionThread = true;
        {
            JobScope scope;
            work();
        }
        projectStep.release();
        --running;
    });
}

void runConversion(ConversionJob& job, bool shadow) {
    if (shadow)
        shadowConversionThread(job);
    else
        channelConversionThread(job);
}

void startConversionThread(std::shared_ptr<ConversionJob> job, bool shadow) {
    startConversionThread([job, shadow] { runConversion(*job, shadow); });
}

// ---- texts and paths ----------------------------------------------------------------

std::wstring formatText(const wchar_t* format, const wchar_t* a, const wchar_t* b = L"") {
    wchar_t text[3072];
    const int n = std::swprintf(text, 3072, format, a, b);
    return n >= 0 ? std::wstring(text, size_t(n)) : std::wstring(format);
}

void raiseChannelError(const std::wstring& projectPath, uint32_t id) {
    raiseError(formatText(L"Invalid source file in block <%ls> unable to retrieve requested channel <%ls>.",
                          projectPath.c_str(), channelName(id))
                   .c_str());
}

std::wstring storeFolder(const ProjectRecord& project) {
    std::wstring path = project.projectOctreePath(L"");
    const size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? L"octree" : path.substr(0, slash);
}

// Makes the project's store folder; false, with the errno of the failure in error,
// when it cannot be made.
bool makeStoreFolder(const ProjectRecord& project, int* error = nullptr) {
    const std::wstring folder = storeFolder(project);
    if (plat::makeDirectory(folder.c_str())) return true;
    const int code = errno;
    if (plat::directoryExists(folder.c_str())) return true;
    if (error) *error = code ? code : EIO;
    return false;
}

// Makes the project's store folder; false, with the error raised (the folder and
// the system's reason), when it cannot be made.
bool makeStoreFolderOrSay(const ProjectRecord& project) {
    int error = 0;
    if (makeStoreFolder(project, &error)) return true;
    raiseError(formatText(L"The store folder <%ls> cannot be made: %ls.", storeFolder(project).c_str(),
                          plat::wideFromUtf8(plat::writeFailureReason(error)).c_str())
                   .c_str());
    logPrintf("Exiting - the store folder cannot be made\n");
    return false;
}

// The file name after the last separator.
std::wstring fileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The file name after the last separator, cut at ".oct".
std::wstring subBlockName(const std::wstring& path) {
    std::wstring name = fileNameOf(path);
    const size_t cut = name.rfind(L".oct");
    return cut == std::wstring::npos ? name : name.substr(0, cut);
}

// The extension a sub-block's point file is named with in the shadow project: its
// source's own, as the source's name spells it (any letter case, or an extension
// the source is not known by), so that the source is found again from the name;
// host-memory blocks, which have no file, are named as LAS files.
std::wstring subBlockExtension(const ProjectRecord& project, uint32_t block) {
    if (storagePointFileKind(project.storageKind) == kPointFileUnknown) return L".las";
    const std::wstring& path = project.blockPaths[block];
    return path.substr(nameExtensionStart(path));
}

// Takes the last block off a shape file that describes every block and hands its
// text back: until it is written again the store is not converted. False when the
// file could not be rewritten.
bool holdBackShapeTail(const std::wstring& shapePath, std::wstring& tail) {
    std::string bytes;
    if (!plat::readFileBytes(shapePath.c_str(), bytes)) return false;
    // The block is the file's last two lines (its shape and its key).
    size_t start = bytes.size();
    for (int ends = 0; start > 0;) {
        if (bytes[start - 1] == '\n' && ++ends == 3) break;
        --start;
    }
    if (start == 0) return false;
    tail.clear();
    for (wchar_t c : plat::wideFromAnsi(std::string_view(bytes).substr(start)))
        if (c != L'\r') tail += c;
    return plat::replaceFileBytes(shapePath.c_str(), std::string_view(bytes).substr(0, start));
}

enum class StoreRenewal { kept, renewed, failed };

// "<project folder><project stem>_uncommitted_edits_<date>_<time>", a name no
// folder has yet.
std::wstring editsFolder(const ProjectRecord& project) {
    const std::wstring prefix = project.shadowProjectPath();
    const std::wstring base = prefix.substr(0, prefix.size() - std::wstring(L"_shadow.prj").size());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t stamp[32];
    std::wcsftime(stamp, 32, L"%Y%m%d_%H%M%S", &local);
    std::wstring folder = base + L"_uncommitted_edits_" + stamp;
    for (int n = 2; plat::fileExists(folder.c_str()) || plat::directoryExists(folder.c_str()); ++n)
        folder = base + L"_uncommitted_edits_" + stamp + L"_" + std::to_wstring(n);
    return folder;
}

// The channel files moved out of the store hold no edits of it any more: a store
// kept (a channel of it made again) must not take the files written in their place
// for edits.
void forgetKeptEdits(const ProjectRecord& project, const std::vector<std::wstring>& moved) {
    std::wstring reason;
    if (!moved.empty() && !forgetEditedFiles(project, moved, &reason))
        plat::logWprintf(L"The store's record %ls still names the edited files kept aside\n", reason.c_str());
}

// Moves the store's channel files that hold edits not committed (names in the store
// folder) into a folder of their own beside the store, and tells the user where,
// after why the store goes (why; by default: its point files changed). why alone
// is told when there was nothing to keep, unless whyOnlyWithEdits. False (the
// error raised, nothing moved back) when they cannot all be kept.
bool keepEditsAside(const ProjectRecord& project, const std::vector<std::wstring>& edited, const std::wstring& why,
                    bool whyOnlyWithEdits = false) {
    const std::wstring store = storeFolder(project);
    std::vector<std::wstring> present;
    for (const std::wstring& name : edited)
        if (plat::fileExists((store + L"/" + name).c_str())) present.push_back(name);
    if (present.empty()) {
        if (!why.empty() && !whyOnlyWithEdits) raiseNotice(why);
        return true;
    }
    const std::wstring folder = editsFolder(project);
    if (!plat::makeDirectory(folder.c_str())) {
        raiseError(formatText(L"The store of <%ls> must be made again, but the folder <%ls> that would keep its edits "
                              L"not committed cannot be made: nothing was changed.",
                              project.projectPath.c_str(), folder.c_str())
                       .c_str());
        return false;
    }
    for (size_t i = 0; i < present.size(); ++i) {
        const std::wstring from = store + L"/" + present[i], to = folder + L"/" + present[i];
        if (plat::renameFile(from.c_str(), to.c_str())) continue;
        // Those moved before are where the user is told; the rest stay in the store.
        raiseError(formatText(L"The edited channel file <%ls> cannot be kept aside in <%ls>: the store is not made "
                              L"again.",
                              from.c_str(), folder.c_str())
                       .c_str());
        forgetKeptEdits(project, std::vector<std::wstring>(present.begin(), present.begin() + std::ptrdiff_t(i)));
        if (i > 0)
            raiseNotice(L"Edits not committed of the project <" + project.projectPath + L"> (" + std::to_wstring(i) +
                        (i == 1 ? L" channel file" : L" channel files") + L") were kept in <" + folder + L">.");
        return false;
    }
    forgetKeptEdits(project, present);
    std::wstring text = why.empty() ? L"The point files of the project <" + project.projectPath +
                                          L"> changed since its store was made: the store is made again."
                                    : why;
    text += L"\nIts edits that were not committed (" + std::to_wstring(present.size()) +
            (present.size() == 1 ? L" channel file" : L" channel files") + L") were kept in <" + folder + L">.";
    raiseNotice(text);
    return true;
}

// Whether the store has its com tree and a shape file that describes every block
// of the project as it is stored (its shadow project, where there is one): a
// finished store, though not yet known to be whole or its point files'.
bool storeFinished(const ProjectRecord& plain, const ProjectRecord& stored) {
    if (!plat::fileExists(plain.projectOctreePath(L".oct").c_str())) return false;
    BlockShapes shapes;
    return readShapeFile(stored, stored.blockCount, shapes) == stored.blockCount;
}

// A store made before its colour statistics were kept (whether its points have
// colours, judged on every point) gets them, from every block's RGB file, so that
// it is drawn as a store made now: its overview's node colours leave black out.
// Nothing is written where a block's colours are not all in files (a sorted source
// holds them) or cannot be read: the overview's judgement stands then.
void keepColourStatistics(const ProjectRecord& plain, const ProjectRecord& stored) {
    const std::wstring com = plain.projectOctreePath(L".oct");
    const std::wstring statistics = colourStatisticsFileName(com);
    if (plat::fileExists(statistics.c_str()) || !plat::fileExists(channelFileName(com, kChannelRgb).c_str())) return;
    ColourBytesSeen seen;
    for (uint32_t b = 0; b < stored.blockCount; ++b) {
        FILE* file = plat::openFile(channelFileName(stored.blockOctreePath(b, L".oct"), kChannelRgb).c_str(), "rb");
        if (!file) return;
        const PointChannelPtr colours = readChannelFile(file);
        std::fclose(file);
        if (!colours || colours->width < 3) return;
        seen.take(colourBytesSeen(colours->values.get(), colours->count, colours->width));
    }
    if (!writeColourStatistics(seen, statistics))
        logWprintf(L"The colour statistics <%ls> cannot be written\n", statistics.c_str());
}

// A store made of other point files than the project's as they are now (or of
// files no one knows), or lacking a file its blocks need, goes whole, with its
// shadow project and sub-blocks (the files its record names, the project's own
// stem's always, and none another record names), and the record of the files as
// they are is written before any of them is read: no picture is drawn from an old
// or broken store, nor from a new store with old blocks in it. Its edits not
// committed are kept aside first, as are those of a store left unfinished, which
// its conversion takes up. Failed (the error raised) when a file of the old store
// stays, its edits cannot be kept, the record cannot be written, or a store that
// lacks a file cannot be made again. project: the project file, read in this step.
StoreRenewal renewStaleStore(ProjectRecord& project) {
    SourceCheck check = checkStoreSources(project);
    meetOtherRunsForTests("KXR_TEST_STORE_CHECK_MEETING");
    if (!check.changed) {
        // Host-memory points have no files to check, but their store records the
        // files it writes all the same (its host clears it by its record).
        if (project.storageKind == kStoragePelvado && !plat::fileExists(sourceRecordPath(project).c_str()) &&
            makeStoreFolder(project))
            writeSourceRecord(project, BlockStems::kept, nullptr);
        ProjectRecord shadow;
        const ProjectRecord& stored = shadow.read(project.projectPath.c_str(), true) ? shadow : project;
        if (!storeFinished(project, stored)) {
            // The conversion that takes the store up writes its channels from the point
            // files again: edits in them are kept aside first.
            const std::vector<std::wstring> edited = editedStoreFiles(project);
            if (!edited.empty() &&
                !keepEditsAside(project, edited,
                                L"The store of the project <" + project.projectPath +
                                    L"> was not finished: it is finished from its point files.",
                                true))
                return StoreRenewal::failed;
            return StoreRenewal::kept;
        }
        const std::wstring missing = storeFileMissing(stored);
        if (missing.empty()) {
            keepColourStatistics(project, stored);
            return StoreRenewal::kept;
        }
        if (const std::wstring unreadable = unreadablePointFile(project); !unreadable.empty()) {
            raiseError((missing + L", and the store cannot be made again: " + unreadable + L".").c_str());
            logPrintf("Exiting - the store lacks a file and cannot be made again\n");
            return StoreRenewal::failed;
        }
        check = {true, missing + L": the store is made again."};
    }
    if (plat::fileExists(project.projectOctreePath(L".inf").c_str()))
        logPrintf("The store of %s was made of other point files: it is made again\n",
                  plat::utf8FromWide(project.projectPath).c_str());
    // The loaded project goes first: its streamer may read the files that go.
    stopAndFreeProject();
    if (!keepEditsAside(project, editedStoreFiles(project), check.why)) {
        logPrintf("Exiting - the edits of the old store cannot be kept\n");
        return StoreRenewal::failed;
    }
    // The choice of the new store's stems and the write of its record are one
    // step for every conversion of a project of the folder.
    const bool folderMade = makeStoreFolder(project);
    plat::FileLock folderLock;
    if (folderMade && !folderLock.take(storeLockPath(storeFolder(project)).c_str())) {
        const std::wstring why = plat::wideFromUtf8(plat::writeFailureReason(errno));
        raiseError(formatText(L"The store folder <%ls> cannot be locked for the conversion: %ls.",
                              storeFolder(project).c_str(), why.c_str())
                       .c_str());
        logPrintf("Exiting - the store folder cannot be locked\n");
        return StoreRenewal::failed;
    }
    std::vector<RemovalFailure> failures;
    removeStoreFiles(storeFolder(project), storeStems(project), fileNameOf(sourceRecordPath(project)), failures);
    removeFileIfPresent(project.shadowProjectPath(), failures);
    if (!failures.empty()) {
        raiseError(removalFailureText(failures).c_str());
        logPrintf("Exiting - the old store cannot be removed\n");
        return StoreRenewal::failed;
    }
    // A store folder that cannot be made is said by the conversion.
    if (!folderMade) return StoreRenewal::renewed;
    std::wstring reason;
    if (!writeSourceRecord(project, BlockStems::chosen, &reason)) {
        raiseError(formatText(L"Cannot write the store file <%ls>: %ls.", sourceRecordPath(project).c_str(),
                              reason.c_str())
                       .c_str());
        logPrintf("Exiting - the store's source record cannot be written\n");
        return StoreRenewal::failed;
    }
    return StoreRenewal::renewed;
}

// Makes record the engine's project, freeing the one before.
void replaceProject(ProjectRecord* record) {
    EngineGlobals& e = engine();
    e.frameChanged = false;
    ProjectRecord* old = e.project;
    // The streamer of the loaded project reads the old record and com tree: it goes first.
    if (old != record) releaseProjectBlocks();
    e.project = record;
    if (old && old != record) {
        old->free();
        delete old;
    }
}

// The level a job opened and ends: every return path of a stage ends it once.
class StageLevel {
public:
    StageLevel(const wchar_t* name, int count = 1, const float* weights = nullptr)
        : level_(&openProgressLevel(name, count, weights)), index_(level_->index) {}
    ~StageLevel() { end(); }
    StageLevel(const StageLevel&) = delete;
    StageLevel& operator=(const StageLevel&) = delete;
    ProgressLevel& level() { return *level_; }
    int index() const { return index_; }
    void setValue(int value, int maximum) { ProgressLevel::setValue(*level_, value, maximum); }
    void end() {
        if (open_ && engine().progressDepth.load() == index_) progressEnd();
        open_ = false;
    }

private:
    ProgressLevel* level_;
    int index_;
    bool open_ = true;
};

void waitLevelBelowIdle(int index) {
    if (index + 1 >= kProgressLevelCount) return;
    const ProgressLevel& below = engine().progressLevels[index + 1];
    while (below.busy.load() && engine().progressDepth.load() > index) plat::sleepMs(1);
}

// A block's point order, kept for its channels after its tree is freed. A sorted
// fast binary source that has just been sorted into the tree's order holds its
// points in tree order already: its values are taken as they stand.
struct BlockOrder {
    std::wstring path;
    uint32_t* order = nullptr;
    uint64_t count = 0;
    bool sourceInTreeOrder = false;

    static BlockOrder takeFrom(OctGrid& tree, bool sourceInTreeOrder) {
        BlockOrder b;
        b.path = tree.path;
        b.order = tree.pointOrder;
        b.count = tree.pointCount;
        b.sourceInTreeOrder = sourceInTreeOrder;
        tree.pointOrder = nullptr;
        return b;
    }
    BlockOrder() = default;
    BlockOrder(BlockOrder&& o) noexcept
        : path(std::move(o.path)), order(o.order), count(o.count), sourceInTreeOrder(o.sourceInTreeOrder) {
        o.order = nullptr;
    }
    BlockOrder& operator=(BlockOrder&&) = delete;
    ~BlockOrder() { std::free(order); }
};

// Reads each basic channel of ids from the source once and writes every block's
// values in its tree order; the channels on threads of their own, and each
// channel's blocks spread over the processors.
// A channel the source holds in memory (the host's arrays) is selected from there
// block by block, as the blocks are written: no copy of the whole source's values
// is made. False, with nothing written, when the source does not hold it.
bool writeChannelFromMemory(int32_t storageKind, const std::wstring& source, const std::vector<BlockOrder>& blocks,
                            uint32_t id) {
    // Only the host's points are in memory: a file is not opened for nothing.
    if (storageKind != kStoragePelvado) return false;
    for (const BlockOrder& block : blocks)
        if (block.sourceInTreeOrder) return false;
    PointReaderPtr reader = createPointReader(storageKind);
    if (!reader->open(source.c_str(), 1)) return false;
    const ValueSelector select = reader->channelInMemory(id);
    const PointChannelPtr described = select ? PointChannel::create(id, 0, false) : nullptr;
    if (!described) return false;
    // A file that cannot be written is said by its writer, and the others are not begun.
    std::atomic<bool> failed{false};
    parallelFor(blocks.size(), plat::processorCount(), [&](size_t k) {
        const BlockOrder& block = blocks[k];
        if (failed.load() || aborted()) return;
        if (!writeSelectedChannelFile(*described, select, block.order, block.count, block.path)) failed = true;
    });
    return true;
}

void writeBasicChannels(int32_t storageKind, std::wstring source, std::vector<BlockOrder> blocks,
                        std::vector<uint32_t> ids, std::wstring projectPath) {
    // One whole-source channel at a time, its blocks written on every processor:
    // the source's channels are not all held at once.
    for (uint32_t id : ids) {
        if (isDerivedChannel(id) || aborted()) continue;
        logWprintf(L"Creating channel %ls\n", channelName(id));
        try {
            if (writeChannelFromMemory(storageKind, source, blocks, id)) continue;
            const PointChannelPtr values = readSourceChannel(storageKind, source.c_str(), id, nullptr, 0);
            // A source whose channel does not fit its blocks is said here; a file that
            // could not be written is said by its writer, which stops the job.
            std::atomic<bool> failed{!values};
            std::mutex wholeWrites;
            parallelFor(values ? blocks.size() : 0, plat::processorCount(), [&](size_t k) {
                const BlockOrder& block = blocks[k];
                if (failed.load() || aborted()) return;
                if (block.sourceInTreeOrder) {
                    std::lock_guard<std::mutex> lock(wholeWrites);  // writing marks the values stored
                    if (values->count != block.count)
                        failed = true;
                    else
                        writeChannelFile(*values, block.path);
                    return;
                }
                writeSelectedChannelFile(*values, block.order, block.count, block.path);
            });
            if (failed.load() && !aborted()) raiseChannelError(projectPath, id);
        } catch (const std::bad_alloc&) {
            raiseChannelError(projectPath, id);
        }
    }
}

// Trees freed on threads of their own: giving a large tree's memory back to the
// system takes it tens of milliseconds, which the stages after the basic pass need
// not wait for. Waits for every free when it ends.
class TreeFrees {
public:
    TreeFrees() = default;
    TreeFrees(const TreeFrees&) = delete;
    TreeFrees& operator=(const TreeFrees&) = delete;
    ~TreeFrees() {
        for (std::future<void>& f : pending_) f.wait();
    }

    void free(std::vector<OctGrid*> trees) {
        std::future<void> freeing = startAsync([trees = std::move(trees)] {
            for (OctGrid* t : trees) delete t;
        });
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(freeing));
    }

private:
    std::mutex mutex_;
    std::vector<std::future<void>> pending_;
};

// Stores the run's trees that were built (from block first on) with the channels
// their build decoded, then writes the run's other basic channels of ids from the
// source; hands the trees to frees. The trees are stored on all processors at once,
// each tree with its channels.
void storeRun(const ProjectRecord* project, uint32_t first, std::vector<OctGrid*> trees, std::vector<uint8_t> built,
              std::vector<BlockChannels> made, bool rebuild, std::vector<uint32_t> ids, std::wstring projectPath,
              BlockShapeRecord* shapes, uint8_t* shapeFromTree, TreeFrees* frees) {
    std::vector<uint32_t> fromSource;
    for (uint32_t id : ids)
        if (!isDerivedChannel(id)) fromSource.push_back(id);
    std::vector<std::atomic<uint8_t>> complete(fromSource.size());
    for (std::atomic<uint8_t>& c : complete) c = 1;
    std::vector<std::unique_ptr<BlockOrder>> kept(trees.size());
    parallelFor(trees.size(), plat::processorCount(), [&](size_t k) {
        OctGrid* tree = trees[k];
        // The channels of the tree's build, in source order: put into tree order and
        // written while the tree itself is encoded and written (both only read its
        // point order).
        std::vector<const PointChannel*> values(fromSource.size(), nullptr);
        for (size_t c = 0; c < fromSource.size(); ++c) {
            if (tree && k < made.size())
                for (size_t m = 0; m < made[k].ids.size() && m < made[k].values.size(); ++m)
                    if (made[k].ids[m] == fromSource[c]) values[c] = made[k].values[m].get();
            if (!values[c] || aborted()) complete[c] = 0;
        }
        const std::wstring octPath =
            !tree ? std::wstring() : built[k] ? project->blockOctreePath(first + uint32_t(k), L".oct") : tree->path;
        std::vector<std::thread> channels;
        for (size_t c = 0; tree && c < fromSource.size(); ++c) {
            if (!values[c] || aborted()) continue;
            channels.emplace_back([&, tree, c] {
                logWprintf(L"Creating channel %ls\n", channelName(values[c]->id));
                writeSelectedChannelFile(*values[c], tree->pointOrder, tree->pointCount, octPath);  // says a failure
            });
        }
        const bool stored =
            !tree || !built[k] || aborted() || storeBlockOctree(*project, first + uint32_t(k), *tree, rebuild);
        for (std::thread& t : channels) t.join();
        if (stored && tree && built[k] && !aborted()) {
            // The tree as stored (encoded, its points in place): its shape now
            // spares the final stage reading the points back.
            shapes[k] = computeBlockShape(tree, trees.size() == 1 ? plat::processorCount() : 1);
            shapeFromTree[k] = 1;
        }
        if (!stored) {
            logPrintf("Cannot write the octree of block %u\n", first + uint32_t(k));
            for (std::atomic<uint8_t>& c : complete) c = 0;
            delete tree;
            tree = nullptr;
        }
        if (k < made.size()) made[k].values.clear();
        // A tree stored just now has had a sorted source sorted into its order.
        if (tree && !aborted())
            kept[k] = std::make_unique<BlockOrder>(BlockOrder::takeFrom(*tree, project->sortedFbi && built[k]));
        trees[k] = tree;
    });
    frees->free(std::move(trees));
    std::vector<BlockOrder> orders;
    for (std::unique_ptr<BlockOrder>& order : kept)
        if (order) orders.push_back(std::move(*order));
    kept.clear();
    std::vector<uint32_t> remaining;
    for (size_t c = 0; c < fromSource.size(); ++c)
        if (!complete[c]) remaining.push_back(fromSource[c]);
    if (!orders.empty() && !remaining.empty())
        writeBasicChannels(project->storageKind, project->sourcePaths[first], std::move(orders), std::move(remaining),
                           std::move(projectPath));
}

// Builds of blocks from their sources for the basic pass, one ahead of the block
// the pass waits for: a block whose source is its own and has no tree yet starts
// its read as soon as the block before has read its source. At most two builds run.
class BlockBuilds {
public:
    struct Built {
        OctGrid* tree = nullptr;
        BlockChannels made;
    };

    BlockBuilds(const ProjectRecord& project, uint32_t densityClass, std::vector<uint32_t> ids)
        : project_(project), densityClass_(densityClass), ids_(std::move(ids)) {}
    BlockBuilds(const BlockBuilds&) = delete;
    BlockBuilds& operator=(const BlockBuilds&) = delete;

    // Waits for the builds started ahead and frees what nobody took.
    ~BlockBuilds() {
        closing_ = true;
        for (;;) {
            std::future<Built> pending;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ahead_.empty()) break;
                pending = std::move(ahead_.begin()->second);
                ahead_.erase(ahead_.begin());
            }
            delete pending.get().tree;
        }
    }

    // The build of block b: the one started ahead, or one made now.
    Built take(uint32_t b) {
        std::future<Built> started;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = ahead_.find(b);
            if (found != ahead_.end()) {
                started = std::move(found->second);
                ahead_.erase(found);
            } else {
                ++inFlight_;
            }
        }
        return started.valid() ? started.get() : build(b);
    }

private:
    Built build(uint32_t b) {
        Built r;
        r.made.ids = ids_;
        r.tree = buildBlockFromSource(project_, b, densityClass_, &r.made, [this, b] { startAhead(b + 1); });
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
        return r;
    }

    bool ownSource(uint32_t b) const {
        const std::vector<std::wstring>& s = project_.sourcePaths;
        return b < s.size() && (b == 0 || s[b - 1] != s[b]) && (b + 1 == s.size() || s[b + 1] != s[b]);
    }

    void startAhead(uint32_t b) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_ || aborted() || inFlight_ >= 2 || ahead_.count(b) || !ownSource(b) ||
            plat::fileExists(project_.blockOctreePath(b, L".oct").c_str()))
            return;
        ++inFlight_;
        ahead_[b] = std::async(std::launch::async, [this, b] { return build(b); });
    }

    const ProjectRecord& project_;
    const uint32_t densityClass_;
    const std::vector<uint32_t> ids_;
    std::mutex mutex_;
    std::map<uint32_t, std::future<Built>> ahead_;
    int inFlight_ = 0;
    std::atomic<bool> closing_{false};
};

}  // namespace

bool loadConvertedStore(const std::wstring& comPath) {
    waitOctreeWriteIdle(10);
    // The conversion's trees and channels are gone: what the heap kept of them
    // goes back before the store's blocks are loaded.
    plat::releaseFreeHeap();
    if (!loadComTree(comPath)) return false;
    if (!loadProjectBlocks()) return false;
    engine().frameChanged = true;
    engine().projectLoaded = true;
    return true;
}

// ---- jobs -----------------------------------------------------------------------

int32_t mergeSlotCount(int32_t blockCount) {
    if (blockCount <= 1) return 1;
    return int32_t(std::bit_ceil(uint32_t(blockCount)));
}

std::shared_ptr<ConversionJob> newConversionJob(const ProjectRecord& project, BlockShapes shapes, uint32_t shapesRead,
                                                uint64_t channelMask, bool rebuild, const std::wstring& path) {
    auto job = std::make_shared<ConversionJob>();
    job->blockCount = int32_t(project.blockCount);
    job->slotCount = mergeSlotCount(job->blockCount);
    job->blocksInShapeFile = int32_t(std::min(shapesRead, project.blockCount));
    job->channelMask = channelMask;
    job->rebuild = rebuild;
    job->projectPath = path;
    job->dataDirectory = project.dataFolder;
    job->entries = std::make_unique<MergeEntry[]>(size_t(job->slotCount) + 1);
    job->shapes = std::move(shapes);
    job->shapes.resize(project.blockCount);
    job->shapeFromTree.assign(project.blockCount, 0);
    for (uint32_t i = 0; i < project.blockCount; ++i) job->entries[i].sourcePath = project.blockPaths[i];
    return job;
}

std::vector<uint32_t> channelOrder(uint64_t mask) {
    std::vector<uint32_t> ids;
    for (uint32_t c = 0; c < 64; ++c)
        if (mask & (uint64_t(1) << c)) ids.push_back(c);
    const auto seven = std::find(ids.begin(), ids.end(), kChannelClassification);
    if (seven != ids.end()) std::iter_swap(ids.begin(), seven);
    return ids;
}

void setMergeStartedHook(void (*hook)()) { mergeStartedHook = hook; }

int conversionsRunning() { return running.load(); }

void endConversion() {
    if (onConversionThread) return;
    if (running.load() > 0) masterLevel().abort = true;
    waitForConversion();
}

void waitForConversion() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        if (conversionThread.joinable() && conversionThread.get_id() != std::this_thread::get_id())
            finished = std::move(conversionThread);
    }
    if (finished.joinable()) finished.join();
}

// ---- com tree ---------------------------------------------------------------------

bool loadComTree(const std::wstring& given) {
    sWaitIdle(false);
    std::wstring path = given;
    const size_t dot = path.rfind(L'.');
    path = (dot == std::wstring::npos ? path : path.substr(0, dot)) + L".oct";
    FILE* probe = plat::openFile(path.c_str(), "rb");
    if (!probe) return false;
    fclose(probe);
    OctGrid* tree = loadOct(path.c_str(), true, true, false, false);
    if (!tree) return false;
    tree->setFileName(path.c_str());
    if (tree->listCount == 0) tree->createListsBySize(2048);
    // The estimates are made before worker 0 takes the tree and publishes them with
    // it: the exports answer from that copy, never through the tree.
    computeLevelStatistics(*tree);
    const float spacing = tree->estimatePointSpacing();

    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) e.mailboxes[i].loadResult = 0;
    setCommandParams(&tree, sizeof tree);
    postCommand(kCmdLoadTree);
    sWaitIdle(false);
    e.projectTree = tree;
    const bool loaded = e.workerCount > 0 && e.mailboxes[0].loadResult > 0;
    if (!loaded) {
        logPrintf("ERROR when creating the com tree\n");
        return false;
    }
    attachImageListToTree();
    if (e.project) e.project->pointSpacing = spacing;
    return true;
}

// ---- final stage ------------------------------------------------------------------

namespace {

// Runs the merge rounds of the slots' trees into slot 0. An interruption starts no
// further merge; every merge started is waited for before this returns.
void mergeSlots(ConversionJob& job, StageLevel& stage) {
    MergeEntry* slots = job.entries.get();
    std::mutex mergeMutex;
    std::vector<std::thread> merges;
    auto slotState = [&](int k) {
        std::lock_guard<std::mutex> lock(mergeMutex);
        return slots[k].state.load();
    };
    const int depth = std::countr_zero(uint32_t(job.slotCount));
    const int rounds = depth + job.blockCount + 2;
    int round = 0;
    for (int width = job.slotCount; width > 1 && !aborted(); width /= 2) {
        stage.setValue(++round, rounds);
        // The round's merges share the processors: the last rounds' few large trees
        // are merged on several each.
        const int threads = std::max(plat::processorCount() / (width / 2), 1);
        for (int k = 0; k < width / 2 && !aborted(); ++k) {
            while (slotState(2 * k) != kSlotIdle || slotState(2 * k + 1) != kSlotIdle) plat::sleepMs(1);
            MergeEntry& slot = slots[k];
            {
                std::lock_guard<std::mutex> lock(mergeMutex);
                slot.left = slots[2 * k].grid;
                slot.right = slots[2 * k + 1].grid;
                slots[2 * k].grid = nullptr;
                slots[2 * k + 1].grid = nullptr;
                slot.state = kSlotMerging;
            }
            merges.emplace_back([&slot, &mergeMutex, threads] {
                OctGrid *left = slot.left, *right = slot.right;
                const bool l = left && left->pointCount > 0, r = right && right->pointCount > 0;
                OctGrid* result;
                if (l && r) {
                    try {
                        result = left->mergeTreeOnly(*right, threads);
                    } catch (const std::bad_alloc&) {
                        result = nullptr;
                        raiseError(L"Out of memory while merging the block trees.");
                    }
                    delete left;
                    delete right;
                } else if (r) {
                    delete left;
                    result = right;
                } else {
                    delete right;
                    result = left;
                }
                std::lock_guard<std::mutex> lock(mergeMutex);
                slot.grid = result;
                slot.left = slot.right = nullptr;
                slot.state = kSlotIdle;
            });
            if (void (*hook)() = mergeStartedHook.load()) hook();
        }
    }
    for (int k = 0; k < job.blockCount && !aborted(); ++k) {
        while (slotState(k) != kSlotIdle) plat::sleepMs(0);
        stage.setValue(depth + k, rounds);
    }
    // Every merge comes back before anything is compacted or freed.
    for (std::thread& t : merges) t.join();
}

}  // namespace

bool finishConversion(ConversionJob& job) {
    const float weights[] = {50, 30, 20};
    StageLevel stage(job.progressText.c_str(), 3, weights);
    job.started = true;
    EngineGlobals& e = engine();
    ProjectRecord* project = e.project;
    if (!project) return false;
    const std::wstring shapePath = project->projectOctreePath(L".inf");
    const std::wstring comPath = project->projectOctreePath(L".oct");

    plat::TextWriter shapeFile;
    if (!shapeFile.open(shapePath.c_str(), plat::TextEncoding::Ansi)) {
        if (!makeStoreFolderOrSay(*project)) return false;
        if (!shapeFile.open(shapePath.c_str(), plat::TextEncoding::Ansi)) {
            raiseError(projectErrorMessage(project->error));
            logPrintf("Unable to write disk. exiting\n");
            return false;
        }
    }
    const int32_t blocks = job.blockCount;
    MergeEntry* slots = job.entries.get();
    shapeFile.printf(L"%d\n", blocks);
    std::wstring heldBack;
    for (int32_t i = 0; i < job.slotCount && !aborted(); ++i) {
        std::wstring pair;
        if (i < job.blocksInShapeFile || (i < blocks && job.shapeFromTree[size_t(i)])) {
            pair = shapePairText(job.shapes[size_t(i)]);
        } else if (i < blocks) {
            stage.setValue(i + 1, blocks);
            // A sorted source's block keeps its points in the source, not in its .oct.
            OctGrid* tree = loadBlockOctree(*project, uint32_t(i), true, false);
            if (!tree) tree = createBlockOctree(*project, uint32_t(i), uint32_t(job.densityClass), job.rebuild);
            pair = shapePairText(computeBlockShape(tree, plat::processorCount()));
            delete tree;
        }
        if (i < blocks && pair.empty()) {
            raiseError(formatText(L"Cannot describe block <%ls> in the shape file: its coordinates are too large.",
                                  size_t(i) < project->blockPaths.size() ? project->blockPaths[size_t(i)].c_str() : L"")
                           .c_str());
            shapeFile.close();
            plat::removeFile(shapePath.c_str());
            return false;
        }
        if (i == blocks - 1)
            heldBack = pair;
        else
            shapeFile.write(pair);
        MergeEntry& slot = slots[i];
        slot.state = kSlotIdle;
        slot.ready = 1;
        slot.left = slot.right = slot.grid = nullptr;
        slot.index = uint16_t(i);
    }

    ProgressLevel::nextPhase(stage.level());
    // The blocks' trees are read side by side: each is a file of its own, read
    // into memory of its own, and one thread alone spends most of its time making
    // that memory's pages.
    {
        std::mutex progress;
        int32_t loaded = 0;
        parallelFor(size_t(std::max(blocks, 0)), plat::processorCount(), [&](size_t j) {
            if (aborted()) return;
            const std::wstring octPath = project->blockOctreePath(uint32_t(j), L".oct");
            slots[j].grid = loadOct(octPath.c_str(), true, true, false, false);
            std::lock_guard<std::mutex> lock(progress);
            stage.setValue(++loaded, blocks);
        });
    }

    ProgressLevel::nextPhase(stage.level());
    OctGrid* com = nullptr;
    if (!aborted()) mergeSlots(job, stage);
    if (!aborted()) {
        com = slots[0].grid;
        slots[0].grid = nullptr;
        if (com) {
            com->compactTree();
            com->createLists(2048, 4);
        }
    }
    for (int32_t k = 0; k < job.slotCount; ++k) {
        delete slots[k].grid;
        slots[k].grid = nullptr;
    }

    bool written = false;
    if (!aborted() && com) {
        OctreeWriteGuard guard(10);
        written = writeOct(*com, comPath.c_str(), false, false);
        if (written && !heldBack.empty()) {
            if (job.keepComTree)
                job.shapeTail = heldBack;
            else
                shapeFile.write(heldBack);
        }
    }
    if (!shapeFile.close()) written = false;
    if (!written) {
        // Without its com tree the store is not converted: no shape file either.
        plat::removeFile(shapePath.c_str());
        if (!aborted()) logPrintf("ERROR when creating the com tree\n");
    }

    if (job.keepComTree && written) {
        job.comTree = com;
    } else {
        delete com;
    }
    if (written && !aborted() && job.loadWhenDone && !loadConvertedStore(comPath))
        raiseError(L"Octree loading failure");
    return written && !aborted();
}

// ---- channel pass -----------------------------------------------------------------

int channelConversionThread(ConversionJob& job) {
    EngineGlobals& e = engine();
    // A derived channel worked out from the points' density takes it from the store,
    // or has it made with it (it was worked out from a density of zeros).
    if (e.project && !(job.channelMask >> kChannelDensity & 1) &&
        !plat::fileExists(channelFileName(e.project->blockOctreePath(0, L".oct"), kChannelDensity).c_str()))
        for (const uint32_t id : channelOrder(job.channelMask))
            if (derivedChannelNeedsDensity(id)) job.channelMask |= 1ull << kChannelDensity;
    const std::vector<uint32_t> order = channelOrder(job.channelMask);
    const int g = int(order.size());
    const int f = int(std::count_if(order.begin(), order.end(), isDerivedChannel));
    const int b = g - f;
    ProjectRecord* project = e.project;
    const bool buildsTrees = job.rebuild || !project || !plat::fileExists(project->blockOctreePath(0, L".oct").c_str());
    const ChannelPassWeights weights = channelPassWeights(b, f, buildsTrees);
    StageLevel pass(job.progressText.c_str(), kChannelPassStages, weights.stage);
    if (!project) {
        job.started = true;
        return 0;
    }
    const std::wstring comPath = project->projectOctreePath(L".oct");
    const std::wstring shapePath = project->projectOctreePath(L".inf");
    // A converted store getting new channels is not converted while they are
    // written: its shape file's last block waits for every channel to be stored.
    // (Before the caller is told the pass started: from then on the store is not
    // taken as converted.)
    BlockShapes described;
    const bool storeComplete = readShapeFile(*project, project->blockCount, described) == project->blockCount;
    // The channels a pass that adds them to a whole store makes anew: a pass that
    // does not finish takes their files out again.
    std::vector<uint32_t> made;
    if (job.addsChannels && storeComplete)
        for (uint32_t id : order)
            if (!plat::fileExists(channelFileName(project->blockOctreePath(0, L".oct"), id).c_str())) made.push_back(id);
    errno = 0;
    const bool heldBack = !storeComplete || holdBackShapeTail(shapePath, job.shapeTail);
    job.started = true;
    if (!heldBack) {
        raiseError(formatText(L"Unable to write the shape file <%ls>: %ls.", shapePath.c_str(),
                              plat::wideFromUtf8(plat::writeFailureReason(errno ? errno : EIO)).c_str())
                       .c_str());
        return 0;
    }
    // However the pass ends short, the store it found whole stays so: what it wrote
    // of the channels it made anew goes, and the shape file's last block comes back
    // (the host opens the store again). An unfinished store would have its every
    // channel made again from the point files at its next open, the edits not
    // committed with them.
    struct LeftWhole {
        const ConversionJob& job;
        const ProjectRecord& project;
        const std::vector<uint32_t>& made;
        const std::wstring &comPath, &shapePath;
        ~LeftWhole() {
            if (!job.addsChannels || job.shapeTail.empty()) return;
            for (uint32_t id : made) {
                for (uint32_t b = 0; b < project.blockCount; ++b)
                    plat::removeFile(channelFileName(project.blockOctreePath(b, L".oct"), id).c_str());
                plat::removeFile(channelFileName(comPath, id == kChannelClassification ? kChannelClassMask : id).c_str());
                plat::removeFile(channelFileName(comPath, id, L"_LUT").c_str());
            }
            plat::TextWriter tail;
            if (!tail.open(shapePath.c_str(), plat::TextEncoding::Ansi, true) || !tail.write(job.shapeTail) ||
                !tail.close())
                logWprintf(L"The shape file <%ls> cannot be made whole again\n", shapePath.c_str());
        }
    } leftWhole{job, *project, made, comPath, shapePath};

    // The basic pass's trees are freed while the later stages run.
    TreeFrees frees;
    // The large files' data goes to the disk while the later stages run; the store
    // is whole only once it is there.
    WriteBackBatch writeBacks;

    // Basic pass: block trees (their order reused when present) and the channels
    // read from the sources, each source read once per channel for all its blocks
    // (the sub-blocks of a shadow project share their source).
    {
        StageLevel basic(L"Basic Channels");
        if (!makeStoreFolderOrSay(*project)) return 0;
        const bool basicPass = job.rebuild || b > 0;
        bool allEmpty = true;
        const uint32_t blocks = project->blockCount;
        // Each run's new trees are encoded and written, and its channels read and
        // written, on a thread of its own while the next runs' trees are built (at
        // most two such writers at a time).
        std::vector<uint32_t> basicIds;
        for (uint32_t id : order)
            if (!isDerivedChannel(id)) basicIds.push_back(id);
        BlockBuilds builds(*project, uint32_t(job.densityClass), basicIds);
        std::deque<std::thread> writers;
        for (uint32_t j = 0; basicPass && j < blocks && !aborted();) {
            uint32_t run = 1;
            while (j + run < blocks && project->sourcePaths[j + run] == project->sourcePaths[j]) ++run;
            basic.setValue(int(j) * (g + 1) + 1, int(blocks) * (g + 1));
            std::vector<OctGrid*> trees(run, nullptr);
            std::vector<uint8_t> built(run, 0);
            std::vector<BlockChannels> made(run);
            // The stored trees' point orders are read side by side: each is a file
            // of its own, read into memory of its own (the sub-blocks of a shadow
            // project are a run of a hundred and more).
            parallelFor(run, plat::processorCount(), [&](size_t k) {
                if (aborted()) return;
                const std::wstring octPath = project->blockOctreePath(j + uint32_t(k), L".oct");
                OctGrid* stored = loadOct(octPath.c_str(), false, false, false, true);
                if (stored && stored->pointOrder) {
                    stored->setFileName(octPath.c_str());
                    trees[k] = stored;
                } else {
                    delete stored;
                }
            });
            for (uint32_t k = 0; k < run && !aborted(); ++k) {
                logPrintf("Creating octree %d %s\n", int(j + k),
                          plat::utf8FromWide(project->blockOctreePath(j + k, L".oct")).c_str());
                if (trees[k]) continue;
                BlockBuilds::Built result = builds.take(j + k);
                trees[k] = result.tree;
                made[k] = std::move(result.made);
                built[k] = trees[k] != nullptr;
            }
            if (trees[0] && trees[0]->pointCount > 0) allEmpty = false;
            while (writers.size() >= 2) {
                writers.front().join();
                writers.pop_front();
            }
            basic.setValue(int(j) * (g + 1) + 2, int(blocks) * (g + 1));
            writers.emplace_back(storeRun, project, j, std::move(trees), std::move(built), std::move(made), job.rebuild,
                                 b > 0 ? order : std::vector<uint32_t>(), job.projectPath, &job.shapes[j],
                                 &job.shapeFromTree[j], &frees);
            j += run;
        }
        for (std::thread& w : writers) w.join();
        if (basicPass && allEmpty && !aborted()) {
            // (A block whose tree could not be written has said why already.)
            if (!masterLevel().errorPending.load()) raiseError(L"Project does not refer to any points!\nCheck project file names.");
            logPrintf("Exiting - zero points in the project\n");
            return 0;
        }
    }
    if (aborted()) return 0;

    // Com tree: built by the final stage, or loaded when the store has one and its
    // shape file describes every block (else the store would never count as
    // converted, and the reload at the end would convert it again).
    job.loadWhenDone = false;
    job.keepComTree = true;
    OctGrid* com = nullptr;
    if (job.rebuild || !storeComplete) {
        finishConversion(job);
        com = job.comTree;
    } else {
        StageLevel loading(L"Creating Octree");
        waitOctreeWriteIdle(10);
        com = loadOct(comPath.c_str(), true, true, false, false);
        if (!com && !aborted()) {
            finishConversion(job);
            com = job.comTree;
        }
    }
    job.comTree = nullptr;
    if (aborted()) {
        delete com;
        return 0;
    }
    if (!com || com->pointCount == 0) {
        delete com;
        logPrintf("Error: no points in the data!\n");
        if (!masterLevel().errorPending.load()) raiseError(L"No points in the data (check project file names).\n");
        return 0;
    }
    com->setFileName(comPath.c_str());
    e.projectTree = com;

    // Derived pass.
    if (f > 0) {
        StageLevel derived(L"Aritchmetic Channels");
        computeLevelStatistics(*com);
        const float spacing = com->estimatePointSpacing();
        project->pointSpacing = spacing;
        std::vector<uint32_t> list;
        if (job.channelMask & (uint64_t(1) << kChannelDensity)) list.push_back(kChannelDensity);
        for (uint32_t id : order)
            if (isDerivedChannel(id) && id != kChannelDensity) list.push_back(id);
        std::sort(list.begin() + (list.empty() || list[0] != kChannelDensity ? 0 : 1), list.end());
        std::vector<bool> wanted(list.size(), true);
        const bool restricted = !channelEngineState().channelClassMask.holdsAllClasses();
        // Each block's channels are a thousand steps of the stage, moved on by the
        // workers in proportion to the block's points done.
        constexpr int kSteps = 1000;
        const int units = int(project->blockCount * list.size());
        // The next block's tree is read while the workers compute this one's
        // channels (they would wait for the read otherwise: on the 100 M point main
        // job, about a seventh of the stage), and made ready for its density on the
        // processors: the making of a block's lists, grid points and radius grid
        // left the processors idle for half of each block's time on 8 of them.
        const bool densityAhead = e.cpuMode.load() && !restricted && !list.empty() && list[0] == kChannelDensity;
        struct ReadBlock {
            std::unique_ptr<OctGrid> tree;
            std::shared_ptr<DensityCells> densityCells;
        };
        auto readBlock = [project, densityAhead, spacing](uint32_t j) {
            ReadBlock read{std::unique_ptr<OctGrid>(loadBlockOctree(*project, j, true, false)), nullptr};
            if (read.tree && densityAhead) read.densityCells = prepareDensityAhead(*read.tree, spacing);
            return read;
        };
        std::future<ReadBlock> next;
        if (project->blockCount > 0) next = startAsync(readBlock, 0u);
        for (uint32_t j = 0; j < project->blockCount && !aborted(); ++j) {
            ReadBlock read = next.get();
            if (j + 1 < project->blockCount) next = startAsync(readBlock, j + 1);
            // The block's tree stays read's until the block is done: a step that
            // throws frees it (its density cells first, as they refer to it).
            OctGrid* tree = read.tree.get();
            if (!tree) continue;
            for (size_t i = 0; i < list.size() && !aborted(); ++i) {
                if (!wanted[i]) continue;
                const uint32_t id = list[i];
                const int unit = int(j * list.size() + i);
                derived.setValue(unit * kSteps, units * kSteps);
                if (restricted) {
                    PointChannelPtr classes = loadBlockChannel(*project, j, kChannelClassification, true,
                                                               &tree->pointCount);
                    if (tree->channels[2]) tree->channels[2]->release();
                    tree->channels[2] = classes.release();
                }
                GenerationProgress progress;
                progress.block = tree;
                progress.level = &derived.level();
                progress.from = progress.shown = unit * kSteps;
                progress.to = (unit + 1) * kSteps;
                progress.maximum = units * kSteps;
                PointChannelPtr values;
                bool outOfMemory = false;
                {
                    // What the computation is handed goes back however it ends.
                    struct Handed {
                        ~Handed() {
                            useDensityAhead(nullptr, nullptr);
                            setGenerationProgress(nullptr);
                        }
                    } handed;
                    setGenerationProgress(&progress);
                    if (id == kChannelDensity) useDensityAhead(tree, std::move(read.densityCells));
                    try {
                        values = computeDerivedChannel(*tree, j, id, spacing, spacing);
                    } catch (const std::bad_alloc&) {
                        logPrintf("Block %u: no memory for channel %u\n", j, id);
                        outOfMemory = true;
                    }
                }
                derived.setValue((unit + 1) * kSteps, units * kSteps);
                if (tree->channels[2]) {
                    tree->channels[2]->release();
                    tree->channels[2] = nullptr;
                }
                if (values) {
                    turnNormalsToTrajectory(*project, j, *tree, *values);
                    if (!values->stored) writeChannelFile(*values, tree->path.empty()
                                                                       ? project->blockOctreePath(j, L".oct")
                                                                       : tree->path);
                    continue;
                }
                if (outOfMemory) {
                    raiseError(formatText(L"Not enough memory to compute the channel <%ls>.", channelName(id)).c_str());
                } else if (e.cpuMode.load()) {
                    raiseChannelError(job.projectPath, id);
                } else if (id == kChannelSurfel) {
                    raiseError(formatText(L"GPU calculation error (probably a watchdog error) for channel <%ls> - "
                                          L"Surfel channel computation requires a heavy duty GPU.\nCurrently there "
                                          L"is CPU mode support.",
                                          channelName(id))
                                   .c_str());
                } else {
                    raiseError(formatText(L"GPU calculation error (probably a watchdog error) for channel <%ls> - "
                                          L"try calculating with a CPU mode.",
                                          channelName(id))
                                   .c_str());
                }
                wanted[i] = false;
                job.channelMask &= ~(uint64_t(1) << id);
            }
            read.densityCells.reset();  // (they refer to the tree)
        }
    } else {
        ProgressLevel::nextPhase(pass.level());
    }

    // Project channels, one Create Channel job at a time.
    const std::vector<uint32_t> remaining = channelOrder(job.channelMask);
    const int m = int(remaining.size());
    {
        std::vector<float> equal(size_t(std::max(m, 1)), 1.0f);
        StageLevel channels(L"Octree for Channels", m, equal.data());
        const ClassificationMask256 snapshot = channelEngineState().channelClassMask;
        for (int c = 0; c < m && !aborted(); ++c) {
            const uint32_t id = remaining[size_t(c)];
            if (startCreateChannelJob(job.projectPath.c_str(), id, snapshot) == 1) {
                waitLevelBelowIdle(channels.index());
                waitForCreateChannelJob();
            } else {
                raiseError(formatText(L"The project channel <%ls> could not be created.", channelName(id)).c_str());
                job.channelMask &= ~(uint64_t(1) << id);
            }
            channels.setValue(1, 1);  // this channel's phase is done
        }
    }

    OctGrid* tree = e.projectTree.exchange(nullptr);
    delete tree;
    bool complete = int(channelOrder(job.channelMask).size()) == g && !aborted();
    for (const WriteBackBatch::Failure& failed : writeBacks.finish()) {
        // A file whose data the disk did not take would be read later cut: it goes,
        // and the job's error says why (the store is not whole).
        plat::removeFile(failed.path.c_str());
        const bool tree = failed.path.size() > 4 && failed.path.compare(failed.path.size() - 4, 4, L".oct") == 0;
        raiseError((std::wstring(tree ? L"Cannot write the octree file <" : L"Cannot write the channel file <") +
                    failed.path + L">: " + plat::wideFromUtf8(plat::writeFailureReason(failed.code ? failed.code : EIO)) +
                    L".")
                       .c_str());
        complete = false;
    }
    if (complete && !job.shapeTail.empty()) {
        // Every channel is stored: the shape file's last block makes the store whole.
        plat::TextWriter tail;
        if (!tail.open(shapePath.c_str(), plat::TextEncoding::Ansi, true) || !tail.write(job.shapeTail) ||
            !tail.close()) {
            raiseError(formatText(L"Unable to write the shape file <%ls>.", shapePath.c_str()).c_str());
            complete = false;
        }
        job.shapeTail.clear();
    }
    if (complete) {
        // The channels every block now has a file of: a store that later lacks one
        // of them is not whole.
        recordStoreChannels(*project);
        const bool sorted = project->sortedFbi;
        // The record holds the digest of every source this run read (or sorted in
        // tree order, as it wrote it); those of the trees kept are taken now.
        ProjectRecord plain;
        if (job.recordsSources && plain.read(job.projectPath.c_str(), false)) completeSourceDigests(plain);
        kxrConvertPelvadoProject(job.projectPath.c_str(), 0, nullptr, 0, sorted, false);
        waitLevelBelowIdle(pass.index());
    }
    return complete ? 1 : 0;
}

// ---- shadow road ------------------------------------------------------------------

void shadowConversionThread(ConversionJob& job) {
    // Splitting the blocks builds their trees; the store of the shadow project is
    // then made from them.
    const std::vector<uint32_t> order = channelOrder(job.channelMask);
    const int f = int(std::count_if(order.begin(), order.end(), isDerivedChannel));
    const float weights[] = {kTreeBuildWork, order.empty() ? kComTreeWork + kStoreLoadWork
                                                            : channelPassWeights(int(order.size()) - f, f, false).total()};
    StageLevel stage(job.progressText.c_str(), 2, weights);
    job.started = true;
    EngineGlobals& e = engine();
    ProjectRecord* project = e.project;
    if (!project) return;

    const std::wstring shadowPath = project->shadowProjectPath();
    if (!makeStoreFolderOrSay(*project)) return;
    bool anyPoints = false;
    BlockShapes subBlockShapes;
    {
        plat::TextWriter shadow;
        if (!shadow.open(shadowPath.c_str(), plat::TextEncoding::Utf16le, false, plat::TextWriter::Mark::Always)) {
            raiseError(projectErrorMessage(project->error));
            logPrintf("Unable to write disk. Exiting\n");
            return;
        }
        plat::TextReader source;
        if (!source.open(job.projectPath.c_str())) {
            shadow.close();
            plat::removeFile(shadowPath.c_str());
            raiseError(projectErrorMessage(project->error));
            logPrintf("Unable to read project file. Exiting\n");
            return;
        }
        std::wstring line;
        const bool header = source.readLine(line);
        if (!header || !isProjectHeaderLine(line)) {
            shadow.close();
            plat::removeFile(shadowPath.c_str());
            raiseError(L"Not a Pelvado project file");
            project->error = kProjectNotProject;
            return;
        }
        shadow.write(L"[Lumivex project]\n");
        while (source.readLine(line) && line.rfind(L"Block", 0) != 0) shadow.write(line + L"\n");
        source.close();

        StageLevel compressing(L"Compressing coordinates");
        for (uint32_t i = 0; i < project->blockCount && !aborted(); ++i) {
            compressing.setValue(int(i), int(project->blockCount));
            std::vector<SubBlockFile> files = createSplitBlockOctrees(*project, i, uint32_t(job.densityClass));
            if (!files.empty() && files[0].pointCount > 0) anyPoints = true;
            const std::wstring extension = subBlockExtension(*project, i);
            for (SubBlockFile& file : files) {
                shadow.printf(L"Block %ls\n", (job.dataDirectory + L"/" + subBlockName(file.path) + extension).c_str());
                subBlockShapes.push_back(std::move(file.shape));
            }
        }
        // The block trees are written and freed: what the heap kept of them goes
        // back before the channels are made.
        plat::releaseFreeHeap();
        const bool written = shadow.close();
        if (aborted() || !written) {
            // A half-written shadow project would be read as the whole project.
            plat::removeFile(shadowPath.c_str());
            if (!aborted()) {
                raiseError(projectErrorMessage(project->error));
                logPrintf("Unable to write disk. Exiting\n");
            }
            return;
        }
    }
    if (!anyPoints) {
        plat::removeFile(shadowPath.c_str());
        raiseError(L"Project does not refer to any points!\nCheck project file names.");
        logPrintf("Exiting - zero points in the project\n");
        return;
    }

    auto record = std::make_unique<ProjectRecord>();
    record->sortedFbi = project->sortedFbi;
    if (!record->read(job.projectPath.c_str(), true)) {
        const wchar_t* text = projectErrorMessage(record->error);
        raiseError(text);
        logPrintf("Exiting - project can not be loaded (%s)\n", plat::utf8FromWide(text).c_str());
        return;
    }
    BlockShapes shapes;
    const uint32_t described = readShapeFile(*record, record->blockCount, shapes);
    ProjectRecord* shadowProject = record.release();
    replaceProject(shadowProject);
    if (described == shadowProject->blockCount) {
        // The store of the shadow project is complete: it is loaded as the
        // converted road loads it.
        if (!loadConvertedStore(shadowProject->projectOctreePath(L".oct"))) raiseError(L"Octree loading failure");
        return;
    }
    std::shared_ptr<ConversionJob> second =
        newConversionJob(*shadowProject, std::move(shapes), described, job.channelMask, job.rebuild, job.projectPath);
    // The sub-blocks' shapes were worked out as their trees were written, when the
    // shadow project just written lists them all.
    if (subBlockShapes.size() == size_t(second->blockCount))
        for (size_t j = 0; j < subBlockShapes.size(); ++j) {
            second->shapes[j] = std::move(subBlockShapes[j]);
            second->shapeFromTree[j] = 1;
        }
    second->densityClass = job.densityClass;
    second->recordsSources = job.recordsSources;
    second->progressText = job.progressText;
    second->loadWhenDone = true;
    if (second->channelMask != 0)
        channelConversionThread(*second);
    else
        finishConversion(*second);
}

}  // namespace kxr

// ---- exports ------------------------------------------------------------------------

using namespace kxr;

namespace {

// A project asked for while a job reads the current one is not opened: the host
// learns why from kxrGetError, and the job goes on. 0, the result of the call.
int refusedWhileJobRuns(const wchar_t* job, const wchar_t* path) {
    logRefusedWhileJobRuns("kxrConvertPelvadoProject");
    raiseRefusal(formatText(L"%ls is running: the project <%ls> is not opened, and the project loaded is not "
                            L"changed. Open it again once the job has ended.",
                            job, path ? path : L"")
                     .c_str());
    return 0;
}

}  // namespace

namespace {

// What a host asked kxrConvertPelvadoProject for.
struct OpenRequest {
    std::wstring path;
    uint64_t channelMask = 0;
    std::optional<ClassificationMask256> classMask;
    uint32_t mode = 0;
    bool sortedFbi = false;
    bool rebuild = false;
};

// Where a project is opened: by the host's call, by a job that waited for another
// program's work on the project's store, or by the load that ends a conversion.
enum class OpenRoad { host, waited, conversionEnd };

// An open's result (0 failed, 2 loaded), or the conversion it is to run.
struct Opening {
    int result = 0;
    std::shared_ptr<ConversionJob> job;
    bool shadowRoad = false;
};

// The com tree takes the project's stem and each block's tree its own: a project
// named like one of its point files would write its com tree over that block; one
// named like another store's files, over those. True, the error raised, then.
bool namesTakeOthersFiles(const ProjectRecord& plain) {
    const std::wstring comPath = plain.projectOctreePath(L".oct");
    for (uint32_t b = 0; b < plain.blockCount; ++b) {
        if (plain.blockOctreePath(b, L".oct") != comPath) continue;
        raiseError(L"The project file has the name of one of its point files: rename the project file");
        logPrintf("Exiting - the project's store would overwrite the tree of block %u\n", b);
        return true;
    }
    if (const std::wstring claim = projectStemClaim(plain); !claim.empty()) {
        raiseError(claim.c_str());
        logPrintf("Exiting - the project's own files would take another store's names\n");
        return true;
    }
    return false;
}

// The project's check, its store made again where needed, and its load, or the
// conversion that makes it: on the host and waited roads, under the project's
// lock (ProjectStep). The project file is read once, in this step.
Opening openProject(const OpenRequest& request, OpenRoad road) {
    const wchar_t* path = request.path.c_str();
    auto record = std::make_unique<ProjectRecord>();
    record->sortedFbi = request.sortedFbi;
    bool shadowRoad = false;
    // The project file itself, when it has no shadow project.
    auto readPlain = [&] {
        record = std::make_unique<ProjectRecord>();
        record->sortedFbi = request.sortedFbi;
        if (record->read(path, false)) {
            shadowRoad = (request.mode & 1) != 0;
            return true;
        }
        const wchar_t* text = projectErrorMessage(record->error);
        raiseError(text);
        logPrintf("Exiting - project can not be loaded (%s)\n", plat::utf8FromWide(text).c_str());
        return false;
    };
    if (!record->read(path, true) && !readPlain()) return {};
    if (road != OpenRoad::conversionEnd) {
        ProjectRecord plain;
        plain.sortedFbi = request.sortedFbi;
        if (!plain.read(path, false)) {
            // (a shadow project without its project file)
            raiseError(projectErrorMessage(plain.error));
            return {};
        }
        if (namesTakeOthersFiles(plain)) return {};
        const StoreRenewal renewal = renewStaleStore(plain);
        if (renewal == StoreRenewal::failed) return {};
        // The shadow project went with the old store, and the new record gave the
        // blocks their stems.
        if (renewal == StoreRenewal::renewed && !readPlain()) return {};
    }
    BlockShapes shapes;
    const uint32_t described = readShapeFile(*record, record->blockCount, shapes);
    ProjectRecord* project = record.release();
    replaceProject(project);

    if (described == project->blockCount && kxrIsProjectConverted(project->projectPath.c_str()) == 1) {
        sWaitIdle(false);
        StageLevel loading(L"Loading Project");
        parkWorkers();
        releaseWorkers();
        sWaitIdle(false);
        if (request.classMask) channelEngineState().channelClassMask = *request.classMask;
        if (!loadConvertedStore(project->projectOctreePath(L".oct"))) {
            raiseError(L"Octree loading failure");
            return {};
        }
        return {2};
    }

    if (road == OpenRoad::conversionEnd) {
        // The load that ends a conversion: a store it cannot read back is an error,
        // never a reason to convert it once more.
        ProjectRecord plain;
        if (plain.read(project->projectPath.c_str(), false) && sourcesChanged(plain))
            raiseError(formatText(L"A point file of the project <%ls> changed while it was converted: open the "
                                  L"project again.",
                                  project->projectPath.c_str())
                           .c_str());
        else
            raiseError(formatText(L"The converted project <%ls> could not be read back.",
                                  project->projectPath.c_str())
                           .c_str());
        logPrintf("Exiting - the converted store does not read back\n");
        return {};
    }
    // A conversion reads every point file: one it cannot read is said before it starts.
    if (const std::wstring why = unreadablePointFile(*project); !why.empty()) {
        raiseError((why + L".").c_str());
        logPrintf("Exiting - a point file of the project cannot be read\n");
        return {};
    }
    Opening opening{1, newConversionJob(*project, std::move(shapes), described, request.channelMask, request.rebuild,
                                        request.path),
                    shadowRoad};
    opening.job->recordsSources = true;
    if (request.classMask) {
        ClassificationMask256& active = channelEngineState().channelClassMask;
        active = *request.classMask;
        active.normalise();
    }
    return opening;
}

}  // namespace

int kxrConvertPelvadoProject(const wchar_t* path, uint64_t channelMask, ClassificationMask256* classMask,
                             uint32_t mode, bool sortedFbi, bool rebuild) {
    if (logLevel() != 0)
        logPrintf("kxrConvertPelvadoProject %s %llx\n", plat::utf8FromWide(path ? path : L"").c_str(),
                  (unsigned long long)channelMask);
    ApiLockGuard lock;
    if (!lock.held()) return 0;
    if (conversionsRunning() > 0 && !onConversionThread) {
        // The running conversion reads the current project: it is not replaced.
        // A conversion whose progress has ended is only leaving: it is waited for.
        if (masterLevel().busy.load()) return refusedWhileJobRuns(L"A project conversion", path);
        waitForConversion();
    }
    // A channel job reads the current project and its tree until it ends: they are
    // not replaced under it. A job whose progress has ended is only leaving: it is
    // waited for.
    if (createChannelJobRunning()) {
        if (masterLevel().busy.load()) return refusedWhileJobRuns(L"A channel job", path);
        waitForCreateChannelJob();
    }
    OpenRequest request;
    request.path = path ? path : L"";
    request.channelMask = channelMask;
    if (classMask) request.classMask = *classMask;
    request.mode = mode;
    request.sortedFbi = sortedFbi;
    request.rebuild = rebuild;
    if (onConversionThread) return openProject(request, OpenRoad::conversionEnd).result;
    // A project whose files would take another's names is refused before anything
    // is written, its store folder and lock included.
    ProjectRecord named;
    if (named.read(request.path.c_str(), false) && namesTakeOthersFiles(named)) return 0;

    if (projectStep.tryTake(request.path) == ProjectStep::Taken::busy) {
        // Another program works on the project's store: a job waits for it, then
        // opens the project as it finds it (loads the store it finished).
        raiseNotice(waitingNotice(request.path));
        auto started = std::make_shared<std::atomic<bool>>(false);
        startConversionThread([request, started] {
            StageLevel waiting(L"Waiting for another program");
            started->store(true);
            if (!projectStep.waitFor(request.path)) return;
            Opening opening;
            {
                ApiLockGuard held;
                if (!held.held()) return;
                opening = openProject(request, OpenRoad::waited);
            }
            if (opening.job) runConversion(*opening.job, opening.shadowRoad);
        });
        while (!started->load()) plat::sleepMs(1);
        return 1;
    }
    Opening opening = openProject(request, OpenRoad::host);
    if (!opening.job) {
        projectStep.release();
        return opening.result;
    }
    // The lock goes with the conversion thread, which lets it go when it ends.
    startConversionThread(opening.job, opening.shadowRoad);
    while (!opening.job->started.load()) plat::sleepMs(1);
    return 1;
}

namespace kxr {

int startChannelConversion(const wchar_t* projectPath, uint64_t channelMask) {
    ApiLockGuard lock;
    if (!lock.held()) return 0;
    ProjectRecord* project = engine().project;
    if (!project || conversionsRunning() > 0) {
        logPrintf(project ? "A project conversion is running; no channel is added\n"
                          : "No project: no channel is added\n");
        return 0;
    }
    const std::wstring path = projectPath ? projectPath : project->projectPath;
    // The pass writes the store's files: it is the project's store work, which
    // another program may be doing; the job waits for it then.
    const bool busy = projectStep.tryTake(path) == ProjectStep::Taken::busy;
    if (busy) raiseNotice(waitingNotice(path));
    BlockShapes shapes;
    const uint32_t described = readShapeFile(*project, project->blockCount, shapes);
    std::shared_ptr<ConversionJob> job =
        newConversionJob(*project, std::move(shapes), described, channelMask, false, path);
    job->blocksInShapeFile = 0;
    job->addsChannels = true;
    job->progressText = L"Creating Channel";
    startConversionThread([job, busy, path] {
        std::optional<StageLevel> waiting;
        if (busy) {
            waiting.emplace(L"Waiting for another program");
            job->started = true;
            if (!projectStep.waitFor(path)) return;
        }
        // The pass writes every block's file of each channel anew from the point
        // files: the edits not committed in them are kept aside first, and the
        // user is told.
        ProjectRecord plain;
        if (plain.read(path.c_str(), false)) {
            for (const uint32_t id : channelOrder(job->channelMask)) {
                const std::wstring extension = channelFileName(L"", id);
                std::vector<std::wstring> edited = editedStoreFiles(plain);
                std::erase_if(edited, [&](const std::wstring& name) { return !name.ends_with(extension); });
                const std::wstring why = L"The channel <" + std::wstring(channelName(id)) + L"> of the project <" +
                                         plain.projectPath + L"> is made again from its point files.";
                if (!keepEditsAside(plain, edited, why, true)) {
                    logPrintf("No channel is added: the edits in it cannot be kept\n");
                    job->started = true;
                    return;
                }
            }
        }
        channelConversionThread(*job);
    });
    while (!job->started.load()) plat::sleepMs(1);
    return 1;
}

}  // namespace kxr

int kxrKeepUncommittedEditsAside(const wchar_t* path) {
    if (logLevel() != 0) logPrintf("kxrKeepUncommittedEditsAside %s\n", plat::utf8FromWide(path ? path : L"").c_str());
    ApiLockGuard lock;
    if (!lock.held()) return 0;
    ProjectRecord project;
    if (!project.read(path, false)) return 1;  // no project, no store of it to keep edits of
    const std::wstring why = L"The points of the project <" + project.projectPath +
                             L"> were handed over again: its store is made again.";
    return keepEditsAside(project, editedStoreFiles(project), why, true) ? 1 : 0;
}

int kxrIsProjectConverted(const wchar_t* path) {
    if (logLevel() != 0) logPrintf("kxrIsProjectConverted %s\n", plat::utf8FromWide(path ? path : L"").c_str());
    // A job whose progress has ended is only leaving, but may still be putting the
    // store back as it found it: it is waited for.
    if (!onConversionThread && conversionsRunning() > 0 && !masterLevel().busy.load()) waitForConversion();
    ProjectRecord record;
    if (!record.read(path, false)) return 0;
    plat::TextReader comTree;
    if (!comTree.open(record.projectOctreePath(L".oct").c_str())) return 0;
    // The shape file's last block is written after the com tree: a conversion
    // stopped before (a kill, a full disk) leaves it short, and is no store.
    // A project split by the shadow road is stored as its shadow project's blocks.
    ProjectRecord shadow;
    const ProjectRecord& stored = shadow.read(path, true) ? shadow : record;
    BlockShapes shapes;
    if (readShapeFile(stored, stored.blockCount, shapes) != stored.blockCount) return 0;
    // A store made of other point files than the project's now is not its store,
    // nor one that lacks a file its blocks need.
    return !sourcesChanged(record) && storeFileMissing(stored).empty() ? 1 : 0;
}

// The channel pass on a converted store: one more channel of the project.
int kxrCreateProjectChannel(const wchar_t* path, int channelId, const void*) {
    if (kxr::logLevel() != 0)
        plat::logWprintf(L"kxrCreateProjectChannel %ls %d\n", path ? path : L"", channelId);
    if (channelId < 1 || channelId > int(kxr::kLastFileChannel)) return 0;
    kxr::ApiLockGuard lock;
    if (!lock.held()) return 0;
    engine().frameChanged = false;
    return kxr::startChannelConversion(path, uint64_t(1) << channelId);
}

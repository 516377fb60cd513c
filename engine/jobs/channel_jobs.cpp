#include "engine/jobs/channel_jobs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/node_values.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/base/workers.h"
#include "engine/jobs/conversion.h"
#include "engine/render/project_load.h"
#include "engine/render/render_engine.h"
#include "engine/store/channel_file.h"
#include "engine/store/channel_octree.h"
#include "engine/store/kxreng_channels.h"
#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "engine/store/splat_records.h"
#include "engine/store/trajectory.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Blocks whose node values a Create Channel job computes at a time, at most.
constexpr int kBlocksInFlight = 8;
// Blocks read ahead of the one whose values are handed to a worker.
constexpr uint32_t kBlocksReadAhead = 2;

struct CreateChannelRequest {
    uint32_t blockCount = 0;
    uint32_t channelId = 0;
    std::atomic<bool> go{false};
    ClassificationMask256 classMask;
    std::wstring projectPath;
};

std::mutex jobMutex;
std::thread jobThread;
std::atomic<bool> jobRunning{false};

void appendError(const wchar_t* format, const wchar_t* argument) { raiseErrorFormat(format, argument); }

bool aborted() { return masterLevel().abort.load(); }

// Parked means held (37); a worker without a mailbox mutex has stopped.
void waitUntilParked() {
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = e.mailboxes[i];
        for (;;) {
            int32_t seen = 0;
            {
                plat::MutexLock lock(m.mutex);
                if (!lock.acquired()) break;
                seen = m.state.load();
            }
            if (seen == kStateHeld) break;
            // Sleeps outside the mutex, which the worker needs to change its state;
            // a worker that stops closes the mutex, looked at again within 10 ms.
            m.state.waitWhile(seen, 10);
        }
    }
}

// Adds the first byte of each of the first `points` values (their class) to counts.
// Four sets of counters take the points in turn: a run of points of one class
// would otherwise wait on each increment of its counter.
void countClasses(const PointChannel& values, uint64_t points, std::array<uint64_t, 256>& counts) {
    uint64_t part[4][256] = {};
    const uint8_t* v = values.values.get();
    const uint64_t stride = values.width, n = std::min(points, values.count);
    uint64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][v[i * stride]];
        ++part[1][v[(i + 1) * stride]];
        ++part[2][v[(i + 2) * stride]];
        ++part[3][v[(i + 3) * stride]];
    }
    for (; i < n; ++i) ++part[0][v[i * stride]];
    for (int c = 0; c < 256; ++c) counts[size_t(c)] += part[0][c] + part[1][c] + part[2][c] + part[3][c];
}

void createChannelThread(std::unique_ptr<CreateChannelRequest> request) {
    JobScope scope;
    EngineGlobals& e = engine();
    uint64_t histogram[256] = {};
    // Whether the points have colours is judged on every point here, where every
    // block's values pass: the node values' means leave black out.
    ColourBytesSeen colours;
    sWaitIdle(false);
    const float weights[2] = {90.0f, 10.0f};
    ProgressLevel::initPhases(masterLevel(), 2, weights);
    ProgressLevel& level = e.progressLevels[e.progressDepth.load()];
    level.setName(L"Create Channel");
    level.busy = true;
    parkWorkers();
    while (!request->go.load()) plat::sleepMs(1);
    while (holdCreateChannelJobForTests.load() && !aborted()) plat::sleepMs(1);

    const ProjectRecord& project = *e.project;
    OctGrid& comTree = *e.projectTree.load();
    const uint32_t channelId = request->channelId;
    const uint32_t id = channelId == kChannelClassification ? uint32_t(kChannelClassMask) : channelId;
    const ClassificationMask256 activeMask = channelEngineState().channelClassMask;
    const bool restricted = !activeMask.holdsAllClasses();
    // One value per node unit up to the tree's last node, and five more, counted for
    // the tree as it is loaded from its file (its last node's start, which the walk
    // finds): the tree a conversion has just merged counts its last node's end, and
    // channels made on it and on the loaded tree could not be assembled together.
    uint32_t lastNode = 0;
    comTree.gridStart(comTree.root, &lastNode);
    const uint64_t nodeValues = uint64_t(lastNode) + 5;
    const uint32_t width = nodeValueWidth(id);
    PointChannelPtr projectChannel = PointChannel::createOfWidth(id, width, nodeValues);
    PointChannelPtr layerChannel;
    if (restricted && channelId != kChannelClassification)
        layerChannel = PointChannel::createOfWidth(id, width, nodeValues);
    if (!projectChannel || (restricted && channelId != kChannelClassification && !layerChannel))
        raiseError(L"Not enough memory for the project channel.");
    comTree.pointSpacing = project.pointSpacing;

    NodeValueOutput output(projectChannel.get()), companion(layerChannel.get());
    // The blocks' node values are computed side by side, each block on a thread of
    // its own (its lists are too few and too uneven to keep many threads busy), and
    // merged in block order; the next blocks are read meanwhile. A project of fewer
    // blocks than that shares the processors out among them.
    const uint32_t blockCount = request->blockCount;
    const int processors = std::clamp(e.poolThreadCount, 1, ListWorkerPool::kMaxThreads);
    const size_t inFlight = size_t(std::clamp(int(std::min<uint32_t>(blockCount, kBlocksInFlight)), 1, processors));
    const int threadsPerBlock = std::max(1, processors / int(inFlight));
    MergeTurns turns;
    uint32_t turn = 0;
    std::deque<std::thread> blockWorkers;
    // A block read for the job: its tree, with the channel's values (and the
    // classes, for a layer) in place.
    struct ReadBlock {
        std::unique_ptr<OctGrid> block;
        bool valuesMissing = false;  // the channel cannot be had for it
        bool noMemory = false;
        std::array<uint64_t, 256> classCounts{};  // the points of each class (classification)
        ColourBytesSeen colours;                  // what its points' colour bytes hold (RGB)
    };
    auto readBlock = [&](uint32_t b) {
        ReadBlock r;
        r.block.reset(loadBlockOctree(project, b, restricted, false));
        if (!r.block) return r;
        const std::wstring sourcePath = b < project.sourcePaths.size() ? project.sourcePaths[b] : std::wstring();
        PointChannelPtr channel =
            loadGridChannel(*r.block, project.storageKind, sourcePath.c_str(), channelId, project.sortedFbi);
        r.block->pointSpacing = comTree.pointSpacing;
        if (!channel || channel->count < r.block->pointCount) {
            r.valuesMissing = true;
            return r;
        }
        if (!channel->stored) writeChannelFile(*channel, project.blockOctreePath(b, L".oct"));
        // The nodes are merged from the values in the form they are drawn (the high
        // quality splats' 16-byte records).
        if (channel->width != nodeValueWidth(channel->id) && !convertToDrawnSplats(*channel)) {
            r.noMemory = true;
            return r;
        }
        if (channelId == kChannelClassification) countClasses(*channel, r.block->pointCount, r.classCounts);
        if (channelId == kChannelRgb && channel->width >= 3)
            r.colours = colourBytesSeen(channel->values.get(), r.block->pointCount, channel->width);
        r.block->channels[0] = channel.release();
        if (layerChannel) {
            const uint64_t points = r.block->pointCount;
            r.block->channels[2] = loadBlockChannel(project, b, kChannelClassification, true, &points).release();
        }
        return r;
    };
    // The next blocks are read while this one's values are computed: one thread
    // reading them in turn left the workers waiting.
    std::deque<std::future<ReadBlock>> reads;
    uint32_t nextRead = 0;
    for (uint32_t b = 0; b < blockCount && !aborted(); ++b) {
        ProgressLevel::setValue(level, int(b) + 1, int(blockCount) + 2);
        while (nextRead < blockCount && nextRead <= b + kBlocksReadAhead)
            reads.push_back(startAsync(readBlock, nextRead++));
        ReadBlock read = reads.front().get();
        reads.pop_front();
        std::unique_ptr<OctGrid> block = std::move(read.block);
        if (!block) continue;
        if (read.valuesMissing) {
            appendError(L"Invalid source file block <%ls> unable to retrieve requested channel.",
                        project.blockPaths[b].c_str());
            break;
        }
        if (read.noMemory) {
            raiseError(L"Not enough memory for the project channel.");
            break;
        }
        for (int c = 0; c < 256; ++c) histogram[c] += read.classCounts[size_t(c)];
        colours.take(read.colours);
        if (blockWorkers.size() >= inFlight) {
            blockWorkers.front().join();  // the oldest merges first
            blockWorkers.pop_front();
        }
        auto* task = new CreateChannelTask;
        task->turns = &turns;
        task->turn = turn++;
        task->threads = threadsPerBlock;
        task->output = &output;
        task->companion = layerChannel ? &companion : nullptr;
        task->projectTree = &comTree;
        task->block = block.release();
        blockWorkers.emplace_back(createChannelWorker, task);
    }
    reads.clear();  // reads begun past a block that ended the job come back first
    for (std::thread& worker : blockWorkers) worker.join();
    blockWorkers.clear();

    if (!aborted() && projectChannel) {
        ProgressLevel::setValue(level, int(blockCount) + 1, int(blockCount) + 2);
        ProgressLevel::setValue(level, int(blockCount) + 2, int(blockCount) + 2);
        projectChannel->classMask = activeMask;
        bool written = writeChannelFile(*projectChannel, comTree.path);
        if (written && channelHasLut(id)) {
            const HistogramTreeSource source = histogramSourceOf(comTree);
            written = buildChannelLut(*projectChannel, comTree.path, &source, true);
        }
        if (layerChannel) {
            layerChannel->classMask = activeMask;
            layerChannel->classMask.invert();
            written = writeChannelWithLayer(*layerChannel, comTree.path, true) && written;
        }
        if (id == kChannelClassMask) {
            // Counter c holds the points of class c only.
            std::copy(std::begin(histogram), std::end(histogram), projectChannel->classCounts);
            written = writeClassStatistics(histogram, classStatisticsFileName(comTree.path)) && written;
        }
        if (id == kChannelRgb) written = writeColourStatistics(colours, colourStatisticsFileName(comTree.path)) && written;
        if (!written) appendError(L"Unable to write the project channel <%ls>.", comTree.path.c_str());
    }
    projectChannel.reset();
    layerChannel.reset();
    releaseWorkers();
    sWaitIdle(false);
    progressEnd();  // the level is still open (busy): its end also closes it
    jobRunning = false;
}

// The source of channel 25: per point the block's surfel (12 bytes) followed by its
// RGB bytes (zeros without an RGB channel), 16 bytes. A block without stored
// surfels has them worked out as the derived pass makes them. Null when they
// cannot be had (said here without a project, else by their computation or the
// caller).
PointChannelPtr surfelsWithColour(OctGrid& tree, uint32_t blockIndex, float radius, float secondRadius) {
    const ProjectRecord* project = engine().project;
    if (!project) {
        appendError(L"Invalid primary Surfel channel <%ls>.", L"");
        return nullptr;
    }
    PointChannelPtr surfels = loadBlockChannel(*project, blockIndex, kChannelSurfel, false, nullptr);
    if (!surfels) {
        surfels = computeDerivedChannel(tree, blockIndex, kChannelSurfel, radius, secondRadius);
        if (!surfels) return nullptr;
        turnNormalsToTrajectory(*project, blockIndex, tree, *surfels);
    }
    if (surfels->width < 12) {
        appendError(L"Invalid primary Surfel channel <%ls>.", project->channelPath(blockIndex, kChannelSurfel).c_str());
        return nullptr;
    }
    const PointChannelPtr colours = loadBlockChannel(*project, blockIndex, kChannelRgb, false, nullptr);
    const uint64_t points = tree.pointCount;
    PointChannelPtr source = PointChannel::create(kChannelSurfelGaussians, points, false);
    if (!source) return nullptr;
    for (uint64_t i = 0; i < points; ++i) {
        uint8_t* v = source->value(i);
        if (i < surfels->count) std::memcpy(v, surfels->value(i), 12);
        if (colours && colours->width >= 3 && i < colours->count) std::memcpy(v + 12, colours->value(i), 3);
    }
    return source;
}

}  // namespace

std::atomic<bool> holdCreateChannelJobForTests{false};
std::atomic<int32_t> failDerivedChannelForTests{-1};

int startCreateChannelJob(const wchar_t* projectPath, uint32_t channelId, const ClassificationMask256& classMask) {
    EngineGlobals& e = engine();
    if (!e.project || !e.projectTree.load()) {
        logPrintf("Create Channel: no project loaded\n");
        return 0;
    }
    const uint32_t id = channelId == kChannelClassification ? uint32_t(kChannelClassMask) : channelId;
    if (!nodeValuesSupported(id)) {
        plat::logWprintf(L"Create Channel: no node values for channel %ls (%u)\n", channelName(channelId), channelId);
        return 0;
    }
    std::lock_guard<std::mutex> lock(jobMutex);
    if (jobRunning.exchange(true)) {
        logRefusedWhileJobRuns("Create Channel");
        return 0;
    }
    if (jobThread.joinable()) jobThread.join();
    auto request = std::make_unique<CreateChannelRequest>();
    request->blockCount = e.project->blockCount;
    request->channelId = channelId;
    request->classMask = classMask;
    request->projectPath = projectPath ? projectPath : L"";
    ClassificationMask256& active = channelEngineState().channelClassMask;
    active = classMask;
    active.normalise();
    CreateChannelRequest* raw = request.get();
    jobThread = std::thread(createChannelThread, std::move(request));
    waitUntilParked();
    raw->go = true;
    return 1;
}

bool createChannelJobRunning() { return jobRunning.load(); }

void waitForCreateChannelJob() {
    std::lock_guard<std::mutex> lock(jobMutex);
    if (jobThread.joinable()) jobThread.join();
}

void endCreateChannelJob() {
    if (jobRunning.load()) masterLevel().abort = true;
    waitForCreateChannelJob();
}

bool derivedChannelNeedsDensity(uint32_t channelId) {
    switch (channelId) {
        case kChannelSurface: case kChannelMeanVector: case kChannelFilteredIntensity: case kChannelFilteredRgb:
        case kChannelSurfel: case kChannelSurfelGaussiansNoColor:
        case kChannelSurfelGaussians:  // through the surfels it works out where none are stored
            return true;
        default:
            return false;
    }
}

PointChannelPtr computeDerivedChannel(OctGrid& tree, uint32_t blockIndex, uint32_t channelId, float radius,
                                      float secondRadius) {
    sWaitIdle(false);
    if (!channelCanBeGenerated(int(channelId), !engine().cpuMode.load())) {
        plat::logWprintf(L"No generator for channel %ls (%u): not computed\n", channelName(channelId), channelId);
        return nullptr;
    }
    uint32_t primaryId = 0;
    bool primaryRequired = false;
    const bool densityNeeded = derivedChannelNeedsDensity(channelId) && channelId != kChannelSurfelGaussians;
    switch (channelId) {
        case kChannelFilteredIntensity: primaryId = kChannelIntensity, primaryRequired = true; break;
        case kChannelFilteredRgb: primaryId = kChannelRgb, primaryRequired = true; break;
        case kChannelSurfel: case kChannelSurfelGaussiansNoColor: primaryId = kChannelTimestamp; break;
        default: break;
    }
    PointChannelPtr primary, density;
    if (channelId == kChannelSurfelGaussians) {
        primary = surfelsWithColour(tree, blockIndex, radius, secondRadius);
        if (!primary) return nullptr;
    }
    PointChannelPtr result = PointChannel::create(channelId, tree.pointCount, false);
    if (!result) return nullptr;
    if (failDerivedChannelForTests.load() == int32_t(channelId)) throw std::bad_alloc();
    const ProjectRecord* project = engine().project;
    if (primaryId != 0) {
        if (project) primary = loadBlockChannel(*project, blockIndex, primaryId, false, nullptr);
        if (!primary && primaryRequired) {
            const std::wstring path = project ? project->channelPath(blockIndex, primaryId) : std::wstring();
            std::wstring format = L"Invalid primary ";
            format += channelName(primaryId);
            format += L" channel <%ls>.";
            appendError(format.c_str(), path.c_str());
            return nullptr;
        }
    }
    if (densityNeeded) {
        const uint64_t points = tree.pointCount;
        if (project) density = loadBlockChannel(*project, blockIndex, kChannelDensity, false, &points);
        if (!density) {
            const std::wstring path = project ? project->channelPath(blockIndex, kChannelDensity) : std::wstring();
            appendError(L"Invalid secondary Density channel <%ls>.", path.c_str());
            return nullptr;
        }
    }

    tree.attachChannels(primary.release(), density.release());
    tree.channels[3] = result.get();
    auto run = [](OctGrid* target, uint32_t id, float r) {
        ChannelJobParams job{int32_t(id), r, 0, 0, target};
        setCommandParams(&job, sizeof job);
        fixChannelJobWorkers();
        postCommand(kCmdGenerateChannel);
        sWaitIdle(false);
        ChannelJobParams out{};
        std::memcpy(&out, engine().mailboxes[0].params, sizeof out);
        return engine().workerCount > 0 && out.success != 0;
    };
    bool success = true;
    const ClassificationMask256 mask = channelEngineState().channelClassMask;
    const PointChannel* classes = tree.channels[2];
    if (classes && classes->id == kChannelClassification && !mask.holdsAllClasses()) {
        // Class subsets: each part runs on a compacted copy whose values go back to
        // the points they came from.
        auto runSubset = [&](const ClassificationMask256& subsetMask, float r, uint64_t* kept) {
            std::unique_ptr<OctGrid> subset(tree.clone());
            std::vector<uint32_t> indices;
            if (!subset || !compactByMask(*subset, &indices, subsetMask)) {
                *kept = tree.pointCount;
                return false;
            }
            *kept = subset->pointCount;
            if (*kept == 0) return true;
            const bool ok = run(subset.get(), channelId, r);
            if (subset->channels[3]) result->scatter(indices.data(), *subset->channels[3]);
            return ok;
        };
        uint64_t kept = 0;
        success = runSubset(mask, radius, &kept);
        if (kept < tree.pointCount) {
            if (kept == 0) {
                success = run(&tree, channelId, radius);
            } else {
                ClassificationMask256 others = mask;
                others.invert();
                uint64_t othersKept = 0;
                success = runSubset(others, secondRadius, &othersKept) && success;
            }
        }
    } else {
        success = run(&tree, channelId, radius);
    }
    tree.channels[3] = nullptr;
    tree.detachChannels();
    result->stored = false;
    if (!success) return nullptr;
    return result;
}

void turnNormalsToTrajectory(const ProjectRecord& project, uint32_t blockIndex, OctGrid& tree, PointChannel& values) {
    if (values.id != kChannelSurface && values.id != kChannelSurfel) return;
    const PointChannelPtr times = loadBlockChannel(project, blockIndex, kChannelTimestamp, false, nullptr);
    if (!times) return;
    correctNormalsToTrajectory(tree, values, *times);
    values.stored = false;
}

void channelJob(WorkerMailbox& m) {
    const int w = m.workerIndex;
    setWorkerStage(17, w);
    ChannelJobParams job;
    std::memcpy(&job, m.params, sizeof job);
    job.success = 1;
    // Only the job's workers (one per processor on the CPU) run it and meet at its
    // stages; the others have nothing to do.
    const int workers = std::clamp(channelJobWorkers(), 1, std::max(engine().workerCount, 1));
    if (w >= workers) {
        std::memcpy(m.params + offsetof(ChannelJobParams, success), &job.success, sizeof job.success);
        setWorkerStage(kStateIdle, w);
        return;
    }
    meetChannelJob(17, w, workers);
    const bool onCpu = m.engine->cpuMode || job.channel == 6 || job.channel == 25;
    prepareChannelGeneration(job.tree, w, workers, onCpu && job.channel == kChannelDensity);
    if (onCpu) {
        logPrintf("Begin with %lf / %lf\n", double(generationSpacing()), double(job.radius));
        if (!generateChannelCpu(job.tree, job.channel, job.radius, w, workers))
            logPrintf("Unknown channel generation request\n");
    } else if (!generateChannelGpu(job.tree, job.channel, job.radius)) {
        logPrintf("GPU ERROR\n");
        job.success = 0;
    }
    std::memcpy(m.params + offsetof(ChannelJobParams, success), &job.success, sizeof job.success);
    meetChannelJob(29, w, workers);
    releaseWorkerGeneration(job.tree);
    if (w == 0) releaseChannelGeneration(job.tree);
    meetChannelJob(18, w, workers);
    setWorkerStage(kStateIdle, w);
}

}  // namespace kxr

using kxr::engine;

int kxrUpdateChannel(int channelId) {
    if (channelId < 1 || channelId > int(kxr::kLastFileChannel)) {
        kxr::logPrintf("kxrUpdateChannel: there is no channel %d\n", channelId);
        return 0;
    }
    // Another job (a Set Channel, a conversion) keeps the progress levels and the
    // workers until it ends: the two would end each other's levels. A Set Channel
    // whose level was ended early (its error taken) still posts its command, which
    // would reach some workers in place of the hold and wait for the held ones.
    if (kxr::masterLevel().busy.load() || kxr::setChannelRunning() || kxr::conversionsRunning() > 0) {
        kxr::logRefusedWhileJobRuns("Create Channel");
        return 0;
    }
    kxr::ClassificationMask256 all;
    all.count = 1;
    all.bits[0] = 0xFFFFFFFFu;
    const kxr::ProjectRecord* project = engine().project;
    return kxr::startCreateChannelJob(project ? project->projectPath.c_str() : L"", uint32_t(channelId), all);
}

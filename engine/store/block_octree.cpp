#include "engine/store/block_octree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/idle_helpers.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/store/fbi_reader.h"
#include "engine/store/las_reader.h"
#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/store/source_record.h"
#include "engine/store/store_files.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

bool aborted() { return masterLevel().abort.load(); }

// The result of merging a run of part trees (at most OctGrid::kMostMergedTrees):
// those that hold points merged, keeping their points, else the one with points (or
// the first); the inputs not returned are freed. Their points are given back as the
// merge copies them.
OctGrid* mergeParts(OctGrid* const* parts, size_t count, bool leavesWhole) {
    std::vector<const OctGrid*> held;
    for (size_t i = 0; i < count; ++i)
        if (parts[i] && parts[i]->pointCount > 0) held.push_back(parts[i]);
    OctGrid* kept = held.empty() ? parts[0] : const_cast<OctGrid*>(held[0]);
    if (held.size() > 1) {
        try {
            kept = OctGrid::mergeAll(held.data(), int(held.size()), true, leavesWhole);
        } catch (...) {
            for (size_t i = 0; i < count; ++i) delete parts[i];
            throw;
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (parts[i] != kept) delete parts[i];
    return kept;
}

// Per-thread sums of the level statistics.
struct LevelSums {
    double fraction[32] = {};
    uint64_t count[32] = {};
    double spacingVolume[32] = {};
};

// A cell to walk apart, with its spacing path.
struct LevelWork {
    GridC32Handle cell;
    OctGrid::SpacingPath path;
};

// Adds the leaves (as the statistics take them) under the cell, reached by `path`,
// to the sums. With `work`, a cell of at most `limit` points that is not a leaf goes
// there to be walked apart instead.
void accumulateLevels(const OctGrid& tree, const GridC32Handle& cell, const OctGrid::SpacingPath& path,
                      LevelSums& sums, std::vector<LevelWork>* work = nullptr, uint64_t limit = 0) {
    GridC32Handle children[8];
    tree.getChildrenAny(children, cell);
    const uint32_t level = std::min<uint32_t>(cell.level(), 31);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        if (tree.statisticsLeaf(level, c)) {
            sums.fraction[level] += tree.pointCount ? double(c.count()) / double(tree.pointCount) : 0.0;
            sums.count[level] += 1;
            sums.spacingVolume[level] += OctGrid::leafSpacingVolume(path, level, cell.count(), c.count());
            continue;
        }
        const OctGrid::SpacingPath on = OctGrid::spacingPathInto(path, level, cell.count(), c.count());
        if (work && c.count() <= limit)
            work->push_back({c, on});
        else
            accumulateLevels(tree, c, on, sums, work, limit);
    }
}

// The tree of a block's sub-block beside the block's tree (path): its stem is the
// block's recorded stem's sub-block stem (subBlockStem).
std::wstring subBlockPath(const std::wstring& path, uint32_t index) {
    const size_t cut = path.rfind(L".oct");
    return subBlockStem(cut == std::wstring::npos ? path : path.substr(0, cut), index) + L".oct";
}

}  // namespace

BlockPartPlan blockPartPlan(uint64_t n, int32_t coreCount, uint64_t cpuMemoryLimitMB) {
    const double e = 9.444444444444444e-05 / double(std::max<uint64_t>(cpuMemoryLimitMB, 1));
    // Above 500,000 points the factor is limited to the cores.
    uint64_t f = sourcePartFactor(n);
    if (n > 500000) f = std::min<uint64_t>(f, uint64_t(std::max(coreCount, 1)));
    const double g = std::trunc(e * double(n)) + 1.0;
    double parts;
    BlockPartPlan plan;
    if (g > double(f)) {
        parts = g;
        plan.concurrency = 1;
    } else {
        parts = std::trunc(double(f) * double(n) * e) + 1.0;
        plan.concurrency = uint32_t(f);
        // With memory to spare the formula asks for fewer parts than the cores
        // that build them at once: every core gets two parts of a large block
        // (smaller parts also hold less memory between their read and build).
        if (n > 500000) parts = std::max(parts, 2.0 * double(f));
    }
    for (int power = 1; power <= 9; ++power) {
        const double p = double(1u << power);
        if (p >= parts) {
            parts = p;
            break;
        }
    }
    plan.parts = uint32_t(std::min(parts, 256.0));
    return plan;
}

uint64_t subBlockTarget(uint64_t shadowBlockSize) {
    const uint64_t target = shadowBlockSize > UINT64_MAX / 1000000 ? UINT64_MAX : shadowBlockSize * 1000000;
    return std::max<uint64_t>(target, 1000000);
}

OctreeWriteGuard::OctreeWriteGuard(int pollMs) {
    while (engine().octreeWriteBusy.exchange(true)) plat::sleepMs(pollMs);
}

OctreeWriteGuard::~OctreeWriteGuard() { engine().octreeWriteBusy.store(false); }

void waitOctreeWriteIdle(int pollMs) {
    while (engine().octreeWriteBusy.load()) plat::sleepMs(pollMs);
}

namespace {

// Whether the project's blocks are read from more than one file.
bool severalFiles(const ProjectRecord& project) {
    const std::vector<std::wstring>& paths = project.blockPaths;
    return std::any_of(paths.begin(), paths.end(), [&](const std::wstring& p) { return p != paths[0]; });
}

// The frame a project of several LAS files is stored in: that of a block tree its
// store holds already (a block built now joins them; a store made of other files
// is gone before the conversion), else the one lasStoreFrame chooses from all the
// files' points. None when neither can be had.
std::optional<PointCloudSummary> projectLasFrame(const ProjectRecord& project) {
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        const std::wstring path = project.blockOctreePath(b, L".oct");
        if (!plat::fileExists(path.c_str())) continue;
        OctFileHeader header{};
        FILE* file = readOctHeader(&header, path.c_str());
        if (!file) continue;
        fclose(file);
        PointCloudSummary frame = header.summary;
        const double scales[3] = {frame.scaleX, frame.scaleY, frame.scaleZ};
        if (!std::all_of(scales, scales + 3, [](double s) { return s > 0 && std::isfinite(s); })) continue;
        plat::logPrintf("The store's blocks keep their grid: scale %g, offsets %lf %lf %lf\n", frame.scaleX,
                        frame.offsetX, frame.offsetY, frame.offsetZ);
        frame.count = 0;
        return frame;
    }
    PointCloudSummary frame{};
    project.lasMeasurements.clear();
    if (!lasStoreFrame(project.blockPaths, frame, &project.lasMeasurements)) return std::nullopt;
    return frame;
}

// Raises the reader's reason why the block's points cannot be stored.
void raiseBlockFault(const wchar_t* path, const LaserPointFileReader& reader) {
    std::wstring why = reader.error();
    while (!why.empty() && why.back() == L'\n') why.pop_back();
    if (why.empty()) why = L"its points cannot be read";
    plat::logWprintf(L"Cannot build the octree of block <%ls>: %ls\n", path, why.c_str());
    raiseError((L"Cannot build the octree of block <" + std::wstring(path) + L">: " + why).c_str());
}

}  // namespace

OctGrid* buildBlockFromSource(const ProjectRecord& project, uint32_t blockIndex, uint32_t densityClass,
                              BlockChannels* channels, const std::function<void()>& whenRead,
                              bool pointsInSource) {
    if (blockIndex >= project.blockPaths.size()) return nullptr;
    const wchar_t* path = project.blockPaths[blockIndex].c_str();
    PointReaderPtr reader = project.createReader();
    BlockPartPlan plan;
    {
        // Every block is read in the one frame of the project's LAS files: chosen
        // from all their points once (or the store's, when it holds blocks already),
        // and published again before each block opens (other blocks may be opened
        // meanwhile), and the opens take turns. A project of one file takes the
        // frame its header calls for: it is read again before another block opens
        // (its tree may come from the store).
        static std::mutex frameMutex;
        std::lock_guard<std::mutex> lock(frameMutex);
        const bool las = project.storageKind == kStorageLas12 || project.storageKind == kStorageLas14;
        bool adopt = blockIndex == 0;
        if (las && !project.lasStoreFrame && severalFiles(project)) project.lasStoreFrame = projectLasFrame(project);
        if (las && project.lasStoreFrame) {
            setHeaderSummary(*project.lasStoreFrame);
            adopt = false;
        } else if (las && blockIndex != 0) {
            PointReaderPtr first = project.createReader();
            setLasAdoptFlag(true);
            first->open(project.blockPaths[0].c_str(), 1);
            first->close(true);
        }
        setLasAdoptFlag(adopt);
        // The records measured for the frame are not read again for the colours.
        if (auto* lasReader = las ? dynamic_cast<LasReader*>(reader.get()) : nullptr)
            for (const LasMeasurement& measured : project.lasMeasurements)
                if (measured.path == path) lasReader->takeMeasurement(measured);
        bool opened = reader->open(path, 2);
        if (opened) {
            plan = blockPartPlan(reader->pointCount, engine().coreCount, cpuMemoryLimitMB());
            // A part of a source in memory is copied only for its build, and its tree
            // keeps no points: twice the parts hold half as much at once.
            if (pointsInSource && reader->coordinatesInMemory() && plan.parts > 2)
                plan.parts = std::min<uint32_t>(256, 2 * plan.parts);
            if (plan.parts != 2) {
                reader->close(true);
                opened = reader->open(path, plan.parts);
            }
        }
        setLasAdoptFlag(false);
        if (!opened) {
            // A file that is there but refused (a coordinate no grid can place) is
            // the conversion's error; a missing one is told where the project is read.
            if (plat::fileExists(path) && !aborted()) raiseBlockFault(path, *reader);
            return nullptr;
        }
    }
    // The digest of the source is taken from this read of it, for the store's record.
    plat::FileStamp stamp;
    std::optional<FileDigest> digest;
    if (!project.shadow && project.storageKind != kStoragePelvado && plat::fileStampOf(path, &stamp) && stamp.size >= 0) {
        digest.emplace(uint64_t(stamp.size));
        reader->digestReads(&*digest);
    }
    const uint32_t parts = uint32_t(reader->parts.size());
    const PointCloudSummary frame = reader->frame();
    const Point3Di* inMemory = pointsInSource ? reader->coordinatesInMemory() : nullptr;
    // Channels decoded from the coordinates' read: per part, in source order.
    const bool sameRead = channels && !channels->ids.empty() && reader->partHoldsAllFields();
    const size_t channelCount = sameRead ? channels->ids.size() : 0;
    std::vector<std::vector<PointChannelPtr>> partValues(parts);
    reader->keepPartData(sameRead);
    // A source whose parts hold every field (LAS) is read with readPartInto: each
    // part's coordinates and channels are decoded as it is read (in parallel runs,
    // through small buffers), the channels straight into their place in the
    // block's channels, so that no part's raw records are held.
    const bool direct = reader->partHoldsAllFields();
    std::vector<PointChannelPtr> whole;
    for (size_t c = 0; c < channelCount; ++c) {
        whole.push_back(PointChannel::create(channels->ids[c], reader->pointCount, false));
        if (!whole.back()) return nullptr;
    }
    std::vector<uint64_t> partFirst(parts + 1, 0);
    for (uint32_t i = 0; i < parts; ++i) partFirst[i + 1] = partFirst[i] + reader->parts[i].count;
    if (direct && partFirst[parts] != reader->pointCount) return nullptr;

    // The file is read part after part on this thread; each part is decoded and
    // built on a thread of its own. At most `concurrency` parts are between their
    // read and the end of their build, which bounds the memory they hold.
    std::vector<OctGrid*> trees(parts, nullptr);
    // The builds hand large subtrees to the processors that no build keeps busy (the
    // last parts' builds, once the others have ended, would leave them idle).
    const int processors = plat::processorCount();
    std::optional<IdleHelpers> helpers;
    if (processors > 1) helpers.emplace(processors, processors - 1);
    IdleHelpers* const spare = helpers ? &*helpers : nullptr;
    std::vector<std::thread> builders;
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t active = 0;
    bool failed = false;
    for (uint32_t i = 0; i < parts; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return active < plan.concurrency; });
            if (failed) break;
            ++active;
        }
        if (aborted()) {
            std::lock_guard<std::mutex> lock(mutex);
            --active;
            failed = true;
            break;
        }
        const uint64_t expected = reader->parts[i].count;
        std::unique_ptr<Point3Di[]> decoded;
        bool readWhole = false;
        uint64_t read = 0;
        if (direct) {
            decoded.reset(new (std::nothrow) Point3Di[std::max<uint64_t>(expected, 1)]);
            if (decoded) {
                PartFieldTargets targets;
                targets.coordinates = decoded.get();
                for (size_t c = 0; c < channelCount; ++c)
                    targets.channels.push_back({channels->ids[c], whole[c]->value(partFirst[i])});
                readWhole = reader->readPartInto(i, targets);
                read = reader->parts[i].count;
            }
        } else {
            read = reader->readPart(i, 0);
        }
        builders.emplace_back([&, i, read, expected, readWhole, points = std::move(decoded)] {
            OctGrid* tree = nullptr;
            bool ok = read == expected && (!direct || readWhole);
            if (ok) {
                try {
                    if (direct) {
                        tree = buildOctGrid(points.get(), read, frame, densityClass, true, nullptr, spare);
                    } else {
                        std::vector<Point3Di> decodedHere = reader->partCoordinates(i);
                        ok = decodedHere.size() == read;
                        for (size_t c = 0; c < channelCount && ok; ++c)
                            partValues[i].push_back(reader->partChannel(i, channels->ids[c]));
                        reader->dropPart(i);
                        const Point3Di* source = inMemory ? inMemory + reader->parts[i].firstPoint : nullptr;
                        if (ok) tree = buildOctGrid(decodedHere.data(), read, frame, densityClass, true, source, spare);
                    }
                    ok = tree != nullptr;
                } catch (const std::bad_alloc&) {
                    plat::logPrintf("Out of memory building part %u of block %u\n", i, blockIndex);
                    ok = false;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            trees[i] = tree;
            failed |= !ok;
            --active;
            changed.notify_all();
        });
    }
    if (whenRead) {
        bool readWell;
        {
            std::lock_guard<std::mutex> lock(mutex);
            readWell = !failed;
        }
        if (readWell) whenRead();
    }
    for (std::thread& t : builders) t.join();
    helpers.reset();
    reader->digestReads(nullptr);
    reader->close(true);
    if (digest && !failed) {
        plat::FileStamp after;
        uint64_t value = 0;
        if (digest->finish(path, value) && plat::fileStampOf(path, &after) && after == stamp)
            recordSourceDigest(project, blockIndex, stamp.size, stamp.modifiedNs, value);
    }
    if (failed) {
        if (!aborted()) {
            // The source opened but its points cannot all be stored (they do not
            // fit the project's grid, or cannot be read): the block is not made
            // without them, and the conversion says why.
            raiseBlockFault(path, *reader);
        }
        for (OctGrid* t : trees) delete t;
        return nullptr;
    }

    // The parts merged in runs of up to OctGrid::kMostMergedTrees, the runs of a
    // round in parallel (one round for up to that many parts); each part precedes
    // the next in the source, so the merged order stays the source index. Points
    // read from the source are split out of merged leaves by the last merge alone.
    std::atomic<bool> outOfMemory{false};
    for (size_t width = trees.size(); width > 1;) {
        const size_t run = size_t(OctGrid::kMostMergedTrees);
        const size_t runs = (width + run - 1) / run;
        const bool leavesWhole = inMemory && runs > 1;
        std::vector<OctGrid*> next(runs, nullptr);
        std::vector<std::thread> merges;
        for (size_t j = 0; j < runs; ++j)
            merges.emplace_back([&, j] {
                try {
                    next[j] = mergeParts(trees.data() + j * run, std::min(run, width - j * run), leavesWhole);
                } catch (const std::bad_alloc&) {
                    plat::logPrintf("Out of memory merging the parts of block %u\n", blockIndex);
                    next[j] = nullptr;
                    outOfMemory = true;
                }
            });
        for (std::thread& t : merges) t.join();
        trees.assign(next.begin(), next.end());
        width = runs;
    }
    if (outOfMemory) {
        for (OctGrid* t : trees) delete t;
        return nullptr;
    }
    OctGrid* tree = trees.empty() ? nullptr : trees[0];
    if (channels) {
        channels->values.clear();
        channels->values.resize(channels->ids.size());
    }
    if (tree && sameRead && tree->pointOrder && direct) {
        // Every part was read whole into the channels.
        for (size_t c = 0; c < channelCount; ++c) channels->values[c] = std::move(whole[c]);
    } else if (tree && sameRead && tree->pointOrder) {
        // Each channel is put together in source order.
        for (size_t c = 0; c < channelCount; ++c) {
            PointChannelPtr whole = PointChannel::create(channels->ids[c], tree->pointCount, false);
            uint64_t at = 0;
            for (uint32_t i = 0; i < parts && whole; ++i) {
                const PointChannel* part = c < partValues[i].size() ? partValues[i][c].get() : nullptr;
                if (!part || at + part->count > whole->count) {
                    whole.reset();
                    break;
                }
                if (part->count) std::memcpy(whole->value(at), part->values.get(), part->byteSize());
                at += part->count;
                partValues[i][c].reset();
            }
            if (whole && at == whole->count) channels->values[c] = std::move(whole);
        }
    }
    // The channels follow the tree through its order index, reordered with it. A
    // tree that reads its points from the source leaves it to its caller, who
    // spreads each sub-block's leaves once their points are packed.
    if (tree && !tree->readsSourcePoints()) tree->spreadLeafPoints();
    return tree;
}

OctGrid* createBlockOctree(const ProjectRecord& project, uint32_t blockIndex, uint32_t densityClass, bool rebuild) {
    OctGrid* tree = buildBlockFromSource(project, blockIndex, densityClass);
    if (tree && !storeBlockOctree(project, blockIndex, *tree, rebuild)) {
        delete tree;
        return nullptr;
    }
    return tree;
}

bool storeBlockOctree(const ProjectRecord& project, uint32_t blockIndex, OctGrid& tree, bool rebuild) {
    const std::wstring path = project.blockOctreePath(blockIndex, L".oct");
    tree.setFileName(path.c_str());
    tree.createLists(2048, 4);
    if (!project.sortedFbi) {
        // The encoding is the tree's own: only the file's writing waits its turn.
        tree.encodePoints();
        tree.computeMeans(tree.wholeTreeHandle());
        OctreeWriteGuard guard;
        return writeOct(tree, path.c_str(), true, true);
    }
    waitOctreeWriteIdle(1);
    uint64_t digest = 0;
    bool rewritten = false;
    const bool sorted = FastBinaryReader::reorderFile(project.blockPaths[blockIndex].c_str(), tree.pointOrder,
                                                      tree.pointCount, rebuild, &digest, &rewritten);
    // The store's record takes the source as the sort wrote it.
    if (rewritten) recordRewrittenSource(project, blockIndex, digest);
    OctreeWriteGuard guard;
    tree.encodePoints();
    return sorted && writeOct(tree, path.c_str(), false, false);
}

std::vector<SubBlockFile> createSplitBlockOctrees(const ProjectRecord& project, uint32_t blockIndex,
                                                 uint32_t densityClass) {
    // A source in memory is read by the tree until the sub-blocks copy their points.
    std::unique_ptr<OctGrid> tree(buildBlockFromSource(project, blockIndex, densityClass, nullptr, {}, true));
    if (!tree) return {};
    const std::wstring path = project.blockOctreePath(blockIndex, L".oct");
    tree->setFileName(path.c_str());
    tree->createLists(2048, 4);
    if (project.sortedFbi) {
        plat::logPrintf("Sorted fbi not supported in this release\n");
        return {};
    }
    const uint64_t target = subBlockTarget(engine().shadowBlockSize);
    plat::logPrintf("Sub Tgt:%llu / %lld\n", (unsigned long long)target, (long long)engine().shadowBlockSize);
    const uint64_t blockPoints = tree->pointCount;
    const std::wstring blockPath = tree->path;
    const bool spreadHere = tree->readsSourcePoints();
    // The sub-blocks take consecutive ranges of the block's points, each made when
    // a processor takes it and freed once its file is written, so that the block's
    // points are held about once: the block gives each range's pages back once it
    // is copied (the pages it shares with a neighbour go with the block).
    std::vector<OctGrid::SplitRange> ranges;
    if (blockPoints > target) {
        ranges = tree->splitRanges(target);
        if (ranges.empty()) return {};
    }
    std::vector<SubBlockFile> files(ranges.empty() ? 1 : ranges.size());
    // The store's record names the sub-blocks' files as its own before they are
    // written, so that a store made again takes them along even after a split that
    // never ended.
    std::vector<std::wstring> stems;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring file = subBlockPath(path, uint32_t(i));
        const size_t slash = file.find_last_of(L"/\\");
        stems.push_back(file.substr(slash + 1, file.size() - slash - 1 - 4));  // less ".oct"
    }
    recordStoreStems(project, stems);
    // The parts are encoded and written on all processors. The split writes as one
    // writer: it holds the write flag from its first file to its last. One file at
    // a time left the others waiting on the copy into the file cache, the first
    // write of whose pages costs more than the encoding.
    std::atomic<bool> written{true};
    OctreeWriteGuard guard;
    parallelFor(files.size(), plat::processorCount(), [&](size_t i) {
        std::unique_ptr<OctGrid> own;
        if (!ranges.empty()) {
            own.reset(tree->splitPart(ranges[i], 1));
            const OctGrid::SplitRange& r = ranges[i];
            if (tree->g16) plat::releasePages(tree->g16 + r.first, tree->g16 + r.first + r.count);
            if (tree->pointOrder) plat::releasePages(tree->pointOrder + r.first, tree->pointOrder + r.first + r.count);
        }
        OctGrid& part = own ? *own : *tree;
        // A sub-block's leaves are those of the block: spread here, they are
        // sorted from its own packed points rather than from the source.
        if (spreadHere) part.spreadLeafPoints(own ? 1 : 0);
        files[i].pointCount = part.pointCount;
        part.encodePoints();
        files[i].shape = computeBlockShape(&part);
        files[i].path = subBlockPath(part.path.empty() ? path : part.path, uint32_t(i));
        part.setFileName(files[i].path.c_str());
        if (!writeOct(part, files[i].path.c_str(), true, true)) written = false;
    });
    tree.reset();
    uint64_t sum = 0;
    for (const SubBlockFile& f : files) sum += f.pointCount;
    if (sum != blockPoints) {
        plat::logWprintf(L"********** ERROR in 3D GRIDDING:*************** at block <%ls>\n", blockPath.c_str());
        plat::logPrintf("Points:%lld/%lld\n", (long long)blockPoints, (long long)sum);
    }
    if (!written) return {};
    return files;
}

void computeLevelStatistics(OctGrid& tree) {
    std::fill(std::begin(tree.levelFraction) + 1, std::end(tree.levelFraction), 0.0);
    std::fill(std::begin(tree.levelLeafCount) + 1, std::end(tree.levelLeafCount), 0);
    std::fill(std::begin(tree.levelSpacingVolume) + 1, std::end(tree.levelSpacingVolume), 0.0);
    if (tree.listCount == 0) return;
    // From the root, so that a cell the statistics count as a leaf counts whole
    // wherever the lists cut the tree; the cells below the top are walked on every
    // processor.
    const int threads = std::max(engine().poolThreadCount, 1);
    LevelSums top;
    std::vector<LevelWork> work;
    const uint64_t limit = std::max<uint64_t>(tree.pointCount / (64 * uint64_t(threads)), 4096);
    accumulateLevels(tree, tree.wholeTreeHandle(), {}, top, &work, limit);
    std::vector<LevelSums> sums(work.size());
    parallelFor(work.size(), threads, [&](size_t k) { accumulateLevels(tree, work[k].cell, work[k].path, sums[k]); });
    sums.push_back(top);
    for (const LevelSums& s : sums)
        for (int level = 0; level < 32; ++level) {
            tree.levelFraction[level] += s.fraction[level];
            tree.levelLeafCount[level] += s.count[level];
            tree.levelSpacingVolume[level] += s.spacingVolume[level];
        }
}

namespace {

uint32_t classWordOf(const OctGrid& tree, uint32_t channel, uint32_t node) {
    if (channel == kChannelClassMask || channel == 36 || channel == kChannelClassIntensityMask) {
        const PointChannel* values = tree.channels[0];
        const uint64_t offset = channel == kChannelClassIntensityMask ? 4 : 0;
        if (!values || node >= values->count || values->width < offset + 4) return ~0u;
        uint32_t w;
        std::memcpy(&w, values->value(node) + offset, 4);
        return w;
    }
    const PointChannel* classes = tree.channels[2];
    if (!classes || classes->width != 4 || node >= classes->count) return ~0u;
    uint32_t w;
    std::memcpy(&w, classes->value(node), 4);
    return w;
}

void markCell(OctGrid& tree, GridC32Handle& cell, uint32_t channel, uint32_t mask) {
    GridC32Handle children[8];
    tree.getChildrenAny(children, cell);
    for (GridC32Handle& child : children)
        if (child.count() > 0 && !child.leaf()) markCell(tree, child, channel, mask);
    const bool visible = (classWordOf(tree, channel, cell.node) & mask) != 0;
    if (visible)
        cell.flags |= GridC32Handle::kFlagA;
    else
        cell.flags &= ~GridC32Handle::kFlagA;
    // A leaf cell's node is its parent's, which the lists beside it share: only
    // a cell with a node of its own marks it (each list's own cells, one thread).
    if (cell.leaf()) return;
    NodeView* node = tree.nodeAt(cell.node);
    if (visible)
        node->word0 |= NodeWord::kFlagA;
    else
        node->word0 &= ~NodeWord::kFlagA;
}

}  // namespace

void markListVisibility(OctGrid* tree, GridC32Handle* cell, ListWorkerThread* thread) {
    const uint32_t channel = thread && thread->context ? *static_cast<const uint32_t*>(thread->context) : 0;
    const bool groups = channel == kChannelGroupsSurfelClass || channel == kChannelGroupsIntensity ||
                        channel == kChannelGroups || channel == kChannelGroupsRgbDensity || channel == kChannelGroupsRgb;
    const ChannelEngineState& state = channelEngineState();
    const uint32_t mask = groups ? state.pointVisibleClassMask.firstWord() : state.channelClassMask.firstWord();
    markCell(*tree, *cell, channel, mask);
}

}  // namespace kxr

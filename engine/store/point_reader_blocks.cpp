/*
 * Loads a block's octree and channels from wherever the project keeps them: octree and channel
 * files beside the block, or the source point file. Channel requests look for a channel file or
 * ask the project, then fall to readSourceChannel, which reads the source in parts sized to the
 * memory limit and joins them, through the tree's point order if one is given. For a sorted fast
 * binary source the tree comes without points; readGridCoordinates encodes them from the file, and
 * no order is needed. Image numbers read from a fast binary file are translated to positions in an
 * image list before they are returned.
 */
#include "engine/store/point_reader_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/store/channel_file.h"
#include "engine/store/fbi_reader.h"
#include "engine/store/groups.h"
#include "engine/store/oct_alloc.h"
#include "engine/store/oct_file.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Stands in for a part whose reader gives no values, so that the parts after it keep their place
// in the joined channel.
PointChannelPtr defaultFilledChannel(uint32_t id, uint64_t count) {
    PointChannelPtr channel = PointChannel::create(id, count, false);
    if (!channel) return nullptr;
    for (uint64_t i = 0; i < count; ++i) defaultChannelValue(id, channel->value(i));
    return channel;
}

}  // namespace

// The limits are exclusive: 1000000 points give 4, one more gives 6.
uint32_t sourcePartFactor(uint64_t n) {
    if (n > 500000000) return 32;
    if (n > 200000000) return 24;
    if (n > 50000000) return 16;
    if (n > 20000000) return 12;
    if (n > 5000000) return 8;
    if (n > 1000000) return 6;
    if (n > 500000) return 4;
    return 2;
}

// Estimates how many points fit in memory and returns a power of two from 2 to 32. With 4096 MB
// and width 8, fitting is 49152000. For 10 million points the first estimate is 1, not above the
// factor 8, so it becomes trunc(1.63) + 1 = 2. For 100 million it is 3, not above 16, so it
// becomes 33, is rounded to 64 and capped at 32.
uint32_t sourcePartCount(uint64_t n, uint32_t maxChannelWidth, uint64_t cpuMemoryLimitMB) {
    const uint64_t f = sourcePartFactor(n);
    const double fitting = double(cpuMemoryLimitMB) * 900000.0 / double(maxChannelWidth + 67);
    double g = std::trunc(double(n) / fitting + 1.0);
    // An estimate above the factor is kept; a smaller one is redone with the points scaled by the
    // factor, which gives finer parts.
    if (g <= double(f)) g = std::trunc(double(f) * double(n) / fitting) + 1.0;
    // Rounds up to the next power of two, starting at 2. Values above 512 pass through unrounded
    // and meet the cap below.
    for (int power = 1; power <= 9; ++power) {
        const double p = double(1u << power);
        if (p >= g) {
            g = p;
            break;
        }
    }
    return uint32_t(std::min(g, 32.0));
}

// Returns an empty list for each failure as well as for a file without images, so callers cannot
// tell these apart.
std::vector<uint64_t> readFbiImageIds(const wchar_t* path) {
    std::vector<uint64_t> ids;
    FastBinaryReader reader;
    if (!reader.open(path, 1)) return ids;
    const FbiHeader& h = reader.header();
    const int64_t size = plat::fileSize(path);
    reader.close(true);
    // The table must lie inside the file before its count sizes the vector. Dividing the remaining
    // bytes by 8 avoids an overflow of imageCount * 8: a table at byte 920 of a 1000-byte file may
    // have 10 entries.
    if (h.imageCount == 0 || h.imageTableOffset > uint64_t(size) ||
        h.imageCount > (uint64_t(size) - h.imageTableOffset) / 8)
        return ids;
    FILE* file = plat::openFile(path, "rb");
    if (!file) return ids;
    ids.resize(h.imageCount);
    // A partly read table is discarded whole, since its missing ids would read as wrong ones.
    if (plat::seek64(file, int64_t(h.imageTableOffset), SEEK_SET) != 0 ||
        fread(ids.data(), 8, ids.size(), file) != ids.size())
        ids.clear();
    fclose(file);
    return ids;
}

// Rewrites each stored table index as the position of that entry's id in imageList. With table
// {70, 50} and list {50, 60, 70}, index 0 becomes 2, index 1 becomes 0 and index 5 becomes 0. An
// id absent from the list also gives 0, the same value as the first image. An empty table leaves
// the channel unchanged.
void remapImageIds(PointChannel& channel, const std::vector<uint64_t>& table, const std::vector<uint64_t>& imageList) {
    plat::logPrintf("Read %d image id's with imagelist size of %lld\n", int(table.size()), (long long)imageList.size());
    if (table.empty() || channel.width < 2) return;
    plat::logPrintf("Mapping %d image ids using image list with %d images\n", int(table.size()), int(imageList.size()));
    std::unordered_map<uint64_t, uint16_t> position;
    // Walking backwards lets the lowest position overwrite later ones: in {7, 9, 7} the id 7 ends
    // at 0.
    for (size_t k = imageList.size(); k-- > 0;) position[imageList[k]] = uint16_t(k);  // first match wins
    std::vector<uint16_t> mapped(table.size());
    for (size_t j = 0; j < table.size(); ++j) {
        const auto found = position.find(table[j]);
        mapped[j] = found == position.end() ? 0 : found->second;
    }
    std::vector<uint64_t> uses(table.size(), 0);
    uint64_t changed = 0;
    for (uint64_t i = 0; i < channel.count; ++i) {
        uint16_t value;
        memcpy(&value, channel.value(i), 2);
        // A stored index without a table entry has no image: it becomes 0.
        const uint16_t next = value < table.size() ? mapped[value] : 0;
        if (value < table.size()) {
            ++uses[value];
            // Counts values that had a table entry, including those whose index stays the same.
            ++changed;
        }
        memcpy(channel.value(i), &next, 2);
    }
    for (size_t j = 0; j < table.size(); ++j)
        if (uses[j] == 0) plat::logPrintf("\nZERO:%d->%d:%d\n", int(j), int(mapped[j]), 0);
    plat::logPrintf("\nRemapped:%d/%d ", int(changed), int(channel.count));
}

// Returns the channel in source order when order is null, else arranged by order; stored records
// which of the two it is. Null means a failed open, a short read, a lack of memory or group data
// that could not be loaded.
PointChannelPtr readSourceChannel(int storageKind, const wchar_t* path, uint32_t channelId, const uint32_t* order,
                                  uint64_t orderCount, const std::vector<uint64_t>* imageList) {
    PointReaderPtr reader = createPointReader(storageKind);
    if (!reader->open(path, 2)) return nullptr;
    // The part count depends on the number of points, known only after opening. The first open
    // therefore uses 2, the smallest count sourcePartCount gives, and small files need no second
    // open.
    const uint32_t partCount = sourcePartCount(reader->pointCount, maxChannelWidth(), cpuMemoryLimitMB());
    if (partCount != 2) {
        reader->close(true);
        if (!reader->open(path, partCount)) return nullptr;
    }
    std::vector<PointChannelPtr> parts;
    for (uint32_t p = 0; p < partCount; ++p) {
        // A part read short would shift every later part's values onto other points.
        const uint64_t planned = reader->parts[p].count;
        if (reader->readPart(p, channelId) < planned) {
            plat::logPrintf("Could not read channel %u of %ls: a part of the file was read short\n", channelId, path);
            return nullptr;
        }
        PointChannelPtr part = reader->partChannel(p, channelId);
        if (!part || !part->values) part = defaultFilledChannel(channelId, reader->parts[p].count);
        if (!part) return nullptr;
        parts.push_back(std::move(part));
    }
    const uint64_t count = reader->pointCount;
    PointChannelPtr result = PointChannel::create(channelId, count, false);
    if (!result) return nullptr;
    std::vector<const PointChannel*> sources;
    for (const PointChannelPtr& p : parts) sources.push_back(p.get());
    if (order) {
        result->gather(order, std::min(orderCount, count), sources.data(), sources.size());
        result->stored = false;
    } else {
        uint64_t at = 0;
        for (const PointChannel* p : sources) {
            // The limit keeps the copy inside result even if the parts together hold more than
            // pointCount values.
            const uint64_t n = std::min(p->count, count - at);
            if (n) parallelCopy(result->value(at), p->values.get(), n * result->width, plat::processorCount());
            at += n;
        }
        result->stored = true;
    }
    if (channelUsesGroups(channelId) && !loadedGroupRangesAndStates(*result)) return nullptr;
    if (channelId == kChannelImageNumber && storageKind == kStorageFastBinary) {
        // Stored indices name entries of the file's image-id table: they become
        // positions in the image list the caller names, else the attached one.
        std::shared_ptr<const std::vector<uint64_t>> attached;
        // attached is declared outside this block so that the shared list lives until the remap is
        // done. If there is no attached list either, the indices stay as stored.
        if (!imageList) {
            attached = attachedImageNumbers();
            imageList = attached.get();
        }
        if (imageList) remapImageIds(*result, readFbiImageIds(path), *imageList);
    }
    return result;
}

// Replaces the grid's point arrays with ones encoded from the file, whose points must already be
// in tree order. Until the count read has been matched with the tree's, the grid is left as it
// was.
bool readGridCoordinates(OctGrid& grid, const wchar_t* path) {
    // The tree came without points: before its counts size anything, it is checked
    // as a load with points checks it. G5 points cannot be written from here.
    const char* fault = grid.g5Count != 0 ? "its G5 points cannot be read from a sorted source"
                                          : octTreeFault(grid, grid.nodeCapacity, true);
    if (fault) {
        logOctRefusal(grid.path.c_str(), fault);
        return false;
    }
    const uint64_t points = grid.pointCount;
    const std::vector<Point3Di> sorted = FastBinaryReader::readSortedCoordinates(path, points);
    if (sorted.size() != points || points == 0) return false;
    octFree(grid.g16);
    octFree(grid.g11);
    // With G5 points refused above, each point is either G11 or G16: 1000 points of which 40 are
    // G11 leave 960 for this array.
    grid.g16 = octAlloc<G16Point>(points - grid.g11Count);
    grid.g11 = grid.g11Count ? octAlloc<uint32_t>(grid.g11Count) : nullptr;
    grid.compact = false;
    grid.resetRoot();
    grid.encodeFromPoints(sorted.data(), grid.g11, grid.g16, grid.root);
    return true;
}

// The caller owns the returned grid. For a sorted source withOrder has no effect, as file order
// and tree order are the same.
OctGrid* loadBlockOctree(const ProjectRecord& project, uint32_t blockIndex, bool withPoints, bool withOrder) {
    if (blockIndex >= project.blockPaths.size()) return nullptr;
    const std::wstring treePath = project.blockOctreePath(blockIndex, L".oct");
    if (!project.sortedFbi) return loadOct(treePath.c_str(), true, true, withPoints, withOrder);
    // The points stay in the sorted source file.
    OctGrid* grid = loadOct(treePath.c_str(), true, true, false, false);
    if (!grid || !withPoints) return grid;
    if (!readGridCoordinates(*grid, project.blockPaths[blockIndex].c_str())) {
        delete grid;
        return nullptr;
    }
    return grid;
}

// blockPointCount allows a substitute: without it a channel that cannot be loaded gives null, with
// it a new channel of that many points, subject to the rule for derived channels below.
PointChannelPtr loadBlockChannel(const ProjectRecord& project, uint32_t blockIndex, uint32_t channelId, bool fill,
                                 const uint64_t* blockPointCount) {
    if (blockIndex >= project.blockPaths.size()) return nullptr;
    PointChannelPtr channel;
    if (project.channelInSource(blockIndex, channelId)) {
        channel = readSourceChannel(project.storageKind, project.blockPaths[blockIndex].c_str(), channelId, nullptr, 0);
    } else {
        channel = loadChannelFromFiles(project.blockOctreePath(blockIndex, L".oct"), channelId, false,
                                       blockPointCount ? *blockPointCount : 0);
    }
    // A derived channel (the density, a surface) is never read as zeros because its
    // file is missing: the jobs that need it say so instead. (A whole store has
    // every file of its channels: storeFileMissing.)
    if (!channel && blockPointCount && (fill || !isDerivedChannel(channelId)))
        channel = PointChannel::create(channelId, *blockPointCount, fill);
    if (!channel) return nullptr;
    if (channelId == kChannelTimestamp) {
        // The range comes from the project, not from this block's values, so all its blocks share
        // one time scale.
        channel->timeRange[0] = project.firstTime;
        channel->timeRange[1] = project.lastTime;
    }
    channel->pointSpacing = project.pointSpacing;
    return channel;
}

// A channel file beside the tree takes precedence over the source. An unsorted source needs the
// tree's point order, and without it the result is null rather than values on the wrong points.
PointChannelPtr loadGridChannel(OctGrid& grid, int storageKind, const wchar_t* sourcePath, uint32_t channelId,
                                bool sortedFbi) {
    const std::wstring file = channelFileName(grid.path, channelId);
    if (plat::fileExists(file.c_str())) return loadChannelFromFiles(grid.path, channelId, false, grid.pointCount);
    if (isDerivedChannel(channelId) || !sourcePath) return nullptr;
    // With a null order the count passed here is not used; the channel has as many values as the
    // source has points.
    if (sortedFbi) return readSourceChannel(storageKind, sourcePath, channelId, nullptr, grid.pointCount);
    if (!grid.loadPointOrder()) return nullptr;
    return readSourceChannel(storageKind, sourcePath, channelId, grid.pointOrder, grid.pointCount);
}

}  // namespace kxr

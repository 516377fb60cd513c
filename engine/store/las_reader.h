// The reader of LAS point files (versions 1.0 to 1.4, point formats 0 to 10), and
// the writer of kept points. A file opened while the LAS adopt flag is set takes
// the store frame its points call for (storeGridFor) and publishes it; a project
// of several files takes the frame lasStoreFrame chooses from all their points,
// published before its blocks are opened without the flag.
//
// The pass that measures a file's points before a store is made of them (scanRecords)
// also counts the points whose colour has a component above 256, from which the
// file's colour width is judged (lasColoursAreEightBit) unless the host set one.
//
// readPartFields decodes every field in one pass over cache-sized chunks of records and
// reads a large part as up to four runs on threads of their own with positioned reads
// (plat::readAt), which leave the file position alone.
#pragma once

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "engine/store/las_format.h"
#include "engine/store/point_reader.h"
#include "platform/files.h"

namespace kxr {

// The store's grid for the points of a LAS file (its frame, and the bounds of its
// points, which the reader takes from the records, never from the header): a file
// of one scale keeps its own integers wherever its heights fit the root cell;
// otherwise one scale on every axis, the finest of the file's three that the
// grid's range allows for the points' extent with room for the views around them,
// so that every point keeps its place to within its file's scale on each axis
// (else the finest the range allows, with the reason, which the reader tells the
// user). The file's offsets stay where that room allows.
struct StoreGridChoice {
    double scale = 0;
    double offset[3] = {};
    bool keepsFileFrame = false;
    std::string reason;  // empty when every axis keeps its file's scale
};
StoreGridChoice storeGridFor(const PointCloudSummary& file);
// The same for the points of several files kept in one store (a project's blocks):
// the finest scale among all of theirs that the grid's range allows for the box of
// all their points. The first file's frame is kept when every file has the same
// one scale on every axis and their points fit the grid with its offsets; else its offsets stay where the room allows. Where the room would ask
// for a grid coarser than 1 cm and than each file's own scales, the first file's
// frame is kept at its coarsest scale (0.1 mm at the finest), with the reason: a
// file beyond it is refused when read rather than rounded to metres.
StoreGridChoice storeGridFor(const std::vector<PointCloudSummary>& files);

// What one pass over a LAS file's records finds: the box of the raw coordinates,
// and the points whose colour has a component above 256 (full in an 8-bit file).
struct LasRecordFacts {
    int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    uint64_t wideColours = 0;
};
// The facts of a file as it was when measured (its path empty: nothing measured).
struct LasMeasurement {
    std::wstring path;
    plat::FileStamp stamp;
    LasRecordFacts facts;
};

// The store frame of a project of several LAS files (paths, block 0 first; a file
// named again counts once): every file's points are measured (their bounds read
// from the records), and storeGridFor chooses from them all. Tells the user of each
// file whose own scale the store cannot keep, and why. False when no file can be
// read (each block then tells its own fault when it is opened). What was measured
// of each file goes to measurements when given, for the blocks' readers.
bool lasStoreFrame(const std::vector<std::wstring>& paths, PointCloudSummary& frame,
                   std::vector<LasMeasurement>* measurements = nullptr);

class LasReader : public LaserPointFileReader {
public:
    LasReader() = default;
    ~LasReader() override;

    bool open(const wchar_t* path, uint32_t partCount) override;
    uint64_t readPart(uint32_t partIndex, uint32_t channelId) override;
    std::vector<Point3Di> partCoordinates(uint32_t partIndex) override;
    PointChannelPtr partChannel(uint32_t partIndex, uint32_t channelId) override;
    // Makes this reader a writer of outputFile with the header of source (a LAS
    // reader): writes the source's header and variable-length records; the point
    // counts are set by writeKept.
    bool beginWrite(FILE* outputFile, LaserPointFileReader* source, uint64_t keptCount) override;
    // Reads all records of source (opened with one part) and writes, in source
    // order, record i when keepFlags[order[i]] is set (order null: keepFlags[i]);
    // from version 1.3 on, what follows the source's points (waveform data,
    // extended variable-length records) follows the written ones. The header gets
    // the written point count and points by return, and the moved offsets.
    bool writeKept(LaserPointFileReader* source, const uint8_t* keepFlags, const uint32_t* order) override;
    bool supportsChannel(uint32_t channelId) const override;
    bool partHoldsAllFields() const override { return true; }
    // Reads the part's records in chunks that stay in the cache and takes every
    // target from each chunk before the next is read: the file is read once for
    // all fields, and no part-sized buffer is needed. A large part is read as a
    // few runs of chunks side by side, each on its own thread.
    bool readPartInto(uint32_t partIndex, const PartFieldTargets& targets) override;

    // The header in the 1.4 layout (fields a version before 1.4 lacks are zero).
    const LasHeader& header() const { return header_; }

    // Reads the header of the file at path into extent (its scales, offsets and
    // point count, and the bounds of its points, read from the records), leaving the engine's frame alone; false (with error()) when the
    // file cannot be read. The reader is closed after.
    bool readExtent(const wchar_t* path, PointCloudSummary& extent);
    // What this reader measured last; and a measurement another reader made of the
    // file this one is to open, taken (no pass of its own) while the file's size
    // and time are those it had.
    const LasMeasurement& measurement() const { return scanned_; }
    void takeMeasurement(const LasMeasurement& measured) { scanned_ = measured; }

private:
    // Drops what was known of the file read before: path is read now.
    void forgetFile(const wchar_t* path);
    bool readHeader(const wchar_t* path);
    // Fills summary from the header; false (with error()) for a scale or offset
    // that cannot place the points.
    bool takeSummary(const wchar_t* path);
    bool setFrame(const wchar_t* path);
    // Sets frame's bounds to those of the file's points, read from its records
    // (logging where the header's say otherwise).
    bool boundsFromPoints(const wchar_t* path, PointCloudSummary& frame);
    // The bounds of the points themselves, from scanRecords; false when the records
    // cannot be read.
    bool scanBounds(const wchar_t* path, double minimum[3], double maximum[3], bool& measured);
    // Reads every record once on a few threads for what conversion must know before
    // it reads any part: the box of the raw coordinates and how many points have a
    // colour component above 256 (the user is told which width such colours are
    // read at when they could be either). A reader opened again on the file it
    // measured last takes what it found then (measured false). False when the
    // records cannot be read.
    bool scanRecords(const wchar_t* path, bool& measured);
    // False (with error()) for a point so far out that no grid can place it, naming
    // the file and the value.
    bool coordinatesPlaceable(const wchar_t* path, const PointCloudSummary& file);
    // Records per chunk of the chunked reads.
    uint64_t chunkRecords() const;
    // Makes count chunk buffers ready; false (with error()) when memory is short.
    bool reserveChunks(size_t count);
    // Reads up to count records from record index first on into buffer, without
    // moving the file position; returns the number read.
    uint64_t readRecordsAt(uint8_t* buffer, uint64_t first, uint64_t count) const;
    struct Run;
    // Reads and decodes one run of a part's records into the targets.
    void readRun(uint64_t partFirst, Run& run, const PartFieldTargets& targets, uint8_t* chunk) const;
    // Decoders of n records at records, shared by the part calls and the chunked
    // read. decodeCoordinates clears fits for a point outside the grid;
    // decodeChannel writes every byte of n values.
    void decodeCoordinates(const uint8_t* records, uint64_t n, Point3Di* out, bool& fits) const;
    void decodeChannel(const uint8_t* records, uint64_t n, uint32_t channelId, uint8_t* out) const;
    bool failNotFitting();
    // Settles the width the file's colours are read at before any is decoded: the
    // host's explicit width (lasColourWidth), else the file's own, judged from
    // every point (lasColoursAreEightBit), measuring the records when the open did
    // not. Files of either width share a project, so each file decides its own.
    // False (with error()) when the records cannot be read.
    bool settleColourWidth();

    LasHeader header_{};
    LasFormatLayout layout_{};
    uint64_t recordLength_ = 0;
    uint64_t partSize_ = 0;  // points of every part but the last
    std::string preamble_;     // writer: header and records before the points
    uint64_t writtenCount_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // one buffer per run of the chunked reads
    std::wstring announced_;  // the file whose "Reading" line was logged last
    std::wstring path_;  // the file open
    LasRecordFacts facts_;    // of the file open, once scanRecords ran
    bool factsKnown_ = false;
    LasMeasurement scanned_;  // the file whose records were measured last
    std::mutex colourMutex_;              // settleColourWidth on the threads that decode parts
    std::atomic<bool> colourSettled_{false};
    bool eightBitColours_ = false;        // settled: components are 8-bit values
};

// The rule a LAS file's colour width is judged by, from all of its points that
// have colours and those of them with a component above 256: 8-bit unless that
// many are more than strays (see las_reader.cpp).
bool lasColoursAreEightBit(uint64_t points, uint64_t wide);

}  // namespace kxr

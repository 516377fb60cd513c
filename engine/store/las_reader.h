// The reader of LAS point files (versions 1.0 to 1.4, point formats 0 to 10), and
// the writer of kept points. The first LAS block of a project (opened while the
// LAS adopt flag is set) fixes the grid frame of the whole project.
#pragma once

#include "engine/store/las_format.h"
#include "engine/store/point_reader.h"

namespace kxr {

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
    // order, record i when keepFlags[order[i]] is set (order null: keepFlags[i]).
    bool writeKept(LaserPointFileReader* source, const uint8_t* keepFlags, const uint32_t* order) override;
    bool supportsChannel(uint32_t channelId) const override;
    bool partHoldsAllFields() const override { return true; }

    // The header in the 1.4 layout (fields a version before 1.4 lacks are zero).
    const LasHeader& header() const { return header_; }

private:
    bool readHeader(const wchar_t* path);
    void setFrame();

    LasHeader header_{};
    LasFormatLayout layout_{};
    uint64_t recordLength_ = 0;
    uint64_t partSize_ = 0;  // points of every part but the last
    std::string preamble_;     // writer: header and records before the points
    uint64_t writtenCount_ = 0;
};

}  // namespace kxr

/*
 * Reads and writes files through an optional memory buffer, as whole bytes or as bit fields with
 * the highest bit first. Output gathers in the record's buffer and goes to the handle when the
 * next write would not fit, on a seek or at the close; input is refilled from the handle whenever
 * the buffer runs dry. Bits pass through one pending byte, which OutFileWrite pads out and
 * InpFileRead drops, so that byte data begins on a byte boundary. When no buffer can be had, block
 * transfers go straight to the handle.
 */
#include "common/utils/buffered_file.h"

#include <cstring>

#include "common/utils/files.h"
#include "common/utils/memory.h"

namespace {

constexpr int64_t kChunk = 61440;  // the largest single system transfer
// Zero runs are written from here; constant, so nothing fills it on first use.
constexpr uint8_t kZeros[4096] = {};

inline bool isOpen(const OutFileRec* r) { return r && r->handle > 0; }
// The stamp is set on opening and cleared on closing, so a zeroed or closed record is rejected
// whatever its handle field holds.
inline bool isOpen(const InpFileRec* r) { return r && r->stamp == kInpFileStamp && r->handle > 0; }

int clampKb(int kb, int low, int high) { return kb < low ? low : kb > high ? high : kb; }

// A buffer of kb KB, or none (size 0) when the memory cannot be had.
void allocateBuffer(uint8_t** buffer, int32_t* size, int kb, const char* tag) {
    *buffer = static_cast<uint8_t*>(MemAlloc(int64_t(kb) * 1024, tag));
    *size = *buffer ? kb * 1024 : 0;
}

int writeByte(OutFileRec* r, uint8_t byte) { return OutFileWrite(r, &byte, 1); }

// Bits n-1 down to 0 of value, one at a time.
int writeBits(OutFileRec* r, uint32_t value, int n) {
    // A failed bit does not stop the loop: the remaining bits are still sent, and the result is 0
    // if one of them failed.
    int ok = 1;
    for (int i = n - 1; i >= 0; --i) ok &= OutFileBit(r, int((value >> i) & 1));
    return ok;
}

// Whole bytes of a byte-aligned field, highest first: n is 8, 16, 24 or 32.
int writeBytes(OutFileRec* r, uint32_t value, int n) {
    int ok = 1;
    for (int shift = n - 8; shift >= 0; shift -= 8) ok &= writeByte(r, uint8_t(value >> shift));
    return ok;
}

bool canWriteBits(const OutFileRec* r) { return isOpen(r) && r->bitWriter; }
bool canReadBits(const InpFileRec* r) { return isOpen(r) && r->bitReader; }

bool refill(InpFileRec* r) {
    // The handle is positioned before each refill because an attached handle may have been moved
    // by its owner in the meantime.
    plat::seekHandle(r->handle, r->filePosition);
    const int64_t n = InpFileRawRead(r->buffer, r->bufferSize, r->handle);
    r->bufferFill = int32_t(n);
    // At the end of the file the fill is 0 as well, so the buffer counts as empty and a later read
    // tries the file again.
    r->bufferPos = 0;
    r->filePosition += n;
    return n > 0;
}

uint32_t readBits(InpFileRec* r, int n) {
    uint32_t value = 0;
    // InpFileBit gives -1 past the end, which counts as a 1 here, in agreement with the 0xFF that
    // readBytes starts from.
    for (int i = 0; i < n; ++i) value = (value << 1) | (InpFileBit(r) != 0 ? 1u : 0u);
    return value;
}

uint32_t readBytes(InpFileRec* r, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n / 8; ++i) {
        uint8_t byte = 0xFF;  // past the end every bit reads as 1
        InpFileRead(&byte, 1, r);
        value = (value << 8) | byte;
    }
    return value;
}

// The multi-bit reads: whole bytes when nothing is pending and n is a whole
// number of bytes, else bit by bit.
uint32_t readField(InpFileRec* r, int n) {
    return r->pendingCount == 0 && n % 8 == 0 ? readBytes(r, n) : readBits(r, n);
}

}  // namespace

// ---- output -------------------------------------------------------------------

int64_t OutFileRawWrite(plat::FileHandle handle, const void* data, int64_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t total = 0;
    while (total < n) {
        // A null data pointer means zeros, taken from the small constant block: 10000 zero bytes
        // go out as 4096, 4096 and 1808.
        const int64_t limit = bytes ? kChunk : int64_t(sizeof kZeros);
        const int64_t want = n - total < limit ? n - total : limit;
        const int64_t written = plat::writeHandle(handle, bytes ? bytes + total : kZeros, want);
        if (written <= 0) break;
        total += written;
    }
    return total;
}

// Returns 0 when the file cannot be opened, 2 with a buffer and 1 without one; with 1 the record
// still works, writing directly. The buffer size is held between 32 and 8192 KB.
int OutFileOpen(OutFileRec* record, int bufferKb, const wchar_t* path, int mode, int bitWriter) {
    std::memset(record, 0, sizeof *record);
    const int64_t appendAt = mode == kOutFileAppend ? FileSize(path) : 0;
    record->handle = plat::openHandle(
        path, mode == kOutFileUpdate ? plat::FileAccess::ReadWrite : plat::FileAccess::Write,
        mode == kOutFileCreate   ? plat::FileDisposition::CreateAlways
        : mode == kOutFileAppend ? plat::FileDisposition::OpenAlways
                                 : plat::FileDisposition::OpenExisting);
    if (record->handle == plat::kInvalidHandle) return 0;
    record->bitWriter = uint32_t(bitWriter);
    // Appending starts at the length measured before the file was opened; without this seek the
    // new bytes would not be placed behind the old ones.
    if (mode == kOutFileAppend) OutFileSeek(record, appendAt);
    allocateBuffer(&record->buffer, &record->bufferSize, clampKb(bufferKb, 32, 8192), "OutFile");
    return record->buffer ? 2 : 1;
}

// Null data writes n zero bytes. A call with n of 0 writes no data but still pads out pending
// bits.
int OutFileWrite(OutFileRec* record, const void* data, int64_t n) {
    if (!isOpen(record)) return 0;
    if (record->bitWriter && record->pendingCount > 0) OutFileBitFlush(record);
    if (n <= 0) return 1;
    if (record->buffer) {
        // Flushing before the buffer would overflow keeps the bytes in order, also when the new
        // block is too large for the buffer and is written directly below.
        if (record->bufferFill > 0 && record->bufferFill + n > record->bufferSize) OutFileFlush(record);
        if (n < record->bufferSize) {
            uint8_t* at = record->buffer + record->bufferFill;
            if (data)
                std::memcpy(at, data, size_t(n));
            else
                std::memset(at, 0, size_t(n));
            record->bufferFill += int32_t(n);
            return 1;
        }
    }
    // The buffer is empty or absent at this point, so a direct write cannot overtake earlier
    // bytes.
    const int64_t written = OutFileRawWrite(record->handle, data, n);
    // filePosition counts the bytes handed to the system; those still in the buffer are added by
    // the flush.
    record->filePosition += written;
    return written == n ? 1 : 0;
}

// Returns 1 when there was nothing to write, 2 when all bytes went out and 0 when some did not.
// Pending bits are not part of the buffer; OutFileBitFlush must run before closing to keep them.
int OutFileFlush(OutFileRec* record) {
    if (!isOpen(record) || !record->buffer || record->bufferFill == 0) return 1;
    const int64_t want = record->bufferFill;
    const int64_t written = OutFileRawWrite(record->handle, record->buffer, want);
    record->bufferFill = 0;
    record->filePosition += written;
    return written == want ? 2 : 0;
}

void OutFileSeek(OutFileRec* record, int64_t position) {
    if (!isOpen(record) || position == record->filePosition) return;
    // The buffered bytes belong at the old position, so they are written before the handle moves.
    OutFileFlush(record);
    record->filePosition = position;
    plat::seekHandle(record->handle, position);
}

int OutFileClose(OutFileRec* record) {
    if (!isOpen(record)) return 0;
    // A flush that loses bytes must not pass for a saved file.
    const bool flushed = OutFileFlush(record) != 0;
    MemFree(record->buffer);
    record->buffer = nullptr;
    record->bufferSize = 0;
    record->bufferFill = 0;
    const bool closed = plat::closeHandle(record->handle);
    record->handle = plat::kInvalidHandle;
    return flushed && closed ? 1 : 0;
}

int OutFileBit(OutFileRec* record, int bit) {
    if (!canWriteBits(record)) return 0;
    const uint8_t b = bit ? 1 : 0;
    if (record->pendingCount == 0)
        record->pendingBits = b;
    else
        record->pendingBits = uint8_t(record->pendingBits * 2 + b);
    if (++record->pendingCount == 8) {
        // Reset before the byte is written: OutFileWrite flushes pending bits first and would
        // otherwise take this full byte for an unfinished one.
        record->pendingCount = 0;
        return writeByte(record, record->pendingBits);
    }
    return 1;
}

int OutFileBits8(OutFileRec* record, const uint8_t* value, int n) {
    if (!canWriteBits(record) || n < 1 || n > 8) return 0;
    if (n == 8 && record->pendingCount == 0) return writeByte(record, *value);
    return writeBits(record, *value, n);
}

int OutFileBits16(OutFileRec* record, const uint16_t* value, int n) {
    if (!canWriteBits(record) || n < 1 || n > 16) return 0;
    // From a byte boundary the bytes come out the same as bit by bit, high byte first: 0x1234 with
    // n = 16 gives 0x12, 0x34. Bits of the value above n are ignored on both paths.
    if (record->pendingCount == 0 && n % 8 == 0) return writeBytes(record, *value, n);
    return writeBits(record, *value, n);
}

int OutFileBits32(OutFileRec* record, const uint32_t* value, int n) {
    if (!canWriteBits(record) || n < 1 || n > 32) return 0;
    if (record->pendingCount == 0 && n % 8 == 0) return writeBytes(record, *value, n);
    return writeBits(record, *value, n);
}

int OutFileBitFlush(OutFileRec* record) {
    if (!canWriteBits(record) || record->pendingCount < 1 || record->pendingCount > 7) return 0;
    // The bits move to the top and zeros fill the rest: 1, 0, 1 are held as 5 and written as 5 <<
    // 5 = 0xA0.
    const uint8_t byte = uint8_t(record->pendingBits << (8 - record->pendingCount));
    record->pendingCount = 0;
    return writeByte(record, byte);
}

// ---- input --------------------------------------------------------------------

int64_t InpFileRawRead(void* destination, int64_t n, plat::FileHandle handle) {
    auto* bytes = static_cast<uint8_t*>(destination);
    int64_t total = 0;
    while (total < n) {
        const int64_t got = plat::readHandle(handle, bytes + total, n - total < kChunk ? n - total : kChunk);
        // An error and the end of the file both stop the loop here, so the caller sees just a
        // count smaller than n.
        if (got <= 0) break;
        total += got;
    }
    return total;
}

int InpFileOpen(InpFileRec* record, int bufferKb, const wchar_t* path, int bitReader, int random) {
    std::memset(record, 0, sizeof *record);
    record->handle = plat::openHandle(path, plat::FileAccess::Read, plat::FileDisposition::OpenExisting,
                                      random ? plat::FileHint::Random : plat::FileHint::Sequential);
    if (record->handle == plat::kInvalidHandle) return 0;
    record->bitReader = bitReader;
    record->ownsHandle = 1;
    record->stamp = kInpFileStamp;
    allocateBuffer(&record->buffer, &record->bufferSize, clampKb(bufferKb, 32, 32768), "InpFile");
    return record->buffer ? 2 : 1;
}

// Reads through a handle that stays the caller's: InpFileClose will not close it. Reading begins
// at offset 0 of the file, wherever the handle stands now, because filePosition starts at zero.
int InpFileAttach(InpFileRec* record, const plat::FileHandle* handle, int bufferKb, int bitReader) {
    std::memset(record, 0, sizeof *record);
    record->handle = plat::kInvalidHandle;
    if (!handle || *handle <= 0) return 0;
    record->handle = *handle;
    record->bitReader = bitReader;
    record->ownsHandle = 0;
    record->stamp = kInpFileStamp;
    allocateBuffer(&record->buffer, &record->bufferSize, clampKb(bufferKb, 32, 8192), "InpFile");
    return record->buffer ? 2 : 1;
}

int InpFileIsOpen(const InpFileRec* record) { return isOpen(record) ? 1 : 0; }

void InpFileSeek(InpFileRec* record, int64_t position) {
    if (!record || record->handle <= 0) return;
    // The buffer is dropped even if the new position lies inside it, and the next read fills it
    // again from there. Pending bits go too, since they belong to the old place.
    record->bufferFill = 0;
    record->bufferPos = 0;
    record->pendingCount = 0;
    record->filePosition = position;
    plat::seekHandle(record->handle, position);
}

// Returns the number of bytes delivered, less than n only when the file gives no more. Requests
// larger than the buffer are served by several refills.
int64_t InpFileRead(void* destination, int64_t n, InpFileRec* record) {
    if (!isOpen(record) || !destination || n <= 0) return 0;
    if (record->bitReader && record->pendingCount > 0) InpFileAlign(record);
    auto* out = static_cast<uint8_t*>(destination);
    if (!record->buffer) {
        plat::seekHandle(record->handle, record->filePosition);
        const int64_t got = InpFileRawRead(out, n, record->handle);
        record->filePosition += got;
        return got;
    }
    int64_t delivered = 0;
    while (delivered < n) {
        if (record->bufferPos >= record->bufferFill && !refill(record)) break;
        const int64_t available = record->bufferFill - record->bufferPos;
        const int64_t take = n - delivered < available ? n - delivered : available;
        std::memcpy(out + delivered, record->buffer + record->bufferPos, size_t(take));
        record->bufferPos += int32_t(take);
        delivered += take;
    }
    return delivered;
}

int InpFileGetByte(uint8_t* out, InpFileRec* record) {
    if (InpFilePeekByte(out, record) == 0) return 0;
    ++record->bufferPos;
    return 1;
}

// Needs a buffer, as do InpFileGetByte and InpFileReadLine, since the byte has to stay there until
// it is taken.
int InpFilePeekByte(uint8_t* out, InpFileRec* record) {
    if (!isOpen(record) || !record->buffer) return 0;
    if (record->bufferPos >= record->bufferFill && !refill(record)) return 0;
    *out = record->buffer[record->bufferPos];
    return 1;
}

// Ends a line at LF, CR or CR LF and leaves the ending out. At most n - 1 characters are stored;
// the rest of a longer line is read and dropped. An empty line returns 1 and the end of the file
// 0, so the two can be told apart.
int InpFileReadLine(char* buffer, int n, InpFileRec* record) {
    if (!buffer || n <= 0) return 0;
    buffer[0] = 0;
    if (!isOpen(record) || !record->buffer) return 0;
    if (record->bitReader && record->pendingCount > 0) InpFileAlign(record);
    int length = 0;
    bool any = false;
    uint8_t c;
    while (InpFileGetByte(&c, record)) {
        any = true;
        if (c == '\n') break;
        if (c == '\r') {
            uint8_t next;
            // Peeking may refill the buffer when CR was its last byte; the LF then lies at the new
            // bufferPos, so the step past it holds in both cases.
            if (InpFilePeekByte(&next, record) && next == '\n') ++record->bufferPos;
            break;
        }
        if (length < n - 1) buffer[length++] = char(c);
    }
    buffer[length] = 0;
    return any ? 1 : 0;
}

int InpFileBit(InpFileRec* record) {
    if (!canReadBits(record)) return -1;
    if (record->pendingCount == 0) {
        uint8_t byte;
        if (InpFileRead(&byte, 1, record) != 1) return -1;
        record->pendingBits = byte;
        record->pendingCount = 8;
    }
    // Counting down hands out the highest bit first: for 0xA0 the shifts 7, 6, 5 give 1, 0, 1, the
    // reverse of OutFileBit.
    --record->pendingCount;
    return (record->pendingBits >> record->pendingCount) & 1;
}

// A result of 1 means that the record and n were accepted, not that the file held enough data;
// missing bits read as 1.
int InpFileBits8(uint8_t* out, int n, InpFileRec* record) {
    if (!canReadBits(record) || n < 1 || n > 8) return 0;
    *out = uint8_t(readField(record, n));
    return 1;
}

int InpFileBits16(uint16_t* out, int n, InpFileRec* record) {
    if (!canReadBits(record) || n < 1 || n > 16) return 0;
    *out = uint16_t(readField(record, n));
    return 1;
}

int InpFileBits32(uint32_t* out, int n, InpFileRec* record) {
    if (!canReadBits(record) || n < 1 || n > 32) return 0;
    *out = readField(record, n);
    return 1;
}

// Drops the rest of a partly read byte, so the next read starts at the following one. Returns 1 if
// bits were dropped.
int InpFileAlign(InpFileRec* record) {
    if (!record || record->pendingCount == 0) return 0;
    record->pendingCount = 0;
    return 1;
}

int InpFileClose(InpFileRec* record) {
    if (!isOpen(record)) return 0;
    MemFree(record->buffer);
    record->buffer = nullptr;
    record->bufferSize = 0;
    record->bufferFill = 0;
    record->pendingCount = 0;
    if (record->ownsHandle) plat::closeHandle(record->handle);
    record->handle = plat::kInvalidHandle;
    record->stamp = 0;
    return 1;
}

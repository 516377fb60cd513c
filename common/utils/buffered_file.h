// Buffered binary file output and input for files of any size. OutFileRec writes
// through a buffer of 32 KB to 8 MB, InpFileRec reads through one of 32 KB to
// 32 MB; both move data in system transfers of at most 61440 bytes, keep their own
// 64-bit file position, and can write or read bit fields of 1 to 32 bits, most
// significant bit first (byte-aligned 16- and 32-bit fields are big-endian). The
// caller owns the records; the buffers belong to a record from open to close.
#pragma once

#include <cstdint>

#include "platform/file_handle.h"

struct OutFileRec {
    plat::FileHandle handle;  // -1 when closed
    uint32_t bitWriter;       // non-zero: the bit operations are allowed
    int32_t bufferSize;       // bytes in buffer; 0 when there is none
    int32_t bufferFill;       // bytes waiting in buffer
    uint8_t pendingBits;      // bits collected for the next byte
    int32_t pendingCount;     // 0 to 7
    uint8_t* buffer;          // tag "OutFile"
    int64_t filePosition;     // where the next system write lands
};

constexpr uint32_t kInpFileStamp = 0x133294B;

struct InpFileRec {
    plat::FileHandle handle;  // -1 when closed
    uint32_t stamp;           // kInpFileStamp while open
    int32_t ownsHandle;       // 1 when close closes the handle
    int32_t bitReader;
    int32_t bufferSize;
    int32_t bufferFill;
    int32_t bufferPos;
    uint8_t pendingBits;  // the byte whose bits are being delivered
    int32_t pendingCount; // bits of it not yet delivered, 0 to 8
    uint8_t* buffer;      // tag "InpFile"
    int64_t filePosition; // file offset of the next refill
};

// ---- output -------------------------------------------------------------------

enum OutFileMode { kOutFileCreate = 0, kOutFileAppend = 1, kOutFileUpdate = 2 };

// 0 failed, 1 open without buffer, 2 open with buffer. mode 0 creates or replaces,
// 1 appends (opens or creates, writing from the end), 2 opens an existing file for
// reading and writing from the start.
int OutFileOpen(OutFileRec* record, int bufferKb, const wchar_t* path, int mode, int bitWriter);
// 1 when all n bytes were taken; null data writes n zero bytes.
int OutFileWrite(OutFileRec* record, const void* data, int64_t n);
void OutFileSeek(OutFileRec* record, int64_t position);
// 1 nothing to write, 2 the whole buffer written, 0 fewer bytes written.
int OutFileFlush(OutFileRec* record);
// 1, or 0 when it was not open or the final flush or the close failed. Pending
// bits are not written: end a bit stream with OutFileBitFlush.
int OutFileClose(OutFileRec* record);
int OutFileBit(OutFileRec* record, int bit);
int OutFileBits8(OutFileRec* record, const uint8_t* value, int n);
int OutFileBits16(OutFileRec* record, const uint16_t* value, int n);
int OutFileBits32(OutFileRec* record, const uint32_t* value, int n);
// Writes the last partial byte, zero bits at its low end; 0 when nothing is pending.
int OutFileBitFlush(OutFileRec* record);
// Chunked system write (zeros for null data); the bytes written.
int64_t OutFileRawWrite(plat::FileHandle handle, const void* data, int64_t n);

// ---- input --------------------------------------------------------------------

// 0 failed, 1 open without buffer, 2 open with buffer. random picks the system's
// access hint.
int InpFileOpen(InpFileRec* record, int bufferKb, const wchar_t* path, int bitReader, int random);
// Reads through the caller's open handle, which stays open after close.
int InpFileAttach(InpFileRec* record, const plat::FileHandle* handle, int bufferKb, int bitReader);
int InpFileIsOpen(const InpFileRec* record);
void InpFileSeek(InpFileRec* record, int64_t position);
// Bytes delivered (fewer at the end of the file).
int64_t InpFileRead(void* destination, int64_t n, InpFileRec* record);
// One line of bytes without its end (LF, CR or CR LF), at most n - 1 stored and the
// rest skipped; 1 when a line was read, 0 at the end or without a buffer.
int InpFileReadLine(char* buffer, int n, InpFileRec* record);
int InpFileGetByte(uint8_t* out, InpFileRec* record);
int InpFilePeekByte(uint8_t* out, InpFileRec* record);
// 0 or 1; -1 at the end of the file.
int InpFileBit(InpFileRec* record);
// 1, or 0 when not open, not a bit reader or n out of range; a bit past the end
// of the file reads as 1.
int InpFileBits8(uint8_t* out, int n, InpFileRec* record);
int InpFileBits16(uint16_t* out, int n, InpFileRec* record);
int InpFileBits32(uint32_t* out, int n, InpFileRec* record);
int InpFileAlign(InpFileRec* record);
int InpFileClose(InpFileRec* record);
int64_t InpFileRawRead(void* destination, int64_t n, plat::FileHandle handle);

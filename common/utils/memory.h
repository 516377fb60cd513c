// Memory blocks of the in-house libraries: fixed blocks from the process heap,
// each allocation named by a short ASCII tag (at most 7 characters) that says what
// it is for, a reallocation into a fresh block with guard bytes behind the
// requested size, and a few memory utilities.
//
// Tags in use: "DlgItb" "DlgMtb" "DlgSzt" "DlgMem" "RepTxt" "RbxSel" "TbxSel"
// "TbxInd" "LstBsl" "OutFile" "InpFile" "Realloc"; the geometry library: "PtlSpl"
// "PntCut" "PntFlg" "DleFlg" "PtExpSh" "PtExpNp" "QuadMat" "QuadVec" "SmtVrt"
// "SmtStn".
#pragma once

#include <cstdint>

// A fixed block of size bytes (contents undefined), or null. The tag is accepted
// and not stored.
void* MemAlloc(int64_t size, const char* tag);
void* MemAllocZero(int64_t size, const char* tag);
// A new block of size + 4 bytes holding min(old block size, size) bytes of the old
// one and the guard bytes 1, 2, 3, 4 at offset size; the old block is freed. Null
// with the old block untouched when no memory is left: callers replace their
// pointer only by a non-null result.
void* MemRealloc(void* block, int64_t size);
// As MemRealloc, the new block zero-filled before the copy.
void* MemReallocZero(void* block, int64_t size);
void MemFree(void* block);
// Writes the bytes 1, 2, 3, 4 at offset .. offset + 3.
void MemSetGuard(void* block, int64_t offset);
// Exchanges the contents of two ranges of size bytes.
void MemSwap(void* a, void* b, int64_t size);
// Total physical memory in MB; the available physical and virtual memory in MB
// into the outputs that are not null.
int64_t MemStatus(int64_t* availablePhysicalMb, int64_t* availableVirtualMb);

// The allocation table (up to 50,000 entries of tag, block and size). No
// operation of this library records into it.
constexpr int kMemTableCapacity = 50000;
// The index of the first used entry after index (start with -1) with its tag,
// block and size; -1 when there is none.
int MemTableNext(char tag[8], void** block, int64_t* size, int index);
// The first free entry, the entry count when all are used, -1 when full.
int MemTableFreeSlot();

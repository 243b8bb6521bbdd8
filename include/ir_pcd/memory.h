/*
 * Memory handles with a Windows-style global-heap interface, the indirect DataHandle the
 * Photo CD toolkit reaches its records through, and small allocation wrappers.
 *
 * Every block is zero-filled and never moves except through GlobalReAlloc. A MemHandle is the
 * address of a 32-byte header; the data area behind it is 8-byte aligned.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"

IR_PCD_BEGIN_DECLS

typedef void *MemHandle;   /* address of a block header */
typedef void **DataHandle; /* address of a word that points at the data behind it */

/* Header of every GlobalAlloc block; the data area follows at data_offset (32 to 39). */
typedef struct MemBlockHeader {
  uint32_t size;       /* size asked for */
  uint32_t flags;      /* recorded only */
  uint64_t reserved;   /* zero */
  void *data;          /* address of the data area */
  uint8_t data_offset; /* block start to data area, in bytes */
  uint8_t pad[7];
} MemBlockHeader;

IR_PCD_LAYOUT_CHECK(offsetof(MemBlockHeader, size) == 0, "MemBlockHeader.size");
IR_PCD_LAYOUT_CHECK(offsetof(MemBlockHeader, flags) == 4, "MemBlockHeader.flags");
IR_PCD_LAYOUT_CHECK(offsetof(MemBlockHeader, reserved) == 8, "MemBlockHeader.reserved");
IR_PCD_LAYOUT_CHECK(offsetof(MemBlockHeader, data) == 16, "MemBlockHeader.data");
IR_PCD_LAYOUT_CHECK(offsetof(MemBlockHeader, data_offset) == 24, "MemBlockHeader.data_offset");
IR_PCD_LAYOUT_CHECK(sizeof(MemBlockHeader) == 32, "MemBlockHeader size");

/* New zero-filled block; null (after a message on stdout) when the heap refuses. */
IR_PCD_API MemHandle GlobalAlloc(uint32_t flags, uint32_t size) IR_PCD_NOEXCEPT;
/* Data address (null for null); records the back-link byte before the data area. */
IR_PCD_API void *GlobalLock(MemHandle handle) IR_PCD_NOEXCEPT;
/* Does nothing; 0. */
IR_PCD_API int32_t GlobalUnlock(MemHandle handle) IR_PCD_NOEXCEPT;
/* Handle of a data area locked at least once; null for null. */
IR_PCD_API MemHandle GlobalHandle(const void *data) IR_PCD_NOEXCEPT;
/* The size asked for; 0 for null. */
IR_PCD_API uint32_t GlobalSize(MemHandle handle) IR_PCD_NOEXCEPT;
/* Releases the block (null is ignored); null. */
IR_PCD_API MemHandle GlobalFree(MemHandle handle) IR_PCD_NOEXCEPT;
/* New block holding as much of the old data as fits; the old block is freed. A null handle
   gives a fresh block. Null, with the old block untouched, when the heap refuses. */
IR_PCD_API MemHandle GlobalReAlloc(MemHandle handle, uint32_t size, uint32_t flags) IR_PCD_NOEXCEPT;
/* n, or 65536 for 0. */
IR_PCD_API uint32_t GlobalCompact(uint32_t n) IR_PCD_NOEXCEPT;
/* Header-only handle for caller-owned memory; GlobalFree releases the header alone. */
IR_PCD_API MemHandle GlobalPointerToHandle(void *pointer, uint32_t size) IR_PCD_NOEXCEPT;

/* Pointer shortcuts over the Global family, working on locked data addresses. */
/* Locked new block; null for size 0 or when the heap refuses. */
IR_PCD_API void *qmxPtrGlobalAlloc(uint32_t size) IR_PCD_NOEXCEPT;
/* Frees the block of a locked address (null is ignored); null. */
IR_PCD_API void *qmxPtrGlobalFree(void *pointer) IR_PCD_NOEXCEPT;
/* As GlobalReAlloc on the block of pointer; a null pointer allocates, size 0 frees (null).
   The new locked address, or null with the old block untouched. */
IR_PCD_API void *qmxPtrGlobalReAlloc(void *pointer, uint32_t size, uint32_t flags) IR_PCD_NOEXCEPT;
/* As GlobalHandle. */
IR_PCD_API MemHandle qmxPtrGlobalHandle(const void *pointer) IR_PCD_NOEXCEPT;

/* n zero-filled bytes behind an indirect handle; null when memory runs out or n + 8 does not
   fit in 32 bits. */
IR_PCD_API DataHandle NewHandle(uint64_t size) IR_PCD_NOEXCEPT;
/* Releases a DataHandle; null is ignored. */
IR_PCD_API void DisposHandle(DataHandle handle) IR_PCD_NOEXCEPT;

/* Zero-filled heap memory, at least one byte (free() releases it); null when memory runs out. */
IR_PCD_API void *memalloc(uint64_t size) IR_PCD_NOEXCEPT;
/* Frees *pointer when set and clears it; 0. */
IR_PCD_API int32_t if_free(void **pointer) IR_PCD_NOEXCEPT;

/* Buffer pointers for filters: n zero-filled bytes with their 64-bit size kept 16 bytes in
   front. The "handle" and "Sys" variants are the same buffers: a handle is its data address,
   so locking and unlocking give the argument back.
   Allocation: the data address, or null when memory runs out. */
IR_PCD_API void *allocBufferPtr(uint64_t n) IR_PCD_NOEXCEPT;
IR_PCD_API void *allocBufferHandle(uint64_t n) IR_PCD_NOEXCEPT;
IR_PCD_API void *allocLargeBufferHandle(uint64_t n) IR_PCD_NOEXCEPT;
IR_PCD_API void *allocSysBufferPtr(uint64_t n) IR_PCD_NOEXCEPT;
IR_PCD_API void *allocSysBufferHandle(uint64_t n) IR_PCD_NOEXCEPT;
IR_PCD_API void *allocSysLargeBufferHandle(uint64_t n) IR_PCD_NOEXCEPT;
/* n as allocated; 0 for null. */
IR_PCD_API uint64_t getBufferSize(const void *p) IR_PCD_NOEXCEPT;
IR_PCD_API uint64_t getSysBufferSize(const void *p) IR_PCD_NOEXCEPT;
/* Each gives its argument. */
IR_PCD_API void *getHandleFromPtr(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void *getSysHandleFromPtr(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void *lockBuffer(void *h) IR_PCD_NOEXCEPT;
IR_PCD_API void *lockSysBuffer(void *h) IR_PCD_NOEXCEPT;
IR_PCD_API void *unlockBufferPtr(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void *unlockSysBufferPtr(void *p) IR_PCD_NOEXCEPT;
/* 1, or 0 for null. */
IR_PCD_API int32_t unlockBuffer(void *h) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t unlockSysBuffer(void *h) IR_PCD_NOEXCEPT;
/* Release a buffer; null is ignored. */
IR_PCD_API void freeBufferPtr(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void freeSysBufferPtr(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void freeBuffer(void *p) IR_PCD_NOEXCEPT;
IR_PCD_API void freeSysBuffer(void *p) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

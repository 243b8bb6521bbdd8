/*
 * Buffered byte streams over named files, standard input and output, adopted stdio streams,
 * growing memory blocks, caller callbacks and host stream objects; and the ioFile adapters
 * that give the Photo CD toolkit a file interface with boolean results.
 *
 * Positions, counts and lengths are 32-bit signed: a stream covers at most 2 GiB.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ir_pcd/export.h"
#include "ir_pcd/memory.h"

IR_PCD_BEGIN_DECLS

/* A MemHandle whose data area is the stream record. */
typedef MemHandle StreamHandle;

/* Operation codes handed to a StreamSource callback. */
enum {
  QMX_CALLBACK_OPEN = 1,
  QMX_CALLBACK_READ = 2,
  QMX_CALLBACK_WRITE = 3,
  QMX_CALLBACK_SEEK = 4,
  QMX_CALLBACK_CLOSE = 5,
  QMX_CALLBACK_EXISTS = 6,
  QMX_CALLBACK_DELETE = 7
};

/* Modes of qmxOpen. */
enum {
  QMX_MODE_READ = 0x0000,
  QMX_MODE_CREATE = 0x1000,
  QMX_MODE_WRITE = 0x1001, /* create or truncate, read and write */
  QMX_MODE_DELETE = 0x0200,
  QMX_MODE_EXISTS = 0x4000
};
#define QMX_MODE_ADOPT 0xFFFFFFFFu

typedef int64_t (*StreamCallback)(void *object, int32_t operation, void *buffer, int64_t count);

/* Describes a memory block, callback or stdio stream to qmxOpen. */
typedef struct StreamSource {
  void **data_location; /* memory: variable holding a GlobalLock'ed data address;
                           callback: value handed to the open operation */
  uint32_t size;        /* memory: block size; on a read open, replaced by the data length */
  uint32_t growth;      /* memory: bytes added when the block is full */
  FILE *stdio_stream;   /* mode QMX_MODE_ADOPT without a callback: the stream to adopt */
  StreamCallback callback;
  void *adopted_object; /* mode QMX_MODE_ADOPT with a callback: the object to use */
} StreamSource;

IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, data_location) == 0, "StreamSource.data_location");
IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, size) == 8, "StreamSource.size");
IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, growth) == 12, "StreamSource.growth");
IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, stdio_stream) == 16, "StreamSource.stdio_stream");
IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, callback) == 24, "StreamSource.callback");
IR_PCD_LAYOUT_CHECK(offsetof(StreamSource, adopted_object) == 32, "StreamSource.adopted_object");
IR_PCD_LAYOUT_CHECK(sizeof(StreamSource) == 40, "StreamSource size");

/* A stream handle, 0 when nothing could be opened. The special modes open no stream:
   QMX_MODE_EXISTS gives (StreamHandle)-1 when the file cannot be opened for reading and 1 when
   it can (with a callback source: the callback's result); QMX_MODE_DELETE gives 1 when the file
   was deleted, else 0 (with a callback source: the callback's result). Without a source, a mode
   with bit QMX_MODE_DELETE set gives 1 at once when the host's file-creation hook is present. */
IR_PCD_API StreamHandle qmxOpen(char *name, StreamSource *source, uint32_t mode) IR_PCD_NOEXCEPT;
/* Bytes read, 0 at the end or for a null stream, -1 on failure or a negative count. */
IR_PCD_API int32_t qmxRead(StreamHandle stream, void *buffer, int32_t count) IR_PCD_NOEXCEPT;
/* Bytes written; 0 for a null stream, a count of 0 or less, or a stream already in error;
   -1 on failure. */
IR_PCD_API int32_t qmxWrite(StreamHandle stream, const void *buffer, int32_t count) IR_PCD_NOEXCEPT;
/* Origin 0 start, 1 current, 2 end; the new position or -1. */
IR_PCD_API int32_t qmxSeek(StreamHandle stream, int32_t offset, int32_t origin) IR_PCD_NOEXCEPT;
/* 0, the stdio close result of a file stream, or -1 on failure or for a null stream. */
IR_PCD_API int32_t qmxClose(StreamHandle stream) IR_PCD_NOEXCEPT;
/* Copies a file; bytes written minus bytes read (0 when all was copied), or -1 when either
   file does not open or the copy cannot be closed whole. */
IR_PCD_API int32_t qmxCopy(const char *from_name, const char *to_name) IR_PCD_NOEXCEPT;
/* n when the stream's length is at least n, else 0. */
IR_PCD_API int32_t qmxCheckBuf(StreamHandle stream, int32_t n) IR_PCD_NOEXCEPT;
/* Loads the next window of a file stream; bytes loaded, 0 at the end, -1 on failure. */
IR_PCD_API int32_t FillQmxIOBuf(StreamHandle stream) IR_PCD_NOEXCEPT;
/* Writes back a dirty window (bytes written, 0 when nothing was pending), or makes room in a
   memory block (1); -1 on failure. */
IR_PCD_API int32_t FlushQmxIO(StreamHandle stream) IR_PCD_NOEXCEPT;
/* Positions a stdio stream; the new position, or -1. */
IR_PCD_API int32_t unxSeek(FILE *stream, int64_t offset, int32_t origin) IR_PCD_NOEXCEPT;

/* ioFile adapters: handles are 64-bit values holding a StreamHandle; results are 1 for
   success and 0 for failure. */
/* Mode "r..." reads, "w..." creates or truncates; any other mode opens nothing. Announces the
   call on stdout, as the toolkit always did. 1 with *handle set, else 0 (*handle 0). */
IR_PCD_API int32_t ioFileOpen(const char *name, const char *mode, void *unused,
                              uint64_t *handle) IR_PCD_NOEXCEPT;
/* Reads up to *count bytes (at most 2^31 - 1); *count becomes the bytes read, -1 on failure.
   1 when any byte was read, 0 at the end of the data or on failure. */
IR_PCD_API int32_t ioFileRead(uint64_t handle, void *buffer, int64_t *count) IR_PCD_NOEXCEPT;
/* 1 when all count bytes were written. */
IR_PCD_API int32_t ioFileWrite(uint64_t handle, const void *buffer, int64_t count) IR_PCD_NOEXCEPT;
/* Origin 0 from the start, 2 from the end, anything else from the current position; 0 when
   the seek fails or the offset does not fit in 32 bits. */
IR_PCD_API int32_t ioFilePosition(uint64_t handle, int32_t origin, int64_t offset) IR_PCD_NOEXCEPT;
/* *position becomes the position (0 on failure); 1, or 0 on failure. */
IR_PCD_API int32_t ioFileTell(uint64_t handle, int64_t *position) IR_PCD_NOEXCEPT;
/* *size becomes the length of the named file; 1, or 0 when it does not open. */
IR_PCD_API int32_t ioFileSize(const char *name, void *unused, int64_t *size) IR_PCD_NOEXCEPT;
/* 1 when the stream closed without error (its last window written). */
IR_PCD_API int32_t ioFileClose(uint64_t handle) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

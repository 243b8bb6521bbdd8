/*
 * Compound documents in the Compound File Binary format, version 3 (512-byte sectors, 64-byte
 * mini sectors, mini stream cutoff 4096 bytes), over an open file stream of stream.h.
 *
 * Storages and the streams inside them are StreamHandles: qmxRead, qmxWrite, qmxSeek and
 * qmxClose on them go to docRead, docWrite, docSeek and docClose. Writing appends stream data
 * as it is produced; the directory, mini FAT, FAT, DIFAT and header are written when the root
 * storage is closed. The file stream stays the caller's: it must stay open while the document
 * is, and closing the root does not close it.
 *
 * Names are 8-bit strings of 1 to 31 characters (stored widened to UTF-16LE) and are compared
 * ignoring case. Everything read from a document is checked before use: a bad sector number,
 * a chain that loops or leaves the file, or a size that does not fit fails the operation.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/stream.h"

IR_PCD_BEGIN_DECLS

#define QMX_ROOT_ENTRY_NAME "Root Entry"
enum { QMX_MAX_ENTRY_NAME = 31 };

/* Special sector numbers of the FAT. */
#define QMX_FREE_SECT 0xFFFFFFFFu
#define QMX_END_OF_CHAIN 0xFFFFFFFEu
#define QMX_FAT_SECT 0xFFFFFFFDu
#define QMX_DIFAT_SECT 0xFFFFFFFCu

/* The root storage of the document on file_stream, or, when file_stream is an open storage,
   its child storage called name. Null when the file is not a version-3 compound document,
   its tables are damaged, or no such child exists. */
IR_PCD_API StreamHandle qmxOpenStorage(StreamHandle file_stream, const char *name) IR_PCD_NOEXCEPT;
/* Without a parent: starts a new document on file_stream (opened for writing) with its root,
   which must be called "Root Entry". With a parent storage of a document being written: adds
   a child storage. Null when refused (bad name, a name already used in the parent) or when
   memory runs out. */
IR_PCD_API StreamHandle qmxCreateStorage(StreamHandle file_stream, StreamHandle parent_storage,
                                         const char *name) IR_PCD_NOEXCEPT;
/* A stream entry of storage opened for reading (mode 0); null when there is no such entry,
   its sector chains are damaged or it holds 2 GiB or more. */
IR_PCD_API StreamHandle qmxOpenStream(StreamHandle storage, const char *name) IR_PCD_NOEXCEPT;
/* A new stream entry of a storage being written, opened for writing (mode 1); null when the
   storage is not being written, or the name is bad or already used in it. */
IR_PCD_API StreamHandle qmxCreateStream(StreamHandle storage, const char *name) IR_PCD_NOEXCEPT;
/* qmxClose. */
IR_PCD_API int32_t qmxCloseStream(StreamHandle stream) IR_PCD_NOEXCEPT;
/* Closes a storage handle. Closing the root of a document being written first finishes every
   stream still open for writing, then writes the document's tables and header. 0, or -1 when
   a write failed or the handle is not a storage. */
IR_PCD_API int32_t qmxCloseStorage(StreamHandle storage) IR_PCD_NOEXCEPT;

/* The stream operations. docRead: bytes read (0 at the end), -1 on failure. docWrite: count,
   or -1. docSeek: origin 0 sets the position, 1 adds offset to it, 2 sets it to size minus
   offset; the result is clamped to 0 ... size and returned, or -1 for a bad origin.
   docClose: 0, or -1 when the stream's data could not be written. After docClose the handle
   still needs qmxClose, which then only releases it. */
IR_PCD_API int32_t docRead(StreamHandle stream, void *buffer, int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t docWrite(StreamHandle stream, const void *buffer, int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t docSeek(StreamHandle stream, int32_t offset, int32_t origin) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t docClose(StreamHandle stream) IR_PCD_NOEXCEPT;

/* Follows position / sector_size links of the chain at start through the caller's table: the
   sector reached (a special value where the chain ends early), or QMX_END_OF_CHAIN for bad
   arguments. The table must hold every sector the chain names. */
IR_PCD_API uint32_t qmxGetSect(uint32_t start, int32_t position, int32_t sector_size,
                               const uint32_t *table) IR_PCD_NOEXCEPT;
/* The last sector of the chain at start, start itself when it is a special value, or
   QMX_END_OF_CHAIN when the chain loops or the table is null. */
IR_PCD_API uint32_t qmxGetEndSect(uint32_t start, const uint32_t *table) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

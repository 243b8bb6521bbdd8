// The record behind a StreamHandle. Layers above the stream (typed I/O, profiles, compound
// documents) read and set the fields they own; everything else goes through qmx* calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ir_pcd/stream.h"

namespace ir::stream {

inline constexpr int32_t kFileWindowBytes = 12288;

// Line formats of qmxReadLine / qmxWriteLine.
enum class LineFormat : uint16_t { CrLf = 0, Cr = 1, Lf = 2 };

// Host stream object made by the file-creation hook: its first six words are functions.
struct HostStreamObject {
  int32_t (*close)(HostStreamObject *self);
  int32_t (*read)(HostStreamObject *self, void *destination, int32_t count, int32_t *countRead);
  int32_t (*write)(HostStreamObject *self, const void *source, int32_t count,
                   int32_t *countWritten);
  int32_t (*seek)(HostStreamObject *self, int16_t origin, int32_t offset);
  int32_t (*tell)(HostStreamObject *self, int32_t *position);
  int32_t (*control)(HostStreamObject *self, int32_t request, char *name);
};

// Operations of a compound-document record. The storage layer installs them in the records it
// makes, so the stream layer dispatches to it without depending on it. While compoundOps is set,
// qmxRead, qmxWrite, qmxSeek and qmxClose hand the call to it and touch nothing else in the
// record (a missing operation gives -1; a missing close gives 0). After close returns, qmxClose
// releases the record itself: close releases only what the storage layer hung on the record
// (compoundState, its own buffers) and must not call releaseStreamRecord. A storage record that
// leaves compoundOps null behaves as the buffered stream its other fields describe.
struct CompoundDocumentOps {
  int32_t (*read)(StreamHandle stream, void *buffer, int32_t count);
  int32_t (*write)(StreamHandle stream, const void *buffer, int32_t count);
  int32_t (*seek)(StreamHandle stream, int32_t offset, int32_t origin);
  int32_t (*close)(StreamHandle stream);
};

struct StreamRecord {
  FILE *stdioStream;          // file streams; null otherwise
  MemHandle buffer;           // file: own 12,288-byte window; memory: the caller's block
  void **dataLocation;        // memory: caller's variable holding the block's data address
  int32_t cursor;             // index of the next byte to read or write
  int32_t last;               // index of the last valid byte; -1 when none
  int32_t limit;              // index of the last byte the buffer can hold
  int32_t windowStart;        // file offset of buffer[0]; 0 for memory streams
  int32_t fillOffset;         // file offset of the next fill; -1 marks a memory stream
  uint32_t dirty;             // buffer holds bytes not yet in the file
  uint32_t growth;            // memory: bytes added when the block is full
  int32_t length;             // see the stream kinds
  StreamCallback callback;    // callback streams
  void *object;               // callback object, or the host stream object
  uint32_t mode;              // as given to qmxOpen
  uint32_t adopted;           // stdio stream handed in; not closed by qmxClose
  int32_t error;              // 0, or -1 once a fill, flush, seek or write failed
  uint16_t byteOrder;         // typed I/O
  uint16_t floatFormat;       // typed I/O
  uint16_t lineFormat;        // LineFormat
  uint32_t named;             // opened on a file name ("stdin" and "stdout" included)
  uint32_t compoundDocument;  // set only in records made by the storage layer
  // Compound-document state, owned by the storage layer.
  const CompoundDocumentOps *compoundOps;
  void *compoundState;
};

static_assert(offsetof(StreamRecord, stdioStream) == 0);
static_assert(offsetof(StreamRecord, buffer) == 8);
static_assert(offsetof(StreamRecord, dataLocation) == 16);
static_assert(offsetof(StreamRecord, cursor) == 24);
static_assert(offsetof(StreamRecord, last) == 28);
static_assert(offsetof(StreamRecord, limit) == 32);
static_assert(offsetof(StreamRecord, windowStart) == 36);
static_assert(offsetof(StreamRecord, fillOffset) == 40);
static_assert(offsetof(StreamRecord, dirty) == 44);
static_assert(offsetof(StreamRecord, growth) == 48);
static_assert(offsetof(StreamRecord, length) == 52);
static_assert(offsetof(StreamRecord, callback) == 56);
static_assert(offsetof(StreamRecord, object) == 64);
static_assert(offsetof(StreamRecord, mode) == 72);
static_assert(offsetof(StreamRecord, adopted) == 76);
static_assert(offsetof(StreamRecord, error) == 80);
static_assert(offsetof(StreamRecord, byteOrder) == 84);
static_assert(offsetof(StreamRecord, floatFormat) == 86);
static_assert(offsetof(StreamRecord, lineFormat) == 88);
static_assert(offsetof(StreamRecord, named) == 92);
static_assert(offsetof(StreamRecord, compoundDocument) == 96);
static_assert(offsetof(StreamRecord, compoundOps) == 104);
static_assert(sizeof(StreamRecord) == 120);

// The record of an open stream; null for a null handle.
[[nodiscard]] StreamRecord *streamRecord(StreamHandle stream) noexcept;

// What a record is, in the order qmx* calls decide it.
enum class StreamKind { CompoundDocument, Callback, HostObject, Memory, File, Unusable };
[[nodiscard]] StreamKind streamKind(const StreamRecord &record) noexcept;
// Whether reads of the stream go through its own window over a file (not memory, a callback, a
// host object or a compound document), so that a large read goes straight into the caller's
// memory.
[[nodiscard]] bool isPlainFileStream(StreamHandle stream) noexcept;

// A stream record made by a layer above (compound documents): zero-filled, flags 0x42.
// Returns the handle, or null when memory runs out.
[[nodiscard]] StreamHandle allocateStreamRecord() noexcept;
void releaseStreamRecord(StreamHandle stream) noexcept;

}  // namespace ir::stream

// Storage and stream handles: stream records whose compound-document operations lead here,
// so qmxRead, qmxWrite, qmxSeek and qmxClose work on them like on any stream.
#include <cstring>

#include "ir_pcd/storage.h"
#include "runtime/storage/compound_document.h"
#include "runtime/stream/stream_record.h"

namespace ir::storage {
namespace {

// Gives storages and streams of a compound document ordinary stream handles. Each handle's record
// refers to kOperations and to a Node with its entry index, position and mode; nodes of one
// document share a Document that counts them and goes with the last. Closing the root storage
// finishes a written document and marks it finished, while nodes of other handles stay allocated
// until they are closed too. The doc functions call the same operations directly.
int32_t readOperation(StreamHandle stream, void *buffer, int32_t count) noexcept;
int32_t writeOperation(StreamHandle stream, const void *buffer, int32_t count) noexcept;
int32_t seekOperation(StreamHandle stream, int32_t offset, int32_t origin) noexcept;
int32_t closeOperation(StreamHandle stream) noexcept;

// Its address also serves as the mark by which nodeOf and closeOperation recognise handles made
// here.
constexpr stream::CompoundDocumentOps kOperations{readOperation, writeOperation, seekOperation,
                                                  closeOperation};

// Null for foreign streams and for a handle whose node docClose has already released, so callers
// need only one test.
Node *nodeOf(StreamHandle stream) noexcept {
  stream::StreamRecord *record = stream::streamRecord(stream);
  if (record == nullptr || record->compoundOps != &kOperations) return nullptr;
  return static_cast<Node *>(record->compoundState);
}

Node *storageNode(StreamHandle stream) noexcept {
  Node *node = nodeOf(stream);
  return node != nullptr && node->kind == NodeKind::Storage ? node : nullptr;
}

// Walks the addresses of the links rather than the nodes, so removing the head needs no special
// case.
void unlinkWriter(Node &node) noexcept {
  for (Node **link = &node.document->writers; *link != nullptr; link = &(*link)->nextWriter) {
    if (*link == &node) {
      *link = node.nextWriter;
      return;
    }
  }
}

// Drops one handle's claim on its document; the last one releases the document.
void releaseNode(Node *node) noexcept {
  Document *document = node->document;
  // Must come before the node is destroyed: finishDocument walks this list and would otherwise
  // reach freed memory.
  if (node->writing && node->kind == NodeKind::Stream) unlinkWriter(*node);
  qmxPtrGlobalFree(node->buffer);
  destroyObject(node);
  if (--document->handles == 0) destroyObject(document);
}

// A record for entry of document. Null (with nothing taken) when memory runs out.
StreamHandle makeHandle(Document &document, NodeKind kind, uint32_t entry, bool root,
                        bool writing) noexcept {
  Node *node = createObject<Node>();
  if (node == nullptr) return nullptr;
  node->document = &document;
  node->kind = kind;
  node->root = root;
  node->writing = writing;
  node->entry = entry;
  if (kind == NodeKind::Stream && writing) {
    // Only writers need a buffer; it holds up to one cutoff's worth of data until finishStream
    // knows where the stream belongs.
    node->buffer = static_cast<uint8_t *>(qmxPtrGlobalAlloc(kMiniStreamCutoff));
    if (node->buffer == nullptr) {
      destroyObject(node);
      return nullptr;
    }
  }
  StreamHandle handle = stream::allocateStreamRecord();
  stream::StreamRecord *record = stream::streamRecord(handle);
  if (record == nullptr) {
    qmxPtrGlobalFree(node->buffer);
    destroyObject(node);
    return nullptr;
  }
  record->mode = writing ? 1u : 0u;
  record->compoundDocument = 1;
  record->compoundOps = &kOperations;
  record->compoundState = node;
  // The document is touched only once nothing can fail any more, so the early returns leave its
  // handle count and writer list as they were.
  ++document.handles;
  if (kind == NodeKind::Stream && writing) {
    // New writers go to the head, so finishDocument finishes the most recently created stream
    // first.
    node->nextWriter = document.writers;
    document.writers = node;
  }
  return handle;
}

// A stream created for writing cannot be read through the same handle.
int32_t readOperation(StreamHandle stream, void *buffer, int32_t count) noexcept {
  Node *node = nodeOf(stream);
  if (node == nullptr || node->kind != NodeKind::Stream || node->writing || count < 0) return -1;
  if (count > 0 && buffer == nullptr) return -1;
  return readEntryData(*node, static_cast<uint8_t *>(buffer), count);
}

int32_t writeOperation(StreamHandle stream, const void *buffer, int32_t count) noexcept {
  Node *node = nodeOf(stream);
  if (node == nullptr || node->kind != NodeKind::Stream) return -1;
  // Read-only handles are not tested for here, as writeStreamData refuses a node that is not
  // writing.
  return writeStreamData(*node, static_cast<const uint8_t *>(buffer), count);
}

// Clamps the target to the stream instead of failing, and returns the new position.
// writeStreamData depends on this: a position beyond the size would leave a gap in its buffer.
int32_t seekOperation(StreamHandle stream, int32_t offset, int32_t origin) noexcept {
  Node *node = nodeOf(stream);
  if (node == nullptr || node->kind != NodeKind::Stream) return -1;
  const uint32_t size = node->document->entries[node->entry].size;
  const int64_t end = size > INT32_MAX ? INT32_MAX : size;
  int64_t target;
  switch (origin) {
  case 0:
    target = offset;
    break;
  case 1:
    // Added in 64 bits so that a large offset is clamped below rather than overflowing.
    target = static_cast<int64_t>(node->position) + offset;
    break;
  case 2:
    // In a stream of 100 bytes an offset of 10 leads to 90, and -10 leads to 110, which is clamped
    // to 100.
    target = end - offset;
    break;  // offset counts back from the end
  default:
    return -1;
  }
  if (target < 0) target = 0;
  if (target > end) target = end;
  node->position = static_cast<int32_t>(target);
  return node->position;
}

int32_t closeOperation(StreamHandle stream) noexcept {
  stream::StreamRecord *record = stream::streamRecord(stream);
  if (record == nullptr || record->compoundOps != &kOperations) return -1;
  Node *node = static_cast<Node *>(record->compoundState);
  if (node == nullptr) return 0;  // already closed by docClose
  // Cleared first, so a second close of the same handle finds no node and returns 0.
  record->compoundState = nullptr;
  Document &document = *node->document;
  int32_t result = 0;
  // Closing a stream places its remaining data, closing the root completes the document, and
  // closing an inner storage only drops the handle.
  if (node->kind == NodeKind::Stream) {
    result = finishStream(*node);
  } else if (node->root) {
    if (document.writing) result = finishDocument(document);
    // Set for documents opened for reading as well, so that no further storage or stream can be
    // opened through handles that are still around.
    document.finished = true;
  }
  // The node is released even when finishing failed; the error is only reported, and the close
  // cannot be retried.
  releaseNode(node);
  return result;
}

}  // namespace
}  // namespace ir::storage

using namespace ir::storage;

extern "C" {

// Serves two cases. Given a storage handle, it opens the child called name; given any other
// stream, it opens the document in that file as its root, and name is not used.
StreamHandle qmxOpenStorage(StreamHandle file_stream, const char *name) noexcept {
  if (Node *parent = storageNode(file_stream)) {
    Document &document = *parent->document;
    if (document.finished) return nullptr;
    const uint32_t child = findChild(document, parent->entry, name);
    if (child == kNoEntry) return nullptr;
    // The child handle inherits the document's writing state.
    return makeHandle(document, NodeKind::Storage, child, false, document.writing);
  }
  Document *document = openDocument(file_stream);
  if (document == nullptr) return nullptr;
  StreamHandle root = makeHandle(*document, NodeKind::Storage, document->rootIndex, true, false);
  // No handle was counted yet, so releaseNode will never run for this document and it has to be
  // destroyed here.
  if (root == nullptr) destroyObject(document);
  return root;
}

// With a parent it adds an inner storage and ignores file_stream. Without one it starts a new
// document in file_stream, and the name must be exactly QMX_ROOT_ENTRY_NAME.
StreamHandle qmxCreateStorage(StreamHandle file_stream, StreamHandle parent_storage,
                              const char *name) noexcept {
  if (parent_storage != nullptr) {
    Node *parent = storageNode(parent_storage);
    if (parent == nullptr || !parent->document->writing) return nullptr;
    Document &document = *parent->document;
    const uint32_t entry = addEntry(document, parent->entry, name, kTypeStorage);
    if (entry == kNoEntry) return nullptr;
    // Without memory for the handle the entry stays, as an empty storage.
    return makeHandle(document, NodeKind::Storage, entry, false, true);
  }
  if (name == nullptr || std::strcmp(name, QMX_ROOT_ENTRY_NAME) != 0) return nullptr;
  Document *document = createDocument(file_stream);
  if (document == nullptr) return nullptr;
  StreamHandle root = nullptr;
  const uint32_t entry = addEntry(*document, kNoEntry, name, kTypeRoot);
  if (entry != kNoEntry) root = makeHandle(*document, NodeKind::Storage, entry, true, true);
  // Covers both a refused entry and a missing handle. The header placeholder has been written to
  // the file by then and stays there.
  if (root == nullptr) destroyObject(document);
  return root;
}

StreamHandle qmxOpenStream(StreamHandle storage, const char *name) noexcept {
  Node *parent = storageNode(storage);
  if (parent == nullptr || parent->document->finished) return nullptr;
  Document &document = *parent->document;
  const uint32_t entry = findChild(document, parent->entry, name);
  if (entry == kNoEntry) return nullptr;
  // Chains are checked once, before a handle exists, and only for documents opened for reading.
  if (!document.writing && !streamChainsSound(document, entry)) return nullptr;
  // Positions are 32-bit, so a longer stream could not be addressed to its end.
  if (document.entries[entry].size > INT32_MAX) return nullptr;
  return makeHandle(document, NodeKind::Stream, entry, false, false);
}

// The new stream joins the document's writer list, so its data is placed by finishDocument even if
// the root is closed before it.
StreamHandle qmxCreateStream(StreamHandle storage, const char *name) noexcept {
  Node *parent = storageNode(storage);
  if (parent == nullptr || !parent->document->writing) return nullptr;
  Document &document = *parent->document;
  const uint32_t entry = addEntry(document, parent->entry, name, kTypeStream);
  if (entry == kNoEntry) return nullptr;
  // Without memory for the handle the entry stays, as an empty stream.
  return makeHandle(document, NodeKind::Stream, entry, false, true);
}

int32_t qmxCloseStream(StreamHandle stream) noexcept { return qmxClose(stream); }

int32_t qmxCloseStorage(StreamHandle storage) noexcept {
  // Refuses stream handles and storages already closed through docClose, which no longer have a
  // node.
  if (storageNode(storage) == nullptr) return -1;
  return qmxClose(storage);
}

int32_t docRead(StreamHandle stream, void *buffer, int32_t count) noexcept {
  return readOperation(stream, buffer, count);
}
int32_t docWrite(StreamHandle stream, const void *buffer, int32_t count) noexcept {
  return writeOperation(stream, buffer, count);
}
int32_t docSeek(StreamHandle stream, int32_t offset, int32_t origin) noexcept {
  return seekOperation(stream, offset, origin);
}
// Releases the node but not the stream record, so the handle itself still has to go through
// qmxClose, whose close operation then returns 0.
int32_t docClose(StreamHandle stream) noexcept { return closeOperation(stream); }

}  // extern "C"

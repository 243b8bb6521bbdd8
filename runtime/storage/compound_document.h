// In-memory model of an open compound document: the header, FAT, mini FAT and directory
// shared by every handle of one document, and the per-handle state behind a storage or
// stream record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ir_pcd/memory.h"
#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"

namespace ir::storage {

inline constexpr int32_t kSectorSize = 512;
inline constexpr int32_t kMiniSectorSize = 64;
inline constexpr int32_t kMiniStreamCutoff = 4096;
inline constexpr uint32_t kEntriesPerSector = kSectorSize / 4;  // FAT and mini FAT
inline constexpr uint32_t kDifatEntriesPerSector = kEntriesPerSector - 1;
inline constexpr uint32_t kHeaderDifatEntries = 109;
inline constexpr uint32_t kDirectoryEntriesPerSector = 4;
inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// Sector n lies at (n + 1) × 512, and stream positions are 32-bit signed.
inline constexpr uint32_t kMaxSector = INT32_MAX / kSectorSize - 2;

inline constexpr char kHeaderFormat[] = "8c16c5s10c8l";
inline constexpr char kEntryReadFormat[] = "64C1S2C3L16C1L2D2L2C";
inline constexpr char kEntryWriteFormat[] = "64C1S2C3L16C1L2D2L2C2C";

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint8_t kRootClassId[16] = {0x70, 0xAE, 0x7B, 0xEA, 0x3B, 0xFB, 0xCD, 0x11,
                                             0xA9, 0x03, 0x00, 0xAA, 0x00, 0x51, 0x0E, 0xA3};
inline constexpr uint8_t kStorageClassId[16] = {0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

enum EntryType : uint8_t { kTypeEmpty = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };

// File header as laid out by kHeaderFormat (76 bytes, no gaps).
struct FileHeader {
  uint8_t signature[8];
  uint8_t classId[16];
  uint16_t minorVersion;
  uint16_t majorVersion;
  uint16_t byteOrder;
  uint16_t sectorShift;
  uint16_t miniSectorShift;
  uint8_t reserved[10];  // six reserved bytes and the (version 3: zero) directory sector count
  uint32_t fatSectors;
  uint32_t firstDirectorySector;
  uint32_t transactionSignature;
  uint32_t miniStreamCutoff;
  uint32_t firstMiniFatSector;
  uint32_t miniFatSectors;
  uint32_t firstDifatSector;
  uint32_t difatSectors;
};
static_assert(sizeof(FileHeader) == 76);
static_assert(offsetof(FileHeader, minorVersion) == 24);
static_assert(offsetof(FileHeader, miniSectorShift) == 32);
static_assert(offsetof(FileHeader, fatSectors) == 44);
static_assert(offsetof(FileHeader, difatSectors) == 72);

// Directory entry as laid out by the entry formats (136 bytes in memory, 128 in the file).
// The name is held as an 8-bit string; the file holds it widened to UTF-16LE.
struct DirectoryEntry {
  char name[64];
  uint16_t nameLength;  // (characters + 1) × 2
  uint8_t type;
  uint8_t colour;
  uint32_t left;
  uint32_t right;
  uint32_t child;
  uint8_t classId[16];
  uint32_t stateBits;
  double times[2];
  uint32_t startSector;
  uint32_t size;
  uint8_t sizeHigh[4];
};
static_assert(sizeof(DirectoryEntry) == 136);
static_assert(offsetof(DirectoryEntry, nameLength) == 64);
static_assert(offsetof(DirectoryEntry, left) == 68);
static_assert(offsetof(DirectoryEntry, classId) == 80);
static_assert(offsetof(DirectoryEntry, times) == 104);
static_assert(offsetof(DirectoryEntry, startSector) == 120);
static_assert(offsetof(DirectoryEntry, size) == 124);
static_assert(offsetof(DirectoryEntry, sizeHigh) == 128);

// A growable array of trivially copyable elements in memory-layer blocks; new elements are
// zero-filled. Capacity doubles, so appending stays cheap for large tables.
template <typename T>
class Table {
 public:
  Table() = default;
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  ~Table() { qmxPtrGlobalFree(data_); }

  uint32_t size() const noexcept { return size_; }
  T *data() noexcept { return data_; }
  const T *data() const noexcept { return data_; }
  T &operator[](uint32_t i) noexcept { return data_[i]; }
  const T &operator[](uint32_t i) const noexcept { return data_[i]; }

  // Grows (zero-filled) or shrinks to n elements; false when memory runs out.
  [[nodiscard]] bool resize(uint32_t n) noexcept {
    if (n > capacity_) {
      uint64_t capacity = capacity_ == 0 ? 16 : capacity_;
      while (capacity < n) capacity *= 2;
      if (capacity * sizeof(T) > UINT32_MAX / 2) capacity = n;
      if (static_cast<uint64_t>(capacity) * sizeof(T) > UINT32_MAX / 2) return false;
      void *grown = qmxPtrGlobalReAlloc(data_, static_cast<uint32_t>(capacity * sizeof(T)), 0);
      if (grown == nullptr) return false;
      data_ = static_cast<T *>(grown);
      capacity_ = static_cast<uint32_t>(capacity);
    }
    if (n > size_) std::memset(static_cast<void *>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
    return true;
  }

 private:
  T *data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

struct Node;

// Everything one document's handles share. Lives until its last handle is closed.
struct Document {
  StreamHandle file = nullptr;
  bool writing = false;
  bool finished = false;  // root closed: no more writes
  uint32_t handles = 0;   // open storage and stream handles
  FileHeader header{};
  Table<uint32_t> fat;
  Table<uint32_t> miniFat;
  Table<DirectoryEntry> entries;
  uint32_t rootIndex = 0;
  int32_t fileLength = 0;    // reading: bytes in the file
  uint32_t nextSector = 0;   // writing: the sector the next append lands in
  uint32_t miniFatHint = 0;  // writing: no free mini FAT entry lies below this
  Node *writers = nullptr;   // streams open for writing
};

enum class NodeKind : uint8_t { Storage, Stream };

// State behind one storage or stream record.
struct Node {
  Document *document = nullptr;
  NodeKind kind = NodeKind::Storage;
  bool root = false;
  bool writing = false;
  bool finished = false;  // stream data already written out
  uint32_t entry = 0;
  int32_t position = 0;
  // Chain cursor for reading: the chain's link number and the sector it reached.
  uint32_t cursorLink = 0;
  uint32_t cursorSector = QMX_END_OF_CHAIN;
  // Writing: 4096-byte buffer at stream offset flushed, filled up to fill.
  uint8_t *buffer = nullptr;
  int32_t fill = 0;
  int32_t flushed = 0;
  uint32_t lastSector = QMX_END_OF_CHAIN;
  Node *nextWriter = nullptr;
};

// Objects in memory-layer blocks.
template <typename T>
[[nodiscard]] T *createObject() noexcept {
  void *block = qmxPtrGlobalAlloc(static_cast<uint32_t>(sizeof(T)));
  return block == nullptr ? nullptr : new (block) T();
}
template <typename T>
void destroyObject(T *object) noexcept {
  if (object == nullptr) return;
  object->~T();
  qmxPtrGlobalFree(object);
}

// --- sector_chain.cpp
uint32_t chainSector(uint32_t start, uint32_t links, const uint32_t *table,
                     uint32_t entries) noexcept;
uint32_t chainEnd(uint32_t start, const uint32_t *table, uint32_t entries) noexcept;

// --- document_reader.cpp
// Loads header, DIFAT, FAT, mini FAT and directory of the document on file; null on failure.
[[nodiscard]] Document *openDocument(StreamHandle file) noexcept;
// Index of the child of storage entry parent named name (ignoring case), or kNoEntry.
uint32_t findChild(const Document &document, uint32_t parent, const char *name) noexcept;
// The chains a stream entry's data needs are complete, inside the file and free of loops.
[[nodiscard]] bool streamChainsSound(const Document &document, uint32_t entry) noexcept;
// Bytes read at position of entry, mini stream or regular chain; -1 on failure.
[[nodiscard]] int32_t readEntryData(Node &node, uint8_t *buffer, int32_t count) noexcept;

// --- document_writer.cpp
[[nodiscard]] Document *createDocument(StreamHandle file) noexcept;
// Adds an entry under parent; its index, or kNoEntry when refused.
[[nodiscard]] uint32_t addEntry(Document &document, uint32_t parent, const char *name,
                                uint8_t type) noexcept;
[[nodiscard]] int32_t writeStreamData(Node &node, const uint8_t *data, int32_t count) noexcept;
// Writes the buffered rest of a stream (mini stream or regular sectors); 0 or -1.
[[nodiscard]] int32_t finishStream(Node &node) noexcept;
// FAT and DIFAT sectors to reserve at close, fatInUse FAT sectors covering used sectors.
void fatReservation(uint32_t fatInUse, uint32_t used, uint32_t &fatSectors,
                    uint32_t &difatSectors) noexcept;
// Writes directory, mini FAT, FAT, DIFAT and header; 0 or -1.
[[nodiscard]] int32_t finishDocument(Document &document) noexcept;

// Case-insensitive comparison of 8-bit entry names, upper-casing ASCII letters.
int compareNames(const char *a, const char *b) noexcept;
[[nodiscard]] bool validEntryName(const char *name) noexcept;

// Keeps the file stream's typed-I/O settings little-endian for the duration of a scope.
class LittleEndianScope {
 public:
  explicit LittleEndianScope(StreamHandle file) noexcept;
  ~LittleEndianScope();
  LittleEndianScope(const LittleEndianScope &) = delete;
  LittleEndianScope &operator=(const LittleEndianScope &) = delete;

 private:
  StreamHandle file_;
  int16_t byteOrder_ = 0;
  int16_t floatFormat_ = 0;
};

}  // namespace ir::storage

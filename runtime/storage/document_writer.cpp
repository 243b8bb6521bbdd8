// Writing a new document. Stream data is appended to the file as it is produced, whole
// sectors at a time; the directory, mini FAT, FAT, DIFAT and header follow at close.
#include <cstring>

#include "ir_pcd/typed_io.h"
#include "runtime/storage/compound_document.h"
#include "runtime/stream/stream_record.h"

namespace ir::storage {
namespace {

// Builds the document around one shared Document. createDocument reserves the header's space,
// addEntry links names into a binary tree per storage, and writeStreamData collects each stream in
// a buffer that flushBuffer turns into chained sectors. finishStream decides where a stream's
// remaining bytes go, and finishDocument runs it for writers still open before laying out the
// tables. That order matters: the directory and mini FAT take sectors themselves and so change the
// FAT, and the header records where each table starts. New stream and directory sectors come from
// appendSector, which counts nextSector upwards and never reuses a number.
[[nodiscard]] bool seekTo(StreamHandle file, int64_t position) noexcept {
  // qmxSeek takes a 32-bit offset, so a document that would grow past INT32_MAX bytes fails here
  // instead of wrapping.
  if (position < 0 || position > INT32_MAX) return false;
  // A relative seek by zero reports the current position, so consecutive appends need no absolute
  // seek.
  if (qmxSeek(file, 0, 1) == position) return true;
  return qmxSeek(file, static_cast<int32_t>(position), 0) == position;
}

// The header fills the first 512 bytes, hence the + 1: sector 0 starts at 512 and sector 2 at
// 1536. The sum is 64-bit so that a large sector number reaches seekTo's range check unwrapped.
int64_t sectorOffset(uint32_t sector) noexcept {
  return (static_cast<int64_t>(sector) + 1) * kSectorSize;
}

[[nodiscard]] bool writeAll(StreamHandle file, const void *data, int32_t count) noexcept {
  return qmxWrite(file, data, count) == count;
}

// Success is counted in values, not bytes. The byte order is that of the stream's data format, so
// callers must run inside a LittleEndianScope, as finishDocument arranges.
[[nodiscard]] bool writeLongs(StreamHandle file, const uint32_t *values, uint32_t count) noexcept {
  return qmxWriteLong(file, static_cast<const int32_t *>(static_cast<const void *>(values)),
                      static_cast<int32_t>(count)) == static_cast<int32_t>(count);
}

// Grows a FAT or mini FAT by whole sectors of free entries until it holds index.
[[nodiscard]] bool coverIndex(Table<uint32_t> &table, uint32_t index) noexcept {
  // Growth is always by a full sector of entries, so a table's size stays a multiple of
  // kEntriesPerSector; appendTable and writeAllocationTables rely on that when they write it out
  // in blocks.
  while (table.size() <= index) {
    const uint32_t old = table.size();
    if (!table.resize(old + kEntriesPerSector)) return false;
    std::memset(table.data() + old, 0xFF, kEntriesPerSector * sizeof(uint32_t));
  }
  return true;
}

// Takes the next sector at the end of the file, links it behind last (or makes it first)
// and leaves the file positioned at its start.
[[nodiscard]] bool appendSector(Document &document, uint32_t &first, uint32_t &last,
                                uint32_t &sector) noexcept {
  sector = document.nextSector;
  if (sector > kMaxSector || !coverIndex(document.fat, sector)) return false;
  // A failed seek returns before any link or nextSector changes, so the chain still ends where it
  // did.
  if (!seekTo(document.file, sectorOffset(sector))) return false;
  document.fat[sector] = QMX_END_OF_CHAIN;
  // The markers for "no sector yet" are larger than any table index, so this test separates a
  // chain to extend from one that is just starting.
  if (last < document.fat.size()) {
    document.fat[last] = sector;
  } else {
    first = sector;
  }
  last = sector;
  ++document.nextSector;
  return true;
}

// Appends bytes as whole sectors, the last one zero-padded.
[[nodiscard]] bool appendData(Document &document, const uint8_t *data, int32_t bytes,
                              uint32_t &first, uint32_t &last) noexcept {
  // 700 bytes take two sectors, the second holding 188 bytes and 324 zeros. Later data starts in a
  // fresh sector, so only the final piece of a stream may have a length that is not a multiple of
  // the sector size. Zero bytes take no sector at all.
  for (int32_t done = 0; done < bytes; done += kSectorSize) {
    uint32_t sector;
    if (!appendSector(document, first, last, sector)) return false;
    uint8_t block[kSectorSize] = {};
    const int32_t chunk = bytes - done < kSectorSize ? bytes - done : kSectorSize;
    std::memcpy(block, data + done, static_cast<size_t>(chunk));
    if (!writeAll(document.file, block, kSectorSize)) return false;
  }
  return true;
}

// appendSector may enlarge document.fat during the loop, so the table passed in must be a
// different one. The FAT cannot be written this way, as it would grow while being stored;
// writeAllocationTables reserves its sectors up front instead.
[[nodiscard]] bool appendTable(Document &document, const Table<uint32_t> &table,
                               uint32_t &first) noexcept {
  uint32_t last = QMX_END_OF_CHAIN;
  for (uint32_t i = 0; i < table.size(); i += kEntriesPerSector) {
    uint32_t sector;
    if (!appendSector(document, first, last, sector)) return false;
    if (!writeLongs(document.file, table.data() + i, kEntriesPerSector)) return false;
  }
  return true;
}

// Shorter names sort first whatever their letters, so "Zoo" comes before "Alpha"; equal lengths
// are compared without regard to ASCII case. Readers search the tree by the same order, so a
// change here would make entries unfindable.
int compareForTree(const DirectoryEntry &a, const DirectoryEntry &b) noexcept {
  if (a.nameLength != b.nameLength) return a.nameLength < b.nameLength ? -1 : 1;
  return compareNames(a.name, b.name);
}

// Moves the buffer to the end of the stream's sector chain. Before the final call fill must be a
// whole number of sectors, because appendData pads and flushed would no longer match the chain;
// writeStreamData therefore calls it only with a full buffer. The counters change only on success.
[[nodiscard]] bool flushBuffer(Node &node) noexcept {
  Document &document = *node.document;
  DirectoryEntry &entry = document.entries[node.entry];
  if (!appendData(document, node.buffer, node.fill, entry.startSector, node.lastSector))
    return false;
  node.flushed += node.fill;
  node.fill = 0;
  return true;
}

[[nodiscard]] uint32_t takeMiniSector(Document &document) noexcept {
  // Mini sectors are never given back while writing, so everything below the hint is taken and the
  // search need not start from zero.
  uint32_t index = document.miniFatHint;
  while (index < document.miniFat.size() && document.miniFat[index] != QMX_FREE_SECT) ++index;
  if (!coverIndex(document.miniFat, index)) return kNoEntry;
  document.miniFatHint = index + 1;
  return index;
}

// Places the buffered stream (under the cutoff) in 64-byte mini sectors of the mini stream.
[[nodiscard]] bool writeToMiniStream(Node &node) noexcept {
  Document &document = *node.document;
  uint32_t previous = kNoEntry;
  const uint32_t size = document.entries[node.entry].size;
  // A stream of 100 bytes takes two mini sectors; an empty one takes none and keeps its free start
  // marker, which writeDirectory replaces.
  for (uint32_t offset = 0; offset < size; offset += kMiniSectorSize) {
    const uint32_t mini = takeMiniSector(document);
    if (mini == kNoEntry) return false;
    document.miniFat[mini] = QMX_END_OF_CHAIN;
    if (previous == kNoEntry) {
      document.entries[node.entry].startSector = mini;
    } else {
      document.miniFat[previous] = mini;
    }
    previous = mini;

    const uint64_t containerPosition = static_cast<uint64_t>(mini) * kMiniSectorSize;
    DirectoryEntry *root = &document.entries[document.rootIndex];
    // While the mini stream is still empty its start is a marker, which chainEnd returns
    // unchanged; appendSector then makes the new sector the first of the chain.
    uint32_t containerLast = chainEnd(root->startSector, document.fat.data(), document.fat.size());
    uint32_t containerSectors = (root->size + kSectorSize - 1) / kSectorSize;
    // The mini stream lives in regular sectors owned by the root entry. Mini sector 8 starts at
    // byte 512, so with one sector present (512 >= 512) a second is added, zero-filled, before
    // anything is written into it.
    while (containerPosition >= static_cast<uint64_t>(containerSectors) * kSectorSize) {
      const uint8_t zeros[kSectorSize] = {};
      if (!appendData(document, zeros, kSectorSize, root->startSector, containerLast)) return false;
      ++containerSectors;
    }
    // Looked up after the loop because appendData may have moved the FAT and lengthened the chain.
    const uint32_t sector =
        chainSector(root->startSector, static_cast<uint32_t>(containerPosition / kSectorSize),
                    document.fat.data(), document.fat.size());
    if (sector >= document.fat.size()) return false;
    // Writes a full mini sector even for a short tail; finishStream has zeroed the rest of the
    // buffer. The buffer is a multiple of 64 bytes long, so this cannot read past it.
    if (!seekTo(document.file,
                sectorOffset(sector) + static_cast<int64_t>(containerPosition % kSectorSize)) ||
        !writeAll(document.file, node.buffer + offset, kMiniSectorSize)) {
      return false;
    }
    // The root's size is the end of the highest mini sector in use, padding included: mini sector
    // 8 brings it to 576.
    if (containerPosition + kMiniSectorSize > root->size) {
      root->size = static_cast<uint32_t>(containerPosition + kMiniSectorSize);
    }
  }
  return true;
}

// Must run after all streams are finished, since their start sectors and sizes, and those of the
// root's mini stream, are settled only then.
[[nodiscard]] bool writeDirectory(Document &document) noexcept {
  uint32_t first = QMX_END_OF_CHAIN;
  uint32_t last = QMX_END_OF_CHAIN;
  const uint32_t count = document.entries.size();
  for (uint32_t i = 0; i < count; i += kDirectoryEntriesPerSector) {
    uint32_t sector;
    if (!appendSector(document, first, last, sector)) return false;
    for (uint32_t k = 0; k < kDirectoryEntriesPerSector; ++k) {
      // The last directory sector is filled up with zeroed entries: five entries give a second
      // sector with one real entry and three empty ones.
      if (i + k >= count) {
        const uint8_t zeros[128] = {};
        if (!writeAll(document.file, zeros, sizeof zeros)) return false;
        continue;
      }
      // Works on a copy because names are kept in memory as single-byte strings, which
      // compareForTree needs, and are widened only for the file.
      DirectoryEntry wide = document.entries[i + k];
      // An entry that never got data is stored with an empty chain, as readers expect.
      if (wide.type != kTypeStorage && wide.startSector == QMX_FREE_SECT)
        wide.startSector = QMX_END_OF_CHAIN;
      std::memset(wide.name, 0, sizeof wide.name);
      const size_t length = std::strlen(document.entries[i + k].name);
      // Each character goes into the low byte of a 16-bit little-endian unit, so "AB" becomes 41
      // 00 42 00; the bytes between were cleared above.
      for (size_t c = 0; c < length && 2 * c + 1 < sizeof wide.name; ++c) {
        wide.name[2 * c] = document.entries[i + k].name[c];
      }
      if (qmxWriteStruct(document.file, kEntryWriteFormat, &wide, 1) != 1) return false;
    }
  }
  document.header.firstDirectorySector = first;
  return true;
}

// Stores the mini FAT as an ordinary chain, then the FAT and DIFAT, then the header. The FAT must
// describe its own sectors too, so their number is fixed first, their entries are marked, and only
// then is the table written.
[[nodiscard]] bool writeAllocationTables(Document &document) noexcept {
  FileHeader &header = document.header;
  header.firstMiniFatSector = QMX_END_OF_CHAIN;
  header.miniFatSectors = document.miniFat.size() / kEntriesPerSector;
  if (header.miniFatSectors > 0 &&
      !appendTable(document, document.miniFat, header.firstMiniFatSector)) {
    return false;
  }

  // With 10 sectors used and a FAT of 128 entries, fatReservation gives n = 2 and d = 0: sectors
  // 10 and 11 become the FAT, and the table grows to 256 entries.
  const uint32_t used = document.nextSector;
  uint32_t n = 0;
  uint32_t d = 0;
  fatReservation(document.fat.size() / kEntriesPerSector, used, n, d);
  if (static_cast<uint64_t>(used) + n + d > kMaxSector) return false;

  Table<uint32_t> difat;
  if (!difat.resize(n)) return false;
  std::memset(difat.data(), 0xFF, difat.size() * sizeof(uint32_t));
  // n sectors of entries are enough for used + n + d, so after both coverIndex calls the table is
  // exactly n sectors long.
  if (!coverIndex(document.fat, used + n + d - 1)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    difat[i] = used + i;
    document.fat[used + i] = QMX_FAT_SECT;
  }
  for (uint32_t j = 0; j < d; ++j) document.fat[used + n + j] = QMX_DIFAT_SECT;
  // The reserved FAT sectors beyond the entries in use hold free entries only.
  if (!coverIndex(document.fat, n * kEntriesPerSector - 1)) return false;
  document.nextSector = used + n + d;

  // The FAT sectors and then the DIFAT sectors are consecutive, so one seek serves all the writes
  // below.
  if (!seekTo(document.file, sectorOffset(used))) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (!writeLongs(document.file, document.fat.data() + i * kEntriesPerSector, kEntriesPerSector))
      return false;
  }
  for (uint32_t j = 0; j < d; ++j) {
    uint32_t block[kEntriesPerSector];
    std::memset(block, 0xFF, sizeof block);
    for (uint32_t i = 0; i < kDifatEntriesPerSector; ++i) {
      // The header lists the first kHeaderDifatEntries FAT sectors and each DIFAT sector continues
      // the list; slots past n keep the free marker.
      const uint64_t at =
          kHeaderDifatEntries + static_cast<uint64_t>(j) * kDifatEntriesPerSector + i;
      if (at < n) block[i] = difat[static_cast<uint32_t>(at)];
    }
    // The last slot of a DIFAT sector links to the next one, which is simply the following sector
    // number.
    block[kDifatEntriesPerSector] = j + 1 < d ? used + n + j + 1 : QMX_END_OF_CHAIN;
    if (!writeLongs(document.file, block, kEntriesPerSector)) return false;
  }
  header.fatSectors = n;
  header.firstDifatSector = d > 0 ? used + n : QMX_END_OF_CHAIN;
  header.difatSectors = d;

  // Written last, when every start sector and count is known. The DIFAT entries go out right after
  // it, at the position where the structure ends.
  if (!seekTo(document.file, 0) || qmxWriteStruct(document.file, kHeaderFormat, &header, 1) != 1)
    return false;
  return writeLongs(document.file, difat.data(), n < kHeaderDifatEntries ? n : kHeaderDifatEntries);
}

}  // namespace

// FAT sectors to reserve for `used` sectors: the closing formula, raised until the FAT
// covers every sector including its own and the DIFAT's.
void fatReservation(uint32_t fatInUse, uint32_t used, uint32_t &fatSectors,
                    uint32_t &difatSectors) noexcept {
  auto difatFor = [](uint32_t n) {
    // 109 FAT sectors fit the header and need no DIFAT sector; 110 need one. Rounding is upwards,
    // so an exact multiple reserves a spare sector.
    return n > kHeaderDifatEntries ? (n - kHeaderDifatEntries) / kDifatEntriesPerSector + 1 : 0u;
  };
  // Worked through for fatInUse = 128: n starts at 128 + 1 + 1 = 130, which needs d = 1 and raises
  // n to 131; the second look at the DIFAT still gives 1.
  uint32_t n = fatInUse + fatInUse / kEntriesPerSector + 1;
  uint32_t d = 0;
  if (n > kHeaderDifatEntries) {
    d = difatFor(n);
    n += d / kEntriesPerSector + 1;
    const uint32_t again = difatFor(n);
    if (again > d) d = again;
  }
  // Each added FAT sector covers kEntriesPerSector more sectors while raising the need by only a
  // few, so the loop ends. d is never lowered.
  while (static_cast<uint64_t>(n) * kEntriesPerSector < static_cast<uint64_t>(used) + n + d) {
    ++n;
    const uint32_t again = difatFor(n);
    if (again > d) d = again;
  }
  fatSectors = n;
  difatSectors = d;
}

// Accepts only a plain stream, not a handle that belongs to a compound document, and writes from
// position 0. The caller owns the result until a handle is made for it, and must destroy it if
// that fails.
Document *createDocument(StreamHandle file) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(file);
  if (record == nullptr || record->compoundOps != nullptr || record->compoundDocument != 0)
    return nullptr;
  Document *document = createObject<Document>();
  if (document == nullptr) return nullptr;
  document->file = file;
  document->writing = true;
  FileHeader &header = document->header;
  std::memcpy(header.signature, kSignature, sizeof kSignature);
  header.minorVersion = 0x003E;
  header.majorVersion = 3;
  header.byteOrder = 0xFFFE;
  header.sectorShift = 9;
  header.miniSectorShift = 6;
  header.miniStreamCutoff = kMiniStreamCutoff;
  header.firstMiniFatSector = QMX_FREE_SECT;
  header.firstDifatSector = QMX_END_OF_CHAIN;
  // The header's place, rewritten at close.
  const uint8_t placeholder[kSectorSize] = {};
  // Leaves the file at byte 512, where sectorOffset places sector 0.
  if (qmxSeek(file, 0, 0) != 0 || !writeAll(file, placeholder, kSectorSize)) {
    destroyObject(document);
    return nullptr;
  }
  return document;
}

// Returns the new entry's index, or kNoEntry if the name, parent or state is refused. Entries are
// only ever appended, so an index stays valid for the document's life, while a pointer into the
// table may not survive the next call.
uint32_t addEntry(Document &document, uint32_t parent, const char *name, uint8_t type) noexcept {
  if (!validEntryName(name) || document.finished) return kNoEntry;
  const bool root = type == kTypeRoot;
  // The root is the one entry without a parent, and it must be the first.
  if (root != (parent == kNoEntry) || (root && document.entries.size() != 0)) return kNoEntry;
  if (root && std::strcmp(name, QMX_ROOT_ENTRY_NAME) != 0) return kNoEntry;
  if (!root &&
      (parent >= document.entries.size() || document.entries[parent].type == kTypeStream)) {
    return kNoEntry;
  }

  DirectoryEntry fresh{};
  const size_t length = std::strlen(name);
  std::memcpy(fresh.name, name, length);
  // The length is in bytes of the stored 16-bit form, terminator included: "Data" gives (4 + 1) *
  // 2 = 10.
  fresh.nameLength = static_cast<uint16_t>((length + 1) * 2);
  fresh.type = type;
  fresh.colour = type == kTypeStorage ? 1 : 0;
  fresh.left = fresh.right = fresh.child = kNoEntry;
  if (type == kTypeRoot) std::memcpy(fresh.classId, kRootClassId, sizeof fresh.classId);
  if (type == kTypeStorage) std::memcpy(fresh.classId, kStorageClassId, sizeof fresh.classId);
  fresh.startSector = QMX_FREE_SECT;

  const uint32_t index = document.entries.size();
  // Find the place first, so that a refused name leaves the tree untouched.
  uint32_t *link = nullptr;
  if (!root) {
    link = &document.entries[parent].child;
    for (uint32_t steps = 0; *link != kNoEntry; ++steps) {
      // Stops on a link outside the table or on more steps than there are entries, which would
      // mean a loop.
      if (steps > index || *link >= index) return kNoEntry;
      DirectoryEntry &at = document.entries[*link];
      // The tree is never rebalanced, so names added in sorted order form a single long branch.
      const int order = compareForTree(fresh, at);
      if (order == 0) return kNoEntry;  // the name is taken in this storage
      link = order < 0 ? &at.left : &at.right;
    }
  }
  const auto linkOffset =
      link == nullptr
          ? 0
          : static_cast<size_t>(
                static_cast<const uint8_t *>(static_cast<const void *>(link)) -
                static_cast<const uint8_t *>(static_cast<const void *>(document.entries.data())));
  if (!document.entries.resize(index + 1)) return kNoEntry;
  document.entries[index] = fresh;
  if (link != nullptr) {
    // The table may have moved: find the link again by its offset.
    uint8_t *base = static_cast<uint8_t *>(static_cast<void *>(document.entries.data()));
    uint32_t value = index;
    std::memcpy(base + linkOffset, &value, sizeof value);
  }
  if (root) document.rootIndex = index;
  return index;
}

// Returns count or -1, never a partial count. Bytes below node.flushed are already in sectors and
// are overwritten there; the rest goes through the buffer. With flushed = 4096, a write of 200
// bytes at 4000 puts 96 bytes into the last sector and 104 into the buffer.
int32_t writeStreamData(Node &node, const uint8_t *data, int32_t count) noexcept {
  Document &document = *node.document;
  if (!node.writing || node.finished || document.finished) return -1;
  if (count <= 0) return 0;
  // Keeps position + count within 32 bits.
  if (data == nullptr || count > INT32_MAX - node.position) return -1;
  int32_t done = 0;
  while (done < count) {
    int32_t chunk;
    if (node.position < node.flushed) {
      // Inside data already in sectors: overwrite in place.
      const DirectoryEntry &entry = document.entries[node.entry];
      const uint32_t sector =
          chainSector(entry.startSector, static_cast<uint32_t>(node.position / kSectorSize),
                      document.fat.data(), document.fat.size());
      if (sector >= document.nextSector) return -1;
      const int32_t within = node.position % kSectorSize;
      chunk = kSectorSize - within;
      if (chunk > node.flushed - node.position) chunk = node.flushed - node.position;
      if (chunk > count - done) chunk = count - done;
      if (!seekTo(document.file, sectorOffset(sector) + within) ||
          !writeAll(document.file, data + done, chunk)) {
        return -1;
      }
    } else {
      // seekOperation never moves past the stream's size, so at is at most fill and the buffer has
      // no gaps. A full buffer is flushed at once, so there is always room for at least one byte.
      const int32_t at = node.position - node.flushed;
      chunk = kMiniStreamCutoff - at;
      if (chunk > count - done) chunk = count - done;
      std::memcpy(node.buffer + at, data + done, static_cast<size_t>(chunk));
      if (at + chunk > node.fill) node.fill = at + chunk;
      if (node.fill == kMiniStreamCutoff && !flushBuffer(node)) return -1;
    }
    done += chunk;
    node.position += chunk;
    // The size is the furthest position reached; rewriting earlier bytes does not shrink it.
    DirectoryEntry &entry = document.entries[node.entry];
    if (static_cast<uint32_t>(node.position) > entry.size)
      entry.size = static_cast<uint32_t>(node.position);
  }
  return count;
}

int32_t finishStream(Node &node) noexcept {
  if (node.finished || !node.writing) return 0;
  // Set before any writing, so closing the handle after finishDocument does nothing more, and a
  // failed attempt is not repeated.
  node.finished = true;
  Document &document = *node.document;
  const LittleEndianScope littleEndian(document.file);
  std::memset(node.buffer + node.fill, 0, static_cast<size_t>(kMiniStreamCutoff - node.fill));
  // A stream that never filled its buffer and stays under the cutoff goes to the mini
  // stream; anything already in sectors (4096 bytes or more) stays in regular sectors.
  const bool mini = node.flushed == 0 && document.entries[node.entry].size < kMiniStreamCutoff;
  // 100 bytes go to the mini stream. 5000 bytes have 4096 in sectors already, and the other 904
  // take two more. Exactly 4096 were flushed while writing, so flushBuffer finds nothing to do.
  const bool written = mini ? writeToMiniStream(node) : flushBuffer(node);
  return written ? 0 : -1;
}

// A writer that fails makes the result -1, but the tables are still written so that the other
// streams can be reached. The nodes stay in the list; their handles still have to be closed.
int32_t finishDocument(Document &document) noexcept {
  if (document.finished) return 0;
  int32_t result = 0;
  for (Node *writer = document.writers; writer != nullptr; writer = writer->nextWriter) {
    if (finishStream(*writer) != 0) result = -1;
  }
  // From here addEntry and writeStreamData refuse, so nothing can alter the entries or chains
  // while the tables are being written.
  document.finished = true;
  const LittleEndianScope littleEndian(document.file);
  if (!writeDirectory(document) || !writeAllocationTables(document)) return -1;
  stream::StreamRecord *file = stream::streamRecord(document.file);
  if (file != nullptr && file->stdioStream != nullptr && FlushQmxIO(document.file) < 0) return -1;
  return result;
}

}  // namespace ir::storage

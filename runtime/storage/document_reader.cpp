// Loading an existing document. Its header, DIFAT, FAT, mini FAT and directory are read once
// at open; every sector number and count is checked against the file before it is used.
#include <cstring>

#include "ir_pcd/typed_io.h"
#include "runtime/storage/compound_document.h"
#include "runtime/stream/stream_record.h"

namespace ir::storage {
namespace {

// Sectors at least partly present in the file (reading) or already appended (writing).
uint32_t sectorsPresent(const Document &document) noexcept {
  if (document.writing) return document.nextSector;
  // The header takes the first 512 bytes and the rest is rounded up, so a cut-off last sector
  // counts as present: 1025 bytes give (1025 - 512 + 511) / 512 = 2 sectors, the second holding a
  // single byte.
  return static_cast<uint32_t>((document.fileLength - kSectorSize + kSectorSize - 1) / kSectorSize);
}

// Takes a 64-bit position so that offsets built from unchecked sector numbers arrive unwrapped and
// are refused here, before the cast to 32 bits. A seek that ends anywhere else counts as a
// failure.
[[nodiscard]] bool seekTo(StreamHandle file, int64_t position) noexcept {
  if (position < 0 || position > INT32_MAX) return false;
  return qmxSeek(file, static_cast<int32_t>(position), 0) == position;
}

int64_t sectorOffset(uint32_t sector) noexcept {
  // Sector 0 follows the 512-byte header, hence the + 1. Widening comes first: in 32 bits, sector
  // 0xFFFFFFFF + 1 would wrap to 0 and point at the header.
  return (static_cast<int64_t>(sector) + 1) * kSectorSize;
}

// Marks the sectors a chain has passed through: a sector outside the file or met a second
// time ends the walk.
class ChainWalk {
 public:
  [[nodiscard]] bool begin(uint32_t sectors) noexcept {
    sectors_ = sectors;
    // The marks start at zero only because resize zero-fills what it adds; a second begin on the
    // same object would keep the old ones. Each chain therefore needs a ChainWalk of its own.
    return visited_.resize(sectors);
  }
  [[nodiscard]] bool visit(uint32_t sector) noexcept {
    if (sector >= sectors_ || visited_[sector] != 0) return false;
    visited_[sector] = 1;
    return true;
  }

 private:
  Table<uint8_t> visited_;
  uint32_t sectors_ = 0;
};

// Reads one sector of 128 table entries, so into needs room for kEntriesPerSector values. The
// count is compared because sectorsPresent also admits a partial last sector, which cannot fill
// the table.
[[nodiscard]] bool readTableSector(Document &document, uint32_t sector, uint32_t *into) noexcept {
  if (sector >= sectorsPresent(document) || !seekTo(document.file, sectorOffset(sector)))
    return false;
  return qmxReadLong(document.file, static_cast<int32_t *>(static_cast<void *>(into)),
                     static_cast<int32_t>(kEntriesPerSector)) ==
         static_cast<int32_t>(kEntriesPerSector);
}

[[nodiscard]] bool headerAcceptable(const FileHeader &header) noexcept {
  // Both fields are compared in one go: byte order 0xFFFE in the low half and sector shift 9 (1 <<
  // 9 = 512) in the high half.
  const uint32_t orderAndShift =
      header.byteOrder | (static_cast<uint32_t>(header.sectorShift) << 16);
  // Mini sector shift 6 (1 << 6 = 64) in the low half, the first two reserved bytes above it.
  // Comparing the whole with 6 also demands that those bytes are zero: a 1 in reserved[0] gives
  // 0x00010006 and is refused.
  const uint32_t miniShift = header.miniSectorShift |
                             (static_cast<uint32_t>(header.reserved[0]) << 16) |
                             (static_cast<uint32_t>(header.reserved[1]) << 24);
  return std::memcmp(header.signature, kSignature, sizeof kSignature) == 0 &&
         orderAndShift == 0x0009FFFEu && miniShift == 6 &&
         header.miniStreamCutoff == static_cast<uint32_t>(kMiniStreamCutoff);
}

// Gathers the numbers of all FAT sectors first, from the header and then from the DIFAT sectors,
// and reads the FAT itself afterwards. With 300 FAT sectors, 109 come from the header, 127 from
// the first DIFAT sector and 64 from the second.
[[nodiscard]] bool loadFat(Document &document,
                           const uint32_t (&headerDifat)[kHeaderDifatEntries]) noexcept {
  const FileHeader &header = document.header;
  const uint32_t present = sectorsPresent(document);
  // A FAT larger than the file cannot be genuine; the bound also caps the memory taken.
  if (header.fatSectors == 0 || header.fatSectors > present || header.difatSectors > present)
    return false;

  Table<uint32_t> fatSectors;
  if (!fatSectors.resize(header.fatSectors)) return false;
  uint32_t listed = 0;
  for (; listed < header.fatSectors && listed < kHeaderDifatEntries; ++listed) {
    fatSectors[listed] = headerDifat[listed];
  }
  uint32_t difatSector = header.firstDifatSector;
  uint32_t block[kEntriesPerSector];
  // Bounded by the header's DIFAT count, so a DIFAT chain that loops still ends.
  for (uint32_t k = 0; k < header.difatSectors && listed < header.fatSectors; ++k) {
    if (!readTableSector(document, difatSector, block)) return false;
    for (uint32_t i = 0; i < kDifatEntriesPerSector && listed < header.fatSectors; ++i) {
      fatSectors[listed++] = block[i];
    }
    // The last of the 128 values is not a FAT sector but the number of the next DIFAT sector.
    difatSector = block[kDifatEntriesPerSector];
  }
  if (listed < header.fatSectors) return false;

  // The product cannot wrap: fatSectors is at most present, which is below 2^22 for a 32-bit file
  // length, so the result stays below 2^29.
  if (!document.fat.resize(header.fatSectors * kEntriesPerSector)) return false;
  for (uint32_t i = 0; i < header.fatSectors; ++i) {
    if (!readTableSector(document, fatSectors[i], document.fat.data() + i * kEntriesPerSector))
      return false;
  }
  return true;
}

[[nodiscard]] bool loadMiniFat(Document &document) noexcept {
  const FileHeader &header = document.header;
  // Without a mini FAT the table stays empty, and chainSound then refuses any mini chain of one
  // link or more.
  if (header.miniFatSectors == 0) return true;
  const uint32_t present = sectorsPresent(document);
  if (header.miniFatSectors > present) return false;
  if (!document.miniFat.resize(header.miniFatSectors * kEntriesPerSector)) return false;
  ChainWalk walk;
  if (!walk.begin(present)) return false;
  uint32_t sector = header.firstMiniFatSector;
  for (uint32_t i = 0; i < header.miniFatSectors; ++i) {
    // The sector indexes the FAT below, so it must lie inside that table as well as inside the
    // file.
    if (sector >= document.fat.size() || !walk.visit(sector)) return false;
    if (!readTableSector(document, sector, document.miniFat.data() + i * kEntriesPerSector))
      return false;
    sector = document.fat[sector];
  }
  return true;
}

// Keeps the 8-bit form of the UTF-16 name read from the file, taking every second byte.
void narrowName(DirectoryEntry &entry) noexcept {
  // nameLength counts bytes including the terminator: 10 gives 4 characters, taken from bytes 0,
  // 2, 4 and 6. Lengths 0 and 1 are handled apart because 0 / 2 - 1 would wrap to a huge count.
  uint32_t characters = entry.nameLength >= 2 ? entry.nameLength / 2u - 1u : 0u;
  if (characters > QMX_MAX_ENTRY_NAME) characters = QMX_MAX_ENTRY_NAME;
  // The zero fill terminates the name and clears the rest of the field. nameLength keeps the value
  // from the file; findChild checks it.
  char narrowed[64] = {};
  for (uint32_t i = 0; i < characters; ++i) narrowed[i] = entry.name[2 * i];
  std::memcpy(entry.name, narrowed, sizeof narrowed);
}

[[nodiscard]] bool loadDirectory(Document &document) noexcept {
  const uint32_t present = sectorsPresent(document);
  // Every sector of the chain must be one of the file's and none may come twice, so a chain
  // that loops ends at its first repeat and the directory never outgrows the file.
  ChainWalk walk;
  if (!walk.begin(present)) return false;
  for (uint32_t sector = document.header.firstDirectorySector; sector != QMX_END_OF_CHAIN;
       sector = document.fat[sector]) {
    if (sector >= document.fat.size() || !walk.visit(sector)) return false;
    const uint32_t first = document.entries.size();
    if (!document.entries.resize(first + kDirectoryEntriesPerSector)) return false;
    for (uint32_t k = 0; k < kDirectoryEntriesPerSector; ++k) {
      // Taken only after the resize, which may move the table to another block.
      DirectoryEntry &entry = document.entries[first + k];
      // Each entry is sought separately because the read format covers only 126 of its 128 bytes;
      // reading straight on would start the next entry two bytes early.
      if (!seekTo(document.file, sectorOffset(sector) + k * 128) ||
          qmxReadStruct(document.file, kEntryReadFormat, &entry, 1) != 1) {
        return false;
      }
      narrowName(entry);
    }
  }
  // The root is found by its type, not assumed to be entry 0. The first match wins, and a
  // directory without one is refused.
  for (uint32_t i = 0; i < document.entries.size(); ++i) {
    if (document.entries[i].type == kTypeRoot) {
      document.rootIndex = i;
      return true;
    }
  }
  return false;
}

// Sector of the given link of a chain, walking on from the node's cursor when it lies before.
uint32_t sectorAtLink(Node &node, uint32_t start, uint32_t link,
                      const Table<uint32_t> &table) noexcept {
  uint32_t from = start;
  uint32_t steps = link;
  // A fresh cursor holds the end-of-chain mark, which is no table index, so the first read starts
  // at start. Reading forward from link 1 to link 2 costs one step; going back walks from the
  // start again.
  if (node.cursorSector < table.size() && node.cursorLink <= link) {
    from = node.cursorSector;
    steps = link - node.cursorLink;
  }
  const uint32_t sector = chainSector(from, steps, table.data(), table.size());
  // A failed walk leaves the cursor as it was; the caller recognises the failure by a sector
  // outside the table.
  if (sector < table.size()) {
    node.cursorLink = link;
    node.cursorSector = sector;
  }
  return sector;
}

// Reads inside a single sector: the caller keeps within + count at 512 or less, since the next
// sector of the chain may lie anywhere in the file.
[[nodiscard]] bool readAt(Document &document, uint32_t sector, uint32_t within, uint8_t *into,
                          int32_t count) noexcept {
  if (sector >= sectorsPresent(document)) return false;
  if (!seekTo(document.file, sectorOffset(sector) + within)) return false;
  return qmxRead(document.file, into, count) == count;
}

// The chain at start holds at least links sectors, each inside the table (and, for the FAT,
// the file), none of them twice.
[[nodiscard]] bool chainSound(const Document &document, uint32_t start, uint64_t links,
                              const Table<uint32_t> &table, bool inFile) noexcept {
  // An empty chain is sound whatever its start sector says.
  if (links == 0) return true;
  // Without repeats a chain cannot have more links than the table has entries.
  if (links > table.size()) return false;
  Table<uint8_t> visited;
  if (!visited.resize(table.size())) return false;
  const uint32_t present = sectorsPresent(document);
  uint32_t sector = start;
  for (uint64_t i = 0; i < links; ++i) {
    // Mini sector numbers count 64-byte units of the root's stream, not sectors of the file, so
    // inFile is false for them.
    if (sector >= table.size() || visited[sector] != 0 || (inFile && sector >= present))
      return false;
    visited[sector] = 1;
    sector = table[sector];
  }
  return true;
}

}  // namespace

bool streamChainsSound(const Document &document, uint32_t entryIndex) noexcept {
  const DirectoryEntry &entry = document.entries[entryIndex];
  if (entry.size > INT32_MAX) return false;
  if (entry.size >= static_cast<uint32_t>(kMiniStreamCutoff)) {
    // Size 4096 is the first to use regular sectors: (4096 + 511) / 512 = 8 links. Size 4095 needs
    // (4095 + 63) / 64 = 64 mini sectors.
    return chainSound(document, entry.startSector, (entry.size + kSectorSize - 1) / kSectorSize,
                      document.fat, true);
  }
  const DirectoryEntry &root = document.entries[document.rootIndex];
  return chainSound(document, entry.startSector,
                    (entry.size + kMiniSectorSize - 1) / kMiniSectorSize, document.miniFat,
                    false) &&
         chainSound(document, root.startSector,
                    (static_cast<uint64_t>(root.size) + kSectorSize - 1) / kSectorSize,
                    document.fat, true);
}

Document *openDocument(StreamHandle file) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(file);
  // Only a stream that has no compound operations and belongs to no compound document is accepted.
  if (record == nullptr || record->compoundOps != nullptr || record->compoundDocument != 0)
    return nullptr;
  Document *document = createObject<Document>();
  if (document == nullptr) return nullptr;
  document->file = file;
  bool loaded = false;
  {
    const LittleEndianScope littleEndian(file);
    const int32_t length = qmxSeek(file, 0, 2);
    uint32_t headerDifat[kHeaderDifatEntries] = {};
    // Header and DIFAT list are read back to back: 76 bytes plus 109 × 4 fill exactly the first
    // 512. The minimum length leaves room for one sector after them.
    loaded = length >= 2 * kSectorSize && seekTo(file, 0) &&
             qmxReadStruct(file, kHeaderFormat, &document->header, 1) == 1 &&
             headerAcceptable(document->header) &&
             qmxReadLong(file, static_cast<int32_t *>(static_cast<void *>(headerDifat)),
                         static_cast<int32_t>(kHeaderDifatEntries)) ==
                 static_cast<int32_t>(kHeaderDifatEntries);
    if (loaded) {
      // Must be set before the loaders run, since sectorsPresent derives its bound from it. The
      // FAT comes first because the mini FAT and directory chains are followed through it.
      document->fileLength = length;
      loaded =
          loadFat(*document, headerDifat) && loadMiniFat(*document) && loadDirectory(*document);
    }
  }
  if (!loaded) {
    // Frees the document and its tables; file is not closed here and stays with the caller.
    destroyObject(document);
    return nullptr;
  }
  return document;
}

uint32_t findChild(const Document &document, uint32_t parent, const char *name) noexcept {
  const uint32_t count = document.entries.size();
  if (parent >= count || name == nullptr) return kNoEntry;
  // Pre-order walk of the sibling tree with an explicit stack; the visited marks stop a
  // damaged tree that points back into itself.
  Table<uint32_t> pending;
  Table<uint8_t> visited;
  if (!visited.resize(count) || !pending.resize(1)) return kNoEntry;
  // If this entry is 3, with left 1 and right 5, the order is 3, 1, 5. Names are compared one by
  // one without relying on the tree's sort order.
  pending[0] = document.entries[parent].child;
  while (pending.size() > 0) {
    const uint32_t index = pending[pending.size() - 1];
    (void)pending.resize(pending.size() - 1);  // shrinking takes no memory, so it cannot fail
    if (index == kNoEntry) continue;
    // Damage ends the whole search as not found, even if an unvisited branch might hold the name.
    if (index >= count || visited[index] != 0) return kNoEntry;
    visited[index] = 1;
    const DirectoryEntry &entry = document.entries[index];
    if (entry.nameLength > 64) return kNoEntry;
    if (compareNames(entry.name, name) == 0) return index;
    const uint32_t depth = pending.size();
    if (!pending.resize(depth + 2)) return kNoEntry;
    pending[depth] = entry.right;  // popped after the left subtree
    pending[depth + 1] = entry.left;
  }
  return kNoEntry;
}

// Copies piece by piece, each piece within one sector, and moves node.position along. The result
// is short at the end of the entry and 0 once there.
int32_t readEntryData(Node &node, uint8_t *buffer, int32_t count) noexcept {
  Document &document = *node.document;
  const DirectoryEntry &entry = document.entries[node.entry];
  if (entry.size > INT32_MAX) return -1;
  const auto size = static_cast<int32_t>(entry.size);
  if (node.position >= size || count <= 0) return 0;
  // Compares with the bytes left rather than adding count to the position, which could overflow.
  const int32_t total = count < size - node.position ? count : size - node.position;
  const bool mini = size < kMiniStreamCutoff;
  const DirectoryEntry &root = document.entries[document.rootIndex];

  int32_t done = 0;
  while (done < total) {
    const int32_t position = node.position;
    int32_t chunk;
    uint32_t sector;
    uint32_t within;
    if (mini) {
      const auto link = static_cast<uint32_t>(position / kMiniSectorSize);
      const uint32_t miniSector = sectorAtLink(node, entry.startSector, link, document.miniFat);
      if (miniSector >= document.miniFat.size()) return -1;
      const int32_t inMini = position % kMiniSectorSize;
      chunk = kMiniSectorSize - inMini;
      // Position 100 is link 1, byte 36. If that link is mini sector 10, the data lies at 10 × 64
      // + 36 = 676 in the root's stream: its second sector, byte 164. Eight mini sectors fill a
      // sector exactly, so a chunk never crosses into the next one.
      const int64_t containerPosition = static_cast<int64_t>(miniSector) * kMiniSectorSize + inMini;
      // chunk still reaches to the end of the mini sector here, so all of that must lie within the
      // root's size, even when fewer bytes are wanted.
      if (containerPosition + chunk > root.size) return -1;
      // The node's cursor follows the stream's own mini chain, so the root's chain is walked from
      // its start for every chunk.
      sector = chainSector(root.startSector, static_cast<uint32_t>(containerPosition / kSectorSize),
                           document.fat.data(), document.fat.size());
      within = static_cast<uint32_t>(containerPosition % kSectorSize);
    } else {
      const auto link = static_cast<uint32_t>(position / kSectorSize);
      sector = sectorAtLink(node, entry.startSector, link, document.fat);
      within = static_cast<uint32_t>(position % kSectorSize);
      chunk = kSectorSize - static_cast<int32_t>(within);
    }
    if (sector >= document.fat.size()) return -1;
    if (chunk > total - done) chunk = total - done;
    if (!readAt(document, sector, within, buffer + done, chunk)) return -1;
    done += chunk;
    node.position += chunk;
  }
  return done;
}

}  // namespace ir::storage

// Stored Huffman tables: the process-wide cache that decodes each distinct table once into a
// direct-lookup table, opening and closing decoders, table sizes, and the line pointer tables.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_reads.h"
#include "pcd/residual/huffman_decoder.h"

namespace ir::pcd {
namespace {

// Head of the singly linked list of PCDHhuffHeader records; new records join at the tail.
DataHandle huffTableCache = nullptr;

constexpr int kMaxTableBits = 16;

PCDHhuffHeader *headerRecord(DataHandle h) noexcept {
  return h == nullptr ? nullptr : static_cast<PCDHhuffHeader *>(*h);
}

void freeHeader(DataHandle h) noexcept {
  PCDHhuffHeader *record = headerRecord(h);
  if (record == nullptr) return;
  DisposHandle(record->decode_table);
  DisposHandle(h);
}

bool sameTable(const PCDHhuffHeader &a, const PCDHhuffHeader &b) noexcept {
  return a.size == b.size && std::memcmp(a.table, b.table, a.size) == 0;
}

int longestCode(const PCDHhuffHeader &record) noexcept {
  const int entries = record.table[0] + 1;
  int longest = 0;
  for (int i = 0; i < entries; ++i) longest = std::max(longest, record.table[1 + 4 * i] + 1);
  return longest;
}

// Each code of length L fills the 2^(T-L) entries whose top L bits are the code; later entries
// overwrite earlier ones where codes overlap.
void buildDecodeTable(const PCDHhuffHeader &record, uint8_t *decode, int bits) noexcept {
  const int entries = record.table[0] + 1;
  for (int i = 0; i < entries; ++i) {
    const uint8_t *entry = record.table + 1 + 4 * i;
    const int length = entry[0] + 1;
    const uint32_t field = (uint32_t{entry[1]} << 8) | entry[2];
    const uint32_t code = field >> (16 - length);
    const uint32_t span = uint32_t{1} << (bits - length);
    for (uint32_t k = code * span; k < code * span + span; ++k) {
      decode[2 * k] = entry[3];
      decode[2 * k + 1] = static_cast<uint8_t>(length);
    }
  }
}

struct KnownCode {
  uint8_t value = 0;
  int length = 0;  // 0: not decided by the bits known
};

// The code that `known` bits p (right-aligned) begin with, when every T-bit key starting with
// them holds the same entry and that entry's code lies inside them.
// With uniform blocks (every key holds the entry of the first key of its code's block, as a
// table without overlapping codes does) the first key of the range speaks for all of it.
KnownCode codeOf(const uint8_t *decode, int bits, uint32_t p, int known, bool uniform) noexcept {
  if (known >= bits) {
    const uint32_t k = p >> (known - bits);
    return {decode[2 * k], decode[2 * k + 1]};
  }
  const int free = bits - known;
  const uint32_t first = p << free;
  const uint8_t value = decode[2 * first], length = decode[2 * first + 1];
  if (length == 0 || length > known) return {};
  if (uniform) return {value, length};
  for (uint32_t k = first + 1; k < first + (uint32_t{1} << free); ++k) {
    if (decode[2 * k] != value || decode[2 * k + 1] != length) return {};
  }
  return {value, length};
}

// Whether the keys fall into whole blocks, each of one code: the block of a code of length L
// is the 2^(T-L) keys with its L bits on top, all holding it.
bool uniformBlocks(const uint8_t *decode, int bits) noexcept {
  const uint32_t keys = uint32_t{1} << bits;
  for (uint32_t k = 0; k < keys;) {
    const int length = decode[2 * k + 1];
    if (length == 0) {
      ++k;
      continue;
    }
    const uint32_t span = uint32_t{1} << (bits - length);
    if (k % span != 0) return false;
    for (uint32_t j = k + 1; j < k + span; ++j) {
      if (decode[2 * j] != decode[2 * k] || decode[2 * j + 1] != length) return false;
    }
    k += span;
  }
  return true;
}

DataHandle *cacheLinkTo(DataHandle target) noexcept {
  DataHandle *link = &huffTableCache;
  while (*link != nullptr && *link != target) link = &headerRecord(*link)->next;
  return link;
}

}  // namespace

void buildMultiSymbolTable(const uint8_t *decode, int bits, uint8_t *multi) noexcept {
  constexpr int kIndex = kMultiSymbolIndexBits;
  const bool uniform = uniformBlocks(decode, bits);
  for (uint32_t x = 0; x < (uint32_t{1} << kIndex); ++x) {
    uint8_t entry[8] = {0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    int known = kIndex, total = 0, n = 0;
    while (n < kMultiSymbolsPerEntry && known > 0) {
      const uint32_t rest = x & ((uint32_t{1} << known) - 1);
      const KnownCode code = codeOf(decode, bits, rest, known, uniform);
      if (code.length == 0) break;
      entry[2 + n++] = static_cast<uint8_t>(code.value ^ 0x80);
      known -= code.length;
      total += code.length;
    }
    entry[0] = static_cast<uint8_t>(total);
    entry[1] = static_cast<uint8_t>(n);
    std::memcpy(multi + 8 * x, entry, 8);
  }
}

DataHandle compareHuffTables(DataHandle fresh, PCDstatus *status) noexcept {
  *status = pcdNoMemory;
  PCDHhuffHeader *record = headerRecord(fresh);
  if (record == nullptr) return nullptr;
  for (DataHandle at = huffTableCache; at != nullptr; at = headerRecord(at)->next) {
    PCDHhuffHeader *cached = headerRecord(at);
    if (sameTable(*cached, *record)) {
      DisposHandle(fresh);
      ++cached->references;
      *status = pcdSuccess;
      return at;
    }
  }
  // Refused before it joins the cache: keys, masks and the decode table assume T <= 16.
  const int bits = longestCode(*record);
  if (bits > kMaxTableBits) {
    DisposHandle(fresh);
    *status = kUnusableTableStatus;
    return nullptr;
  }
  DataHandle *tail = cacheLinkTo(nullptr);
  *tail = fresh;
  record->table_bits = static_cast<uint16_t>(bits);
  record->decode_table = NewHandle(decodeBlockBytes(bits));
  if (record->decode_table == nullptr) {
    *tail = nullptr;
    DisposHandle(fresh);
    return nullptr;
  }
  auto *decode = static_cast<uint8_t *>(*record->decode_table);
  buildDecodeTable(*record, decode, bits);
  buildMultiSymbolTable(decode, bits, decode + multiSymbolOffset(bits));
  ++record->references;
  *status = pcdSuccess;
  return fresh;
}

PCDstatus openDecoder(PCDimageHandle image, DataHandle *decoder) noexcept {
  *decoder = nullptr;
  PCDimage *im = imageRecord(image);
  if (im == nullptr) return pcdBadParameter;
  DataHandle handle = NewHandle(sizeof(PCDHcompressor));
  if (handle == nullptr) return pcdNoMemory;
  DataHandle header = NewHandle(sizeof(PCDHhuffHeader));
  if (header == nullptr) {
    DisposHandle(handle);
    return pcdNoMemory;
  }
  PCDHhuffHeader *record = headerRecord(header);
  // Read and move statuses are not checked: missing bytes stay zero, a one-entry table.
  (void)readSome(*im, {record->table, sizeof record->table});
  record->size = static_cast<uint16_t>(4 * record->table[0] + 5);
  (void)setMark(*im, int64_t{record->size} - kStoredTableBytes, 1);
  PCDstatus status = pcdSuccess;
  DataHandle shared = compareHuffTables(header, &status);
  if (shared == nullptr) {
    DisposHandle(handle);
    return status;
  }
  PCDHcompressor *d = decoderRecord(handle);
  d->image = image;
  d->table_record = shared;
  d->table_bits = headerRecord(shared)->table_bits;
  d->decode_table = headerRecord(shared)->decode_table;
  *decoder = handle;
  return pcdSuccess;
}

PCDstatus ensureDecoder(PCDimageHandle image, DataHandle *slot) noexcept {
  if (*slot == nullptr) return openDecoder(image, slot);
  const PCDHhuffHeader *record = headerRecord(decoderRecord(*slot)->table_record);
  return setMark(**image, record == nullptr ? 0 : record->size, 1);
}

int huffTableCacheLength() noexcept {
  int n = 0;
  for (DataHandle at = huffTableCache; at != nullptr; at = headerRecord(at)->next) ++n;
  return n;
}

void deleteUnusedHeaders() noexcept {
  DataHandle *link = &huffTableCache;
  while (*link != nullptr) {
    DataHandle at = *link;
    PCDHhuffHeader *record = headerRecord(at);
    if (record->references == 0) {
      *link = record->next;
      freeHeader(at);
    } else {
      link = &record->next;
    }
  }
}

namespace {

// Line pointer entries are little-endian sector numbers relative to a bias, in interleaved
// numbering; the table keeps Image Pac sector numbers.
uint16_t *loadLinePointers(PCDimage &image, int64_t position, int entries, uint16_t bias) noexcept {
  auto *table = static_cast<uint16_t *>(memalloc(uint64_t(entries) * 2));
  if (table == nullptr) return nullptr;
  auto *bytes = reinterpret_cast<uint8_t *>(table);
  (void)setMark(image, position, 0);
  (void)readSome(image, {bytes, static_cast<size_t>(entries) * 2});
  for (int i = 0; i < entries; ++i) {
    const auto stored = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    table[i] = static_cast<uint16_t>(stored + bias);
  }
  (void)PCDremoveInterleave(table, static_cast<uint64_t>(entries), image.interleaveA,
                            image.interleaveB);
  return table;
}

}  // namespace
}  // namespace ir::pcd

using ir::pcd::decoderRecord;
using ir::pcd::imageRecord;

DataHandle PCDHopenCompressor(PCDimageHandle image) noexcept {
  DataHandle decoder = nullptr;
  (void)ir::pcd::openDecoder(image, &decoder);
  return decoder;
}

void PCDHcloseCompressor(DataHandle decoder) noexcept {
  PCDHcompressor *d = decoderRecord(decoder);
  if (d == nullptr) return;
  if (d->table_record != nullptr) {
    auto *record = static_cast<PCDHhuffHeader *>(*d->table_record);
    if (record->references > 0) --record->references;
  }
  DisposHandle(decoder);
}

void PCDHdeleteHuffHeaders(void) noexcept { ir::pcd::deleteUnusedHeaders(); }

void ir::pcd::closeImageDecoders(PCDimage &image) noexcept {
  for (DataHandle *slot : {&image.base4Decoder, &image.base16LumaDecoder,
                           &image.base16Chroma1Decoder, &image.base16Chroma2Decoder}) {
    PCDHcloseCompressor(*slot);
    *slot = nullptr;
  }
  deleteUnusedHeaders();
}

PCDstatus PCDskipHuffTable(PCDimageHandle image) noexcept {
  PCDimage *im = imageRecord(image);
  if (im == nullptr) return pcdBadParameter;
  uint8_t head[8] = {};
  const PCDstatus status = ir::pcd::readSome(*im, head);
  if (status != pcdSuccess) return status;
  return ir::pcd::setMark(*im, 4 * (int64_t{head[0]} + 1) - 7, 1);
}

PCDstatus PCDgetHuffLengths(PCDimageHandle image, uint16_t lengths[4]) noexcept {
  PCDimage *im = imageRecord(image);
  if (im == nullptr || lengths == nullptr) return pcdBadParameter;
  for (int i = 0; i < 4; ++i) lengths[i] = 0;
  if (im->highestResolution < pcd4Base) return pcdSuccess;
  (void)ir::pcd::setMark(*im, ir::pcd::k4BaseTableOffset, 0);
  if (im->base4Decoder == nullptr) {
    const PCDstatus status = ir::pcd::openDecoder(image, &im->base4Decoder);
    if (status != pcdSuccess) return status;
  }
  lengths[0] = static_cast<uint16_t>(ir::pcd::tableBitsOf(im->base4Decoder));
  if (im->highestResolution < pcd16Base) return pcdSuccess;
  (void)ir::pcd::setMark(
      *im, (int64_t{im->base16StartSector} + ir::pcd::k16BaseTableSector) * ir::pcd::kSectorBytes,
      0);
  DataHandle *slots[3] = {&im->base16LumaDecoder, &im->base16Chroma1Decoder,
                          &im->base16Chroma2Decoder};
  for (int i = 0; i < 3; ++i) {
    const bool open = *slots[i] != nullptr;
    const PCDstatus status = ir::pcd::ensureDecoder(image, slots[i]);
    if (status != pcdSuccess && !open) return status;
    lengths[1 + i] = static_cast<uint16_t>(ir::pcd::tableBitsOf(*slots[i]));
  }
  return pcdSuccess;
}

uint8_t PCDloadLpt(PCDimageHandle image, uint32_t resolution) noexcept {
  PCDimage *im = imageRecord(image);
  if (im == nullptr) return 0;
  if (resolution == pcd4Base) {
    uint16_t bias = 384;
    (void)PCDaddInterleave(&bias, 1, im->interleaveA, im->interleaveB);
    uint16_t *table = ir::pcd::loadLinePointers(*im, ir::pcd::k4BaseLinePointerOffset, 256, bias);
    if (table == nullptr) return 0;
    if_free(reinterpret_cast<void **>(&im->base4LinePointers));
    im->base4LinePointers = table;
    return 1;
  }
  const int64_t position =
      (int64_t{im->base16StartSector} + ir::pcd::k16BaseLinePointerSector) * ir::pcd::kSectorBytes;
  uint16_t *table = ir::pcd::loadLinePointers(*im, position, 2048, im->base16LinePointerBias);
  if (table == nullptr) return 0;
  if_free(reinterpret_cast<void **>(&im->base16LinePointers));
  im->base16LinePointers = table;
  return 1;
}

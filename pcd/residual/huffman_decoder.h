// The Huffman residual decoder inside the toolkit: table cache, decoder opening, the bit stream
// over an image's sector buffer, the line-marker search and row synchronisation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ir_pcd/pcd_residual.h"
#include "pcd/core/image_record.h"
#include "pcd/core/kept_sectors.h"

namespace ir::pcd {

// A stored table with a code longer than 16 bits cannot be decoded by direct lookup.
inline constexpr PCDstatus kUnusableTableStatus = pcdUnsupportedFile;
// A residual row that is not where the section should hold it (damaged or truncated data).
inline constexpr PCDstatus kRowNotFoundStatus = pcdReadFailed;

inline constexpr int64_t k4BaseLinePointerOffset = 792576;  // sector 387
inline constexpr int64_t k4BaseTableOffset = 794624;        // sector 388
inline constexpr int64_t k16BaseLinePointerSector = 10;     // after the 16Base start
inline constexpr int64_t k16BaseTableSector = 12;
inline constexpr int kStoredTableBytes = 1025;

// Plane codes of row synchronisation.
inline constexpr int kPlane4Base = -1;
inline constexpr int kPlaneLuma = 0;
inline constexpr int kPlaneChroma1 = 2;
inline constexpr int kPlaneChroma2 = 3;

// Behind the 2^(T+1) bytes of a decode table, in the same block and built and freed with it,
// lies its multi-symbol table: 2^12 entries of 8 bytes (32 KB, the size of the first-level
// cache) indexed by the next 12 stream bits, each holding the total code length of its codes
// (byte 0), their count (byte 1) and up to six values biased by 128, as the decoders write them
// (bytes 2-7; 128 where absent). The length comes first: the symbol loop shifts its window by the
// entry's low byte. A count of 0 sends the decoder to the plain table: the first code is longer
// than 12 bits or no code covers the bits.
inline constexpr int kMultiSymbolIndexBits = 12;
inline constexpr int kMultiSymbolsPerEntry = 6;
inline constexpr size_t multiSymbolOffset(int tableBits) noexcept {
  return ((size_t{2} << tableBits) + 7) & ~size_t{7};
}
inline constexpr size_t decodeBlockBytes(int tableBits) noexcept {
  return multiSymbolOffset(tableBits) + (size_t{8} << kMultiSymbolIndexBits);
}
// Fills the multi-symbol table from the decode table of T = tableBits. A code is taken only
// where the bits known decide it whatever follows, so the entries decode exactly what the
// plain table decodes one code at a time, even for stored tables with overlapping codes.
void buildMultiSymbolTable(const uint8_t *decode, int tableBits, uint8_t *multi) noexcept;

inline PCDHcompressor *decoderRecord(DataHandle decoder) noexcept {
  return decoder == nullptr ? nullptr : static_cast<PCDHcompressor *>(*decoder);
}

// T of an open decoder, 0 for none.
inline uint32_t tableBitsOf(DataHandle decoder) noexcept {
  const PCDHcompressor *d = decoderRecord(decoder);
  return d == nullptr ? 0 : d->table_bits;
}

// Shares or builds the decode table of a freshly read record, which it consumes. Null when
// memory runs out or the table is unusable; *status then says which.
DataHandle compareHuffTables(DataHandle fresh, PCDstatus *status) noexcept;
// Opens a decoder on the stored table at the current file position.
PCDstatus openDecoder(PCDimageHandle image, DataHandle *decoder) noexcept;
// The decoder at *slot, opened when absent; an open one has the file position moved past its
// table instead, so that the next table is read from its own place.
PCDstatus ensureDecoder(PCDimageHandle image, DataHandle *slot) noexcept;

// Where the data of the Image Pac ends, as far as a residual pass has seen: every load of the
// sector buffer that comes up short records it. A pass keeps one for its whole run, so that
// each row can be checked against it.
struct StreamEnd {
  int64_t dataEnd = std::numeric_limits<int64_t>::max() / 16;  // byte offset; "unknown" is huge
  int32_t loadedGroup = -1;  // the group this pass last loaded into the sector buffer

  // Groups an earlier pass read from the file, which loads take from memory; null for none.
  KeptSectorGroups *kept = nullptr;

  void noteEnd(int64_t byte) noexcept { dataEnd = std::min(dataEnd, byte); }
};

// Loads the four sectors from firstSector into the image's sector buffer; bytes past the end of
// the data are zero. The decoders refill through it.
void loadSectorGroup(PCDimage &image, int16_t firstSector, StreamEnd *end) noexcept;
// Puts the buffer's read position at the start of the sector, reading its group afresh.
void positionStream(PCDimage &image, uint16_t sector, StreamEnd *end) noexcept;

void preSearchEol(PCDimageHandle image, PCDHcompressor &decoder, StreamEnd *end = nullptr) noexcept;
// Brings the decoder to the first code of the row of the plane (plane codes above). 0, or
// kRowNotFoundStatus when the section does not hold that row where it should; pcdBadParameter
// for a row or plane that does not exist.
PCDstatus eateolline(PCDHcompressor &decoder, int16_t row, int plane,
                     StreamEnd *end = nullptr) noexcept;
// After the last row of the plane: the section's end header must follow (after the rows of
// other planes that come between). 0, or kRowNotFoundStatus.
PCDstatus checkSectionEnd(PCDHcompressor &decoder, int plane, StreamEnd *end) noexcept;
// kRowNotFoundStatus when the codes consumed so far run past the end of the data: the row
// was decoded from the zeros beyond it.
PCDstatus checkInsideData(const PCDHcompressor &decoder, const StreamEnd &end) noexcept;

// The symbol operations of PCDHskip, PCDHdecode and PCDHapply, refilling through `end`.
void skipSymbols(PCDHcompressor &decoder, uint64_t count, StreamEnd *end) noexcept;
// The build of the symbol loop that decodes: the fastest for the processor, or the plain one
// every x86-64 processor runs (which tests compare with it).
enum class SymbolLoop { fastest, plain };
void decodeSymbols(PCDHcompressor &decoder, uint8_t *destination, uint64_t count, StreamEnd *end,
                   SymbolLoop loop = SymbolLoop::fastest) noexcept;
void applySymbols(PCDHcompressor &decoder, uint8_t *pixel, int64_t stride, uint64_t count,
                  StreamEnd *end) noexcept;

// Two rows of the plane that follow each other in the stream, the decoder at the first code
// of the first: the codes of each after `skip` of them are added to `count` pixels `stride`
// apart, the first row's to `first`, and, after the header of row `secondRow`, the second's to
// `second`. Does exactly what skipSymbols, applySymbols, eateolline(secondRow), skipSymbols
// and applySymbols in turn do, and returns what eateolline returns (the second row is left
// alone unless it is 0); faster, as the two rows are decoded side by side where the sector
// buffer holds both, and on across the boundary into the next group where its bytes can be
// had without a read (a memory image's block, or the groups kept for the pass).
PCDstatus applyRowPair(PCDHcompressor &decoder, uint8_t *first, uint8_t *second, int64_t stride,
                       uint64_t skip, uint64_t count, int16_t secondRow, int plane, StreamEnd *end,
                       SymbolLoop loop = SymbolLoop::fastest) noexcept;

// Two rows that follow each other in the stream, decoded into buffers: `count` codes with
// `first` (at the first code of its row) into firstOut, then, after the header of row
// `secondRow` of `secondPlane`, `count` codes with `second` into secondOut. `second` may be
// `first` (rows of one plane) or the decoder of the next plane on the same stream, which takes
// over the first's bits and words (not its key). Does exactly what decodeSymbols,
// checkInsideData (with `end`), that take-over, eateolline(secondRow) and decodeSymbols in
// turn do, and returns the first status that is not 0 (the rest is then left alone); faster,
// as the two rows are decoded side by side as applyRowPair does. *firstInside
// (when given) tells whether the first row passed its check.
PCDstatus decodeRowPair(PCDHcompressor &first, PCDHcompressor &second, uint8_t *firstOut,
                        uint8_t *secondOut, uint64_t count, int16_t secondRow, int secondPlane,
                        StreamEnd *end, bool *firstInside = nullptr,
                        SymbolLoop loop = SymbolLoop::fastest) noexcept;

// What an image close does to the residual decoders: closes the 4Base, 16Base luma, chroma 1
// and chroma 2 decoders in that order, clears their fields, then frees every cached table no
// decoder uses any more.
void closeImageDecoders(PCDimage &image) noexcept;

// Records now in the process-wide cache (for tests of sharing and release).
int huffTableCacheLength() noexcept;

}  // namespace ir::pcd

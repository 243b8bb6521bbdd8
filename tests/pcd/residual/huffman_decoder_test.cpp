// Stored tables and their cache, the decoder's bit model across buffer refills, the marker
// search and row synchronisation, on streams written by the fixture's bit writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "pcd/core/bare_image.h"
#include "pcd/core/kept_sectors.h"
#include "pcd/core/scratch_file.h"
#include "pcd/residual/huffman_decoder.h"
#include "pcd/residual/residual_fixture.h"

namespace {

using namespace residual_test;

// A file with the table at sector 1 and `stream` from byte `at`.
std::vector<uint8_t> fileWith(const std::vector<uint8_t> &table, int64_t at,
                              const std::vector<uint8_t> &stream) {
  std::vector<uint8_t> f(static_cast<size_t>(at) + stream.size() + 3 * 8192, 0);
  placeAt(f, kSector, table);
  placeAt(f, at, stream);
  return f;
}

DataHandle openAt(PCDimageHandle image, int64_t position) {
  PCDsetMark(image, position, 0);
  return PCDHopenCompressor(image);
}
DataHandle openAt(const MemoryImage &image, int64_t position) {
  return openAt(image.handle(), position);
}

struct Closer {
  DataHandle d;
  ~Closer() {
    PCDHcloseCompressor(d);
    PCDHdeleteHuffHeaders();
  }
};

std::vector<int> unbias(const std::vector<uint8_t> &v) {
  std::vector<int> out;
  for (uint8_t b : v) out.push_back(b - 128);
  return out;
}

TEST(HuffmanDecoder, StreamAfterResetDecodesLikeSixteenZeroBitsThenTheCodesAcrossRefills) {
  const auto codes = lumaCodes();
  std::mt19937 rng(3);
  BitWriter w;
  std::vector<int> values;
  for (int i = 0; i < 14000; ++i) {
    values.push_back(codes[rng() % codes.size()].value);
    w.code(codes, values.back());
  }
  // Sector 6 is the third of its group: the stream runs through two refills.
  MemoryImage image(fileWith(storedTable(codes), 6 * kSector, w.bytes()), 3);
  Closer c{openAt(image, kSector)};
  ASSERT_NE(c.d, nullptr);
  EXPECT_EQ(image.record().memoryPosition - image.record().descriptor.data,
            kSector + static_cast<int64_t>(storedTable(codes).size()));
  PCDHcompressor *d = &decoderOf(c.d);
  EXPECT_EQ(d->table_bits, 7u);
  PCDflushbuf(image.handle(), 6);
  PCDHpreDecode(d);
  // Mixed calls continue the stream where the previous one stopped.
  std::vector<uint8_t> got(16 + values.size());
  EXPECT_EQ(PCDHdecode(d, got.data(), 16), 17u);
  EXPECT_EQ(PCDHskip(d, 5), 6u);
  std::vector<uint8_t> pixels(50, 100);
  PCDHapply(d, pixels.data(), 2, 25);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(pixels[static_cast<size_t>(2 * i)], 100 + values[static_cast<size_t>(5 + i)]);
  PCDHdecode(d, got.data() + 46, got.size() - 46);
  EXPECT_EQ(std::vector<int>(16, 0), unbias({got.begin(), got.begin() + 16}));
  EXPECT_EQ(std::vector<int>(values.begin() + 30, values.end()),
            unbias({got.begin() + 46, got.end()}));
}

TEST(HuffmanDecoder, OneByteLeftJoinsTheNextBuffersFirstByte) {
  const auto codes = lumaCodes();
  BitWriter w;
  std::vector<int> values;
  for (int i = 0; i < 40; ++i) {
    values.push_back(codes[static_cast<size_t>(i * 5 % 11)].value);
    w.code(codes, values.back());
  }
  MemoryImage image(fileWith(storedTable(codes), 4 * kSector + 8191, w.bytes()), 3);
  Closer c{openAt(image, kSector)};
  PCDHcompressor *d = &decoderOf(c.d);
  PCDflushbuf(image.handle(), 4);
  image.record().bufferReadPointer = image.record().sectorBuffer + 8191;
  image.record().bufferBytesLeft = 1;
  PCDHpreDecode(d);
  std::vector<uint8_t> got(16 + values.size());
  PCDHdecode(d, got.data(), got.size());
  EXPECT_EQ(values, unbias({got.begin() + 16, got.end()}));
}

TEST(HuffmanDecoder, CountZeroAndClampingAdds) {
  const std::vector<Code> codes = {{1, 0, -5}, {2, 0b10, 10}, {2, 0b11, 0}};
  BitWriter w;
  w.put(0b1010, 4);  // +10, +10 after the 16 zero bits (-5 each)
  MemoryImage image(fileWith(storedTable(codes), 4 * kSector, w.bytes()), 3);
  Closer c{openAt(image, kSector)};
  PCDHcompressor *d = &decoderOf(c.d);
  PCDflushbuf(image.handle(), 4);
  PCDHpreDecode(d);
  uint8_t px[3] = {3, 3, 3};
  EXPECT_EQ(PCDHapply(d, px, 1, 0), 1u);
  EXPECT_EQ(d->bit_position, 0);
  EXPECT_EQ(px[0], 3);
  PCDHskip(d, 15);
  PCDHapply(d, px, 1, 1);  // -5 on 3
  EXPECT_EQ(px[0], 0);
  uint8_t high[2] = {250, 250};
  PCDHapply(d, high, 1, 2);  // +10 on 250, twice
  EXPECT_EQ(high[0], 255);
  EXPECT_EQ(high[1], 255);
}

TEST(HuffmanTables, DecodeTablesAndRefusal) {
  struct Case {
    const char *name;
    std::vector<uint8_t> table;
    int bits;                          // 0: refused
    std::vector<uint8_t> decodeTable;  // value, length pairs
  };
  std::vector<uint8_t> zeros(1025, 0);
  const Case cases[] = {
      {"two one-bit codes", {1, 0, 0x00, 0, 7, 0, 0x80, 0, 0xF9}, 1, {7, 1, 0xF9, 1}},
      {"all zero bytes: one 1-bit code 0", zeros, 1, {0, 1, 0, 0}},
      {"overlap: the later entry wins",
       {1, 1, 0x00, 0, 4, 0, 0x00, 0, 9},
       2,
       {9, 1, 9, 1, 0, 0, 0, 0}},
      {"a 16-bit code is usable", {0, 15, 0x12, 0x34, 1}, 16, {}},
      {"a 17-bit code is refused", {1, 0, 0, 0, 1, 16, 0x80, 0, 2}, 0, {}},
  };
  for (const Case &k : cases) {
    MemoryImage image(fileWith(k.table, 0, {}), 3);
    const int before = ir::pcd::huffTableCacheLength();
    Closer c{openAt(image, kSector)};
    if (k.bits == 0) {
      EXPECT_EQ(c.d, nullptr) << k.name;
      EXPECT_EQ(ir::pcd::huffTableCacheLength(), before) << k.name;
      continue;
    }
    ASSERT_NE(c.d, nullptr) << k.name;
    PCDHcompressor *d = &decoderOf(c.d);
    EXPECT_EQ(d->table_bits, static_cast<uint32_t>(k.bits)) << k.name;
    if (!k.decodeTable.empty()) {
      const auto *t = static_cast<const uint8_t *>(*d->decode_table);
      EXPECT_EQ(std::vector<uint8_t>(t, t + k.decodeTable.size()), k.decodeTable) << k.name;
    }
  }
}

TEST(HuffmanTables, RefusedTableFailsTheLengthQueryWithAStatus) {
  PacOptions o;
  o.with16Base = false;
  o.table4Base = {0, 16, 0, 0, 0};  // one 17-bit code
  const Pac pac = buildPac(o);
  MemoryImage image(pac.bytes, 4);
  uint16_t lengths[4] = {9, 9, 9, 9};
  EXPECT_EQ(PCDgetHuffLengths(image.handle(), lengths), ir::pcd::kUnusableTableStatus);
  EXPECT_EQ(image.record().base4Decoder, nullptr);
  uint8_t px[16] = {};
  const PCDrect rect{0, 0, 4, 4};
  EXPECT_EQ(PCDapply4TV(image.handle(), &rect, px, 1, 4), ir::pcd::kUnusableTableStatus);
  EXPECT_EQ(image.record().base4LinePointers, nullptr);
}

TEST(HuffmanTables, SharedTablesCountReferencesAndStayCachedUntilUnused) {
  const auto table = storedTable(lumaCodes());
  const int before = ir::pcd::huffTableCacheLength();
  auto *a = new MemoryImage(fileWith(table, 0, {}), 3);
  MemoryImage b(fileWith(table, 0, {}), 3);
  DataHandle da = openAt(*a, kSector);
  DataHandle db = openAt(b, kSector);
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  DataHandle record = decoderOf(da).table_record;
  EXPECT_EQ(decoderOf(db).table_record, record);
  auto *header = &headerOf(record);
  EXPECT_EQ(header->references, 2);
  EXPECT_EQ(header->size, table.size());
  EXPECT_EQ(ir::pcd::huffTableCacheLength(), before + 1);
  PCDHcloseCompressor(da);
  delete a;  // its close sweeps the cache: the shared record stays
  EXPECT_EQ(header->references, 1);
  EXPECT_EQ(ir::pcd::huffTableCacheLength(), before + 1);
  PCDHcloseCompressor(db);
  PCDHdeleteHuffHeaders();
  EXPECT_EQ(ir::pcd::huffTableCacheLength(), before);
}

TEST(HuffmanTables, LengthsFollowTheResolutionsHeld) {
  const Pac pac = buildPac({});
  struct Case {
    uint32_t highest;
    std::vector<uint16_t> lengths;
    bool base4Open, base16Open;
  };
  for (const Case &k : {Case{3, {0, 0, 0, 0}, false, false}, Case{4, {7, 0, 0, 0}, true, false},
                        Case{5, {7, 7, 7, 7}, true, true}}) {
    MemoryImage image(pac.bytes, k.highest, pac.start16);
    uint16_t lengths[4] = {9, 9, 9, 9};
    EXPECT_EQ(PCDgetHuffLengths(image.handle(), lengths), 0);
    EXPECT_EQ(std::vector<uint16_t>(lengths, lengths + 4), k.lengths);
    EXPECT_EQ(image.record().base4Decoder != nullptr, k.base4Open);
    EXPECT_EQ(image.record().base16Chroma2Decoder != nullptr, k.base16Open);
    if (k.base16Open) {
      // A second query moves past the open decoders' tables instead of reading them again.
      EXPECT_EQ(PCDgetHuffLengths(image.handle(), lengths), 0);
      const auto *luma = &headerOf(decoderOf(image.record().base16LumaDecoder).table_record);
      const auto *c1 = &headerOf(decoderOf(image.record().base16Chroma1Decoder).table_record);
      EXPECT_EQ(luma->references, 2);  // the 4Base table is the same one
      EXPECT_EQ(c1->references, 2);    // both chroma tables share a record
    }
  }
}

TEST(HuffmanTables, ClosingAnImageReleasesItsDecodersAndUnusedTables) {
  const Pac pac = buildPac({});
  const int before = ir::pcd::huffTableCacheLength();
  MemoryImage image(pac.bytes, 5, pac.start16);
  uint16_t lengths[4];
  ASSERT_EQ(PCDgetHuffLengths(image.handle(), lengths), 0);
  EXPECT_EQ(ir::pcd::huffTableCacheLength(), before + 2);  // luma and chroma tables
  ir::pcd::closeImageDecoders(image.record());
  EXPECT_EQ(image.record().base4Decoder, nullptr);
  EXPECT_EQ(image.record().base16Chroma2Decoder, nullptr);
  EXPECT_EQ(ir::pcd::huffTableCacheLength(), before);
}

TEST(HuffmanTables, SkipLandsJustAfterTheTable) {
  const auto table = storedTable(lumaCodes());
  MemoryImage image(fileWith(table, 0, {}), 3);
  PCDsetMark(image.handle(), kSector, 0);
  EXPECT_EQ(PCDskipHuffTable(image.handle()), 0);
  EXPECT_EQ(image.record().memoryPosition - image.record().descriptor.data,
            kSector + static_cast<int64_t>(table.size()));
}

TEST(HuffmanTables, LinePointersAreBiasedAndLoseTheInterleave) {
  std::vector<uint8_t> f(static_cast<size_t>(120 * kSector * 8), 0);
  const std::vector<uint8_t> entries = {0, 0, 5, 0, 100, 1};  // 0, 5, 356 little-endian
  placeAt(f, 792576, entries);
  placeAt(f, (40 + 10) * kSector, entries);
  MemoryImage image(f, 5, 40);
  PCDimage &im = image.record();
  im.interleaveA = 3;
  im.interleaveB = 1;
  im.base16LinePointerBias = 53;  // the 16Base start as stored
  ASSERT_EQ(PCDloadLpt(image.handle(), 4), 1);
  // bias 384 -> 512 interleaved; 512 + x back to Image Pac numbering
  EXPECT_EQ(im.base4LinePointers[0], 384);
  EXPECT_EQ(im.base4LinePointers[1], 517 / 4 * 3 + 517 % 4);
  EXPECT_EQ(im.base4LinePointers[2], 868 / 4 * 3 + 868 % 4);
  ASSERT_EQ(PCDloadLpt(image.handle(), 5), 1);
  EXPECT_EQ(im.base16LinePointers[1], 58 / 4 * 3 + 58 % 4);
  EXPECT_EQ(im.base16LinePointers[2], 409 / 4 * 3 + 409 % 4);
}

// The marker search on a buffer with chosen bytes; returns the read offset and bit position.
struct SearchResult {
  int64_t offset;
  int bitPosition;
  uint16_t current, next;
  uint8_t loaded;
};

// The buffer is loaded with the group of sectors 4 to 7, file bytes 8192 on.
SearchResult search(std::vector<uint8_t> buffers, int64_t readOffset) {
  buffers.insert(buffers.begin(), 8192, 0);
  MemoryImage image(buffers, 3);
  PCDflushbuf(image.handle(), 4);
  PCDimage &im = image.record();
  im.bufferReadPointer = im.sectorBuffer + readOffset;
  im.bufferBytesLeft = static_cast<int16_t>(8192 - readOffset);
  PCDHcompressor d{};
  d.image = image.handle();
  d.current_word = 0x1234;
  d.next_word = 0x5678;
  d.next_word_loaded = 1;
  d.bit_position = 5;
  ir::pcd::preSearchEol(image.handle(), d);
  return {im.bufferReadPointer - im.sectorBuffer, d.bit_position, d.current_word, d.next_word,
          d.next_word_loaded};
}

TEST(MarkerSearch, FindsMarkersAndBacksUpThreeBytes) {
  std::vector<uint8_t> f(4 * 8192, 0);
  f[10] = f[11] = 0xFF;
  SearchResult r = search(f, 14);
  EXPECT_EQ(r.offset, 7);
  EXPECT_EQ(r.bitPosition, -1);
  EXPECT_EQ(r.current, 0);

  std::vector<uint8_t> last(4 * 8192, 0);
  last[8191] = 0xFF;  // a lone 0xFF ending the buffer is a marker
  r = search(last, 100);
  EXPECT_EQ(r.offset, 8188);
  EXPECT_EQ(r.bitPosition, -1);

  std::vector<uint8_t> next(4 * 8192, 0);
  next[8188] = 0xAB, next[8189] = 0xCD, next[8190] = 0x01, next[8191] = 0x02;
  next[8192] = next[8193] = 0xFF;  // at the start of the next buffer
  r = search(next, 100);
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.bitPosition, 0);
  EXPECT_EQ(r.current, 0xABCD);
  EXPECT_EQ(r.next, 0x0102);
  EXPECT_EQ(r.loaded, 1);

  // Near the start, a marker already in the look-ahead leaves everything as it was.
  std::vector<uint8_t> near(4 * 8192, 0);
  near[2] = 0xFF;
  std::vector<uint8_t> nearFile(8192, 0);
  nearFile.insert(nearFile.end(), near.begin(), near.end());
  MemoryImage image(nearFile, 3);
  PCDflushbuf(image.handle(), 4);
  image.record().bufferReadPointer = image.record().sectorBuffer + 2;
  image.record().bufferBytesLeft = 8190;
  PCDHcompressor d{};
  d.image = image.handle();
  d.next_word = 0x12FF;
  d.next_word_loaded = 1;
  d.bit_position = 3;
  ir::pcd::preSearchEol(image.handle(), d);
  EXPECT_EQ(image.record().bufferReadPointer, image.record().sectorBuffer + 2);
  EXPECT_EQ(d.bit_position, 3);
  // Without one it searches from the buffer start.
  near[2] = 0;
  near[40] = near[41] = 0xFF;
  EXPECT_EQ(search(near, 1).offset, 37);
}

TEST(MarkerSearch, DecodingAfterAMarkerInTheBufferStartsWithSeventeenZeroBits) {
  const auto codes = lumaCodes();
  std::vector<uint8_t> f(6 * 8192, 0);
  placeAt(f, kSector, storedTable(codes));
  f[8192 + 7] = 0x80;  // code 100 (+1) at the new read position
  f[8192 + 10] = f[8192 + 11] = 0xFF;
  MemoryImage image(f, 3);
  Closer c{openAt(image, kSector)};
  PCDflushbuf(image.handle(), 4);
  PCDimage &im = image.record();
  im.bufferReadPointer = im.sectorBuffer + 14;
  im.bufferBytesLeft = 8192 - 14;
  ir::pcd::preSearchEol(image.handle(), decoderOf(c.d));
  // One zero bit, then the zero current word, then the bytes from the new read position.
  PCDHskip(&decoderOf(c.d), 1);
  std::vector<uint8_t> got(17);
  PCDHdecode(&decoderOf(c.d), got.data(), got.size());
  EXPECT_EQ(unbias(got), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(MarkerSearch, GivesUpAfterThreeRefills) {
  std::vector<uint8_t> f(8 * 8192, 0);
  const SearchResult r = search(f, 100);
  EXPECT_EQ(r.offset, 0);
  EXPECT_EQ(r.bitPosition, 0);
  EXPECT_EQ(r.loaded, 1);
}

class RowSync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pac_ = new Pac(buildPac({})); }
  static void TearDownTestSuite() { delete pac_; }
  static Pac *pac_;
};
Pac *RowSync::pac_ = nullptr;

std::vector<int> expected4Base(int row, int from, int count) {
  std::vector<int> v;
  for (int x = from; x < from + count; ++x) v.push_back(residualAt(0, row, x));
  return v;
}

TEST_F(RowSync, PassesOverRowsAndRowRestsToReachTheWantedRow) {
  MemoryImage image(pac_->bytes, 5, pac_->start16);
  ASSERT_EQ(PCDloadLpt(image.handle(), 4), 1);
  PCDsetMark(image.handle(), ir::pcd::k4BaseTableOffset, 0);
  Closer c{PCDHopenCompressor(image.handle())};
  PCDHcompressor *d = &decoderOf(c.d);
  PCDflushbuf(image.handle(), static_cast<int16_t>(image.record().base4LinePointers[12]));
  PCDHpreDecode(d);
  std::vector<uint8_t> row(1536);
  ASSERT_EQ(ir::pcd::eateolline(*d, 51, -1), 0);  // three whole rows passed over
  PCDHdecode(d, row.data(), 100);
  EXPECT_EQ(unbias({row.begin(), row.begin() + 100}), expected4Base(51, 0, 100));
  ASSERT_EQ(ir::pcd::eateolline(*d, 52, -1), 0);  // the rest of row 51
  PCDHskip(d, 700);
  PCDHdecode(d, row.data(), 836);
  EXPECT_EQ(unbias({row.begin(), row.begin() + 836}), expected4Base(52, 700, 836));
  ir::pcd::preSearchEol(image.handle(), *d);  // a marker search first
  ASSERT_EQ(ir::pcd::eateolline(*d, 53, -1), 0);
  PCDHdecode(d, row.data(), 1536);
  EXPECT_EQ(unbias(row), expected4Base(53, 0, 1536));
  // A row already passed, one that does not exist, a plane that does not exist.
  EXPECT_EQ(ir::pcd::eateolline(*d, 40, -1), ir::pcd::kRowNotFoundStatus);
  EXPECT_EQ(ir::pcd::eateolline(*d, 1024, -1), pcdBadParameter);
  EXPECT_EQ(ir::pcd::eateolline(*d, 4, 1), pcdBadParameter);
  EXPECT_EQ(ir::pcd::eateolline(*d, 5, 2), pcdBadParameter);  // chroma rows carry even numbers
}

TEST_F(RowSync, SixteenBasePlanesAreFoundInTheirInterleavedOrder) {
  MemoryImage image(pac_->bytes, 5, pac_->start16);
  ASSERT_EQ(PCDloadLpt(image.handle(), 5), 1);
  PCDsetMark(image.handle(), (pac_->start16 + 12) * kSector, 0);
  Closer luma{PCDHopenCompressor(image.handle())};
  PCDHcompressor *d = &decoderOf(luma.d);
  PCDflushbuf(image.handle(), static_cast<int16_t>(image.record().base16LinePointers[20]));
  PCDHpreDecode(d);
  std::vector<uint8_t> row(3072);
  ASSERT_EQ(ir::pcd::eateolline(*d, 21, 0), 0);
  PCDHdecode(d, row.data(), 3072);
  for (int x = 0; x < 3072; x += 97)
    ASSERT_EQ(row[static_cast<size_t>(x)] - 128, residualAt(1, 21, x));
  ASSERT_EQ(ir::pcd::eateolline(*d, 22, 0), 0);  // over both chroma rows numbered 20
  PCDHdecode(d, row.data(), 10);
  for (int x = 0; x < 10; ++x) ASSERT_EQ(row[static_cast<size_t>(x)] - 128, residualAt(1, 22, x));
  EXPECT_EQ(ir::pcd::eateolline(*d, 22, 3), 0);  // chroma 2 of the pair: over luma 23, chroma 1
  PCDHdecode(d, row.data(), 1536);
  // Read through the luma table, whose values are the chroma ones negated (0 for 3).
  for (int x = 0; x < 1536; x += 31) {
    const int c = chromaValueAt(3, 11, x);
    ASSERT_EQ(row[static_cast<size_t>(x)] - 128, c == 3 ? 0 : -c);
  }
}

TEST(RowSyncDamage, MissingRowsAndTruncatedSectionsEndWithAStatus) {
  PacOptions o;
  o.with16Base = false;
  o.keepRow = [](int, int row) { return row != 6; };
  Pac pac = buildPac(o);
  MemoryImage image(pac.bytes, 4);
  PCDloadLpt(image.handle(), 4);
  PCDsetMark(image.handle(), ir::pcd::k4BaseTableOffset, 0);
  Closer c{PCDHopenCompressor(image.handle())};
  PCDHcompressor *d = &decoderOf(c.d);
  PCDflushbuf(image.handle(), static_cast<int16_t>(image.record().base4LinePointers[1]));
  PCDHpreDecode(d);
  EXPECT_EQ(ir::pcd::eateolline(*d, 6, -1), ir::pcd::kRowNotFoundStatus);  // meets row 7

  // Cut in the middle of row 41: the stale buffer after the end never yields row 45.
  Pac whole = buildPac(o);
  int64_t cut = 389 * kSector;
  {
    MemoryImage probe(whole.bytes, 4);
    PCDloadLpt(probe.handle(), 4);
    cut = (probe.record().base4LinePointers[10] + 1) * kSector + 300;
  }
  std::vector<uint8_t> truncated(whole.bytes.begin(), whole.bytes.begin() + cut);
  MemoryImage shortImage(truncated, 4);
  PCDloadLpt(shortImage.handle(), 4);
  PCDsetMark(shortImage.handle(), ir::pcd::k4BaseTableOffset, 0);
  Closer c2{PCDHopenCompressor(shortImage.handle())};
  PCDHcompressor *d2 = &decoderOf(c2.d);
  PCDflushbuf(shortImage.handle(), static_cast<int16_t>(shortImage.record().base4LinePointers[10]));
  PCDHpreDecode(d2);
  PCDstatus last = 0;
  for (int rowNumber = 40; rowNumber < 60 && last == 0; ++rowNumber) {
    last = ir::pcd::eateolline(*d2, static_cast<int16_t>(rowNumber), -1);
    PCDHskip(d2, 1536);
  }
  EXPECT_EQ(last, ir::pcd::kRowNotFoundStatus);

  // A stream of one bits holds no sync at all.
  std::vector<uint8_t> ones(20 * 8192, 0xFF);
  placeAt(ones, kSector, storedTable(lumaCodes()));
  MemoryImage noise(ones, 3);
  Closer c3{openAt(noise, kSector)};
  PCDflushbuf(noise.handle(), 4);
  PCDHpreDecode(&decoderOf(c3.d));
  EXPECT_EQ(ir::pcd::eateolline(decoderOf(c3.d), 0, -1), ir::pcd::kRowNotFoundStatus);
}

// The multi-symbol loop against a plain model that reads T bits and takes one code at a time,
// as the decode table's rule says (later entries win where codes overlap; an uncovered prefix
// has length 0). The stream is preceded by the 16 zero bits of a reset.
std::vector<int> oneCodeAtATime(const std::vector<Code> &codes, const std::vector<uint8_t> &stream,
                                size_t count) {
  int bits = 0;
  for (const Code &c : codes) bits = std::max(bits, c.length);
  std::vector<std::pair<int, int>> table(size_t{1} << bits, {0, 0});
  for (const Code &c : codes) {
    const uint32_t first = uint32_t{c.bits} << (bits - c.length);
    for (uint32_t k = first; k < first + (uint32_t{1} << (bits - c.length)); ++k)
      table[k] = {c.value, c.length};
  }
  const auto bitAt = [&](int64_t i) -> uint32_t {
    if (i < 16) return 0;
    const auto byte = static_cast<size_t>((i - 16) / 8);
    return byte < stream.size() ? (stream[byte] >> (7 - (i - 16) % 8)) & 1 : 0;
  };
  std::vector<int> out;
  int64_t pos = 0;
  for (size_t n = 0; n < count; ++n) {
    uint32_t key = 0;
    for (int b = 0; b < bits; ++b) key = (key << 1) | bitAt(pos + b);
    out.push_back(table[key].first);
    pos += table[key].second;
  }
  return out;
}

enum class Draw {
  codes,          // codes of the set, each as likely
  mostlyFirst,    // the set's first code three times in four: long runs of short codes
  bits,           // random bits, whatever codes they make
  uncoveredLate,  // as mostlyFirst, with the bits 11 two thirds of the way
};

struct StreamCase {
  const char *name;
  std::vector<Code> codes;
  Draw draw;
};

// Luma codes (T = 7), also with a one-bit code so frequent that entries fill up with six
// values; a unary code up to 16 bits, longer than the multi-symbol index; overlapping codes read
// from random bits, one of them longer than the index, so that a short code is decided only
// where the bits after the index cannot turn it into the long one; and a set that leaves
// prefixes uncovered, where the stream stops (length 0) and the rest reads as value 0.
std::vector<StreamCase> streamCases() {
  std::vector<Code> unary;
  for (int length = 1; length <= 16; ++length) {
    const auto ones = static_cast<uint16_t>(((1u << length) - 1) & ~1u);
    unary.push_back({length, ones, static_cast<int8_t>(length * 3 - 20)});
  }
  const std::vector<Code> overlapping = {{1, 0b1, 1},   {2, 0b01, 2},  {3, 0b011, 3},
                                         {3, 0b000, 4}, {3, 0b001, 5}, {14, 0b01011000000011, 6}};
  const std::vector<Code> incomplete = {{2, 0b00, 3}, {2, 0b01, -3}, {3, 0b100, 7}};
  return {{"luma", lumaCodes(), Draw::codes},
          {"mostly one bit", lumaCodes(), Draw::mostlyFirst},
          {"unary to 16 bits", unary, Draw::codes},
          {"overlapping", overlapping, Draw::bits},
          {"incomplete", incomplete, Draw::uncoveredLate}};
}

TEST(HuffmanDecoder, MultiSymbolLoopDecodesWhatOneCodeAtATimeDecodes) {
  for (const StreamCase &c : streamCases()) {
    std::mt19937 rng(11);
    BitWriter w;
    constexpr size_t kSymbols = 30000;
    for (size_t i = 0; i < kSymbols; ++i) {
      if (c.draw == Draw::uncoveredLate && i == kSymbols * 2 / 3) w.put(0b11, 2);
      if (c.draw == Draw::bits) {
        w.put(rng() & 0xFF, 8);
      } else if (c.draw != Draw::codes && rng() % 4 != 0) {
        w.code(c.codes, c.codes[0].value);
      } else {
        w.code(c.codes, c.codes[rng() % c.codes.size()].value);
      }
    }
    const std::vector<uint8_t> stream = w.bytes();
    const std::vector<uint8_t> file = fileWith(storedTable(c.codes), 6 * kSector, stream);
    const std::vector<int> want = oneCodeAtATime(c.codes, stream, kSymbols);

    // Calls of mixed sizes and kinds, against the model.
    MemoryImage image(file, 3);
    Closer closer{openAt(image, kSector)};
    ASSERT_NE(closer.d, nullptr) << c.name;
    PCDHcompressor &d = decoderOf(closer.d);
    PCDflushbuf(image.handle(), 6);
    PCDHpreDecode(&d);
    const size_t sizes[] = {1, 2, 3, 4, 5, 7, 13, 100, 1001, 3072};
    std::vector<int> got;
    size_t done = 0;
    for (size_t call = 0; done < kSymbols; ++call) {
      const size_t n = std::min(sizes[rng() % 10], kSymbols - done);
      if (call % 3 == 2) {
        std::vector<uint8_t> pixels(3 * n, 128);
        PCDHapply(&d, pixels.data(), 3, n);
        for (size_t i = 0; i < n; ++i) got.push_back(pixels[3 * i] - 128);
      } else if (call % 7 == 5) {
        PCDHskip(&d, n);
        got.insert(got.end(), want.begin() + static_cast<ptrdiff_t>(done),
                   want.begin() + static_cast<ptrdiff_t>(done + n));
      } else {
        std::vector<uint8_t> bytes(n);
        PCDHdecode(&d, bytes.data(), n);
        for (uint8_t b : bytes) got.push_back(b - 128);
      }
      done += n;
    }
    ASSERT_EQ(got.size(), want.size()) << c.name;
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << c.name << ": symbol " << first << " differs";

    // Both builds of the symbol loop (the plain one and the one for this processor) in one call.
    for (const auto loop : {ir::pcd::SymbolLoop::plain, ir::pcd::SymbolLoop::fastest}) {
      MemoryImage whole(file, 3);
      Closer wholeCloser{openAt(whole, kSector)};
      PCDflushbuf(whole.handle(), 6);
      PCDHpreDecode(&decoderOf(wholeCloser.d));
      std::vector<uint8_t> bytes(kSymbols);
      ir::pcd::decodeSymbols(decoderOf(wholeCloser.d), bytes.data(), kSymbols, nullptr, loop);
      EXPECT_EQ(want, unbias(bytes)) << c.name;
      EXPECT_EQ(decoderOf(wholeCloser.d).bit_position, d.bit_position) << c.name;
      EXPECT_EQ(whole.record().bufferReadPointer - whole.record().sectorBuffer,
                image.record().bufferReadPointer - image.record().sectorBuffer)
          << c.name;
    }

    // One call leaves the decoder as single-symbol calls do.
    MemoryImage single(file, 3);
    Closer singleCloser{openAt(single, kSector)};
    PCDHcompressor &s = decoderOf(singleCloser.d);
    PCDflushbuf(single.handle(), 6);
    PCDHpreDecode(&s);
    for (size_t i = 0; i < kSymbols; ++i) PCDHskip(&s, 1);
    EXPECT_EQ(s.bit_position, d.bit_position) << c.name;
    EXPECT_EQ(s.current_word, d.current_word) << c.name;
    EXPECT_EQ(s.key, d.key) << c.name;
    EXPECT_EQ(s.next_word_loaded, d.next_word_loaded) << c.name;
    if (s.next_word_loaded != 0) {
      EXPECT_EQ(s.next_word, d.next_word) << c.name;
    }
    EXPECT_EQ(single.record().bufferReadPointer - single.record().sectorBuffer,
              image.record().bufferReadPointer - image.record().sectorBuffer)
        << c.name;
    EXPECT_EQ(single.record().bufferFirstSector, image.record().bufferFirstSector) << c.name;
  }
}

// A complete code of about four bits a code, as film grain gives: one 2-bit code, three of
// each length from 3 to 12 bits and six of 13 bits (the last all ones), assigned in order.
std::vector<Code> richCodes() {
  std::vector<Code> codes;
  uint32_t next = 0;
  int value = 0;
  for (int length = 2; length <= 13; ++length, next <<= 1) {
    const int n = length == 2 ? 1 : length == 13 ? 6 : 3;
    for (int i = 0; i < n; ++i, ++next) {
      codes.push_back({length, static_cast<uint16_t>(next), static_cast<int8_t>(value)});
      value = value > 0 ? -value : -value + 1;
    }
  }
  return codes;
}

// Rows of the 16Base stream order (luma 2k, luma 2k + 1, chroma 1 and chroma 2 of 2k), or of
// 4Base one after the other, coded from a set: rows decoded as pairs must give what the calls in
// turn give, in pixels or values, status and the state left, whatever the rows hold. Luma and
// 4Base pairs added to pixels, 4Base pairs and chroma 1 and 2 pairs (two decoders, two tables)
// decoded into buffers. Also rows that hold runs of ones with a row header after them (a false
// sync the look-ahead finds first), rows left out, rows cut short or longer than the count,
// a section cut off by the end of the data, and sector group boundaries put on purpose inside a
// pair's first row, its second row or the second row's header, with the data ending in the
// group after the boundary. The pairs read a memory image, a file whose groups the pass kept
// (the file is then changed, so that a read of it shows), or a file without kept groups.
enum class PairCall { applyLuma, apply4Base, decode4Base, decodeChroma };

// Where a group boundary falls in pair kBoundaryPair: `bits` after the start of the header of
// its first (row 1) or second (row 2) row, or after the end of that row's codes. Zero bits
// before that header move it there.
struct Boundary {
  int row = 0;  // 0 for none
  int64_t bits = 0;
  int64_t dataEndsAfter = 0;  // bytes after the boundary where the data ends; 0: it goes on
  bool fromCodesEnd = false;
};
constexpr int kBoundaryPair = 7;  // rows of full length, decoded in full

struct PairCase {
  const char *name;
  PairCall call;
  std::vector<Code> codes;
  std::vector<Code> chroma2Codes;  // of the chroma 2 rows; `codes` when empty
  bool falseSyncs = false;
  size_t keepBytes = 0;  // of the stream; 0 for all
  int cutInRow = 0;      // 1 or 2: the data ends halfway through that row of pair 8
  Boundary boundary = {};
};

enum class PairSource { memory, keptFile, file };

// A complete code in which any bits read as codes, each code ending at a zero bit; `bias`
// changes the values, so that two sets give two tables.
std::vector<Code> unaryAndOnes(int bias) {
  std::vector<Code> codes;
  for (int length = 1; length <= 16; ++length) {
    const auto ones = static_cast<uint16_t>(((1u << length) - 1) & ~1u);
    codes.push_back({length, ones, static_cast<int8_t>(length * 3 - 20 + bias)});
  }
  codes.push_back({16, 0xFFFF, static_cast<int8_t>(77 + bias)});
  return codes;
}

std::vector<PairCase> pairCases() {
  std::vector<Code> otherRich = richCodes();
  for (Code &c : otherRich) c.value = static_cast<int8_t>(c.value * 2 + 1);
  return {
      {"luma", PairCall::applyLuma, lumaCodes(), {}},
      {"rich", PairCall::applyLuma, richCodes(), {}},
      {"false syncs", PairCall::applyLuma, unaryAndOnes(0), {}, true, 0},
      {"cut off", PairCall::applyLuma, richCodes(), {}, false, 40000},
      {"4Base", PairCall::apply4Base, richCodes(), {}},
      {"4Base decoded", PairCall::decode4Base, richCodes(), {}},
      {"4Base decoded, false syncs", PairCall::decode4Base, unaryAndOnes(0), {}, true, 0},
      {"4Base decoded, cut off in the first row",
       PairCall::decode4Base,
       richCodes(),
       {},
       false,
       0,
       1},
      {"4Base decoded, cut off in the second row",
       PairCall::decode4Base,
       richCodes(),
       {},
       false,
       0,
       2},
      {"chroma", PairCall::decodeChroma, richCodes(), otherRich, false, 0},
      {"chroma, short codes", PairCall::decodeChroma, lumaCodes(), chromaCodes(), false, 0},
      {"chroma, false syncs", PairCall::decodeChroma, unaryAndOnes(0), unaryAndOnes(1), true, 0},
      {"chroma, cut off in the first row", PairCall::decodeChroma, richCodes(), otherRich, false, 0,
       1},
      {"chroma, cut off in the second row", PairCall::decodeChroma, richCodes(), otherRich, false,
       0, 2}};
}

// Pairs across a group boundary, for each call.
std::vector<PairCase> boundaryCases() {
  std::vector<Code> otherRich = richCodes();
  for (Code &c : otherRich) c.value = static_cast<int8_t>(c.value * 2 + 1);
  const struct {
    const char *name;
    Boundary boundary;
  } places[] = {
      {"first row across", {1, 4000}},
      {"second row across", {1, 40 + 4000, 0, true}},
      {"second header split in its sync", {1, 12, 0, true}},
      {"second header split after its sync", {1, 30, 0, true}},
      {"boundary at the second row's first code", {1, 40, 0, true}},
      {"data ends in the next group in the first row", {1, 1600, 300}},
      {"first row across, data ends in the next group in the second row", {1, -2000, 555, true}},
      {"second row across, data ends in the next group in it", {1, 4040, 300, true}},
      {"first row ends 20 bits before the boundary", {1, 20, 0, true}},
      {"first row ends 3 bits before the boundary", {1, 3, 0, true}},
      {"first row ends at the boundary", {1, 0, 0, true}},
      {"first row ends 5 bits after the boundary", {1, -5, 0, true}},
      {"first row ends 17 bits after the boundary", {1, -17, 0, true}},
      {"second row ends 9 bits before the boundary", {2, 9, 0, true}},
      {"second row ends at the boundary", {2, 0, 0, true}},
      {"second row ends 5 bits after the boundary", {2, -5, 0, true}}};
  const struct {
    const char *name;
    PairCall call;
  } calls[] = {{"luma", PairCall::applyLuma},
               {"4Base", PairCall::apply4Base},
               {"4Base decoded", PairCall::decode4Base},
               {"chroma", PairCall::decodeChroma}};
  std::vector<PairCase> cases;
  for (const auto &call : calls) {
    for (const auto &place : places) {
      static std::vector<std::string> names;
      names.push_back(std::string(call.name) + ", " + place.name);
      cases.push_back({names.back().c_str(), call.call, richCodes(),
                       call.call == PairCall::decodeChroma ? otherRich : std::vector<Code>{}, false,
                       0, 0, place.boundary});
    }
  }
  return cases;
}

// The image a pair reads: a memory image, or a file image of the same bytes.
class PairImage {
 public:
  PairImage(const std::vector<uint8_t> &bytes, PairSource source) : source_(source) {
    if (source == PairSource::memory) {
      memory_ = std::make_unique<MemoryImage>(bytes, 5);
      return;
    }
    path_ = ir::pcd::test::scratchPath("row_pairs.pcd");
    ir::pcd::test::writeFile(path_, bytes);
    if (ioFileOpen(path_.c_str(), "r", nullptr, &file_) == 0) file_ = 0;
    file_image_ = std::make_unique<ir::pcd::test::BareImage>(file_);
  }
  ~PairImage() {
    file_image_.reset();
    if (file_ != 0) ioFileClose(file_);
  }
  PairImage(const PairImage &) = delete;
  PairImage &operator=(const PairImage &) = delete;

  PCDimageHandle handle() const {
    return memory_ != nullptr ? memory_->handle() : file_image_->handle();
  }
  PCDimage &record() const { return **handle(); }
  // Every byte of the file changed, its length kept.
  void changeFile(std::vector<uint8_t> bytes) const {
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(~b);
    ir::pcd::test::writeFile(path_, bytes);
  }
  PairSource source() const { return source_; }

 private:
  PairSource source_;
  std::unique_ptr<MemoryImage> memory_;
  std::string path_;
  uint64_t file_ = 0;
  std::unique_ptr<ir::pcd::test::BareImage> file_image_;
};

void expectSameState(const PCDHcompressor &p, const PCDHcompressor &t) {
  ASSERT_EQ(p.bit_position, t.bit_position);
  ASSERT_EQ(p.current_word, t.current_word);
  ASSERT_EQ(p.key, t.key);
  ASSERT_EQ(p.next_word_loaded, t.next_word_loaded);
  if (t.next_word_loaded != 0) {
    ASSERT_EQ(p.next_word, t.next_word);
  }
}

void takeStream(const PCDHcompressor &from, PCDHcompressor &to) {
  to.current_word = from.current_word;
  to.next_word = from.next_word;
  to.bit_position = from.bit_position;
  to.next_word_loaded = from.next_word_loaded;
}

TEST(HuffmanDecoder, RowPairsDecodeWhatTheCallsInTurnDecode) {
  std::vector<PairCase> cases = pairCases();
  for (PairCase &c : boundaryCases()) cases.push_back(std::move(c));
  for (const PairCase &c : cases) {
    std::mt19937 rng(5);
    BitWriter w;
    constexpr int kPairs = 24;
    // Codes drawn as random bits would give them (a code of L bits once in 2^L), none all ones.
    const auto codesInto = [](BitWriter &out, std::mt19937 &random, const std::vector<Code> &set,
                              size_t n) {
      for (size_t i = 0; i < n;) {
        const auto r = static_cast<uint32_t>(random());
        for (const Code &code : set) {
          if (code.bits != (1u << code.length) - 1 && r >> (32 - code.length) == code.bits) {
            out.code(set, code.value);
            ++i;
            break;
          }
        }
      }
    };
    const auto codes = [&](const std::vector<Code> &set, size_t n) { codesInto(w, rng, set, n); };
    const bool fourBase = c.call == PairCall::apply4Base || c.call == PairCall::decode4Base;
    const bool chroma = c.call == PairCall::decodeChroma;
    const std::vector<Code> &chroma2 = c.chroma2Codes.empty() ? c.codes : c.chroma2Codes;
    const int pairedPlane = chroma ? 2 : 0;  // the plane of the first row of a pair
    const size_t rowLength = fourBase || chroma ? 1536 : 3072;
    size_t keepBytes = c.keepBytes;
    constexpr int64_t kStreamAt = 6 * kSector;
    int64_t fileEnd = 0;  // where the boundary case makes the data end; 0 for no cut
    for (int k = 0; k < kPairs; ++k) {
      for (const auto &[plane, row] : {std::pair{0, 2 * k}, std::pair{0, 2 * k + 1},
                                       std::pair{2, 2 * k}, std::pair{3, 2 * k}}) {
        // Rows left out, late enough that the pairs before them show the rest (the calls fail
        // from there on).
        if ((k == 20 && plane == 0 && row == 41) || (k == 21 && plane == 3) ||
            (fourBase && plane != 0)) {
          continue;
        }
        const int pairRow = plane == pairedPlane ? 1 + (chroma ? 0 : row % 2) : chroma ? 2 : 0;
        const std::vector<Code> &set = plane == 3 ? chroma2 : c.codes;
        const size_t length = plane == 0 && !fourBase ? 3072 : 1536;
        // A row a little longer or shorter than its count now and then.
        const size_t n = k % 5 == 3 ? length - 40 : k % 5 == 4 ? length + 9 : length;
        if (k == kBoundaryPair && pairRow == c.boundary.row) {
          // Zero bits between the rows, so that the boundary falls where the case puts it.
          constexpr int64_t kGroupBits = 8 * 8192;
          int64_t anchor = c.boundary.bits;
          if (c.boundary.fromCodesEnd) {
            // The row's codes as they will be drawn: header, then the codes.
            std::mt19937 again = rng;
            BitWriter probe;
            codesInto(probe, again, set, n);
            anchor += 40 + probe.bits();
          }
          const int64_t at = 8 * kStreamAt + w.bits() + anchor;
          for (int64_t pad = (kGroupBits - at % kGroupBits) % kGroupBits; pad > 0; pad -= 32) {
            w.put(0, static_cast<int>(std::min<int64_t>(pad, 32)));
          }
          if (c.boundary.dataEndsAfter != 0) {
            fileEnd = (8 * kStreamAt + w.bits() + anchor) / 8 + c.boundary.dataEndsAfter;
          }
        }
        w.header(plane, row);
        if (k == 8 && pairRow == c.cutInRow) keepBytes = static_cast<size_t>(w.bits() / 8 + 300);
        if (c.falseSyncs && plane == pairedPlane && row % 2 == 0) {
          // Two all-ones codes, then a header of the pair's second row the look-ahead takes: a
          // code ends at each zero bit, so the header's bits are whole codes.
          const size_t before = rng() % 1000;
          const auto header = chroma ? (3u << 14) | (static_cast<uint32_t>(row) << 1)
                                     : static_cast<uint32_t>(row + 1) << 1;
          codes(set, before);
          w.put(0xFFFFFFFF, 32);
          w.put(header, 17);
          codes(set, n - before - 2 - static_cast<size_t>(17 - std::popcount(header)));
        } else {
          codes(set, n);
        }
      }
    }
    std::vector<uint8_t> stream = w.bytes();
    if (keepBytes != 0) stream.resize(keepBytes);
    std::vector<uint8_t> file = fileWith(storedTable(c.codes), kStreamAt, stream);
    placeAt(file, 3 * kSector, storedTable(chroma2));
    // A stream cut off in a row is where the data ends: the row runs past it.
    if (c.cutInRow != 0) file.resize(static_cast<size_t>(kStreamAt) + keepBytes);
    if (fileEnd != 0) file.resize(static_cast<size_t>(fileEnd));

    for (const auto &[loop, source] :
         {std::pair{ir::pcd::SymbolLoop::plain, PairSource::memory},
          std::pair{ir::pcd::SymbolLoop::fastest, PairSource::memory},
          std::pair{ir::pcd::SymbolLoop::fastest, PairSource::keptFile},
          std::pair{ir::pcd::SymbolLoop::plain, PairSource::keptFile},
          std::pair{ir::pcd::SymbolLoop::fastest, PairSource::file},
          std::pair{ir::pcd::SymbolLoop::plain, PairSource::file}}) {
      SCOPED_TRACE(testing::Message()
                   << "source " << static_cast<int>(source) << ", loop " << static_cast<int>(loop));
      PairImage paired(file, source);
      MemoryImage inTurn(file, 5);
      Closer pairCloser{openAt(paired.handle(), kSector)}, turnCloser{openAt(inTurn, kSector)};
      Closer pair2Closer{openAt(paired.handle(), 3 * kSector)},
          turn2Closer{openAt(inTurn, 3 * kSector)};
      ASSERT_NE(pairCloser.d, nullptr) << c.name;
      ASSERT_NE(pair2Closer.d, nullptr) << c.name;
      PCDHcompressor &p = decoderOf(pairCloser.d), &t = decoderOf(turnCloser.d);
      // The decoder of a pair's second row: the chroma 2 one, or the same.
      PCDHcompressor &p2 = chroma ? decoderOf(pair2Closer.d) : p;
      PCDHcompressor &t2 = chroma ? decoderOf(turn2Closer.d) : t;
      const int plane = fourBase ? ir::pcd::kPlane4Base : chroma ? ir::pcd::kPlaneChroma1 : 0;
      const int secondPlane = chroma ? ir::pcd::kPlaneChroma2 : plane;
      ir::pcd::StreamEnd pairEnd, turnEnd;
      ir::pcd::KeptSectorGroups kept;
      if (source == PairSource::keptFile) {
        // Every group kept as an earlier pass would have read it, then the file changed: the
        // pairs may not read it again.
        ir::pcd::StreamEnd reading;
        reading.kept = &kept;
        for (int64_t sector = 4; sector <= static_cast<int64_t>(file.size()) / kSector + 8;
             sector += 4) {
          ir::pcd::loadSectorGroup(paired.record(), static_cast<int16_t>(sector), &reading);
        }
        pairEnd.kept = &kept;
      }
      for (const PCDimageHandle image : {paired.handle(), inTurn.handle()}) PCDflushbuf(image, 6);
      if (source == PairSource::keptFile) {
        paired.changeFile(file);
        // Away from the stream's window, so that a read of the stream's groups shows the change.
        uint8_t byte = 0;
        PCDsetMark(paired.handle(), 0, 0);
        PCDreadSome(paired.handle(), &byte, 1);
      }
      PCDHpreDecode(&p);
      PCDHpreDecode(&t);
      for (int k = 0; k < kPairs; ++k) {
        SCOPED_TRACE(testing::Message() << c.name << ", pair " << k);
        const auto row = static_cast<int16_t>(2 * k);
        const auto secondRow = static_cast<int16_t>(chroma ? row : row + 1);
        const PCDstatus first = ir::pcd::eateolline(p, row, plane, &pairEnd);
        ASSERT_EQ(first, ir::pcd::eateolline(t, row, plane, &turnEnd));
        if (first != pcdSuccess) continue;
        const uint64_t skip = k % 3 == 1 && !fourBase && !chroma ? 17 : 0;
        const uint64_t count = k % 4 == 2 ? 1000 : rowLength - skip;
        const int64_t stride = k % 2 == 0 ? 1 : 3;
        std::vector<uint8_t> pixels(static_cast<size_t>(2 * 3072 * stride));
        for (uint8_t &b : pixels) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expected = pixels;
        uint8_t *second = pixels.data() + 3072 * stride;
        uint8_t *expectedSecond = expected.data() + 3072 * stride;
        PCDstatus got, want;
        if (c.call == PairCall::applyLuma || c.call == PairCall::apply4Base) {
          got = ir::pcd::applyRowPair(p, pixels.data(), second, stride, skip, count, secondRow,
                                      plane, &pairEnd, loop);
          ir::pcd::skipSymbols(t, skip, &turnEnd);
          ir::pcd::applySymbols(t, expected.data(), stride, count, &turnEnd);
          want = ir::pcd::eateolline(t, secondRow, plane, &turnEnd);
          if (want == pcdSuccess) {
            ir::pcd::skipSymbols(t, skip, &turnEnd);
            ir::pcd::applySymbols(t, expectedSecond, stride, count, &turnEnd);
          }
        } else {
          bool inside = false;
          got = ir::pcd::decodeRowPair(p, p2, pixels.data(), second, count, secondRow, secondPlane,
                                       &pairEnd, &inside, loop);
          ir::pcd::decodeSymbols(t, expected.data(), count, &turnEnd, loop);
          want = ir::pcd::checkInsideData(t, turnEnd);
          ASSERT_EQ(inside, want == pcdSuccess);
          if (want == pcdSuccess) {
            if (chroma) takeStream(t, t2);
            want = ir::pcd::eateolline(t2, secondRow, secondPlane, &turnEnd);
          }
          if (want == pcdSuccess) ir::pcd::decodeSymbols(t2, expectedSecond, count, &turnEnd, loop);
        }
        ASSERT_EQ(got, want);
        ASSERT_TRUE(pixels == expected);
        expectSameState(p, t);
        if (chroma) {
          expectSameState(p2, t2);
          // As the chroma pass does: the chroma 1 decoder goes on from the chroma 2 row.
          takeStream(p2, p);
          takeStream(t2, t);
        }
        ASSERT_EQ(paired.record().bufferFirstSector, inTurn.record().bufferFirstSector);
        ASSERT_EQ(paired.record().bufferReadPointer - paired.record().sectorBuffer,
                  inTurn.record().bufferReadPointer - inTurn.record().sectorBuffer);
        ASSERT_EQ(pairEnd.dataEnd, turnEnd.dataEnd);
      }
    }
  }
}

}  // namespace

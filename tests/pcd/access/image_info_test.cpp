/*
 * Checks how descriptive data is copied out of Photo CD files: PCDreadImageInfo fills a record
 * from an Image Pac's header, read from memory or a file, and PCDmemReadInfoFile splits a disc
 * info file held in memory. The writer builds the input files, and nearly all expected values come
 * from the same bytes, so a field read from the wrong offset shows as a mismatch. Result records
 * are often filled with 0xAA first, which tells bytes that were written from bytes left alone. The
 * last test covers the byte comparison and the version limit by themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "pcd/core/image_record.h"
#include "pcd/core/scratch_file.h"
#include "writer/image_pac_writer.h"

namespace {

using ir::pcd::test::openScratchFile;
namespace writer = ir::writer;
using Bytes = std::vector<uint8_t>;

// An Image Pac whose description bytes 9-361 count upwards, so that every field shows where
// it came from.
Bytes describedImagePac() {
  writer::ImagePacOptions options;
  writer::HeaderBytes description;
  description.offset = 9;
  // The value wraps at 256: offset 9 gives 28, offset 84 gives 253 and offset 85 gives 0. Steps of
  // 3 repeat only after 256 bytes, so a field read a few bytes off cannot match by chance.
  for (size_t i = 9; i <= 361; ++i) description.bytes.push_back(static_cast<uint8_t>(i * 3 + 1));
  options.headerBytes.push_back(description);
  return writer::writeImagePac(writer::syntheticScene(), options);
}

// The record as it must come out: each field's header bytes, the 64-bit fields padded by zeros.
PCDimageInfo expectedInfo(const Bytes &imagePac) {
  const uint8_t *h = imagePac.data() + 2048;
  PCDimageInfo info;
  // Clearing comes first because the record is later compared as raw memory: padding and the upper
  // halves of header_13 and header_17, which get four bytes each, must be zero. The copies below
  // cover header bytes 7 to 361 without a gap.
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.version, h + 7, 2);
  std::memcpy(info.header_9, h + 9, 2);
  std::memcpy(info.header_11, h + 11, 2);
  std::memcpy(&info.header_13, h + 13, 4);
  std::memcpy(&info.header_17, h + 17, 4);
  info.header_21 = h[21];
  std::memcpy(info.header_22, h + 22, 20);
  std::memcpy(info.header_42, h + 42, 20);
  std::memcpy(info.header_62, h + 62, 16);
  std::memcpy(info.header_78, h + 78, 4);
  std::memcpy(info.header_82, h + 82, 8);
  std::memcpy(info.header_90, h + 90, 20);
  std::memcpy(info.header_110, h + 110, 2);
  std::memcpy(info.header_112, h + 112, 20);
  info.header_132 = h[132];
  std::memcpy(info.header_133, h + 133, 32);
  std::memcpy(info.header_165, h + 165, 60);
  std::memcpy(info.scene_balance, h + 225, 106);
  info.header_331 = h[331];
  std::memcpy(info.header_332, h + 332, 30);
  return info;
}

// Compares padding too, so a record that was prefilled with 0xAA matches only if the reader has
// set each of its bytes.
void expectSameInfo(const PCDimageInfo &a, const PCDimageInfo &b) {
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(ReadImageInfo, CopiesTheDescriptionFromMemoryAndFromAFile) {
  const Bytes bytes = describedImagePac();
  const PCDimageInfo expected = expectedInfo(bytes);
  EXPECT_EQ(expected.header_9[0], 28);  // the fixture really holds the description

  PCDmemDescriptor descriptor{};
  descriptor.data = bytes.data();
  descriptor.length = static_cast<int32_t>(bytes.size());
  PCDimageHandle memoryImage = nullptr;
  ASSERT_EQ(PCDmemOpen(&descriptor, &memoryImage), pcdSuccess);
  PCDimageInfo info;
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(PCDreadImageInfo(memoryImage, &info), pcdSuccess);
  expectSameInfo(info, expected);
  EXPECT_EQ(PCDclose(memoryImage), pcdSuccess);

  const uint64_t file = openScratchFile("described.pcd", bytes);
  ASSERT_NE(file, 0u);
  PCDimageHandle fileImage = nullptr;
  ASSERT_EQ(PCDopen(file, nullptr, &fileImage), pcdSuccess);
  // Filled again so that the file read cannot pass on what the memory read left behind.
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(PCDreadImageInfo(fileImage, &info), pcdSuccess);
  expectSameInfo(info, expected);
  EXPECT_EQ(PCDclose(fileImage), pcdSuccess);
}

TEST(ReadImageInfo, ReadsTheFileOnceAndCachesNothingOnFailure) {
  const Bytes bytes = describedImagePac();
  const uint64_t file = openScratchFile("described.pcd", bytes);
  ASSERT_NE(file, 0u);
  PCDimageHandle image = nullptr;
  ASSERT_EQ(PCDopen(file, nullptr, &image), pcdSuccess);
  // A handle points to a pointer to the record, hence the two dereferences.
  PCDimage &record = **image;

  // A stream that cannot be positioned: the request fails and nothing is kept.
  record.stream = 0;
  PCDimageInfo info;
  EXPECT_EQ(PCDreadImageInfo(image, &info), pcdSeekFailed);
  EXPECT_EQ(record.imageInfo, nullptr);

  // The next request reads; later ones are served from the record even without a stream.
  record.stream = file;
  ASSERT_EQ(PCDreadImageInfo(image, &info), pcdSuccess);
  ASSERT_NE(record.imageInfo, nullptr);
  const DataHandle cached = record.imageInfo;
  // With stream 0 a read from the file would fail as it did above, so success here shows that the
  // cached copy was used.
  record.stream = 0;
  PCDimageInfo again;
  ASSERT_EQ(PCDreadImageInfo(image, &again), pcdSuccess);
  EXPECT_EQ(record.imageInfo, cached);
  expectSameInfo(again, info);
  // PCDclose closes the stream held in the record, so the real one must be back before then.
  record.stream = file;

  EXPECT_EQ(PCDreadImageInfo(image, nullptr), pcdBadParameter);
  EXPECT_EQ(PCDreadImageInfo(nullptr, &info), pcdBadParameter);
  EXPECT_EQ(PCDclose(image), pcdSuccess);
}

Bytes discInfoFile(uint16_t version) {
  writer::DiscInfoOptions options;
  options.version = version;
  // File byte n holds 0x40 + n - 10, so byte 37 holds 0x40 + 27.
  for (size_t i = 0; i < options.bytes10to37.size(); ++i) {
    options.bytes10to37[i] = static_cast<uint8_t>(0x40 + i);
  }
  return writer::writeDiscInfo(options);
}

TEST(MemReadInfoFile, CopiesTheItemsAndLeavesTheHighHalvesAlone) {
  const Bytes bytes = discInfoFile(0x0105);
  PCDdiscInfo info;
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(PCDmemReadInfoFile(bytes.data(), &info), pcdSuccess);

  EXPECT_EQ(0, std::memcmp(info.signature, "PHOTO_CD", 8));
  EXPECT_EQ(info.version_high, 0x01);
  EXPECT_EQ(info.version_low, 0x05);
  EXPECT_EQ(0, std::memcmp(info.bytes_10, bytes.data() + 10, 8));
  EXPECT_EQ(0, std::memcmp(info.bytes_18, bytes.data() + 18, 4));
  const auto *b22 = reinterpret_cast<const uint8_t *>(&info.bytes_22);
  const auto *b26 = reinterpret_cast<const uint8_t *>(&info.bytes_26);
  EXPECT_EQ(0, std::memcmp(b22, bytes.data() + 22, 4));
  EXPECT_EQ(0, std::memcmp(b26, bytes.data() + 26, 4));
  // Only the first four bytes of the wider field are written; the rest keep the 0xAA fill.
  EXPECT_EQ(0, std::memcmp(b22 + 4, "\xAA\xAA\xAA\xAA", 4));
  EXPECT_EQ(0, std::memcmp(b26 + 4, "\xAA\xAA\xAA\xAA", 4));
  EXPECT_EQ(0, std::memcmp(info.bytes_30, bytes.data() + 30, 2));
  EXPECT_EQ(info.byte_32, bytes[32]);
  EXPECT_EQ(info.byte_33, bytes[33]);
  EXPECT_EQ(0, std::memcmp(info.bytes_34, bytes.data() + 34, 2));
  EXPECT_EQ(info.byte_36, bytes[36]);
  EXPECT_EQ(info.byte_37, 0x40 + 27);
}

TEST(MemReadInfoFile, ChecksSignatureThenVersion) {
  PCDdiscInfo info{};
  Bytes bytes = discInfoFile(5);
  // This is the last of the eight signature bytes, so a shorter comparison would miss it.
  bytes[7] = 'X';
  EXPECT_EQ(PCDmemReadInfoFile(bytes.data(), &info), pcdNoSignature);
  EXPECT_EQ(info.signature[7], 'X');  // filled before the check
  EXPECT_EQ(info.byte_37, 0x40 + 27);

  EXPECT_EQ(PCDmemReadInfoFile(discInfoFile(4).data(), &info), pcdUnsupportedFile);
  EXPECT_EQ(PCDmemReadInfoFile(discInfoFile(5).data(), &info), pcdSuccess);
  EXPECT_EQ(PCDmemReadInfoFile(nullptr, &info), pcdBadParameter);
  // The signature in bytes is still broken, yet the missing record is what gets reported:
  // arguments are checked first.
  EXPECT_EQ(PCDmemReadInfoFile(bytes.data(), nullptr), pcdBadParameter);
}

TEST(HeaderChecks, CompareBytesAndVersions) {
  // The strings differ only at index 6, so six bytes match and seven do not; a length of zero
  // counts as equal.
  const uint8_t a[] = "PCD_IPI";
  const uint8_t b[] = "PCD_IPX";
  EXPECT_EQ(PCDstrneq(a, b, 6), 1);
  EXPECT_EQ(PCDstrneq(a, b, 7), 0);
  EXPECT_EQ(PCDstrneq(a, b, 0), 1);
  EXPECT_EQ(PCDdiskVersionCheck(4), pcdUnsupportedFile);
  EXPECT_EQ(PCDdiskVersionCheck(5), pcdSuccess);
  // There is no upper limit, and the largest 16-bit value must not be taken for -1.
  EXPECT_EQ(PCDdiskVersionCheck(0xFFFF), pcdSuccess);
}

}  // namespace

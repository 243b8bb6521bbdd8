/*
 * Exercises positioned reads on images held in memory or in a file, and the sector buffer built on
 * top of them. The read tests set the mark, read, and compare against the pattern block, using
 * filler bytes to show where copying stopped. The two sources differ at the end: an empty read
 * succeeds on a memory image and fails on a file image. The buffer tests look straight into the
 * image record after each flush or fill, where the first sector, read pointer and bytes left must
 * agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pcd/core/bare_image.h"
#include "pcd/core/scratch_file.h"

namespace {

using ir::pcd::test::BareImage;
using ir::pcd::test::openScratchFile;
using ir::pcd::test::patternBlock;
using ir::pcd::test::patternByte;

// A multiple of 4, so the last group of four sectors is a whole one.
constexpr size_t kSectors = 400;

// With the mark at 4990, a request for 100 bytes copies 10 and still reports success, so the
// status does not tell a caller how much arrived. The second read starts at the end and copies
// nothing, again with success.
TEST(MemoryImageReads, StopAtTheEndOfTheBlockLeavingTheRestAlone) {
  const std::vector<uint8_t> block = patternBlock(5000);
  BareImage image{block};
  const auto length = static_cast<int64_t>(block.size());
  ASSERT_EQ(PCDsetMark(image.handle(), length - 10, 0), pcdSuccess);

  std::vector<uint8_t> out(100, 0xEE);
  ASSERT_EQ(PCDreadSome(image.handle(), out.data(), 100), pcdSuccess);
  EXPECT_EQ(0, std::memcmp(out.data(), block.data() + length - 10, 10));
  EXPECT_EQ(out[10], 0xEE);
  EXPECT_EQ(out[99], 0xEE);

  std::vector<uint8_t> again(100, 0xEE);
  ASSERT_EQ(PCDreadSome(image.handle(), again.data(), 100), pcdSuccess);
  EXPECT_EQ(again, std::vector<uint8_t>(100, 0xEE));
}

TEST(MemoryImageReads, PositionByEveryMode) {
  const std::vector<uint8_t> block = patternBlock(5000);
  BareImage image{block};
  const PCDimageHandle h = image.handle();
  uint8_t byte = 0;

  // Mode 2 on a memory image goes to the last byte, 4999 here, not one past it, which is why a
  // byte can still be read.
  ASSERT_EQ(PCDsetMark(h, 12345, 2), pcdSuccess);  // the position is not used
  ASSERT_EQ(PCDreadSome(h, &byte, 1), pcdSuccess);
  EXPECT_EQ(byte, block.back());

  ASSERT_EQ(PCDsetMark(h, 100, 0), pcdSuccess);
  // Mode 1 is relative: 100 + 50 gives 150, and the one-byte read then moves the mark to 151.
  ASSERT_EQ(PCDsetMark(h, 50, 1), pcdSuccess);
  ASSERT_EQ(PCDreadSome(h, &byte, 1), pcdSuccess);
  EXPECT_EQ(byte, block[150]);
  ASSERT_EQ(PCDsetMark(h, 999, 7), pcdSuccess);  // unknown modes change nothing
  ASSERT_EQ(PCDreadSome(h, &byte, 1), pcdSuccess);
  EXPECT_EQ(byte, block[151]);

  // A position before the block is refused and the old one kept.
  EXPECT_EQ(PCDsetMark(h, -1, 0), pcdSeekFailed);
  // The mark stands at 152, so -200 would give -48. The next read still returning byte 152 shows
  // that neither refused call moved it.
  EXPECT_EQ(PCDsetMark(h, -200, 1), pcdSeekFailed);
  ASSERT_EQ(PCDreadSome(h, &byte, 1), pcdSuccess);
  EXPECT_EQ(byte, block[152]);

  // Past the end is a position, from which nothing is read.
  ASSERT_EQ(PCDsetMark(h, 1 << 20, 0), pcdSuccess);
  // A filler value, since the status is success whether or not a byte was written.
  byte = 0x5A;
  ASSERT_EQ(PCDreadSome(h, &byte, 1), pcdSuccess);
  EXPECT_EQ(byte, 0x5A);
}

TEST(ImageReads, RefuseBadArguments) {
  const std::vector<uint8_t> block = patternBlock(100);
  BareImage image{block};
  uint8_t byte = 0;
  EXPECT_EQ(PCDsetMark(nullptr, 0, 0), pcdBadParameter);
  EXPECT_EQ(PCDreadSome(nullptr, &byte, 1), pcdBadParameter);
  EXPECT_EQ(PCDreadSome(image.handle(), nullptr, 1), pcdBadParameter);
  EXPECT_EQ(PCDreadSome(image.handle(), &byte, -1), pcdBadParameter);
}

TEST(FileImageReads, ShortReadsSucceedAndEmptyOnesFail) {
  const std::vector<uint8_t> bytes = patternBlock(5000);
  const uint64_t file = openScratchFile("reads.bin", bytes);
  ASSERT_NE(file, 0u);
  {
    // The inner scope destroys the image before its file is closed below.
    BareImage image{file};
    const PCDimageHandle h = image.handle();
    std::vector<uint8_t> out(100, 0xEE);
    ASSERT_EQ(PCDsetMark(h, 4990, 0), pcdSuccess);
    ASSERT_EQ(PCDreadSome(h, out.data(), 100), pcdSuccess);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 4990, 10));
    EXPECT_EQ(out[10], 0xEE);
    // The mark is at 5000 after the short read. A file image reports a read that gets no bytes as
    // a failure.
    EXPECT_EQ(PCDreadSome(h, out.data(), 100), pcdReadFailed);

    // On a file image mode 2 does use the offset: 5000 - 8 is 4992, and 3 more gives 4995.
    ASSERT_EQ(PCDsetMark(h, -8, 2), pcdSuccess);
    ASSERT_EQ(PCDsetMark(h, 3, 1), pcdSuccess);
    ASSERT_EQ(PCDreadSome(h, out.data(), 1), pcdSuccess);
    EXPECT_EQ(out[0], bytes[4995]);
    EXPECT_EQ(PCDsetMark(h, -1, 0), pcdSeekFailed);
  }
  EXPECT_EQ(ioFileClose(file), 1);
}

// The members depend on their order: the block is filled first, the image is built from it, and
// the record reference is bound to that image.
class SectorBuffer : public ::testing::Test {
 protected:
  std::vector<uint8_t> block = patternBlock(kSectors * 2048);
  BareImage image{block};
  PCDimage &record = image.record();

  const uint8_t *sectorStart(size_t sector) const { return block.data() + sector * 2048; }
};

// Groups hold four sectors of 2048 bytes and start at a multiple of 4. Sector 395 thus loads 392
// to 395 and points 3 * 2048 bytes in, with one sector left.
TEST_F(SectorBuffer, FlushLoadsTheGroupOnceAndPointsAtTheSector) {
  PCDflushbuf(image.handle(), 388);
  EXPECT_EQ(record.bufferFirstSector, 388);
  EXPECT_EQ(record.bufferReadPointer, record.sectorBuffer);
  EXPECT_EQ(record.bufferBytesLeft, 8192);
  EXPECT_EQ(0, std::memcmp(record.sectorBuffer, sectorStart(388), 8192));

  // Already loaded: nothing is read, so a change in the source does not show.
  block[389 * 2048] ^= 0xFF;
  PCDflushbuf(image.handle(), 389);
  EXPECT_EQ(record.bufferReadPointer, record.sectorBuffer + 2048);
  EXPECT_EQ(record.bufferBytesLeft, 6144);  // sectors 389 to 391 remain
  // Compared with the pattern function because the block itself was changed just above.
  EXPECT_EQ(record.sectorBuffer[2048], patternByte(389 * 2048));

  PCDflushbuf(image.handle(), 395);
  EXPECT_EQ(record.bufferFirstSector, 392);
  EXPECT_EQ(record.bufferReadPointer, record.sectorBuffer + 3 * 2048);
  EXPECT_EQ(record.bufferBytesLeft, 2048);
  EXPECT_EQ(0, std::memcmp(record.sectorBuffer, sectorStart(392), 8192));
}

TEST_F(SectorBuffer, FillLoadsTheNextGroupFromItsOwnPlace) {
  PCDflushbuf(image.handle(), 388);
  PCDflushbuf(image.handle(), 390);                         // loaded already; reads nothing
  ASSERT_EQ(PCDsetMark(image.handle(), 0, 0), pcdSuccess);  // another reader moved the file

  // Fill takes the group after 388, hence 392, seeks there itself, and consumes the first byte:
  // 8192 - 1 remain. That byte is 392 cut to eight bits, 136.
  EXPECT_EQ(PCDfillbuf(image.handle()), patternByte(392 * 2048));
  EXPECT_EQ(record.bufferFirstSector, 392);
  EXPECT_EQ(record.bufferBytesLeft, 8191);
  EXPECT_EQ(record.bufferReadPointer, record.sectorBuffer + 1);
  EXPECT_EQ(0, std::memcmp(record.sectorBuffer, sectorStart(392), 8192));
}

TEST_F(SectorBuffer, EmptyAndReleaseResetTheState) {
  PCDflushbuf(image.handle(), 390);
  record.bufferReadOffset = 77;
  PCDemptysecbuf(image.handle());
  EXPECT_EQ(record.bufferFirstSector, 0);
  EXPECT_EQ(record.bufferBytesLeft, 0);
  // Emptying leaves the read offset alone; releasing the buffer below clears it too.
  EXPECT_EQ(record.bufferReadOffset, 77);

  EXPECT_EQ(pcdReleaseSectorBuffer(image.handle()), pcdSuccess);
  EXPECT_EQ(record.sectorBuffer, nullptr);
  EXPECT_EQ(record.bufferReadOffset, 0);
  // Without a buffer the primitives do nothing.
  PCDflushbuf(image.handle(), 388);
  EXPECT_EQ(PCDfillbuf(image.handle()), 0);
  EXPECT_EQ(record.bufferFirstSector, 0);
}

}  // namespace

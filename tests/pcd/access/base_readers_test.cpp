/*
 * Checks the row operations, the row readers for images and disk files, and the read-ahead beneath
 * them against planes and byte streams supplied by the fixture. An image read sets resolution and
 * format, prepares a buffer at a first row, asks for consecutive rows and releases the buffer;
 * disk reads take the same path with a record in place of an image handle. Where both sources are
 * tried, memory and file must give the same bytes. A Base row pair takes 2304 bytes: two luma rows
 * of 768, then two chroma rows of 384.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tests/pcd/access/pipeline_fixture.h"

namespace {

using namespace ir::pcd::test;
namespace writer = ir::writer;

// The four samples start in the right half and are spread over the whole row: 10 and 20 get 15
// between them, 30 and 41 get 71 / 2 rounded up to 36, and the last one repeats.
TEST(RowOperations, WidenAverageAndHalve) {
  uint8_t expand[8] = {0, 0, 0, 0, 10, 20, 30, 41};
  PCDexpandChroma(expand, 8);
  EXPECT_EQ(std::vector<uint8_t>(expand, expand + 8),
            (std::vector<uint8_t>{10, 15, 20, 25, 30, 36, 41, 41}));

  // Only even positions are read, so the 99s and 0s must leave no trace. Position 0 is the mean of
  // 10 and 20, which is 15. Position 1 is the mean of 10, 20, 20 and 30, rounded to 20. The last
  // position repeats its neighbour.
  uint8_t destination[8] = {10, 99, 20, 99, 30, 99, 40, 99};
  const uint8_t source[8] = {20, 0, 30, 0, 50, 0, 60, 0};
  PCDverticalInterp(destination, source, 8);
  EXPECT_EQ(std::vector<uint8_t>(destination, destination + 8),
            (std::vector<uint8_t>{15, 20, 25, 33, 40, 45, 50, 50}));

  std::vector<uint8_t> row(192);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i);
  // Halving keeps the samples at even positions and does not average: position 5 ends up with 10.
  PCDdecimate(row.data(), 192);
  for (size_t k = 0; k < 96; ++k) ASSERT_EQ(row[k], 2 * k);
  for (size_t k = 96; k < 192; ++k) ASSERT_EQ(row[k], k);  // the rest stays

  // Widths below 2 leave the rows alone.
  uint8_t one[2] = {7, 9};
  PCDexpandChroma(one, 1);
  PCDverticalInterp(one, source, 1);
  // Two samples halve to one: the first stays, and the second lies beyond the shortened row and is
  // untouched.
  PCDdecimate(one, 2);
  EXPECT_EQ(one[0], 7);
  EXPECT_EQ(one[1], 9);
}

// Reads rows first..last with the image's row reader and compares them with the planes.
void expectRows(PCDimageHandle image, uint32_t resolution, uint32_t format, int first, int last) {
  // Resolution and format come before the prepare, since the buffer is made for the format in
  // force at that moment.
  ASSERT_EQ(PCDsetResolution(image, resolution), 0);
  ASSERT_EQ(PCDsetFormat(image, format), 0);
  const DeliveredImage &want = delivered(resolution);
  uint8_t *buffer = nullptr;
  ASSERT_EQ(PCDprepareBase(image, static_cast<int16_t>(first), &buffer), 0);
  for (int r = first; r <= last; ++r) {
    uint8_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
    ASSERT_EQ(PCDnextBase(image, static_cast<int16_t>(r), buffer, &y, &c1, &c2), 0) << r;
    for (int c = 0; c < want.columns(); ++c) {
      const Ycc p = want.at(r, c);
      ASSERT_EQ(y[c], p.y) << "row " << r << " column " << c;
      // Luma rows come without chroma, so c1 and c2 must not be read here.
      if (format == pcdFormatLuma) continue;
      ASSERT_EQ(c1[c], p.c1) << "row " << r << " column " << c;
      ASSERT_EQ(c2[c], p.c2) << "row " << r << " column " << c;
    }
    if (format == pcdFormatLuma) {
      EXPECT_EQ(c1, nullptr);
    }
  }
  EXPECT_EQ(PCDrelseBase(buffer), 0);
}

// Both row numbers are inclusive.
struct RowRun {
  uint32_t resolution;
  uint32_t format;
  int first, last;
};

// Whole images from both sources, and runs that start on odd and even rows mid-image.
TEST(BaseRowReader, DeliversRowsOfEveryBaseResolution) {
  // The last rows are 511, 255, 127 and 63 for resolutions 3 down to 0. Starts at 511 and 127 are
  // odd rows with nothing below them, where the reader has to cope with the edge at once.
  const RowRun runs[] = {
      {3, pcdFormatYCC, 0, 511},    {3, pcdFormatLuma, 0, 511},  {2, pcdFormatYCC, 0, 255},
      {2, pcdFormatLuma, 0, 255},   {1, pcdFormatBGR, 0, 127},   {1, pcdFormatLuma, 0, 127},
      {0, pcdFormatYCC, 0, 63},     {0, pcdFormatLuma, 0, 63},   {2, pcdFormatYCC, 7, 20},
      {2, pcdFormatLuma, 7, 20},    {3, pcdFormatYCC, 510, 511}, {3, pcdFormatYCC, 511, 511},
      {1, pcdFormatLuma, 127, 127}, {0, pcdFormatYCC, 5, 9},
  };
  for (const bool fromFile : {false, true}) {
    // One image serves the whole list, so each run must also work after a change of resolution or
    // format and after a jump back to an earlier row.
    OpenImage image(patternImagePac(), fromFile);
    ASSERT_NE(image.handle(), nullptr);
    for (const RowRun &run : runs) {
      SCOPED_TRACE(testing::Message()
                   << (fromFile ? "file" : "memory") << " resolution " << run.resolution
                   << " format " << run.format << " rows " << run.first << "-" << run.last);
      expectRows(image.handle(), run.resolution, run.format, run.first, run.last);
    }
  }
}

TEST(BaseRowReader, RefusesWhatItCannotRead) {
  OpenImage image(patternImagePac(), false);
  PCDimageHandle h = image.handle();
  // Starts as a non-null pointer, so that the null check below proves that a refused prepare
  // clears it.
  uint8_t *buffer = reinterpret_cast<uint8_t *>(&image);  // must be cleared
  EXPECT_EQ(PCDprepareBase(h, 512, &buffer), pcdBadParameter);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(PCDprepareBase(h, -1, &buffer), pcdBadParameter);
  EXPECT_EQ(PCDprepareBase(nullptr, 0, &buffer), pcdBadParameter);
  // Setting this resolution succeeds; it is the row reader that refuses it.
  ASSERT_EQ(PCDsetResolution(h, 4), 0);
  EXPECT_EQ(PCDprepareBase(h, 0, &buffer), pcdBadParameter);

  // A buffer made for luma rows is not written as if it held two three-component slots.
  ASSERT_EQ(PCDsetResolution(h, 3), 0);
  ASSERT_EQ(PCDsetFormat(h, pcdFormatLuma), 0);
  ASSERT_EQ(PCDprepareBase(h, 0, &buffer), 0);
  // Changing the format after the prepare leaves a buffer that is too small for the new rows. Both
  // next calls must notice this and leave the row pointers null.
  ASSERT_EQ(PCDsetFormat(h, pcdFormatYCC), 0);
  uint8_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
  EXPECT_EQ(PCDnextBase(h, 0, buffer, &y, &c1, &c2), pcdBadParameter);
  EXPECT_EQ(PCDnextBaseRaw(h, buffer, &y, &y, &c1, &c2), pcdBadParameter);
  EXPECT_EQ(y, nullptr);
  PCDrelseBase(buffer);
  EXPECT_EQ(PCDrelseBase(nullptr), 0);
}

// An Image Pac cut inside the Base image: the rows before the cut come out, the next read fails.
TEST(BaseRowReader, TruncatedImagePacFailsTheRead) {
  const Bytes &whole = patternImagePac();
  // Pairs 0 to 9 are whole, which is rows 0 to 19 in luma. Row 19 is the lower row of pair 9, and
  // its chroma lies between pairs 9 and 10, so it already fails.
  const size_t cut = 196608 + 10 * 2304 + 100;  // inside pair 10
  const Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(cut));
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    OpenImage image(truncated, fromFile, "truncated.pcd");
    ASSERT_NE(image.handle(), nullptr);
    ASSERT_EQ(PCDsetFormat(image.handle(), pcdFormatYCC), 0);
    uint8_t *buffer = nullptr;
    ASSERT_EQ(PCDprepareBase(image.handle(), 0, &buffer), 0);
    uint8_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
    PCDstatus status = 0;
    int row = 0;
    for (; row < 512 && status == 0; ++row) {
      status = PCDnextBase(image.handle(), static_cast<int16_t>(row), buffer, &y, &c1, &c2);
    }
    EXPECT_EQ(status, pcdReadFailed);
    // The loop counts once more after the failing read, hence the subtraction.
    EXPECT_EQ(row - 1, 19);  // row 19 needs pair 10
    PCDrelseBase(buffer);

    // A prepare whose first pair lies beyond the end fails and leaves no buffer: the file
    // cannot be positioned there, the memory block has nothing to read.
    EXPECT_EQ(PCDprepareBase(image.handle(), 40, &buffer),
              fromFile ? pcdSeekFailed : pcdReadFailed);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST(BaseRowReader, RawPairsOfBase) {
  const Bytes pairs = writer::rowPairs(basePlanes());
  for (const uint32_t format : {pcdFormatYCC, pcdFormatLuma}) {
    SCOPED_TRACE(format);
    OpenImage image(patternImagePac(), true, "raw.pcd");
    ASSERT_NE(image.handle(), nullptr);
    ASSERT_EQ(PCDsetFormat(image.handle(), format), 0);
    uint8_t *buffer = nullptr;
    // Two rows share a pair, so row 9 starts at 9 / 2 = 4, and the loop then expects pairs 4 to
    // 255.
    ASSERT_EQ(PCDprepareBaseRaw(image.handle(), 9, &buffer), 0);  // row 9: pair 4
    for (size_t pair = 4; pair < 256; ++pair) {
      uint8_t *y0 = nullptr, *y1 = nullptr, *c1 = nullptr, *c2 = nullptr;
      ASSERT_EQ(PCDnextBaseRaw(image.handle(), buffer, &y0, &y1, &c1, &c2), 0);
      const uint8_t *want = pairs.data() + pair * 2304;
      ASSERT_EQ(y0, buffer);
      ASSERT_EQ(y1, buffer + 768);
      // The luma case compares every pair too, which shows that the unused 768 chroma bytes are
      // skipped between reads.
      ASSERT_EQ(std::memcmp(y0, want, 1536), 0) << pair;
      if (format == pcdFormatLuma) {
        ASSERT_EQ(c1, nullptr);
      } else {
        ASSERT_EQ(c1, buffer + 1536);
        ASSERT_EQ(c2, buffer + 1920);
        // The second chroma row follows the first directly, so one comparison of 768 bytes covers
        // both.
        ASSERT_EQ(std::memcmp(c1, want + 1536, 768), 0) << pair;
      }
    }
    uint8_t *y0 = nullptr, *y1 = nullptr, *c1 = nullptr, *c2 = nullptr;
    // There is no pair after 255, and the reader must report that instead of going on.
    EXPECT_EQ(PCDnextBaseRaw(image.handle(), buffer, &y0, &y1, &c1, &c2), pcdReadFailed);
    PCDrelseBase(buffer);
  }
}

// Reads and skips through the read-ahead land on the same bytes as the file holds, whether
// they stay inside the buffered sectors or jump over whole sectors.
TEST(BaseReadAhead, ReadsAndSkipsFollowTheFile) {
  const Bytes &bytes = patternImagePac();
  // First skip, then read. The position carries over from step to step.
  struct Step {
    int64_t skip;
    int64_t read;
  };
  // From 196608 the first steps end at 196618, 201625 and 214625. Sizes such as 3000, 8192 and
  // 9000 are chosen around the 2048-byte sector, and the steps of 2048 and 4095 land beside sector
  // edges.
  const Step steps[] = {{0, 10},   {5000, 7}, {10000, 3000}, {0, 8192},
                        {2048, 1}, {4095, 2}, {0, 9000}};
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    OpenImage image(bytes, fromFile, "readahead.pcd");
    ASSERT_NE(image.handle(), nullptr);
    uint8_t *rows = nullptr;  // a prepare positions the file and empties the read-ahead
    // The row buffer is not needed and is released at once; only the file position matters.
    ASSERT_EQ(PCDprepareBaseRaw(image.handle(), 0, &rows), 0);
    PCDrelseBase(rows);
    size_t at = 196608;
    for (const Step &step : steps) {
      ASSERT_EQ(pcdBaseSkip(image.handle(), step.skip), 0);
      at += static_cast<size_t>(step.skip);
      std::vector<uint8_t> got(static_cast<size_t>(step.read));
      ASSERT_EQ(pcdBaseRead(image.handle(), got.data(), step.read), 0);
      ASSERT_EQ(0, std::memcmp(got.data(), bytes.data() + at, got.size())) << at;
      at += got.size();
    }
    // Past the end of the file nothing more can be read.
    ASSERT_EQ(pcdBaseSkip(image.handle(), static_cast<int64_t>(bytes.size() - at)), 0);
    uint8_t byte = 0;
    EXPECT_EQ(pcdBaseRead(image.handle(), &byte, 1), pcdReadFailed);
    EXPECT_EQ(pcdBaseRead(image.handle(), &byte, -1), pcdBadParameter);
    EXPECT_EQ(pcdBaseSkip(nullptr, 1), pcdBadParameter);
  }
}

// A disk file: five sectors, then Base/16 pictures of 18 sectors each.
Bytes diskFile(int pictures) {
  // Picture n starts at sector 5 + 18(n - 1), which is 18n - 13, so picture 2 begins at sector 23.
  Bytes bytes(size_t(5 + 18 * pictures) * 2048, 0xEE);
  const Bytes pairs = writer::rowPairs(storedPlanes(1));
  for (int n = 2; n <= pictures; ++n) {  // picture 1 stays filler: a wrong start shows
    std::memcpy(bytes.data() + size_t(18 * n - 13) * 2048, pairs.data(), pairs.size());
  }
  return bytes;
}

// Reads every row from the given row on and compares it with the planes.
void expectDiskRows(PCDdisk &record, int first) {
  // The disk functions take the address of a pointer to the record, so the pointer needs a
  // variable of its own.
  PCDdisk *pointer = &record;
  const DeliveredImage &want = delivered(record.resolution);
  uint8_t *buffer = nullptr;
  ASSERT_EQ(PCDOprepareDisk(&pointer, static_cast<int16_t>(first), &buffer), 0);
  for (int r = first; r < want.rows(); ++r) {
    uint8_t *y = nullptr, *c1 = nullptr, *c2 = nullptr;
    ASSERT_EQ(PCDOnextDisk(&pointer, static_cast<int16_t>(r), buffer, &y, &c1, &c2), 0);
    for (int c = 0; c < want.columns(); ++c) {
      ASSERT_EQ(y[c], want.at(r, c).y) << r << "," << c;
      if (record.format == pcdFormatLuma) continue;
      ASSERT_EQ(c1[c], want.at(r, c).c1) << r << "," << c;
      ASSERT_EQ(c2[c], want.at(r, c).c2) << r << "," << c;
    }
  }
  EXPECT_EQ(PCDOrelseDisk(buffer), 0);
}

TEST(DiskRowReader, DeliversPictureRowsAsTheImageReaderDoes) {
  const Bytes disk = diskFile(3);
  // The disk holds pictures of resolution 1 only. Rows of resolution 0 must be derived from the
  // same bytes and still equal what the image reader delivers.
  for (const bool fromFile : {false, true})
    for (const uint32_t resolution : {0u, 1u})
      for (const uint32_t format : {pcdFormatLuma, pcdFormatYCC})
        for (const int first : {0, 3}) {
          SCOPED_TRACE(testing::Message()
                       << (fromFile ? "file" : "memory") << " resolution " << resolution
                       << " format " << format << " first " << first);
          PCDdisk record{};
          record.resolution = resolution;
          record.format = format;
          // Pictures are numbered from 1. Number 2 is the first one that holds real data.
          record.picture_number = 2;
          if (fromFile) {
            record.stream = openScratchFile("disk.bin", disk);
            ASSERT_NE(record.stream, 0u);
          } else {
            record.memory_flag = 1;
            record.memory_base = disk.data();
          }
          expectDiskRows(record, first);
          if (fromFile) {
            // The record does not own its stream or read-ahead, so the test must release both. The
            // memory case has no stream to close.
            ioFileClose(record.stream);
            DisposHandle(record.read_ahead);  // the caller's; the reader made it on first read
          }
        }
}

TEST(DiskRowReader, RefusesRecordsItCannotRead) {
  const Bytes disk = diskFile(2);
  struct Case {
    uint32_t resolution, format;
    int16_t picture, row;
  };
  // In order: a resolution the disk reader does not serve, an unknown format, picture 0 although
  // numbering starts at 1, and then the first row past the end, 128 for resolution 1 and 64 for
  // resolution 0.
  const Case cases[] = {{2, pcdFormatYCC, 2, 0},
                        {1, 13, 2, 0},
                        {1, pcdFormatYCC, 0, 0},
                        {1, pcdFormatYCC, 2, 128},
                        {0, pcdFormatYCC, 2, 64}};
  for (const Case &c : cases) {
    PCDdisk record{};
    record.resolution = c.resolution;
    record.format = c.format;
    record.picture_number = c.picture;
    record.memory_flag = 1;
    record.memory_base = disk.data();
    PCDdisk *pointer = &record;
    uint8_t *buffer = nullptr;
    EXPECT_EQ(PCDOprepareDisk(&pointer, c.row, &buffer), pcdBadParameter);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(PCDOprepareDisk(nullptr, 0, nullptr), pcdBadParameter);
}

}  // namespace

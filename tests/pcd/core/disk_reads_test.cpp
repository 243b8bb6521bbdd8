/*
 * Tests PCDOreadSome and PCDOsetMark on a caller's disk record, backed first by a scratch file and
 * then by a memory block. File reads pass through a read-ahead buffer of 8192 bytes, and
 * positioning stays inside that buffer when the target lies there. The buffer fields are checked
 * next to the data, to show which of the two ways was taken.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/scratch_file.h"

namespace {

using ir::pcd::test::openScratchFile;
using ir::pcd::test::patternBlock;

// The caller's disk record, with room for fields of its own behind the ones the reader uses.
class Disk {
 public:
  Disk() : handle_(reinterpret_cast<PCDdiskHandle>(NewHandle(sizeof(PCDdisk) + 64))) {}
  ~Disk() {
    // The read-ahead handle is stored inside the record, so it has to go before the record does.
    DisposHandle(record().read_ahead);
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  Disk(const Disk &) = delete;
  Disk &operator=(const Disk &) = delete;
  PCDdiskHandle handle() const { return handle_; }
  PCDdisk &record() const { return **handle_; }

 private:
  PCDdiskHandle handle_;
};

class FileDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    file = openScratchFile("disk.bin", bytes);
    ASSERT_NE(file, 0u);
    disk.record().stream = file;
  }
  void TearDown() override { ioFileClose(file); }

  // Reads n bytes and checks they are the file's bytes from `from`.
  void expectRead(size_t n, size_t from) {
    std::vector<uint8_t> out(n);
    ASSERT_EQ(PCDOreadSome(disk.handle(), out.data(), static_cast<int64_t>(n)), pcdSuccess);
    EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + from, n)) << "from " << from;
  }

  std::vector<uint8_t> bytes = patternBlock(30000);
  uint64_t file = 0;
  Disk disk;
};

TEST_F(FileDisk, ReadsThroughTheReadAheadAcrossRefills) {
  expectRead(100, 0);
  ASSERT_NE(disk.record().read_ahead, nullptr);
  EXPECT_EQ(disk.record().buffer_offset, 100);
  EXPECT_EQ(disk.record().buffer_bytes_left, 8092);
  // The 8092 bytes left are used up first, and the other 1908 come from the next fill, ending at
  // 10100.
  expectRead(10000, 100);  // crosses into the second fill
  expectRead(5, 10100);
}

TEST_F(FileDisk, PositionsInsideTheReadAheadWhenItCan) {
  expectRead(100, 0);
  ASSERT_EQ(PCDOsetMark(disk.handle(), 1000, 1), pcdSuccess);  // forward within
  EXPECT_EQ(disk.record().buffer_bytes_left, 7092);
  expectRead(10, 1100);
  ASSERT_EQ(PCDOsetMark(disk.handle(), -60, 1), pcdSuccess);  // back within
  expectRead(10, 1050);
  ASSERT_EQ(PCDOsetMark(disk.handle(), 4000, 0), pcdSuccess);  // absolute within
  EXPECT_EQ(disk.record().buffer_offset, 4000);
  expectRead(10, 4000);
  ASSERT_EQ(PCDOsetMark(disk.handle(), 20000, 0), pcdSuccess);  // absolute outside
  // With nothing left in the buffer, the next read has to fill it from the new position.
  EXPECT_EQ(disk.record().buffer_bytes_left, 0);
  expectRead(10, 20000);
  // Relative moves count from the reader's position, 20010, not from the file's own, which the
  // read-ahead has already carried further on.
  ASSERT_EQ(PCDOsetMark(disk.handle(), 9000, 1), pcdSuccess);  // relative outside
  expectRead(10, 29010);
  ASSERT_EQ(PCDOsetMark(disk.handle(), -20, 2), pcdSuccess);  // from the end
  expectRead(20, 29980);
  uint8_t byte = 0;
  EXPECT_EQ(PCDOreadSome(disk.handle(), &byte, 1), pcdReadFailed);
}

TEST_F(FileDisk, MovingBackBeforeTheReadAheadGoesToTheFile) {
  expectRead(8292, 0);  // the read-ahead now holds bytes 8192-16383, offset 100
  // The target 8092 lies 100 bytes before the start of the buffer.
  ASSERT_EQ(PCDOsetMark(disk.handle(), -200, 1), pcdSuccess);
  EXPECT_EQ(disk.record().buffer_bytes_left, 0);
  expectRead(300, 8092);
  // This would land before the start of the file.
  EXPECT_EQ(PCDOsetMark(disk.handle(), -100000, 1), pcdSeekFailed);
}

TEST(MemoryDisk, CopiesAndPositionsFromItsBase) {
  const std::vector<uint8_t> bytes = patternBlock(4000);
  Disk disk;
  disk.record().memory_flag = 1;
  // Absolute moves count from the base and relative ones from the position: 1000 + 24 = 1024, and
  // reading 8 bytes ends at 1032.
  disk.record().memory_base = bytes.data();
  disk.record().memory_position = bytes.data();
  uint8_t out[8] = {};
  ASSERT_EQ(PCDOsetMark(disk.handle(), 1000, 0), pcdSuccess);
  ASSERT_EQ(PCDOsetMark(disk.handle(), 24, 1), pcdSuccess);
  ASSERT_EQ(PCDOreadSome(disk.handle(), out, 8), pcdSuccess);
  EXPECT_EQ(0, std::memcmp(out, bytes.data() + 1024, 8));
  EXPECT_EQ(disk.record().memory_position, bytes.data() + 1032);
  // Positioning from the end is refused for a memory disk, while an unknown mode such as 9
  // succeeds and moves nothing.
  EXPECT_EQ(PCDOsetMark(disk.handle(), 0, 2), pcdSeekFailed);
  EXPECT_EQ(PCDOsetMark(disk.handle(), 0, 9), pcdSuccess);
  EXPECT_EQ(disk.record().memory_position, bytes.data() + 1032);
  EXPECT_EQ(disk.record().read_ahead, nullptr);

  EXPECT_EQ(PCDOsetMark(nullptr, 0, 0), pcdBadParameter);
  EXPECT_EQ(PCDOreadSome(nullptr, out, 1), pcdBadParameter);
  EXPECT_EQ(PCDOreadSome(disk.handle(), nullptr, 1), pcdBadParameter);
}

}  // namespace

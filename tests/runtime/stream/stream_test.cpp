/*
 * Checks the qmx stream functions over memory blocks, files, adopted stdio streams, callbacks and
 * compound-document records, then the ioFile adapters. File tests put known bytes in a scratch
 * folder and compare what the stream returns with what is on disk, often after the close, because
 * written bytes can wait in the stream's window until then. Memory tests share a block with the
 * stream, which may move it, so they reach it through the variable the stream updates. Callback
 * and compound tests record calls in globals that must be reset before use. Tests that limit the
 * process or close its standard streams run in a child process.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include "ir_pcd/stream.h"
#include "runtime/stream/stream_record.h"
#include "tests/runtime/stream/read_counts.h"

namespace {

using ir::stream::streamRecord;

// An empty leaf gives the folder itself, which the read-failure tests open as if it were a file.
std::string scratch(const std::string &leaf) {
  const char *dir = std::getenv("IR_PCD_TEST_TMP");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + leaf;
}

// Byte i is i * 7 + 3 cut to 8 bits: 3, 10, 17 and so on, with 262 becoming 6 at i = 37. The same
// n gives the same bytes, so a test can call this again instead of keeping a copy.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// The file is closed when out goes out of scope, so the bytes can be read by the time a test opens
// the path.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens a private copy of the name, since qmxOpen takes a writable buffer; the caller's path can
// be used again afterwards.
StreamHandle openFile(const std::string &path, uint32_t mode) {
  std::string name = path;
  return qmxOpen(name.data(), nullptr, mode);
}

// A GlobalAlloc block used as a memory stream, with the variable the stream updates.
struct MemoryBlock {
  // The stream gets the address of this member and rewrites it when the block moves, so read it
  // afresh after a write or seek that may grow the block. For the same reason a MemoryBlock must
  // not be copied: the copy's source would still point at the first one's member, and both would
  // free one block.
  void *data;
  StreamSource source{};
  // 0x42 asks GlobalAlloc for a moveable, zero-filled block. The tests count on those zeros beyond
  // the content they put in.
  MemoryBlock(uint32_t size, uint32_t growth, const char *content = nullptr, size_t n = 0)
      : data(GlobalLock(GlobalAlloc(0x42, size))) {
    if (content != nullptr) std::memcpy(data, content, n);
    source.data_location = &data;
    source.size = size;
    // A write that runs out of room enlarges the block by this step; with 0 it fails instead.
    source.growth = growth;
  }
  // Looks the handle up from the current address, so a block the stream has moved is the one that
  // is freed.
  ~MemoryBlock() { GlobalFree(GlobalHandle(data)); }
  const uint8_t *bytes() const { return static_cast<const uint8_t *>(data); }
  uint32_t blockSize() const { return GlobalSize(GlobalHandle(data)); }
};

// ---- memory streams ----

TEST(MemoryStream, WriteLeavesMarkerAndReadsBack) {
  MemoryBlock block(16, 0);
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamRecord(s)->lineFormat, 2);
  EXPECT_EQ(qmxWrite(s, "abc", 3), 3);
  EXPECT_EQ(qmxClose(s), 0);
  // The elements not listed are zero, so comparing all 16 bytes also shows that the close wrote a
  // single marker and left the rest alone.
  const uint8_t expected[16] = {0x61, 0x62, 0x63, 0xFF};
  EXPECT_EQ(std::memcmp(block.bytes(), expected, 16), 0);

  // Set to the whole block again, so that the 3 found after the open is known to come from the
  // marker.
  block.source.size = 16;
  s = qmxOpen(nullptr, &block.source, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(block.source.size, 3u);
  char back[8] = {};
  EXPECT_EQ(qmxRead(s, back, 8), 3);
  EXPECT_STREQ(back, "abc");
  EXPECT_EQ(qmxRead(s, back, 8), 0);
  EXPECT_EQ(qmxClose(s), 0);
  EXPECT_EQ(block.bytes()[3], 0xFF);  // a read-only close adds no second marker
  EXPECT_EQ(block.bytes()[4], 0);
}

TEST(MemoryStream, ZeroBlockIsEmpty) {
  // With neither content nor marker the block reads as empty, not as 8 zero bytes.
  MemoryBlock block(8, 0);
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(block.source.size, 0u);
  char c;
  EXPECT_EQ(qmxRead(s, &c, 1), 0);
  EXPECT_EQ(qmxCheckBuf(s, 0), 0);
  qmxClose(s);
}

TEST(MemoryStream, RefusedSources) {
  MemoryBlock block(8, 0);
  // The copies differ from a good source in one field each and share its data variable, so each
  // refusal has one cause.
  StreamSource empty = block.source;
  empty.size = 0;
  StreamSource tooLarge = block.source;
  tooLarge.size = 9;  // more than the block holds
  StreamSource noVariable = block.source;
  noVariable.data_location = nullptr;
  for (StreamSource *src : {static_cast<StreamSource *>(nullptr), &empty, &tooLarge, &noVariable}) {
    EXPECT_EQ(qmxOpen(nullptr, src, QMX_MODE_WRITE), nullptr);
  }
  // An empty name counts as no name, and with no source either there is nothing to open.
  char emptyName[] = "";
  EXPECT_EQ(qmxOpen(emptyName, nullptr, QMX_MODE_READ), nullptr);
}

TEST(MemoryStream, ReadOnlySeekRules) {
  MemoryBlock block(16, 0, "xyz\xFF", 4);
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  // The content is 3 bytes long, so offset 2 is the last byte and is answered with itself, while
  // offset 3 gives 0.
  EXPECT_EQ(qmxCheckBuf(s, 2), 2);
  EXPECT_EQ(qmxCheckBuf(s, 3), 0);
  EXPECT_EQ(qmxSeek(s, 2, 0), 2);
  EXPECT_EQ(streamRecord(s)->error, 0);
  EXPECT_EQ(qmxSeek(s, 3, 0), -1);  // beyond the length of a read-only stream
  EXPECT_EQ(streamRecord(s)->error, -1);
  // The refused seek to 3 left the position at 2, which a seek of 0 from the current position
  // reports.
  EXPECT_EQ(qmxSeek(s, 0, 1), 2);
  EXPECT_EQ(qmxSeek(s, -1, 1), 1);
  EXPECT_EQ(qmxSeek(s, 0, 3), -1);
  // With a length of 3 the target is 3 + offset: -3 reaches 0 and is allowed, while -4 gives -1
  // and 1 gives 4, both outside.
  struct EndCase {
    int32_t offset;
    int32_t result;
  } cases[] = {{0, 3}, {-3, 0}, {-1, 2}, {-4, -1}, {1, -1}};
  for (const EndCase &c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(qmxSeek(s, c.offset, 2), c.result);  // end-relative: only inside the block
  }
  char c = 0;
  // The last case above failed and set the error field, yet a valid seek and read still work
  // afterwards.
  EXPECT_EQ(qmxSeek(s, -1, 2), 2);
  EXPECT_EQ(qmxRead(s, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  qmxClose(s);
}

TEST(MemoryStream, UpdateUsesTheRoomLeftInTheBlock) {
  MemoryBlock block(8, 0, "abc\xFF", 4);
  // This mode keeps what the block holds. The end is at 3, where the marker stands, so the write
  // covers the old marker; 3 + 4 bytes then leave exactly one byte for the new marker at close.
  StreamHandle s = qmxOpen(nullptr, &block.source, 0x0002);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxSeek(s, 0, 2), 3);
  EXPECT_EQ(qmxWrite(s, "defg", 4), 4);
  EXPECT_EQ(qmxClose(s), 0);
  EXPECT_EQ(std::memcmp(block.bytes(), "abcdefg\xFF", 8), 0);
  EXPECT_EQ(block.blockSize(), 8u);  // no reallocation was needed
}

TEST(MemoryStream, GrowsAndHandsOnTheNewAddress) {
  MemoryBlock block(4, 4);
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  // Ten bytes don't fit in 4 or in 4 + 4, so the block grows twice within this one call.
  EXPECT_EQ(qmxWrite(s, "0123456789", 10), 10);
  EXPECT_EQ(block.blockSize(), 12u);  // 4 + 4 + 4
  // The record keeps the handle while block.data keeps the address. Both must name the block as it
  // is after growing, or the caller would go on using the old memory.
  EXPECT_EQ(GlobalHandle(block.data), streamRecord(s)->buffer);
  EXPECT_EQ(qmxClose(s), 0);
  // Twelve bytes are compared: ten digits, the marker, and the literal's closing zero against the
  // last, unused byte of the block.
  EXPECT_EQ(std::memcmp(block.bytes(), "0123456789\xFF", 12), 0);
}

TEST(MemoryStream, SeekPastTheBlockGrowsIt) {
  MemoryBlock block(8, 0);
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxSeek(s, 5, 0), 5);    // inside the block
  // A seek enlarges the block even with a growth of 0, just enough to hold the byte sought: 20 +
  // 1. The one-byte write then fits, but it fills the block to its end.
  EXPECT_EQ(qmxSeek(s, 20, 0), 20);  // grows to 21 bytes
  EXPECT_EQ(block.blockSize(), 21u);
  EXPECT_EQ(qmxWrite(s, "Q", 1), 1);
  EXPECT_EQ(block.bytes()[20], 'Q');
  EXPECT_EQ(qmxClose(s), -1);  // no room for the marker and no growth
}

TEST(MemoryStream, FullBlockWithoutGrowthFailsCleanly) {
  MemoryBlock block(4, 0);
  void *before = block.data;
  StreamHandle s = qmxOpen(nullptr, &block.source, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  // The four bytes that fit are copied before the stream finds no room for the fifth, so the call
  // reports failure although "abcd" is in the block.
  EXPECT_EQ(qmxWrite(s, "abcdef", 6), -1);
  EXPECT_EQ(streamRecord(s)->error, -1);
  EXPECT_EQ(block.data, before);
  EXPECT_EQ(block.blockSize(), 4u);
  EXPECT_EQ(std::memcmp(block.bytes(), "abcd", 4), 0);
  EXPECT_EQ(qmxWrite(s, "g", 1), 0);  // in error: no further flush is tried
  EXPECT_EQ(qmxClose(s), -1);
}

// ---- file streams ----

TEST(FileStream, ReadsAcrossWindows) {
  const std::string path = scratch("read15000.bin");
  // More than one window and less than two: 12,288 bytes and then 2,712, so the read has to go on
  // past a window's edge.
  const auto data = pattern(15000);
  writeFile(path, data);
  StreamHandle s = openFile(path, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamRecord(s)->named, 1u);
  EXPECT_EQ(streamRecord(s)->length, 15000);
  EXPECT_EQ(qmxSeek(s, 0, 1), 0);
  std::vector<uint8_t> got(20000);
  // Asking for more than there is gives the bytes up to the end; the next read gives 0, and a
  // negative count is refused with -1.
  EXPECT_EQ(qmxRead(s, got.data(), 20000), 15000);
  EXPECT_EQ(std::memcmp(got.data(), data.data(), 15000), 0);
  EXPECT_EQ(qmxRead(s, got.data(), 10), 0);
  EXPECT_EQ(qmxRead(s, got.data(), -1), -1);

  // positioning: inside and outside the window, from the end
  uint8_t b = 0;
  EXPECT_EQ(qmxSeek(s, 100, 0), 100);
  EXPECT_EQ(qmxRead(s, &b, 1), 1);
  EXPECT_EQ(b, data[100]);
  EXPECT_EQ(qmxSeek(s, 13000, 0), 13000);
  EXPECT_EQ(qmxRead(s, &b, 1), 1);
  EXPECT_EQ(b, data[13000]);
  // Counted from the end: 15000 - 10 = 14990.
  EXPECT_EQ(qmxSeek(s, -10, 2), 14990);
  EXPECT_EQ(qmxRead(s, &b, 1), 1);
  EXPECT_EQ(b, data[14990]);
  EXPECT_EQ(qmxSeek(s, 15001, 0), -1);  // read-only: not beyond the size
  EXPECT_EQ(streamRecord(s)->error, -1);
  EXPECT_EQ(qmxSeek(s, -1, 0), -1);
  EXPECT_EQ(qmxClose(s), 0);
}

// The toolkit reads four-sector groups (8,192 bytes) through the 12,288-byte windows: each group
// is sought first, so most seeks ask for the window that follows the last one read, and some go
// back or jump ahead. Every group read must hold the file's bytes, and so must reads of a stream
// that also writes between them.
TEST(FileStream, GroupsSoughtInAndOutOfOrder) {
  const std::string path = scratch("groups.bin");
  const auto data = pattern(120000);
  writeFile(path, data);
  // Groups and windows don't line up: the group at 8192 runs to 16383 and so crosses the window
  // edge at 12288. The last one starts at 106496 and ends at 114687, inside the 120,000 bytes, so
  // no read here is cut short.
  const int64_t groups[] = {0,     8192,  16384, 24576, 32768, 40960,  8192, 16384, 98304,
                            90112, 57344, 65536, 73728, 81920, 106496, 0,    12288, 24576};
  for (const uint32_t mode : {uint32_t{QMX_MODE_READ}, 0x0003u}) {
    SCOPED_TRACE(mode);
    StreamHandle s = openFile(path, mode);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> got(8192);
    for (const int64_t at : groups) {
      SCOPED_TRACE(at);
      ASSERT_EQ(qmxSeek(s, static_cast<int32_t>(at), 0), at);
      ASSERT_EQ(qmxRead(s, got.data(), 8192), 8192);
      ASSERT_EQ(std::memcmp(got.data(), data.data() + at, 8192), 0);
      if (mode != QMX_MODE_READ && at == 98304) {
        // Written where the next window starts, then read on from there.
        ASSERT_EQ(qmxSeek(s, 110592, 0), 110592);
        // Writes the bytes the file already has at that place, so the compare with data holds for
        // both modes. The next group, 90112, lies before them, so the stream has to leave a window
        // with unsaved bytes; group 106496 reads them back later.
        ASSERT_EQ(qmxWrite(s, data.data() + 110592, 100), 100);
      }
    }
    EXPECT_EQ(qmxClose(s), 0);
    EXPECT_EQ(readFile(path), data);
  }
}

// Gives -1 where the system keeps no such count, and the callers then skip their check.
int64_t readCalls() { return ir::test::ReadCounts::now().calls; }

// A read of a window or more with the window drained goes straight into the caller's memory in
// one read of the file: the bytes, the count, the position after it, what the next reads give
// and the error field are those of a read that fills one window after another.
TEST(FileStream, LargeReadsGoPastTheWindow) {
  // The size is eight windows (98,304 bytes) and 1,696 more, so the file ends inside a window.
  constexpr int32_t kSize = 100000, kWindow = ir::stream::kFileWindowBytes;
  const std::string path = scratch("large-reads.bin");
  const auto data = pattern(kSize);
  writeFile(path, data);
  struct Case {
    const char *what;
    uint32_t mode;
    int32_t firstRead;  // bytes read first (the window partly used), 0 for none
    int32_t seekTo;     // -1: no seek before the large read
    bool writeFirst;    // 10 bytes written where the stream stands first (the window dirty)
    int32_t count;
    int64_t maxCalls;  // read calls the large read may take; a window at a time takes more
  };
  // Taking a count costs read calls of its own. Two counts in a row differ by just that cost,
  // which is taken off each measurement below.
  const int64_t askingCalls = [] {
    const int64_t first = readCalls();
    return readCalls() - first;
  }();
  // The limits follow from what the window already holds. After a first read of 100 bytes it has
  // 12,188 left: a read of just those needs no call, and one of 60,000 takes them and fetches the
  // other 47,812 in one call. Reads that reach the end are allowed more, since the stream may have
  // to ask again to learn that nothing follows.
  const Case cases[] = {
      {"a window less one", QMX_MODE_READ, 0, -1, false, kWindow - 1, 1},
      {"one window", QMX_MODE_READ, 0, -1, false, kWindow, 1},
      {"a window and one", QMX_MODE_READ, 0, -1, false, kWindow + 1, 1},
      {"the whole file", QMX_MODE_READ, 0, -1, false, kSize, 1},
      {"across the end", QMX_MODE_READ, 0, -1, false, kSize + 5000, 3},
      {"after part of a window", QMX_MODE_READ, 100, -1, false, 60000, 1},
      {"the rest of a window only", QMX_MODE_READ, 100, -1, false, kWindow - 100, 0},
      {"after a seek inside the window", QMX_MODE_READ, 10, 5000, false, 40000, 1},
      {"after a seek outside the window", QMX_MODE_READ, 10, 50000, false, 40000, 1},
      {"from a seek near the end across it", QMX_MODE_READ, 0, 90000, false, 30000, 3},
      {"at the end", QMX_MODE_READ, 0, kSize, false, 2 * kWindow, 2},
      {"reading and writing, after a seek", 0x0003u, 0, 20000, false, 50000, 1},
      {"reading and writing, after a write", 0x0003u, 0, -1, true, 50000, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, because a case that writes would change the file for the next
    // one.
    writeFile(path, data);
    StreamHandle s = openFile(path, c.mode);
    ASSERT_NE(s, nullptr);
    // Room for the largest count, 105,000, as the buffer holds 124,576 bytes.
    std::vector<uint8_t> got(static_cast<size_t>(kSize) + 2 * kWindow);
    if (c.firstRead > 0) {
      ASSERT_EQ(qmxRead(s, got.data(), c.firstRead), c.firstRead);
    }
    if (c.seekTo >= 0) {
      ASSERT_EQ(qmxSeek(s, c.seekTo, 0), c.seekTo);
    }
    if (c.writeFirst) {
      // This case makes no seek, so the digits replace bytes 0 to 9 and the large read starts at
      // 10, behind them.
      ASSERT_EQ(qmxWrite(s, "0123456789", 10), 10);
    }
    // Asks for the position without moving it. Done before the first count is taken, so any calls
    // it makes are not charged to the large read.
    const int32_t start = qmxSeek(s, 0, 1);
    // Cut at the end of the file: from 90000 a count of 30000 gives 10000, and from the end it
    // gives 0.
    const int32_t expected = std::min(c.count, kSize - start);
    const int64_t callsBefore = readCalls();
    ASSERT_EQ(qmxRead(s, got.data(), c.count), expected);
    const int64_t calls = readCalls() - callsBefore - askingCalls;
    // Without counts from the system the difference means nothing, so only the bytes and positions
    // are checked.
    if (callsBefore >= 0) {
      EXPECT_LE(calls, c.maxCalls);
    }
    EXPECT_EQ(std::memcmp(got.data(), data.data() + start, static_cast<size_t>(expected)), 0);
    EXPECT_EQ(qmxSeek(s, 0, 1), start + expected);
    EXPECT_EQ(streamRecord(s)->error, 0);
    // Going on from there, in a small read and a large one, and back inside what was read.
    uint8_t b = 0;
    // At the end of the file one more byte gives 0, which is not an error.
    EXPECT_EQ(qmxRead(s, &b, 1), start + expected < kSize ? 1 : 0);
    if (start + expected < kSize) {
      EXPECT_EQ(b, data[static_cast<size_t>(start + expected)]);
    }
    // Taken again because the one-byte read may have moved the position; kSize - here is what is
    // left for the next read.
    const int32_t here = qmxSeek(s, 0, 1);
    EXPECT_EQ(qmxRead(s, got.data(), kSize), kSize - here);
    EXPECT_EQ(std::memcmp(got.data(), data.data() + here, static_cast<size_t>(kSize - here)), 0);
    EXPECT_EQ(qmxRead(s, got.data(), kSize), 0);
    // The middle of the range just read: start 20000 and 50000 bytes give 45000. For the case at
    // the end it is the end itself, so the read after it gives 0.
    const int32_t back = (start + start + expected) / 2;
    EXPECT_EQ(qmxSeek(s, back, 0), back);
    EXPECT_EQ(qmxRead(s, &b, 1), back < kSize ? 1 : 0);
    if (back < kSize) {
      EXPECT_EQ(b, data[static_cast<size_t>(back)]);
    }
    EXPECT_EQ(streamRecord(s)->error, 0);
    EXPECT_EQ(qmxClose(s), 0);
    // The expected file is the pattern with the ten digits over its start, but only where the case
    // wrote them; reading must not change the file in the other cases.
    auto written = data;
    if (c.writeFirst) std::memcpy(written.data(), "0123456789", 10);
    EXPECT_EQ(readFile(path), written);
  }

  // A large read that fails is a failure, as a failed fill is.
  StreamHandle folder = openFile(scratch(""), QMX_MODE_READ);
  ASSERT_NE(folder, nullptr);
  std::vector<uint8_t> got(2 * kWindow);
  EXPECT_EQ(qmxRead(folder, got.data(), 2 * kWindow), -1);
  EXPECT_EQ(streamRecord(folder)->error, -1);
  qmxClose(folder);
}

TEST(FileStream, WritesWholeWindowsAndTheRestAtClose) {
  const std::string path = scratch("write12289.bin");
  // One window and one byte: the full window goes to the file during the write, while the last
  // byte waits for the close.
  const auto data = pattern(12289);
  StreamHandle s = openFile(path, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxWrite(s, data.data(), 12289), 12289);
  EXPECT_EQ(readFile(path).size(), 12288u);
  // The length counts what has reached the file, while the position below already counts the byte
  // still held.
  EXPECT_EQ(streamRecord(s)->length, 12288);
  EXPECT_EQ(qmxCheckBuf(s, 12288), 12288);
  EXPECT_EQ(qmxSeek(s, 0, 1), 12289);
  EXPECT_EQ(qmxClose(s), 0);
  EXPECT_EQ(readFile(path), data);
}

// A disk that fills up while the last bytes are handed over: the close must say so, never
// report a file cut short as written. The limit is set in a child process.
TEST(FileStream, CloseReportsBytesTheDiskRefused) {
  const std::string path = scratch("full-disk.bin");
  const auto data = pattern(5000);
  // The file size limit can't be raised again once its hard part is lowered, so it must not be set
  // in the test process itself.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process on a write past the limit. Ignored, it lets the
    // write fail with an error that the stream can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // One byte less than the test writes, so only the very last byte is refused.
    const rlimit limit{4999, 4999};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    StreamHandle s = openFile(path, QMX_MODE_WRITE);
    if (s == nullptr) _exit(4);
    // The 5000 bytes fit in the window, so the write succeeds and the limit is first met when the
    // close hands them over.
    if (qmxWrite(s, data.data(), 5000) != 5000) _exit(5);
    // _exit leaves without running the parent's exit handlers or flushing stdio buffers copied by
    // the fork. Codes 3 to 5 mean the setup failed, 1 that the close gave the wrong answer.
    _exit(qmxClose(s) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the close reported success for a cut-short file";
}

TEST(FileStream, WritableStreamSeeksBeyondTheEnd) {
  const std::string path = scratch("sparse.bin");
  writeFile(path, {1, 2, 3});
  StreamHandle s = openFile(path, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxSeek(s, 10, 0), -1);
  qmxClose(s);

  s = openFile(path, 0x0003);  // read and write the existing file
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxSeek(s, 10, 0), 10);
  EXPECT_EQ(qmxWrite(s, "Z", 1), 1);
  // Goes back while 'Z' may still be waiting in the window; both changes must be in the file after
  // the close.
  EXPECT_EQ(qmxSeek(s, 1, 0), 1);
  EXPECT_EQ(qmxWrite(s, "y", 1), 1);
  EXPECT_EQ(qmxClose(s), 0);
  // Byte 1 is replaced, bytes 3 to 9 were skipped by the seek and read as zero, and 'Z' stands at
  // 10, which makes 11 bytes.
  EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 'y', 3, 0, 0, 0, 0, 0, 0, 0, 'Z'}));
}

TEST(FileStream, CreateTruncates) {
  const std::string path = scratch("truncate.bin");
  writeFile(path, pattern(50));
  // Each of these modes empties an existing file at the open, even if nothing is written; mode
  // 0x0003 in the test above keeps it.
  for (uint32_t mode : {0x0001u, 0x1000u, 0x1002u}) {
    SCOPED_TRACE(mode);
    StreamHandle s = openFile(path, mode);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(streamRecord(s)->length, 0);
    EXPECT_EQ(qmxClose(s), 0);
    EXPECT_TRUE(readFile(path).empty());
    // Filled again so that the next mode has something to cut off.
    writeFile(path, pattern(50));
  }
}

TEST(FileStream, FailuresAreReported) {
  // A window written into a read-only file cannot be flushed: the close says so.
  const std::string path = scratch("readonly.bin");
  writeFile(path, {1, 2, 3});
  StreamHandle s = openFile(path, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxWrite(s, "zz", 2), 2);  // buffered only
  EXPECT_EQ(qmxClose(s), -1);
  EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));

  // A read error is a failure, not the end of the data.
  s = openFile(scratch(""), QMX_MODE_READ);  // the scratch folder itself
  ASSERT_NE(s, nullptr);
  char c;
  EXPECT_EQ(qmxRead(s, &c, 1), -1);
  EXPECT_EQ(streamRecord(s)->error, -1);
  qmxClose(s);
}

// "stdin" and "stdout" name the process's standard streams, which may be pipes; each case runs
// in a child process because closing the stream closes the standard stream.
TEST(FileStream, StandardStreamsOverPipes) {
  // The write end is closed before the stream reads. Otherwise the read of 16 would find 9 bytes
  // and wait for more instead of seeing the end.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "from-pipe", 9) != 9) _exit(2);
        close(fds[1]);
        dup2(fds[0], 0);
        char name[] = "stdin";
        StreamHandle in = qmxOpen(name, nullptr, QMX_MODE_READ);
        char back[16] = {};
        const bool ok = in != nullptr && streamRecord(in)->named == 1 &&
                        qmxRead(in, back, 16) == 9 && std::strcmp(back, "from-pipe") == 0 &&
                        qmxClose(in) == 0;
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Text already buffered for the old standard output is flushed before descriptor 1 is replaced,
  // or it would land in the pipe in front of "to-pipe". The stream is closed before the pipe is
  // read, since its bytes may be held back until then.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        std::fflush(stdout);
        dup2(fds[1], 1);
        close(fds[1]);
        char name[] = "stdout";
        StreamHandle out = qmxOpen(name, nullptr, QMX_MODE_WRITE);
        const bool wrote = out != nullptr && qmxWrite(out, "to-pipe", 7) == 7 && qmxClose(out) == 0;
        char back[16] = {};
        const bool ok =
            wrote && read(fds[0], back, sizeof back) == 7 && std::strcmp(back, "to-pipe") == 0;
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A null stream is answered, not followed: read, write and qmxCheckBuf give 0, as if there were
// nothing to do, while seek, close, fill and flush give -1.
TEST(FileStream, NullStreamAndMissingFile) {
  EXPECT_EQ(qmxRead(nullptr, nullptr, 4), 0);
  EXPECT_EQ(qmxWrite(nullptr, "a", 1), 0);
  EXPECT_EQ(qmxSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(qmxClose(nullptr), -1);
  EXPECT_EQ(qmxCheckBuf(nullptr, 1), 0);
  EXPECT_EQ(FillQmxIOBuf(nullptr), -1);
  EXPECT_EQ(FlushQmxIO(nullptr), -1);
  EXPECT_EQ(openFile(scratch("no-such-file"), QMX_MODE_READ), nullptr);
}

TEST(FileStream, ExistenceAndDeleteModes) {
  const std::string path = scratch("exists.bin");
  writeFile(path, {9});
  // In these modes the handle is an answer, not a stream to use. A missing file gives -1, which is
  // not null, so a plain null check would take it for found.
  StreamHandle found = openFile(path, QMX_MODE_EXISTS);
  EXPECT_NE(found, nullptr);
  EXPECT_NE(reinterpret_cast<intptr_t>(found), -1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(openFile(scratch("missing.bin"), QMX_MODE_EXISTS)), -1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(openFile(path, QMX_MODE_DELETE)), 1);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  // The file is gone after the first delete, and deleting nothing gives null, not -1.
  EXPECT_EQ(openFile(path, QMX_MODE_DELETE), nullptr);
}

TEST(FileStream, CopyFile) {
  const std::string from = scratch("copy-from.bin");
  const std::string to = scratch("copy-to.bin");
  writeFile(from, pattern(10000));
  EXPECT_EQ(qmxCopy(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(readFile(to), pattern(10000));
  EXPECT_EQ(qmxCopy(scratch("copy-missing.bin").c_str(), to.c_str()), -1);
  // The target's folder must not exist for this case; a target that can't be created gives the
  // same -1 as a missing source.
  EXPECT_EQ(qmxCopy(from.c_str(), scratch("no-dir/x.bin").c_str()), -1);
}

TEST(AdoptedStream, StaysOpenAfterClose) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StreamSource source{};
  source.stdio_stream = file;
  StreamHandle s = qmxOpen(nullptr, &source, QMX_MODE_ADOPT);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamRecord(s)->adopted, 1u);
  EXPECT_EQ(streamRecord(s)->named, 0u);
  EXPECT_EQ(qmxWrite(s, "hello", 5), 5);
  // The close passes the buffered bytes on to the FILE but doesn't close it, so the test goes on
  // using it and has to close it itself.
  EXPECT_EQ(qmxClose(s), 0);
  std::rewind(file);
  char back[6] = {};
  EXPECT_EQ(std::fread(back, 1, 5, file), 5u);  // still ours to use
  EXPECT_STREQ(back, "hello");
  std::fclose(file);

  // Adopting needs something to adopt: a source without a FILE or an object is refused like no
  // source at all.
  StreamSource none{};
  EXPECT_EQ(qmxOpen(nullptr, &none, QMX_MODE_ADOPT), nullptr);
  EXPECT_EQ(qmxOpen(nullptr, nullptr, QMX_MODE_ADOPT), nullptr);
}

TEST(AdoptedStream, PipesWorkInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *writeEnd = fdopen(fds[1], "w");
  FILE *readEnd = fdopen(fds[0], "r");
  StreamSource source{};
  source.stdio_stream = writeEnd;
  StreamHandle out = qmxOpen(nullptr, &source, QMX_MODE_ADOPT);
  ASSERT_NE(out, nullptr);
  // Five bytes fit in the pipe's own buffer, so writing them before anyone reads doesn't block.
  EXPECT_EQ(qmxWrite(out, "piped", 5), 5);
  EXPECT_EQ(qmxClose(out), 0);
  // qmxClose leaves an adopted FILE open, so the write end has to be closed here; only then does
  // the read of 8 end after 5 bytes.
  std::fclose(writeEnd);

  source.stdio_stream = readEnd;
  StreamHandle in = qmxOpen(nullptr, &source, QMX_MODE_ADOPT);
  ASSERT_NE(in, nullptr);
  char back[8] = {};
  EXPECT_EQ(qmxRead(in, back, 8), 5);
  EXPECT_STREQ(back, "piped");
  EXPECT_EQ(qmxClose(in), 0);
  std::fclose(readEnd);
}

// ---- callback streams ----

struct Call {
  void *object;
  int32_t operation;
  void *buffer;
  // Its meaning depends on the operation: bytes for a read or write, the mode for an open, the
  // origin for a seek.
  int64_t count;
  // The offset of a seek, copied out during the call because the buffer may point to a variable
  // that is gone once the call returns.
  int32_t offset;
};
std::vector<Call> calls;
int callbackObject;
// What the callback answers to an open; null means it made no object.
void *openResult;

// Reads and writes answer one less than asked and seeks a fixed 77, so a test can tell the
// callback's own answer from one the stream worked out.
int64_t recordingCallback(void *object, int32_t operation, void *buffer, int64_t count) {
  Call c{object, operation, buffer, count, 0};
  if (operation == QMX_CALLBACK_SEEK) c.offset = *static_cast<int32_t *>(buffer);
  calls.push_back(c);
  switch (operation) {
  case QMX_CALLBACK_OPEN:
    return reinterpret_cast<intptr_t>(openResult);
  case QMX_CALLBACK_READ:
  case QMX_CALLBACK_WRITE:
    return count - 1;
  case QMX_CALLBACK_SEEK:
    return 77;
  case QMX_CALLBACK_CLOSE:
    return 99;  // ignored
  default:
    return 42;
  }
}

TEST(CallbackStream, EveryOperationGoesThroughTheCallback) {
  calls.clear();
  openResult = &callbackObject;
  int context = 0;
  StreamSource source{};
  // Only the address matters here: it is passed as the object of the open call. Later calls get
  // the object that the open returned instead.
  source.data_location = reinterpret_cast<void **>(&context);
  source.callback = recordingCallback;
  char name[] = "pic.pcd";
  StreamHandle s = qmxOpen(name, &source, 0x0005);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(streamRecord(s)->lineFormat, 0);
  char buf[10];
  EXPECT_EQ(qmxRead(s, buf, 10), 9);
  EXPECT_EQ(qmxWrite(s, buf, 4), 3);
  EXPECT_EQ(qmxSeek(s, -12, 2), 77);
  EXPECT_EQ(qmxClose(s), 0);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].object, &context);
  EXPECT_EQ(calls[0].operation, QMX_CALLBACK_OPEN);
  EXPECT_EQ(calls[0].buffer, name);
  EXPECT_EQ(calls[0].count, 5);
  const int32_t ops[] = {QMX_CALLBACK_READ, QMX_CALLBACK_WRITE, QMX_CALLBACK_SEEK,
                         QMX_CALLBACK_CLOSE};
  // One entry for each call after the open: 10 and 4 bytes, then origin 2 for the seek, and 0 for
  // the close.
  const int64_t counts[] = {10, 4, 2, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i + 1].object, &callbackObject);
    EXPECT_EQ(calls[i + 1].operation, ops[i]);
    EXPECT_EQ(calls[i + 1].count, counts[i]);
  }
  EXPECT_EQ(calls[1].buffer, buf);
  EXPECT_EQ(calls[3].offset, -12);
  EXPECT_EQ(calls[4].buffer, nullptr);
}

TEST(CallbackStream, SpecialModesAndAdoption) {
  calls.clear();
  StreamSource source{};
  source.callback = recordingCallback;
  char name[] = "x";
  // The callback's 42 comes back unchanged as the handle, so it is an answer and not a stream.
  EXPECT_EQ(reinterpret_cast<intptr_t>(qmxOpen(name, &source, QMX_MODE_EXISTS)), 42);
  EXPECT_EQ(reinterpret_cast<intptr_t>(qmxOpen(name, &source, QMX_MODE_DELETE)), 42);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, QMX_CALLBACK_EXISTS);
  EXPECT_EQ(calls[1].operation, QMX_CALLBACK_DELETE);
  EXPECT_EQ(calls[0].object, nullptr);

  // Adopted: the given object is used and no open operation is made.
  calls.clear();
  source.adopted_object = &callbackObject;
  StreamHandle s = qmxOpen(nullptr, &source, QMX_MODE_ADOPT);
  ASSERT_NE(s, nullptr);
  char c;
  qmxRead(s, &c, 1);
  qmxClose(s);
  // Only the read and the close were recorded.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, QMX_CALLBACK_READ);
  EXPECT_EQ(calls[0].object, &callbackObject);

  // An open that makes no object falls back to the other kinds: here a memory stream.
  calls.clear();
  openResult = nullptr;
  MemoryBlock block(8, 0, "hi\xFF", 3);
  block.source.callback = recordingCallback;
  s = qmxOpen(nullptr, &block.source, QMX_MODE_READ);
  ASSERT_NE(s, nullptr);
  char back[4] = {};
  EXPECT_EQ(qmxRead(s, back, 4), 2);
  EXPECT_STREQ(back, "hi");
  qmxClose(s);
  // Just the open that made no object; the read and the close went to the memory block.
  EXPECT_EQ(calls.size(), 1u);
}

// ---- compound-document records ----

int32_t compoundCalls;
int32_t docRead(StreamHandle, void *, int32_t count) {
  compoundCalls += 1;
  return count;
}
int32_t docWrite(StreamHandle, const void *, int32_t count) {
  compoundCalls += 10;
  return count + 1;
}
int32_t docSeek(StreamHandle, int32_t offset, int32_t) {
  compoundCalls += 100;
  return offset * 2;
}
int32_t docClose(StreamHandle) {
  compoundCalls += 1000;
  return 5;
}

TEST(CompoundRecord, OperationsGoToTheInstalledTable) {
  // The record keeps a pointer to this table, so the table must live until the close has been
  // called through it.
  static const ir::stream::CompoundDocumentOps ops{docRead, docWrite, docSeek, docClose};
  StreamHandle s = ir::stream::allocateStreamRecord();
  ASSERT_NE(s, nullptr);
  // The record is built by hand, not by qmxOpen, so both the flag and the table have to be set
  // before the first call.
  streamRecord(s)->compoundDocument = 1;
  streamRecord(s)->compoundOps = &ops;
  compoundCalls = 0;
  char buf[4];
  EXPECT_EQ(qmxRead(s, buf, 4), 4);
  EXPECT_EQ(qmxWrite(s, buf, 4), 5);
  EXPECT_EQ(qmxSeek(s, 21, 0), 42);
  EXPECT_EQ(qmxClose(s), 5);  // the record itself is released here (leak check)
  // 1 + 10 + 100 + 1000: read, write, seek and close were each called once.
  EXPECT_EQ(compoundCalls, 1111);
}

// ---- ioFile adapters ----

TEST(IoFile, OpenPrintsTheAlertAndAdaptsResults) {
  const std::string path = scratch("iofile.bin");
  writeFile(path, pattern(300));
  uint64_t h = 0;
  // Capturing has to start before the open, which prints the alert, and the text is fetched before
  // anything else could add to it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ioFileOpen(path.c_str(), "rb", nullptr, &h), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Alert: ioFileOpened is called when importing: " + path +
                ".\nPlease report the file to QA mananger.\n");
  ASSERT_NE(h, 0u);
  uint8_t buf[400];
  // The count goes both ways: the bytes wanted on the way in, the bytes read on the way out. The
  // return value says only whether it worked.
  int64_t count = 100;
  EXPECT_EQ(ioFileRead(h, buf, &count), 1);
  EXPECT_EQ(count, 100);
  int64_t pos = -1;
  EXPECT_EQ(ioFileTell(h, &pos), 1);
  EXPECT_EQ(pos, 100);
  EXPECT_EQ(ioFilePosition(h, 5, 20), 1);  // any other origin is from the current position
  EXPECT_EQ(ioFileTell(h, &pos), 1);
  EXPECT_EQ(pos, 120);
  // Origin 2 is from the end: 300 - 50 = 250, which leaves 50 bytes for the read of 400 below. A
  // short read still counts as success; only the next one, with nothing left, gives 0.
  EXPECT_EQ(ioFilePosition(h, 2, -50), 1);
  EXPECT_EQ(ioFileTell(h, &pos), 1);
  EXPECT_EQ(pos, 250);
  count = 400;
  EXPECT_EQ(ioFileRead(h, buf, &count), 1);
  EXPECT_EQ(count, 50);
  count = 400;
  EXPECT_EQ(ioFileRead(h, buf, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ioFilePosition(h, 0, -1), 0);
  // Too large for the 32-bit offset of qmxSeek. Cut to 32 bits it would be 0, a valid position, so
  // the range has to be checked before the value is narrowed.
  EXPECT_EQ(ioFilePosition(h, 0, int64_t{1} << 40), 0);
  EXPECT_EQ(ioFileClose(h), 1);

  int64_t size = 0;
  EXPECT_EQ(ioFileSize(path.c_str(), nullptr, &size), 1);
  EXPECT_EQ(size, 300);
  EXPECT_EQ(ioFileSize(scratch("iofile-missing").c_str(), nullptr, &size), 0);
  // Handle 0 fails, but the position is still set: pos held 250 and becomes 0.
  EXPECT_EQ(ioFileTell(0, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ioFileClose(0), 0);
}

TEST(IoFile, WriteModeAndOtherModes) {
  const std::string path = scratch("iofile-w.bin");
  uint64_t h = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ioFileOpen(path.c_str(), "w", nullptr, &h), 1);
  EXPECT_EQ(ioFileWrite(h, "data", 4), 1);
  EXPECT_EQ(ioFileClose(h), 1);
  EXPECT_EQ(readFile(path), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));

  // A value that is not 0, so the check below can tell that a failed open clears the handle.
  h = 123;
  EXPECT_EQ(ioFileOpen(path.c_str(), "a", nullptr, &h), 0);  // no stream for other modes
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(ioFileOpen(scratch("iofile-none").c_str(), "r", nullptr, &h), 0);
  EXPECT_EQ(h, 0u);
  // The capture covers all three opens, the two failed ones included, so the alerts are searched
  // for, not compared as a whole.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("importing: " + path + ".\n"), std::string::npos);
  EXPECT_NE(out.find("iofile-none.\nPlease report"), std::string::npos);  // printed before opening
}

}  // namespace

// Sector groups loaded through a pass's kept groups: a group kept from the file is loaded again
// as the file gave it (its bytes, the zeros after a short read, the end of the data it showed)
// without reading the file; only a stretch of consecutive groups is kept, the oldest give way,
// and a memory image keeps nothing. Loads from a file read the groups after the one they want
// with it, into the kept groups, and give what loads of one group each give, whatever the file
// does meanwhile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "ir_pcd/stream.h"
#include "pcd/core/bare_image.h"
#include "pcd/core/kept_sectors.h"
#include "pcd/core/scratch_file.h"
#include "pcd/residual/huffman_decoder.h"
#include "runtime/memory/fault_injection.h"
#include "tests/runtime/stream/read_counts.h"

namespace ir::pcd::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kGroup = 8192;

// A file image of `bytes`; the file is rewritten with other bytes by rewrite(), so that a load
// that reads the file again shows it.
class FileImage {
 public:
  explicit FileImage(const Bytes &bytes) : path_(scratchPath("kept_sectors.pcd")) {
    writeFile(path_, bytes);
    if (ioFileOpen(path_.c_str(), "r", nullptr, &file_) == 0) file_ = 0;
    image_ = std::make_unique<BareImage>(file_);
  }
  ~FileImage() {
    image_.reset();
    if (file_ != 0) ioFileClose(file_);
  }
  FileImage(const FileImage &) = delete;
  FileImage &operator=(const FileImage &) = delete;

  bool open() const { return file_ != 0; }
  PCDimage &record() const { return image_->record(); }
  // Same length, every byte changed; the stream's window is left by a far positioning.
  void rewrite(const Bytes &bytes) {
    Bytes other = bytes;
    for (uint8_t &b : other) b = static_cast<uint8_t>(~b);
    FILE *f = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(other.data(), 1, other.size(), f);
    std::fclose(f);
  }
  // Cut to `size` bytes while open.
  void cut(size_t size) const { ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(size)), 0); }
  Bytes buffer() const { return {record().sectorBuffer, record().sectorBuffer + kGroup}; }

 private:
  std::string path_;
  uint64_t file_ = 0;
  std::unique_ptr<BareImage> image_;
};

// The group from firstSector as the file holds it: the bytes there, zeros past the end.
Bytes groupOf(const Bytes &file, int firstSector) {
  Bytes group(kGroup, 0);
  const size_t from = static_cast<size_t>(firstSector) * 2048;
  for (size_t i = 0; i < kGroup && from + i < file.size(); ++i) group[i] = file[from + i];
  return group;
}

using Reads = ir::test::ReadCounts;

// What asking takes itself.
const Reads asking = [] {
  const Reads first = Reads::now();
  return Reads::now() - first;
}();

std::vector<int16_t> run(int from, int groups) {
  std::vector<int16_t> sectors;
  for (int g = from; g < from + groups; ++g) sectors.push_back(static_cast<int16_t>(4 * g));
  return sectors;
}

// 3.5 groups: the last load is short.
Bytes pattern() { return patternBlock(3 * kGroup + kGroup / 2); }

TEST(KeptSectorReads, KeptGroupsLoadAsTheFileGaveThemWithoutReadingIt) {
  const Bytes bytes = pattern();
  FileImage file(bytes);
  ASSERT_TRUE(file.open());
  KeptSectorGroups kept;
  StreamEnd first;
  first.kept = &kept;
  for (const int16_t sector : {int16_t{0}, int16_t{4}, int16_t{8}, int16_t{12}}) {
    loadSectorGroup(file.record(), sector, &first);
  }
  EXPECT_EQ(kept.groups(), 4);
  EXPECT_EQ(first.dataEnd, static_cast<int64_t>(bytes.size()));

  file.rewrite(bytes);
  StreamEnd second;
  second.kept = &kept;
  for (const int16_t sector : {int16_t{12}, int16_t{4}, int16_t{8}, int16_t{0}}) {
    loadSectorGroup(file.record(), sector, &second);
    EXPECT_EQ(file.buffer(), groupOf(bytes, sector)) << sector;
    EXPECT_EQ(file.record().bufferFirstSector, sector);
    EXPECT_EQ(second.loadedGroup, sector);
  }
  EXPECT_EQ(second.dataEnd, first.dataEnd);  // the short group shows the end again

  // Without the kept groups the load reads the file as it is now.
  StreamEnd plain;
  loadSectorGroup(file.record(), 4, &plain);
  EXPECT_NE(file.buffer(), groupOf(bytes, 4));
}

TEST(KeptSectorReads, OnlyConsecutiveGroupsAreKeptAndTheOldestGiveWay) {
  const Bytes bytes = patternBlock(static_cast<size_t>(KeptSectorGroups::kMaxGroups + 8) * kGroup);
  FileImage file(bytes);
  ASSERT_TRUE(file.open());
  struct Case {
    const char *what;
    std::vector<int16_t> loads;
    int16_t forgetBefore;  // -1: no forgetting
    std::vector<int16_t> keptAfter, notKept;
  };
  // The full record's slab is a large block of its own, the small one's comes from the heap.
  for (const int capacity : {KeptSectorGroups::kMaxGroups, 3}) {
    SCOPED_TRACE(capacity);
    KeptSectorGroups kept(capacity);
    StreamEnd end;
    end.kept = &kept;
    const auto full = static_cast<int16_t>(capacity * 4);
    const Case cases[] = {
        {"a run", {8, 12, 16}, -1, {8, 12, 16}, {4, 24}},
        {"a gap starts afresh", {8, 12, 24, 28}, -1, {24, 28}, {8, 12, 20}},
        {"the group before a run joins it", {8, 12, 4}, -1, {4, 8, 12}, {0, 16}},
        {"going further back starts afresh", {8, 12, 0}, -1, {0}, {8, 12}},
        {"forgotten before a group", {8, 12, 16}, 15, {12, 16}, {8}},
        {"a full ring drops the oldest", {}, -1, {8, static_cast<int16_t>(full + 4)}, {0, 4}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      kept.release();
      std::vector<int16_t> loads = c.loads;
      if (loads.empty()) {
        for (int16_t s = 0; s <= full + 4; s = static_cast<int16_t>(s + 4)) loads.push_back(s);
      }
      for (const int16_t s : loads) loadSectorGroup(file.record(), s, &end);
      if (c.forgetBefore >= 0) kept.forgetBefore(c.forgetBefore);
      EXPECT_LE(kept.groups(), capacity);
      EXPECT_LE(kept.bytes(), int64_t{capacity} * int64_t{kGroup});
      int64_t delivered = 0;
      for (const int16_t s : c.keptAfter) {
        EXPECT_TRUE(kept.replay(file.record(), s, &delivered)) << s;
        EXPECT_EQ(file.buffer(), groupOf(bytes, s)) << s;
        // Looked at in place, the same bytes.
        const uint8_t *held = kept.find(s, &delivered);
        ASSERT_NE(held, nullptr) << s;
        EXPECT_EQ(Bytes(held, held + kGroup), groupOf(bytes, s)) << s;
      }
      for (const int16_t s : c.notKept) {
        EXPECT_FALSE(kept.replay(file.record(), s, &delivered)) << s;
        EXPECT_EQ(kept.find(s, &delivered), nullptr) << s;
      }
      EXPECT_FALSE(kept.replay(file.record(), 10, &delivered));  // not on a kept group's start
    }
  }
}

TEST(KeptSectorReads, AMemoryImageKeepsNothing) {
  const Bytes bytes = pattern();
  BareImage image{std::span<const uint8_t>(bytes)};
  KeptSectorGroups kept;
  StreamEnd end;
  end.kept = &kept;
  loadSectorGroup(image.record(), 4, &end);
  EXPECT_EQ(kept.groups(), 0);
  EXPECT_EQ(std::memcmp(image.record().sectorBuffer, groupOf(bytes, 4).data(), kGroup), 0);
}

// Loads through kept groups, which read ahead, against loads of one group each from the same
// file: every load leaves the same bytes in the buffer and the same end of the data, where the
// file ends inside a read-ahead (mid-group, on a group boundary), where the loads jump, and where
// the memory for the kept groups cannot be had. A run reads the file in far fewer calls, and a
// few loads read little more than they use.
TEST(KeptSectorReads, LoadsThatReadAheadGiveWhatLoadsOfOneGroupGive) {
  enum class Reading { any, fewerCalls, littleMore };
  struct Case {
    const char *what;
    size_t size;
    std::vector<int16_t> loads;
    bool noMemory;
    Reading reading;
  };
  std::vector<int16_t> jumping = run(0, 9);
  for (const auto &part : {run(25, 6), run(1, 2), run(31, 8)}) {
    jumping.insert(jumping.end(), part.begin(), part.end());
  }
  const Case cases[] = {
      {"a long run", 40 * kGroup, run(0, 40), false, Reading::fewerCalls},
      {"a few groups", 40 * kGroup, run(0, 3), false, Reading::littleMore},
      {"the end inside a read-ahead, mid-group", 13 * kGroup + 3000, run(0, 16), false,
       Reading::any},
      {"the end inside a read-ahead, on a group boundary", 13 * kGroup, run(0, 16), false,
       Reading::any},
      {"jumps ahead and back", 40 * kGroup, jumping, false, Reading::any},
      {"no memory for the kept groups at first", 13 * kGroup + 3000, run(0, 16), true,
       Reading::any},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = patternBlock(c.size);
    FileImage plain(bytes), ahead(bytes);
    ASSERT_TRUE(plain.open() && ahead.open());
    KeptSectorGroups kept;
    StreamEnd plainEnd, aheadEnd;
    aheadEnd.kept = &kept;
    Reads plainReads{0, 0}, aheadReads{0, 0};
    memory::faults::reset();
    if (c.noMemory) {
      memory::faults::failAllocation(1);
    }
    for (const int16_t s : c.loads) {
      SCOPED_TRACE(s);
      const Reads before = Reads::now();
      loadSectorGroup(ahead.record(), s, &aheadEnd);
      const Reads between = Reads::now();
      loadSectorGroup(plain.record(), s, &plainEnd);
      const Reads after = Reads::now();
      aheadReads.add(between - before - asking);
      plainReads.add(after - between - asking);
      ASSERT_EQ(ahead.buffer(), plain.buffer());
      ASSERT_EQ(ahead.buffer(), groupOf(bytes, s));
      EXPECT_EQ(ahead.record().bufferFirstSector, s);
      EXPECT_EQ(aheadEnd.loadedGroup, plainEnd.loadedGroup);
      ASSERT_EQ(aheadEnd.dataEnd, plainEnd.dataEnd);
    }
    if (c.noMemory) {
      EXPECT_TRUE(memory::faults::failureHappened());
    }
    memory::faults::reset();
    // Every group kept holds the file's bytes and the count a load of it on its own delivers.
    for (int16_t s = 0; s < static_cast<int16_t>(4 * (c.size / kGroup + 2)); s += 4) {
      int64_t delivered = -1;
      if (const uint8_t *held = kept.find(s, &delivered)) {
        EXPECT_EQ(Bytes(held, held + kGroup), groupOf(bytes, s)) << s;
        const auto from = static_cast<int64_t>(s) * 2048;
        EXPECT_EQ(delivered, std::clamp<int64_t>(static_cast<int64_t>(c.size) - from, 0, kGroup))
            << s;
      }
    }
    if (Reads::now().calls < 0) continue;
    switch (c.reading) {
    case Reading::fewerCalls:
      EXPECT_LE(aheadReads.calls * 3, plainReads.calls)
          << aheadReads.calls << " read calls, one group each " << plainReads.calls;
      break;
    case Reading::littleMore:
      EXPECT_LE(aheadReads.bytes, plainReads.bytes + int64_t{2 * kGroup})
          << aheadReads.bytes << " bytes read, one group each " << plainReads.bytes;
      break;
    case Reading::any:
      break;
    }
  }
}

// Groups read ahead are kept as they were read: a file changed on disk afterwards, or cut short
// under the reader (inside the groups read ahead, or beyond them, so that a later read-ahead comes
// up short), gives the old bytes for them, and for every other group what a load of it on its own
// gives from the file as it is now.
TEST(KeptSectorReads, GroupsReadAheadAreUsedWhateverTheFileDoesAfterwards) {
  const Bytes bytes = patternBlock(40 * kGroup);
  struct Case {
    const char *what;
    size_t cutTo;  // 0: every byte changed instead
  };
  const Case cases[] = {{"changed", 0},
                        {"cut inside the groups read ahead", 10 * kGroup + 100},
                        {"cut beyond them, mid-group", 20 * kGroup + 3000},
                        {"cut beyond them, on a group boundary", 20 * kGroup}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FileImage file(bytes);
    ASSERT_TRUE(file.open());
    KeptSectorGroups kept;
    StreamEnd end;
    end.kept = &kept;
    for (const int16_t s : run(0, 9)) loadSectorGroup(file.record(), s, &end);
    std::vector<bool> held;
    int readAhead = 0;
    for (const int16_t s : run(0, 40)) {
      int64_t delivered = 0;
      held.push_back(kept.find(s, &delivered) != nullptr);
      readAhead += held.back() && s > 32 ? 1 : 0;
    }
    ASSERT_GT(readAhead, 0);
    Bytes now = bytes;
    if (c.cutTo == 0) {
      file.rewrite(bytes);
      for (uint8_t &b : now) b = static_cast<uint8_t>(~b);
    } else {
      file.cut(c.cutTo);
      now.resize(c.cutTo);
    }
    FileImage fresh(now);  // loads on their own from the file as it is now
    ASSERT_TRUE(fresh.open());
    StreamEnd freshEnd;
    for (const int16_t s : run(9, 31)) {
      SCOPED_TRACE(s);
      loadSectorGroup(file.record(), s, &end);
      const bool old = held[static_cast<size_t>(s / 4)];
      EXPECT_EQ(file.buffer(), groupOf(old ? bytes : now, s));
      if (!old) loadSectorGroup(fresh.record(), s, &freshEnd);
    }
    EXPECT_EQ(end.dataEnd, c.cutTo == 0 ? StreamEnd{}.dataEnd : freshEnd.dataEnd);
  }
}

// Streams of other kinds than a plain file (here a callback's) are read one group at a time, as
// before, failures included.
TEST(KeptSectorReads, OtherStreamsAreReadOneGroupAtATime) {
  struct Source {
    Bytes bytes;
    int64_t position = 0;
    std::vector<int64_t> asked;
    int64_t failFrom = -1;  // reads from here on fail
  };
  const auto callback = [](void *object, int32_t operation, void *buffer,
                           int64_t count) -> int64_t {
    auto *source = static_cast<Source *>(object);
    switch (operation) {
    case QMX_CALLBACK_OPEN:
      return reinterpret_cast<int64_t>(*static_cast<void **>(object));
    case QMX_CALLBACK_READ: {
      source->asked.push_back(count);
      if (source->failFrom >= 0 && source->position >= source->failFrom) return -1;
      const int64_t n = std::clamp<int64_t>(
          static_cast<int64_t>(source->bytes.size()) - source->position, 0, count);
      std::memcpy(buffer, source->bytes.data() + source->position, static_cast<size_t>(n));
      source->position += n;
      return n;
    }
    case QMX_CALLBACK_SEEK:
      source->position = count == 0 ? *static_cast<int32_t *>(buffer) : source->position;
      return source->position;
    default:
      return 0;
    }
  };
  Source source;
  source.bytes = patternBlock(20 * kGroup);
  source.failFrom = 12 * kGroup;
  void *object = &source;
  StreamSource description{};
  description.data_location = &object;
  description.callback = callback;
  char name[] = "callback.pcd";
  StreamHandle stream = qmxOpen(name, &description, QMX_MODE_READ);
  ASSERT_NE(stream, nullptr);
  {
    BareImage image(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)));
    KeptSectorGroups kept;
    StreamEnd end;
    end.kept = &kept;
    for (const int16_t s : run(0, 16)) {
      SCOPED_TRACE(s);
      loadSectorGroup(image.record(), s, &end);
      const Bytes expected = s < 48 ? groupOf(source.bytes, s) : Bytes(kGroup, 0);
      EXPECT_EQ(Bytes(image.record().sectorBuffer, image.record().sectorBuffer + kGroup), expected);
    }
    EXPECT_EQ(end.dataEnd, int64_t{12} * int64_t{kGroup});
    for (const int64_t count : source.asked) EXPECT_EQ(count, int64_t{kGroup});
    EXPECT_EQ(source.asked.size(), 16u);
  }
  qmxClose(stream);
}

}  // namespace
}  // namespace ir::pcd::test

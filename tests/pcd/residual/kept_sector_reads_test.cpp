// Sector groups loaded through a pass's kept groups: a group kept from the file is loaded again
// as the file gave it (its bytes, the zeros after a short read, the end of the data it showed)
// without reading the file; only a stretch of consecutive groups is kept, the oldest give way,
// and a memory image keeps nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ir_pcd/stream.h"
#include "pcd/core/bare_image.h"
#include "pcd/core/kept_sectors.h"
#include "pcd/core/scratch_file.h"
#include "pcd/residual/huffman_decoder.h"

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
        {"a run", {8, 12, 16}, -1, {8, 12, 16}, {4, 20}},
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

}  // namespace
}  // namespace ir::pcd::test

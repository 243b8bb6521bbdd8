// The 64Base extension set as the file formats describe it, parsed here byte by byte: INFO.IPE's
// flags, INFO.IC's head, entries, name table, segment directories spread over several data
// files, and segments that start with their sync and hold the residuals under the region's
// stored Huffman table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "writer/sixty_four_base_writer.h"

namespace ir::writer {
namespace {

using Bytes = std::vector<uint8_t>;
std::size_t at(int64_t v) { return static_cast<std::size_t>(v); }

// Reads big-endian numbers. The bounds-checked at() throws on a file that is too short, so the
// test fails instead of reading past the end.
uint32_t be16(const Bytes &b, std::size_t o) { return (uint32_t{b.at(o)} << 8) | b.at(o + 1); }
uint32_t be32(const Bytes &b, std::size_t o) { return (be16(b, o) << 16) | be16(b, o + 2); }

const SixtyFourBaseSet &fullSet() {
  static const SixtyFourBaseSet set = writeSixtyFourBaseSet(syntheticScene64Base(), {true, 3});
  return set;
}

// Returns the first match or null; the pointer is into `set` and lives as long as it does. The
// tests use kind 0 for INFO.IPE, 1 for a class's INFO.IC and 2 for its data files, which are told
// apart by name.
const ExtensionSetFile *find(const SixtyFourBaseSet &set, uint32_t kind, uint32_t cls,
                             const std::string &name = "") {
  for (const ExtensionSetFile &f : set.files) {
    if (f.kind == kind && f.fileClass == cls && f.name == name) return &f;
  }
  return nullptr;
}

struct Entry {
  int component, coding, width, height, left, top, segmentWidth;
  uint32_t directory, table;
};

std::vector<Entry> entries(const Bytes &ic) {
  // The 32-bit number at byte 44 is the offset of the entry table: a 16-bit count, then entries
  // that each begin with their own 16-bit length.
  std::size_t p = be32(ic, 44);
  const uint32_t count = be16(ic, p);
  p += 2;
  std::vector<Entry> out;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = be16(ic, p);
    const std::size_t b = p + 2;
    const int component = ic.at(b) & 0x7F;
    // Positions of components 1 and 2 are stored on the luma grid and halved here: a stored left
    // of 3072 becomes 1536 in the chroma plane. Width and height are already in the plane's own
    // samples and stay as they are.
    const int shift = (ic.at(b) == 1 || ic.at(b) == 2) ? 1 : 0;
    out.push_back({component, ic.at(b + 1), int(be16(ic, b + 2)), int(be16(ic, b + 4)),
                   int(be16(ic, b + 6)) >> shift, int(be16(ic, b + 8)) >> shift,
                   int(be16(ic, b + 10)), be32(ic, b + 12), be32(ic, b + 16)});
    // The length counts its own two bytes, so adding it to the start of this entry gives the start
    // of the next, whatever its size.
    p += length;
  }
  return out;
}

std::vector<std::string> names(const Bytes &ic) {
  std::size_t p = be32(ic, 48);
  const uint32_t count = be16(ic, p);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) {
    // Records are 16 bytes long after the 16-bit count, so record 2 starts at p + 34. The name
    // takes at most 12 bytes and ends early at a zero byte.
    const std::size_t r = p + 2 + 16 * i;
    std::string name;
    for (std::size_t k = 0; k < 12 && ic.at(r + k) != 0; ++k)
      name += static_cast<char>(ic.at(r + k));
    out.push_back(name);
  }
  return out;
}

// Decodes `count` codes of a segment from byte 6 on with the stored table at `table`.
std::vector<int8_t> decodeSegment(const Bytes &ic, uint32_t table, const Bytes &data,
                                  std::size_t offset, int count) {
  std::map<std::pair<int, uint32_t>, int8_t> codes;  // (length, left-aligned code) -> value
  // The first byte holds the number of codes less one, so 0 means one code and 255 means 256. Each
  // code takes four bytes: its length less one, the 16-bit left-aligned code and the signed value.
  const int n = ic.at(table) + 1;
  for (int i = 0; i < n; ++i) {
    const std::size_t e = table + 1 + 4 * at(i);
    codes[{ic.at(e) + 1, be16(ic, e + 1)}] = static_cast<int8_t>(ic.at(e + 3));
  }
  std::vector<int8_t> out;
  // Decoding starts after the segment's first six bytes, which hold the sync at their start and
  // are not entropy coded data.
  std::size_t bit = (offset + 6) * 8;
  while (static_cast<int>(out.size()) < count) {
    uint32_t code = 0;
    bool found = false;
    for (int length = 1; length <= 16 && !found; ++length) {
      // Bits fill the code from the top, to match the left-aligned codes of the table: the bits 1,
      // 0, 1 give 0xA000 at length 3. The length is part of the key because "1" and "10" both give
      // 0x8000.
      code |= ((uint32_t{data.at(bit / 8)} >> (7 - bit % 8)) & 1u) << (16 - length);
      ++bit;
      const auto it = codes.find({length, code});
      if (it != codes.end()) {
        out.push_back(it->second);
        found = true;
      }
    }
    if (!found) return out;  // no code matched: the caller sees a short result
  }
  return out;
}

TEST(SixtyFourBaseWriter, InfoIpeAnnouncesTheClassesHeld) {
  const ExtensionSetFile *ipe = find(fullSet(), 0, 0);
  ASSERT_NE(ipe, nullptr);
  ASSERT_GE(ipe->bytes.size(), 30u);
  EXPECT_EQ(ipe->path, "INFO.IPE");
  // Bits 3, 4 and 5 together are 0x38. They stand for classes 4, 5 and 6, each at its class number
  // less one, the same number that INFO.IC holds at byte 42.
  EXPECT_EQ(ipe->bytes[20], (1u << 5) | (1u << 4) | (1u << 3));
  const std::size_t text = be32(ipe->bytes, 22);
  ASSERT_NE(text, 0u);
  // The text is a 16-bit length followed by that many characters, 13 here, so it is cut by its
  // length and not at a terminator.
  const uint32_t length = be16(ipe->bytes, text);
  EXPECT_EQ(std::string(ipe->bytes.begin() + static_cast<std::ptrdiff_t>(text + 2),
                        ipe->bytes.begin() + static_cast<std::ptrdiff_t>(text + 2 + length)),
            "ir_pcd 64Base");
}

struct ClassCase {
  uint32_t cls;
  const char *directory;
  int lumaWidth, lumaHeight;  // chroma planes are half as wide and high
};

// Walks every directory record of every region. Regions must stay inside their plane, and their
// areas must add up to the plane's whole area: 6144 x 4096 samples for class 6 luma and 3072 x
// 2048 for each of its chroma planes.
TEST(SixtyFourBaseWriter, EveryClassTilesItsPlanesWithSegmentsOverSeveralFiles) {
  const SixtyFourBaseSet &set = fullSet();
  const ClassCase cases[] = {
      {4, "4BASE", 1536, 1024}, {5, "16BASE", 3072, 2048}, {6, "64BASE", 6144, 4096}};
  for (const ClassCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cls);
    const ExtensionSetFile *info = find(set, 1, c.cls);
    ASSERT_NE(info, nullptr);
    const Bytes &ic = info->bytes;
    ASSERT_GE(ic.size(), 68u);
    EXPECT_EQ(be16(ic, 42), c.cls - 1);
    EXPECT_EQ(info->path, std::string(c.directory) + "/INFO.IC");
    const std::vector<std::string> fileNames = names(ic);
    ASSERT_EQ(fileNames.size(), 3u);
    for (const std::string &name : fileNames) ASSERT_NE(find(set, 2, c.cls, name), nullptr) << name;

    std::map<int, int64_t> covered;  // samples per component
    std::set<uint32_t> filesUsed;
    for (const Entry &e : entries(ic)) {
      ASSERT_EQ(e.coding, 1);
      ASSERT_GT(e.segmentWidth, 0);
      // A segment covers part of one row, so the region's width must be a whole number of
      // segments; perRow below relies on it.
      ASSERT_EQ(e.width % e.segmentWidth, 0);
      // Class 4 holds luma only.
      const int w = e.component == 0 ? c.lumaWidth : c.lumaWidth / 2;
      const int h = e.component == 0 ? c.lumaHeight : c.lumaHeight / 2;
      EXPECT_LE(e.left + e.width, w);
      EXPECT_LE(e.top + e.height, h);
      covered[e.component] += int64_t{e.width} * e.height;
      std::set<uint32_t> regionFiles;
      const int perRow = e.width / e.segmentWidth;
      for (int row = 0; row < e.height; ++row) {
        for (int k = 0; k < perRow; ++k) {
          // The directory is in row order, with six bytes a segment: a 16-bit index into the name
          // table and a 32-bit offset in that file. With 4 segments a row, segment 1 of row 2 is
          // record 9, at byte 54.
          const std::size_t record = e.directory + 6 * at(int64_t{row} * perRow + k);
          const uint32_t file = be16(ic, record);
          const uint32_t offset = be32(ic, record + 2);
          ASSERT_LT(file, fileNames.size());
          regionFiles.insert(file);
          const auto *entry = find(set, 2, c.cls, fileNames[file]);
          ASSERT_NE(entry, nullptr);
          const Bytes &data = entry->bytes;
          // Leaves room for the six bytes before the codes and at least one byte of codes.
          ASSERT_LT(offset + 6u, data.size());
          // The sync is 20 one bits at the start of the segment; the mask leaves out the low four
          // bits of the third byte, which may have any value.
          ASSERT_EQ(((uint32_t{data[offset]} << 16) | be16(data, offset + 1)) & 0xFFFFF0u,
                    0xFFFFF0u);
        }
      }
      EXPECT_GT(regionFiles.size(), 1u);
      filesUsed.insert(regionFiles.begin(), regionFiles.end());
    }
    EXPECT_EQ(filesUsed.size(), 3u);
    EXPECT_EQ(covered[0], int64_t{c.lumaWidth} * c.lumaHeight);
    const int64_t chroma = c.cls == 4 ? 0 : int64_t{c.lumaWidth / 2} * (c.lumaHeight / 2);
    // Indexing the map adds a zero for a component without regions, so the luma-only class 4
    // compares 0 with 0.
    EXPECT_EQ(covered[1], chroma);
    EXPECT_EQ(covered[2], chroma);
  }
}

// A segment of each 64Base region decodes, under its stored table, to the residuals the set
// reports at that place.
TEST(SixtyFourBaseWriter, SegmentsHoldTheResidualsOfTheirPlace) {
  const SixtyFourBaseSet &set = fullSet();
  const Bytes &ic = find(set, 1, 6)->bytes;
  const std::vector<std::string> fileNames = names(ic);
  const std::vector<int8_t> *planes[] = {&set.lumaResiduals, &set.chroma1Residuals,
                                         &set.chroma2Residuals};
  for (const Entry &e : entries(ic)) {
    SCOPED_TRACE(testing::Message()
                 << "region at " << e.left << "," << e.top << " of component " << e.component);
    const int planeWidth = e.component == 0 ? kSixtyFourBaseWidth : kSixtyFourBaseWidth / 2;
    const int perRow = e.width / e.segmentWidth;
    // The last segment of a row in the region's middle, inside the 64Base detail band.
    const int row = e.height / 2, k = perRow - 1;
    const std::size_t record = e.directory + 6 * at(int64_t{row} * perRow + k);
    const Bytes &data = find(set, 2, 6, fileNames.at(be16(ic, record)))->bytes;
    const std::vector<int8_t> got =
        decodeSegment(ic, e.table, data, be32(ic, record + 2), e.segmentWidth);
    // decodeSegment returns fewer values when no code matches, so the count is checked before the
    // values are indexed.
    ASSERT_EQ(got.size(), at(e.segmentWidth));
    for (int i = 0; i < e.segmentWidth; ++i) {
      // Segment k starts k * segmentWidth samples to the right of the region's left edge; the
      // residual planes are stored row by row, planeWidth values to a row.
      const int x = e.left + k * e.segmentWidth + i, y = e.top + row;
      ASSERT_EQ(got[at(i)], (*planes[e.component])[at(int64_t{y} * planeWidth + x)])
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ir::writer

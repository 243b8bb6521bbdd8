// Image Pac Extension files. All numbers are big-endian. INFO.IC holds a 68-byte head, the entry
// table, the name table, then per region its stored Huffman table and its segment directory;
// segments go to the data files in region, row and segment order.
#include "writer/extension_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ir::writer {
namespace {

constexpr size_t kInfoIcHeadBytes = 68;
constexpr size_t kEntryFields = 20;
constexpr size_t kNameRecordBytes = 16;
// Names fill at most 12 bytes of a 16-byte record, so at least four zero bytes follow each name.
constexpr size_t kMaxNameLength = 12;

// Overwrites two bytes that must already exist in out; the append functions below grow the vector
// first. Bits of value above the low 16 are dropped.
void put16(std::vector<uint8_t> &out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}
void put32(std::vector<uint8_t> &out, size_t at, uint32_t value) {
  put16(out, at, value >> 16);
  put16(out, at + 2, value & 0xFFFF);
}
void append16(std::vector<uint8_t> &out, uint32_t value) {
  out.resize(out.size() + 2);
  put16(out, out.size() - 2, value);
}
void append32(std::vector<uint8_t> &out, uint32_t value) {
  out.resize(out.size() + 4);
  put32(out, out.size() - 4, value);
}

// The position the next appended byte will take, so call it before appending whatever the offset
// is to point at. Offsets are stored in 32 bits, hence the limit.
uint32_t offsetOf(const std::vector<uint8_t> &file) {
  if (file.size() > 0xFFFFFFFFu) throw std::invalid_argument("extension file beyond 4 GB");
  return static_cast<uint32_t>(file.size());
}

// Packs codes most significant bit first; the last byte is padded with zero bits.
class BitWriter {
 public:
  // Keeps a reference to the vector and sets bits in its last byte, so nothing else may append to
  // it between two calls of put. Bits are counted from construction: a new writer opens a fresh
  // byte, whatever the vector already holds.
  explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
  void put(uint16_t leftAligned, int length) {
    for (int i = 0; i < length; ++i) {
      if (bits_ % 8 == 0) out_.push_back(0);
      // Bit 15 of the code goes out first. Code 0xA000 with length 3 as the first code sets 0x80
      // and 0x20, giving the byte 0xA0.
      if ((leftAligned >> (15 - i)) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }

 private:
  std::vector<uint8_t> &out_;
  size_t bits_ = 0;
};

// The count and the lengths are stored minus 1, which lets 256 codes fit the count byte. Value -1
// with length 3 and code 0xA000 becomes 02 A0 00 FF.
void appendStoredTable(std::vector<uint8_t> &out, const std::vector<ExtensionCode> &codes) {
  if (codes.empty() || codes.size() > 256)
    throw std::invalid_argument("table needs 1 to 256 codes");
  out.push_back(static_cast<uint8_t>(codes.size() - 1));
  for (const ExtensionCode &c : codes) {
    if (c.length < 1) throw std::invalid_argument("code length below 1");
    out.push_back(static_cast<uint8_t>(c.length - 1));
    append16(out, c.code);
    out.push_back(static_cast<uint8_t>(c.value));
  }
}

// Appends six directory bytes per segment, two for the file index and four for the offset, and the
// coded segment to its data file. files.segments must already have an element for regionIndex.
void appendSegments(const ExtensionRegion &region, size_t regionIndex, ExtensionClassFiles &files,
                    std::vector<uint8_t> &directory) {
  if (region.segmentWidth <= 0 || region.width < 0 || region.height < 0) {
    throw std::invalid_argument("region needs a positive segment width and a size");
  }
  if (region.residuals.size() != size_t(region.width) * size_t(region.height)) {
    throw std::invalid_argument("residuals do not match the region size");
  }
  if (region.dataFile >= files.dataFiles.size()) throw std::invalid_argument("no such data file");
  // If a value is listed twice, its last code is the one used for coding.
  std::map<int8_t, ExtensionCode> byValue;
  for (const ExtensionCode &c : region.codes) byValue[c.value] = c;

  // Rounds down: width 10 with segment width 4 gives 2 segments, and columns 8 and 9 are not
  // coded. A region narrower than one segment gets an empty directory.
  const int segments = region.width / region.segmentWidth;
  for (int row = 0; row < region.height; ++row) {
    for (int k = 0; k < segments; ++k) {
      // With three data files and dataFile 2, segment 5 of a spread region goes to file (2 + 5)
      // mod 3 = 1.
      const auto file = static_cast<uint16_t>(
          region.spreadOverFiles ? (size_t(region.dataFile) + size_t(k)) % files.dataFiles.size()
                                 : region.dataFile);
      std::vector<uint8_t> &data = files.dataFiles[file];
      // Taken before the segment header is appended, so the directory points at the header's first
      // 0xFF byte.
      const uint32_t offset = offsetOf(data);
      append16(directory, file);
      append32(directory, offset);
      files.segments[regionIndex].push_back({file, offset});
      data.insert(data.end(), {0xFF, 0xFF, 0xF0, static_cast<uint8_t>(row >> 8),
                               static_cast<uint8_t>(row), static_cast<uint8_t>(k)});
      // One writer per segment: its codes start on a byte boundary after the header, and the
      // padding lets the next segment start on one too, as byte offsets require.
      BitWriter bits(data);
      for (int i = 0; i < region.segmentWidth; ++i) {
        const size_t column = size_t(k) * size_t(region.segmentWidth) + size_t(i);
        const int8_t value = region.residuals[size_t(row) * size_t(region.width) + column];
        const auto code = byValue.find(value);
        if (code == byValue.end()) throw std::invalid_argument("residual without a code");
        bits.put(code->second.code, code->second.length);
      }
    }
  }
}

}  // namespace

// Sorts indexes instead of the pairs, so codes are handed out from short to long while the result
// keeps the caller's order. Lengths 2, 1, 2 give 0x8000, 0x0000 and 0xC000, that is the codes 10,
// 0 and 11.
std::vector<ExtensionCode> canonicalCodes(const std::vector<std::pair<int8_t, uint8_t>> &lengths) {
  std::vector<size_t> order(lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable: values of equal length get rising codes in the order given.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lengths[a].second < lengths[b].second; });
  std::vector<ExtensionCode> codes(lengths.size());
  uint32_t next = 0;  // the next code, as a 16-bit left-aligned value
  int previous = 0;
  for (size_t n = 0; n < order.size(); ++n) {
    const auto [value, length] = lengths[order[n]];
    if (length < 1 || length > 16) throw std::invalid_argument("code length outside 1..16");
    for (size_t m = 0; m < n; ++m) {
      if (codes[order[m]].value == value) throw std::invalid_argument("value repeats");
    }
    // A code of length L covers 2^(16 - L) left-aligned values, so the next free one lies that far
    // on: 0x8000 after a one-bit code, 0x4000 after a two-bit code.
    if (n > 0) next += 1u << (16 - previous);
    // Tested before the cast to 16 bits, which would wrap to a code already in use. Three codes of
    // length 1 reach 0x10000 at the third and throw.
    if (next >= 0x10000) throw std::invalid_argument("lengths are no prefix code");
    codes[order[n]] = ExtensionCode{value, length, static_cast<uint16_t>(next)};
    previous = length;
  }
  return codes;
}

// Builds INFO.IC front to back and fills in offsets once their targets have a position. Entries
// are reserved first, and their directory and table offsets are patched in the last loop.
ExtensionClassFiles writeExtensionClass(const ExtensionClass &c) {
  ExtensionClassFiles files;
  // Segment offsets count from the start of the file, so the first segment of a file lies at the
  // preamble length, 16 by default.
  files.dataFiles.assign(c.dataFileNames.size(), std::vector<uint8_t>(c.dataFilePreamble, 0));
  files.segments.resize(c.regions.size());

  std::vector<uint8_t> &ic = files.description;
  ic.assign(kInfoIcHeadBytes, 0);
  std::copy(c.author.begin(), c.author.end(), ic.begin());
  put16(ic, 40, c.version);
  put16(ic, 42, c.resolutionNumber);

  put32(ic, 44, offsetOf(ic));
  append16(ic, static_cast<uint32_t>(c.regions.size()));
  std::vector<size_t> entryAt;
  for (const ExtensionRegion &region : c.regions) {
    // The length field counts its own two bytes: an entry without extra bytes stores 22.
    append16(ic, static_cast<uint32_t>(2 + kEntryFields + region.extraBodyBytes));
    // Kept as an index because ic may reallocate as it grows, which would break pointers into it.
    entryAt.push_back(ic.size());
    ic.resize(ic.size() + kEntryFields + region.extraBodyBytes, 0);
    const size_t at = entryAt.back();
    ic[at] = region.component;
    ic[at + 1] = region.coding;
    put16(ic, at + 2, static_cast<uint16_t>(region.width));
    put16(ic, at + 4, static_cast<uint16_t>(region.height));
    // Negative origins keep their two's-complement bits: -2 is stored as 0xFFFE.
    put16(ic, at + 6, static_cast<uint16_t>(region.storedLeft));
    put16(ic, at + 8, static_cast<uint16_t>(region.storedTop));
    put16(ic, at + 10, static_cast<uint16_t>(region.segmentWidth));
  }

  put32(ic, 48, offsetOf(ic));
  append16(ic, static_cast<uint32_t>(c.dataFileNames.size()));
  for (const std::string &name : c.dataFileNames) {
    if (name.empty() || name.size() > kMaxNameLength)
      throw std::invalid_argument("name of 1 to 12 characters");
    const size_t at = ic.size();
    ic.resize(at + kNameRecordBytes, 0);
    std::copy(name.begin(), name.end(), ic.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Runs after the entry and name tables are complete, since the head's offsets and entryAt rely
  // on those not moving.
  for (size_t i = 0; i < c.regions.size(); ++i) {
    const ExtensionRegion &region = c.regions[i];
    const uint32_t table = offsetOf(ic);
    appendStoredTable(ic, region.codes);
    const uint32_t directory = offsetOf(ic);
    appendSegments(region, i, files, ic);
    // The entry holds the directory offset before the table offset, although the table comes first
    // in the file.
    put32(ic, entryAt[i] + 12, directory);
    put32(ic, entryAt[i] + 16, table);
    files.tableAndDirectory.emplace_back(table, directory);
  }
  return files;
}

std::vector<uint8_t> writeInfoIpe(const ExtensionInfo &info) {
  // A 30-byte head, then 16 zero bytes that the head's offset at 26 points at.
  constexpr uint32_t kHeadBytes = 30;
  std::vector<uint8_t> ipe(kHeadBytes + 16, 0);
  const char id[] = "IR_PCD IPE";
  // The length without the terminating zero, so ten characters are copied.
  std::copy(id, id + sizeof id - 1, ipe.begin());
  put16(ipe, 18, info.value);
  ipe[20] = info.resolutionFlags;
  put32(ipe, 26, kHeadBytes);
  if (info.text) {
    if (info.text->size() > 0xFFFF) throw std::invalid_argument("text beyond 65535 bytes");
    // Points at the two-byte text length, which directly follows the zero bytes at 30 + 16 = 46.
    // Without a text the field stays 0.
    put32(ipe, 22, offsetOf(ipe));
    append16(ipe, static_cast<uint32_t>(info.text->size()));
    ipe.insert(ipe.end(), info.text->begin(), info.text->end());
  }
  return ipe;
}

std::string extensionDirectoryName(int resolutionClass) {
  static const char *const names[] = {"BASE16", "BASE4",  "BASE",    "4BASE",
                                      "16BASE", "64BASE", "256BASE", "1024BASE"};
  if (resolutionClass < 1 || resolutionClass > 8) throw std::invalid_argument("class 1 to 8");
  return names[resolutionClass - 1];
}

}  // namespace ir::writer

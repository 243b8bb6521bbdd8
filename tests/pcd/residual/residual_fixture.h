// Builds Image Pacs with 4Base and 16Base residual sections for the residual tests: stored
// Huffman tables, row headers with sync, plane and row number, codes most significant bit first,
// line pointer tables, and an open memory image record over the bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_residual.h"
#include "pcd/core/image_record.h"

namespace residual_test {

struct Code {
  int length;
  uint16_t bits;  // right-aligned
  int8_t value;
};

// A prefix code with no all-ones code and at most 7 bits.
inline std::vector<Code> lumaCodes() {
  return {{1, 0b0, 0},        {3, 0b100, 1},      {3, 0b101, -1},     {4, 0b1100, 2},
          {4, 0b1101, -2},    {5, 0b11100, 5},    {5, 0b11101, -5},   {6, 0b111100, 10},
          {6, 0b111101, -10}, {7, 0b1111100, 20}, {7, 0b1111101, -20}};
}

// The same lengths with other values, so that the chroma tables differ from the luma one.
inline std::vector<Code> chromaCodes() {
  std::vector<Code> codes = lumaCodes();
  for (Code &c : codes) c.value = static_cast<int8_t>(-c.value + (c.value == 0 ? 3 : 0));
  return codes;
}

inline std::vector<uint8_t> storedTable(const std::vector<Code> &codes) {
  std::vector<uint8_t> t{static_cast<uint8_t>(codes.size() - 1)};
  for (const Code &c : codes) {
    const auto field = static_cast<uint16_t>(c.bits << (16 - c.length));
    t.push_back(static_cast<uint8_t>(c.length - 1));
    t.push_back(static_cast<uint8_t>(field >> 8));
    t.push_back(static_cast<uint8_t>(field));
    t.push_back(static_cast<uint8_t>(c.value));
  }
  return t;
}

class BitWriter {
 public:
  void put(uint32_t value, int n) {
    acc_ = (acc_ << n) | (value & ((uint64_t{1} << n) - 1));
    pending_ += n;
    bits_ += n;
    while (pending_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_ >> (pending_ - 8)));
      pending_ -= 8;
    }
  }
  void code(const std::vector<Code> &codes, int value) {
    if (lookupFor_ != &codes) {
      lookup_.assign(256, -1);
      for (size_t i = 0; i < codes.size(); ++i)
        lookup_[static_cast<size_t>(codes[i].value + 128)] = static_cast<int>(i);
      lookupFor_ = &codes;
    }
    const int i = lookup_[static_cast<size_t>(value + 128)];
    if (i < 0) throw 1;
    put(codes[static_cast<size_t>(i)].bits, codes[static_cast<size_t>(i)].length);
  }
  void header(int plane, int row) {
    put(0xFFFFFE, 24);
    put(static_cast<uint32_t>(plane), 2);
    put(static_cast<uint32_t>(row), 13);
    put(0, 1);
  }
  int64_t bits() const { return bits_; }
  // The bytes written, the last one padded with zero bits.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = bytes_;
    if (pending_ > 0) out.push_back(static_cast<uint8_t>(acc_ << (8 - pending_)));
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int pending_ = 0;
  int64_t bits_ = 0;
  std::vector<int> lookup_;
  const std::vector<Code> *lookupFor_ = nullptr;
};

// The residual every test expects at a row and column of a plane: it walks through all values
// of the code set, so that a row or column out of place shows.
inline int residualAt(int plane, int row, int column) {
  static const int values[] = {0, 1, -1, 2, -2, 5, -5, 10, -10, 20, -20};
  return values[(row * 7 + column * 3 + plane * 5) % 11];
}
inline int chromaValueAt(int plane, int row, int column) {
  static const int values[] = {3, -1, 1, -2, 2, -5, 5, -10, 10, -20, 20};
  return values[(row * 5 + column * 3 + plane) % 11];
}

struct PacOptions {
  bool with16Base = true;
  std::vector<uint8_t> table4Base = storedTable(lumaCodes());
  std::vector<uint8_t> table16Luma = storedTable(lumaCodes());
  std::vector<uint8_t> table16Chroma1 = storedTable(chromaCodes());
  std::vector<uint8_t> table16Chroma2 = storedTable(chromaCodes());
  // Called with the plane and row number before a row is written; returns false to leave the
  // row out (a damaged section).
  std::function<bool(int plane, int row)> keepRow = [](int, int) { return true; };
};

inline constexpr int64_t kSector = 2048;

struct Pac {
  std::vector<uint8_t> bytes;
  uint16_t start16 = 0;  // S
};

inline void placeAt(std::vector<uint8_t> &out, int64_t at, const std::vector<uint8_t> &data) {
  if (out.size() < static_cast<size_t>(at) + data.size())
    out.resize(static_cast<size_t>(at) + data.size());
  std::copy(data.begin(), data.end(), out.begin() + at);
}

inline Pac buildPac(const PacOptions &o) {
  Pac pac;
  std::vector<uint8_t> &f = pac.bytes;
  f.assign(static_cast<size_t>(389 * kSector), 0);
  const std::vector<Code> luma = lumaCodes(), chroma = chromaCodes();
  // 4Base section
  {
    BitWriter w;
    std::vector<uint8_t> lpt(512);
    for (int row = 0; row < 1024; ++row) {
      if (row % 4 == 0) {
        const auto sector = static_cast<uint16_t>(389 + w.bits() / 8 / kSector - 384);
        lpt[static_cast<size_t>(row / 4 * 2)] = static_cast<uint8_t>(sector);
        lpt[static_cast<size_t>(row / 4 * 2 + 1)] = static_cast<uint8_t>(sector >> 8);
      }
      if (!o.keepRow(-1, row)) continue;
      w.header(0, row);
      for (int x = 0; x < 1536; ++x) w.code(luma, residualAt(0, row, x));
    }
    w.header(0, 1024);
    placeAt(f, 387 * kSector, lpt);
    placeAt(f, 388 * kSector, o.table4Base);
    placeAt(f, 389 * kSector, w.bytes());
  }
  const auto sectors = static_cast<int64_t>((f.size() + kSector - 1) / kSector);
  f.resize(static_cast<size_t>(sectors * kSector), 0);
  if (o.with16Base) {
    const int64_t s = sectors;
    pac.start16 = static_cast<uint16_t>(s);
    BitWriter w;
    std::vector<uint8_t> lpt(4096);
    const auto mark = [&](int entry) {
      const auto sector = static_cast<uint16_t>(14 + w.bits() / 8 / kSector);
      lpt[static_cast<size_t>(entry * 2)] = static_cast<uint8_t>(sector);
      lpt[static_cast<size_t>(entry * 2 + 1)] = static_cast<uint8_t>(sector >> 8);
    };
    for (int k = 0; k < 1024; ++k) {
      for (int row = 2 * k; row < 2 * k + 2; ++row) {
        if (row % 2 == 0) mark(row);
        if (!o.keepRow(0, row)) continue;
        w.header(0, row);
        for (int x = 0; x < 3072; ++x) w.code(luma, residualAt(1, row, x));
      }
      mark(2 * k + 1);
      for (int plane : {2, 3}) {
        if (!o.keepRow(plane, 2 * k)) continue;
        w.header(plane, 2 * k);
        for (int x = 0; x < 1536; ++x) w.code(chroma, chromaValueAt(plane, k, x));
      }
    }
    w.header(0, 2048);
    placeAt(f, (s + 10) * kSector, lpt);
    std::vector<uint8_t> tables = o.table16Luma;
    tables.insert(tables.end(), o.table16Chroma1.begin(), o.table16Chroma1.end());
    tables.insert(tables.end(), o.table16Chroma2.begin(), o.table16Chroma2.end());
    placeAt(f, (s + 12) * kSector, tables);
    placeAt(f, (s + 14) * kSector, w.bytes());
    f.resize((f.size() + kSector - 1) / kSector * kSector, 0);
  }
  return pac;
}

// The record behind a decoder or table handle the test has checked to be there.
inline PCDHcompressor &decoderOf(DataHandle h) {
  if (h == nullptr) std::abort();
  return *static_cast<PCDHcompressor *>(*h);
}
inline PCDHhuffHeader &headerOf(DataHandle h) {
  if (h == nullptr) std::abort();
  return *static_cast<PCDHhuffHeader *>(*h);
}

// An open memory image over bytes, as the open would leave it, without a header to parse.
class MemoryImage {
 public:
  MemoryImage(const std::vector<uint8_t> &bytes, uint32_t highest, uint16_t start16 = 0)
      : bytes_(bytes) {
    handle_ = reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)));
    PCDimage &im = **handle_;
    im.stream = ~uint64_t{0};
    im.memoryFlag = 1;
    im.descriptor.data = bytes_.data();
    im.descriptor.length = static_cast<int32_t>(bytes_.size());
    im.memoryPosition = bytes_.data();
    im.sectorBuffer = static_cast<uint8_t *>(memalloc(8192));
    im.highestResolution = highest;
    im.base16StartSector = start16;
    im.base16LinePointerBias = start16;
    im.resolution = 4;
    im.format = 11;
    im.planeOffset = 1;
  }
  ~MemoryImage() {
    PCDimage &im = **handle_;
    PCDHcloseCompressor(im.base4Decoder);
    PCDHcloseCompressor(im.base16LumaDecoder);
    PCDHcloseCompressor(im.base16Chroma1Decoder);
    PCDHcloseCompressor(im.base16Chroma2Decoder);
    PCDHdeleteHuffHeaders();
    if_free(reinterpret_cast<void **>(&im.base4LinePointers));
    if_free(reinterpret_cast<void **>(&im.base16LinePointers));
    if_free(reinterpret_cast<void **>(&im.sectorBuffer));
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  MemoryImage(const MemoryImage &) = delete;
  MemoryImage &operator=(const MemoryImage &) = delete;

  PCDimageHandle handle() const { return handle_; }
  PCDimage &record() const { return **handle_; }

 private:
  std::vector<uint8_t> bytes_;
  PCDimageHandle handle_;
};

}  // namespace residual_test

// Image Pacs written by the project's writer with known planes, and the rows a reader must
// deliver from them, computed here from the planes alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "writer/image_pac_writer.h"

namespace ir::pcd::test {

using Bytes = std::vector<uint8_t>;

// Indexes are computed in int and used as size_t.
inline size_t u(int value) { return static_cast<size_t>(value); }

// Base planes whose every sample differs from its neighbours in both directions, so that a
// wrong row, column, pair or chroma plane shows.
inline writer::YccPlanes patternPlanes() {
  writer::YccPlanes p;
  const int w = writer::kBaseWidth, h = writer::kBaseHeight;
  p.luma.resize(u(w * h));
  p.chroma1.resize(u((w / 2) * (h / 2)));
  p.chroma2.resize(p.chroma1.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.luma[u(y * w + x)] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) / 5) & 0xFF);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      p.chroma1[u(y * (w / 2) + x)] = static_cast<uint8_t>((x * 5 + y * 23 + 40) & 0xFF);
      p.chroma2[u(y * (w / 2) + x)] = static_cast<uint8_t>((x * 11 + y * 3 + (x ^ y)) & 0xFF);
    }
  return p;
}

inline const writer::YccPlanes &basePlanes() {
  static const writer::YccPlanes planes = patternPlanes();
  return planes;
}

inline const Bytes &patternImagePac() {
  static const Bytes bytes = writer::writeImagePac(basePlanes());
  return bytes;
}

// The stored planes of resolutions 1 to 3 (Base/16, Base/4, Base).
inline const writer::YccPlanes &storedPlanes(uint32_t resolution) {
  static const writer::YccPlanes levels[] = {writer::averageDown(basePlanes(), 4),
                                             writer::averageDown(basePlanes(), 2), basePlanes()};
  return levels[resolution < 1 ? 0 : resolution - 1];
}

// One delivered pixel in stored orientation: Y, C1, C2.
struct Ycc {
  uint8_t y, c1, c2;
};

// A whole base resolution as the readers deliver it: luma as stored; chroma widened across
// the row and, on odd rows, averaged with the next pair's (the last row keeps its own).
class DeliveredImage {
 public:
  explicit DeliveredImage(uint32_t resolution) {
    rows_ = 1 << (resolution + 6);
    columns_ = 3 << (resolution + 5);
    pixels_.resize(u(rows_ * columns_));
    if (resolution == 0) {
      const writer::YccPlanes &b16 = storedPlanes(1);
      const int half = b16.width / 2;
      for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
          pixels_[u(r * columns_ + c)] = {b16.luma[u(2 * r * b16.width + 2 * c)],
                                          b16.chroma1[u(r * half + c)],
                                          b16.chroma2[u(r * half + c)]};
      return;
    }
    const writer::YccPlanes &p = storedPlanes(resolution);
    for (int r = 0; r < rows_; ++r) {
      const std::vector<int> c1 = chromaRow(p.chroma1, p.width, r);
      const std::vector<int> c2 = chromaRow(p.chroma2, p.width, r);
      for (int c = 0; c < columns_; ++c)
        pixels_[u(r * columns_ + c)] = {p.luma[u(r * p.width + c)], static_cast<uint8_t>(c1[u(c)]),
                                        static_cast<uint8_t>(c2[u(c)])};
    }
  }
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Ycc at(int r, int c) const { return pixels_[u(r * columns_ + c)]; }

 private:
  // Stored chroma row k (w / 2 samples) widened: the even samples as stored, the odd ones the
  // rounded mean of their neighbours, the last repeated.
  static std::vector<int> widened(const std::vector<uint8_t> &plane, int w, int k) {
    const int h = w / 2;
    std::vector<int> out(u(w));
    for (int i = 0; i < h; ++i) {
      const int a = plane[u(k * h + i)];
      const int b = i + 1 < h ? plane[u(k * h + i + 1)] : a;
      out[u(2 * i)] = a;
      out[u(2 * i + 1)] = (a + b + 1) >> 1;
    }
    return out;
  }
  std::vector<int> chromaRow(const std::vector<uint8_t> &plane, int w, int r) const {
    const int k = r / 2;
    const std::vector<int> own = widened(plane, w, k);
    if (r % 2 == 0 || r == rows_ - 1) return own;
    const std::vector<int> next = widened(plane, w, k + 1);
    std::vector<int> out(u(w));
    auto v = [&](int i) { return own[u(2 * i)] + next[u(2 * i)] + 1; };
    for (int i = 0; i < w / 2; ++i) {
      out[u(2 * i)] = v(i) >> 1;
      out[u(2 * i + 1)] = i + 1 < w / 2 ? (v(i) + v(i + 1)) >> 2 : v(i) >> 1;
    }
    return out;
  }

  int rows_ = 0, columns_ = 0;
  std::vector<Ycc> pixels_;
};

inline const DeliveredImage &delivered(uint32_t resolution) {
  static const DeliveredImage images[] = {DeliveredImage(0), DeliveredImage(1), DeliveredImage(2),
                                          DeliveredImage(3)};
  return images[resolution];
}

inline std::string scratchPath(const std::string &name) {
  const char *folder = std::getenv("IR_PCD_TEST_TMP");
  return std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
}

// Writes the bytes to the scratch folder and opens them; 0 when that fails.
inline uint64_t openScratchFile(const std::string &name, const Bytes &bytes) {
  const std::string path = scratchPath(name);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  uint64_t handle = 0;
  return ioFileOpen(path.c_str(), "r", nullptr, &handle) != 0 ? handle : 0;
}

// An open image, from memory or from a scratch file, closed at the end of the scope.
class OpenImage {
 public:
  OpenImage(const Bytes &bytes, bool fromFile, const std::string &name = "pipeline.pcd") {
    if (fromFile) {
      const uint64_t file = openScratchFile(name, bytes);
      if (file != 0 && PCDopen(file, nullptr, &handle_) != 0) handle_ = nullptr;
      fromFile_ = true;
    } else {
      descriptor_.data = bytes.data();
      descriptor_.length = static_cast<int32_t>(bytes.size());
      if (PCDmemOpen(&descriptor_, &handle_) != 0) handle_ = nullptr;
    }
  }
  ~OpenImage() {
    if (handle_ == nullptr) return;
    if (fromFile_) {
      PCDclose(handle_);
    } else {
      PCDrefClose(handle_);
    }
  }
  OpenImage(const OpenImage &) = delete;
  OpenImage &operator=(const OpenImage &) = delete;
  PCDimageHandle handle() const { return handle_; }

 private:
  PCDmemDescriptor descriptor_{};
  PCDimageHandle handle_ = nullptr;
  bool fromFile_ = false;
};

}  // namespace ir::pcd::test

// A file under construction, addressed in 2048-byte sectors. Parts are placed at fixed
// sectors and the file grows to hold them; gaps stay zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "writer/image_pac_writer.h"

namespace ir::writer {

class SectorImage {
 public:
  // Copies bytes to the start of sector; refuses to overwrite a part placed before.
  void place(uint32_t sector, std::span<const uint8_t> bytes) {
    const std::size_t begin = static_cast<std::size_t>(sector) * kSectorBytes;
    if (begin < used_) throw std::logic_error("sector layout: parts overlap");
    const std::size_t end = begin + bytes.size();
    if (bytes_.size() < end) bytes_.resize(roundUpToSector(end), 0);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(begin));
    used_ = end;
  }
  // Pads with zero sectors up to a total of `sectors`.
  void extendTo(uint32_t sectors) {
    const std::size_t size = static_cast<std::size_t>(sectors) * kSectorBytes;
    if (bytes_.size() < size) bytes_.resize(size, 0);
  }
  // First sector after everything placed so far.
  uint32_t nextFreeSector() const {
    return static_cast<uint32_t>(roundUpToSector(used_) / kSectorBytes);
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  static std::size_t roundUpToSector(std::size_t n) {
    return (n + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
  }
  std::vector<uint8_t> bytes_;
  std::size_t used_ = 0;
};

}  // namespace ir::writer

// Appends bit fields most significant bit first, with no gap between fields, as the residual
// sections hold their row headers and codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ir::writer {

class BitWriter {
 public:
  // The low `count` bits of `bits`, highest first; count 0 to 32.
  void put(uint32_t bits, int count) {
    if (count < 0 || count > 32) throw std::logic_error("bit field wider than 32 bits");
    const uint64_t field = count == 32 ? bits : (bits & ((1u << count) - 1u));
    pending_ = (pending_ << count) | field;
    pendingBits_ += count;
    total_ += static_cast<uint64_t>(count);
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(pending_ >> pendingBits_));
    }
    pending_ &= (uint64_t{1} << pendingBits_) - 1u;
  }
  uint64_t bitCount() const { return total_; }
  // The bytes written, the last one filled up with zero bits.
  std::vector<uint8_t> take() {
    if (pendingBits_ > 0) bytes_.push_back(static_cast<uint8_t>(pending_ << (8 - pendingBits_)));
    pending_ = 0;
    pendingBits_ = 0;
    total_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;  // fewer than 8 bits between calls
  int pendingBits_ = 0;
  uint64_t total_ = 0;
};

}  // namespace ir::writer

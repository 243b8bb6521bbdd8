// Shared pieces of the fuzz targets: reading choices off the front of an input, and memory
// streams over fuzzed bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "ir_pcd/memory.h"
#include "ir_pcd/stream.h"

namespace ir::fuzz {

// Takes bytes from the front of the input; past the end every byte reads as 0, so a short
// input still makes a complete set of choices.
class Choices {
 public:
  explicit Choices(std::span<const uint8_t> input) : input_(input) {}

  uint8_t byte() { return at_ < input_.size() ? input_[at_++] : 0; }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
  // A value below bound (bound > 0).
  uint32_t below(uint32_t bound) { return word() % bound; }
  bool flag() { return (byte() & 1) != 0; }

  // Bytes up to (not including) the next zero byte, at most limit of them; the zero is used up.
  std::string text(size_t limit) {
    std::string out;
    while (at_ < input_.size() && input_[at_] != 0 && out.size() < limit)
      out += static_cast<char>(input_[at_++]);
    if (at_ < input_.size() && input_[at_] == 0) ++at_;
    return out;
  }

  // Everything not yet taken.
  std::span<const uint8_t> rest() const { return input_.subspan(std::min(at_, input_.size())); }

 private:
  std::span<const uint8_t> input_;
  size_t at_ = 0;
};

// A read stream over a copy of the bytes. A memory stream's content ends just before its last
// non-zero byte, so a marker byte follows the data. The block stays ours: it is freed after the
// stream is closed.
class MemoryReadStream {
 public:
  explicit MemoryReadStream(std::span<const uint8_t> bytes) {
    block_ = GlobalAlloc(0x42, static_cast<uint32_t>(bytes.size() + 1));
    if (block_ == nullptr) return;
    data_ = GlobalLock(block_);
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    static_cast<uint8_t *>(data_)[bytes.size()] = 1;
    StreamSource source{};
    source.data_location = &data_;
    source.size = static_cast<uint32_t>(bytes.size() + 1);
    stream_ = qmxOpen(nullptr, &source, QMX_MODE_READ);
  }
  ~MemoryReadStream() {
    if (stream_ != nullptr) qmxClose(stream_);
    if (block_ != nullptr) {
      GlobalUnlock(block_);
      GlobalFree(block_);
    }
  }
  MemoryReadStream(const MemoryReadStream &) = delete;
  MemoryReadStream &operator=(const MemoryReadStream &) = delete;

  StreamHandle get() const { return stream_; }

 private:
  MemHandle block_ = nullptr;
  void *data_ = nullptr;
  StreamHandle stream_ = nullptr;
};

// A write stream into a growing memory block.
class MemoryWriteStream {
 public:
  explicit MemoryWriteStream(uint32_t initial = 256) {
    block_ = GlobalAlloc(0x42, initial);
    if (block_ == nullptr) return;
    data_ = GlobalLock(block_);
    StreamSource source{};
    source.data_location = &data_;
    source.size = initial;
    source.growth = 4096;
    stream_ = qmxOpen(nullptr, &source, QMX_MODE_WRITE);
  }
  ~MemoryWriteStream() {
    close();
    // The stream may have moved the data to a grown block.
    MemHandle block = data_ != nullptr ? GlobalHandle(data_) : block_;
    if (block != nullptr) {
      GlobalUnlock(block);
      GlobalFree(block);
    }
  }
  MemoryWriteStream(const MemoryWriteStream &) = delete;
  MemoryWriteStream &operator=(const MemoryWriteStream &) = delete;

  StreamHandle get() const { return stream_; }
  int32_t close() {
    const int32_t result = stream_ != nullptr ? qmxClose(stream_) : 0;
    stream_ = nullptr;
    return result;
  }

 private:
  MemHandle block_ = nullptr;
  void *data_ = nullptr;
  StreamHandle stream_ = nullptr;
};

}  // namespace ir::fuzz

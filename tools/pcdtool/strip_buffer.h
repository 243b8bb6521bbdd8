#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ir::pcdtool {

// The bytes a conversion decodes each strip into, not initialised. Its pages are all made
// present when it is allocated, in one system call: touched one by one as the first strip is
// decoded into them, each would cost a page fault of its own. Throws std::bad_alloc as new does.
class StripBuffer {
 public:
  explicit StripBuffer(std::size_t bytes);
  StripBuffer(const StripBuffer &) = delete;
  StripBuffer &operator=(const StripBuffer &) = delete;
  ~StripBuffer();

  uint8_t *get() const noexcept { return bytes_; }

 private:
  uint8_t *bytes_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<uint8_t[]> heap_;  // under AddressSanitizer, which watches the heap
};

}  // namespace ir::pcdtool

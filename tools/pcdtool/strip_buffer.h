#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ir::pcdtool {

// The bytes a conversion decodes each strip into, not initialised. It lies on huge pages where
// the system gives them, and its pages are all made present when it is allocated, in one
// system call: touched one by one as the first strip is decoded into them, each small page
// would cost a page fault of its own. Throws std::bad_alloc as new does.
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
  std::size_t mapped_ = 0;           // whole huge pages
  std::unique_ptr<uint8_t[]> heap_;  // under AddressSanitizer, which watches the heap
};

}  // namespace ir::pcdtool

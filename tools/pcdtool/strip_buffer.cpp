#include "tools/pcdtool/strip_buffer.h"

#include <sys/mman.h>

#include <new>

#include "tools/pcdtool/sanitizer.h"

namespace ir::pcdtool {

StripBuffer::StripBuffer(std::size_t bytes) : size_(bytes == 0 ? 1 : bytes) {
  if (kUnderAddressSanitizer) {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    bytes_ = heap_.get();
    return;
  }
  void *mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  bytes_ = static_cast<uint8_t *>(mapped);
}

StripBuffer::~StripBuffer() {
  if (heap_ == nullptr) munmap(bytes_, size_);
}

}  // namespace ir::pcdtool

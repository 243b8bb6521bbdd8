#include "tools/pcdtool/strip_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "tools/pcdtool/sanitizer.h"

namespace ir::pcdtool {
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

StripBuffer::StripBuffer(std::size_t bytes) : size_(bytes == 0 ? 1 : bytes) {
  if (kUnderAddressSanitizer) {
    heap_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    bytes_ = heap_.get();
    return;
  }
  // Whole huge pages from a huge-page boundary: one more than needed is mapped, and the ends
  // past the aligned stretch are given back at once.
  mapped_ = (size_ + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (mapped_ < size_) throw std::bad_alloc();
  void *mapping = mmap(nullptr, mapped_ + kHugePageBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto *raw = static_cast<uint8_t *>(mapping);
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned =
      (address + kHugePageBytes - 1) & ~std::uintptr_t{kHugePageBytes - 1};
  const std::size_t head = aligned - address;
  if (head != 0) munmap(raw, head);
  if (kHugePageBytes - head != 0) munmap(raw + head + mapped_, kHugePageBytes - head);
  bytes_ = raw + head;
  // Both only hints: without huge pages the buffer is on small ones, and without the populate
  // advice (before Linux 5.14) its pages fault in as they are first written.
  (void)madvise(bytes_, mapped_, MADV_HUGEPAGE);
  (void)madvise(bytes_, size_, MADV_POPULATE_WRITE);
}

StripBuffer::~StripBuffer() {
  if (heap_ == nullptr) munmap(bytes_, mapped_);
}

}  // namespace ir::pcdtool

// Byte comparisons and the version rule shared by the Image Pac, the disc information file and
// the extension files.
#include <cstring>

#include "ir_pcd/pcd_image.h"

uint8_t PCDstrneq(const uint8_t *a, const uint8_t *b, uint16_t n) noexcept {
  if (n == 0) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::memcmp(a, b, n) == 0 ? 1 : 0;
}

PCDstatus PCDdiskVersionCheck(uint16_t version) noexcept {
  return version < 5 ? pcdUnsupportedFile : pcdSuccess;
}

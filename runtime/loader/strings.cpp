// ASCII-only case helpers: the host family compares names without regard to locale.
#include <bit>
#include <cstdint>

#include "ir_pcd/loader.h"

namespace ir::loader {
namespace {

constexpr char upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
constexpr char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Both strings run to at most n characters; the result is taken on signed 8-bit values.
int32_t compareIgnoringCase(const char *a, const char *b, size_t n) noexcept {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<int8_t>(upper(a[i]));
    auto cb = static_cast<int8_t>(upper(b[i]));
    if (ca != cb) return int32_t{ca} - int32_t{cb};
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace
}  // namespace ir::loader

extern "C" {

char *strupr(char *s) noexcept {
  for (char *p = s; p != nullptr && *p != 0; ++p) *p = ir::loader::upper(*p);
  return s;
}

char *strlower(char *s) noexcept {
  for (char *p = s; p != nullptr && *p != 0; ++p) *p = ir::loader::lower(*p);
  return s;
}

char *strlwr(char *s) noexcept { return strlower(s); }

int32_t stricmp(const char *a, const char *b) noexcept {
  return ir::loader::compareIgnoringCase(a, b, SIZE_MAX);
}

int32_t strnicmp(const char *a, const char *b, size_t n) noexcept {
  return ir::loader::compareIgnoringCase(a, b, n);
}

double dabs(double x) noexcept {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63));
}

}  // extern "C"

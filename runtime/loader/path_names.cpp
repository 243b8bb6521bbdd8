// Splitting paths into directory, file name and extension. The file name follows the last
// "\" first, then "/", then ":", so DOS-style names from the host family split as they did.
#include <cstring>
#include <string_view>

#include "ir_pcd/loader.h"

namespace ir::loader {
namespace {

constexpr int32_t kSepPathNameBytes = 144;

// Offset of the file name inside path.
size_t fileNameStart(std::string_view path) noexcept {
  // The order of this list decides, not the position in the path: "a\b/c" gives 2, so the file
  // name is "b/c" although a "/" comes later.
  for (char separator : {'\\', '/', ':'}) {
    size_t at = path.rfind(separator);
    if (at != std::string_view::npos) return at + 1;
  }
  return 0;
}

// Offset just past the directory part; only "\" and "/" end a directory.
size_t directoryEnd(std::string_view path) noexcept {
  // For "c:name" this gives 0 while fileNameStart gives 2, so directory and file name together do
  // not always make up the whole path.
  for (char separator : {'\\', '/'}) {
    size_t at = path.rfind(separator);
    if (at != std::string_view::npos) return at + 1;
  }
  return 0;
}

// Writes piece.size() + 1 bytes without a bound, so the caller must provide that room. memmove
// allows the piece to lie in the destination itself.
void copyPiece(char *destination, std::string_view piece) noexcept {
  std::memmove(destination, piece.data(), piece.size());
  destination[piece.size()] = 0;
}

}  // namespace
}  // namespace ir::loader

extern "C" {

// The size counts the zero byte: with size 5, "a/picture" gives "pict". With size 0 or less the
// destination is left untouched, not even terminated.
char *s_getbody(char *destination, const char *path, int32_t size) noexcept {
  if (destination == nullptr || size <= 0) return destination;
  std::string_view full = path != nullptr ? path : "";
  std::string_view body = full.substr(ir::loader::fileNameStart(full));
  ir::loader::copyPiece(destination, body.substr(0, static_cast<size_t>(size) - 1));
  return destination;
}

char *s_getpath(char *destination, const char *path) noexcept {
  if (destination == nullptr) return destination;
  std::string_view full = path != nullptr ? path : "";
  ir::loader::copyPiece(destination, full.substr(0, ir::loader::directoryEnd(full)));
  return destination;
}

char *s_getname(char *destination, const char *path) noexcept {
  if (destination == nullptr) return destination;
  std::string_view full = path != nullptr ? path : "";
  std::string_view body = full.substr(ir::loader::fileNameStart(full));
  // Only the last dot counts, so "a.tar.gz" gives "a.tar" and ".rc" gives an empty name.
  size_t dot = body.rfind('.');
  ir::loader::copyPiece(destination, dot == std::string_view::npos ? body : body.substr(0, dot));
  return destination;
}

// The directory is written before the path is read again for the name, so it must not overlap the
// path. The name buffer needs room for up to 143 characters and the zero byte.
char *sepPath(const char *path, char *directory, char *name) noexcept {
  s_getpath(directory, path);
  return s_getbody(name, path, ir::loader::kSepPathNameBytes);
}

char *sepExt(const char *path, char *base, char *extension) noexcept {
  if (base == nullptr || extension == nullptr) return base;
  std::string_view full = path != nullptr ? path : "";
  size_t slash = full.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = full.rfind('.');
  // A dot before the last "/" belongs to a directory: "a.d/file" has no extension and is copied
  // whole to base. A "\" is not considered here, unlike in the functions above.
  if (dot == std::string_view::npos || dot < nameStart) {
    extension[0] = 0;
    ir::loader::copyPiece(base, full);
    return base;
  }
  ir::loader::copyPiece(extension, full.substr(dot + 1));
  ir::loader::copyPiece(base, full.substr(0, dot));
  return base;
}

}  // extern "C"

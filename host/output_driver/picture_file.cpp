/*
 * Picks a file format from a path's extension and writes a finished picture in that format.
 * writePicture owns the file handle from open to close, while writePng and writePpm only fill the
 * stream and report success. A failure while writing, flushing or closing removes the file, so a
 * partial picture is not left behind.
 */
#include "host/output_driver/picture_file.h"

#include <png.h>

#include <strings.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace ir::output_driver {
namespace {

bool writePpm(std::FILE *file, const Picture &picture) noexcept {
  if (std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height) < 0) return false;
  if (picture.channels == 3) {
    // Rows lie one after the other without padding, so the whole picture goes out in one write.
    const size_t bytes = picture.rowBytes() * static_cast<size_t>(picture.height);
    return std::fwrite(picture.pixels.get(), 1, bytes, file) == bytes;
  }
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t *grey = picture.row(y);
    for (int32_t x = 0; x < picture.width; ++x) {
      const uint8_t rgb[3] = {grey[x], grey[x], grey[x]};
      if (std::fwrite(rgb, 1, sizeof rgb, file) != sizeof rgb) return false;
    }
  }
  return true;
}

// libpng reports errors by longjmp: nothing with a destructor may live in this frame.
bool writePng(std::FILE *file, const Picture &picture) noexcept {
  // With null handlers libpng uses its own, and its error handler jumps to the setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Must come before the calls that write; an error in any of them lands here with a non-zero
  // value.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8,
               picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < picture.height; ++y) png_write_row(png, picture.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool fileKindFor(const char *path, FileKind &kind) noexcept {
  if (path == nullptr) return false;
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  // Rejects a dot in a folder name ("a.png/b") and names that are nothing but an extension
  // (".png", "a/.png"). The dot == path test must precede dot[-1], which would otherwise read
  // before the string.
  if (dot == nullptr || (slash != nullptr && dot < slash) || dot == path || dot[-1] == '/')
    return false;
  if (strcasecmp(dot, ".png") == 0) {
    kind = FileKind::kPng;
    return true;
  }
  if (strcasecmp(dot, ".ppm") == 0) {
    kind = FileKind::kPpm;
    return true;
  }
  return false;
}

bool writePicture(const char *path, FileKind kind, const Picture &picture) noexcept {
  // Tested before fopen, which would empty an existing file.
  if (!picture.pixels) return false;
  std::FILE *file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  bool written = kind == FileKind::kPng ? writePng(file, picture) : writePpm(file, picture);
  // The call stands left of && so that it runs even after a failed write; the same order below
  // makes sure the file is closed.
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (!written) std::remove(path);
  return written;
}

}  // namespace ir::output_driver

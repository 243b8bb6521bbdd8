/*
 * Decodes a PNG into packed 8-bit RGB with libpng's simplified API, asking the caller to accept
 * the size before the pixel buffer is allocated.
 */
#include "tools/pcdtool/png_input.h"

#include <png.h>

#include <climits>
#include <cstring>

namespace ir::pcdtool {

PngRead readPngRgb(const std::string &path, const std::function<bool(int, int)> &acceptSize,
                   writer::RgbImage &image, std::string &error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
    error = png.message;
    return PngRead::unreadable;
  }
  image.rgb.clear();
  // A width such as 3000000000 becomes INT_MAX instead of turning negative, so acceptSize can
  // refuse it.
  image.width = png.width > INT_MAX ? INT_MAX : static_cast<int>(png.width);
  image.height = png.height > INT_MAX ? INT_MAX : static_cast<int>(png.height);
  if (!acceptSize(image.width, image.height)) {
    png_image_free(&png);
    return PngRead::sizeRefused;
  }
  png.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE depends on format, so that is set first.
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  // RGB output has no alpha, so transparent pixels are blended onto black.
  const png_color black{0, 0, 0};
  if (png_image_finish_read(&png, &black, image.rgb.data(), 0, nullptr) == 0) {
    error = png.message;
    image.rgb.clear();
    return PngRead::unreadable;
  }
  return PngRead::ok;
}

}  // namespace ir::pcdtool

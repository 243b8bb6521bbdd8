// Reading a PNG file into 8-bit RGB.
#pragma once

#include <functional>
#include <string>

#include "writer/image_pac_writer.h"

namespace ir::pcdtool {

enum class PngRead { ok, unreadable, sizeRefused };

// Any PNG (grey, palette, 16-bit, with alpha) as 8-bit sRGB; transparency is composed onto
// black. The size is offered to `acceptSize` before any pixel is decoded; a refused size leaves
// width and height set and no pixels. `error` receives libpng's message when unreadable.
PngRead readPngRgb(const std::string &path, const std::function<bool(int, int)> &acceptSize,
                   writer::RgbImage &image, std::string &error);

}  // namespace ir::pcdtool

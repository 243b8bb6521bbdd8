// Inside the format module: the writers and readers that format_table.cpp hands out.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/picture_output.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {

// Over an open file that they own from then on; null with `error` set on failure.
std::unique_ptr<PictureWriter> createPngWriter(std::FILE *file, const PictureShape &shape,
                                               const Compression &compression, std::string &error);
std::unique_ptr<PictureWriter> createJpegWriter(std::FILE *file, const PictureShape &shape,
                                                const Compression &compression, std::string &error);
// On `descriptor` (owned from then on), or on a new file `name` when it is negative.
std::unique_ptr<PictureWriter> createTiffWriter(int descriptor, const char *name,
                                                const PictureShape &shape, std::string &error);

// The texts of a PNG, TIFF or JPEG file; none with `error` set when it cannot be read as one.
std::optional<PictureTexts> pngTexts(const std::string &path, std::string &error);
std::optional<PictureTexts> tiffTexts(const std::string &path, std::string &error);
std::optional<PictureTexts> jpegTexts(const std::string &path, std::string &error);

}  // namespace ir::pcdtool

// Writing a picture row by row as PNG, TIFF, binary PPM (three components), binary PGM (one), or
// raw planes (Y, then C1, then C2, each width x height bytes, no header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tools/pcdtool/conversion_names.h"

namespace ir::pcdtool {

struct PictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 3;  // 1: grey, 3: red, green, blue
  bool srgb = true;         // PNG only: mark the samples as sRGB (sRGB, gAMA and cHRM chunks)
  std::string description;  // PNG and TIFF: a text stored with the picture (empty: none)
};

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Whole rows of width x components bytes each, top first; false with error() set on failure.
  virtual bool writeRows(std::span<const uint8_t> rows) = 0;
  // Completes and closes the file once every row has been written.
  virtual bool finish() = 0;
  const std::string &error() const { return error_; }

 protected:
  std::string error_;
};

// Creates the file and writes its header; null with `error` set when that fails. A PGM takes
// one component, a PPM and raw planes three, a PNG and a TIFF either.
std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string &path,
                                                   const PictureShape &shape, std::string &error);

}  // namespace ir::pcdtool

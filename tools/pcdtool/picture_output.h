// Writing a picture row by row as PNG, TIFF, JPEG, binary PPM (three components), binary PGM
// (one), or raw planes (Y, then C1, then C2, each width x height bytes, no header), to a file or
// to standard output, with the texts of picture_text.h and an ICC profile where one is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {

struct PictureShape {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t components = 3;  // 1: grey, 3: red, green, blue
  // PNG only, when no profile is given: mark the samples as sRGB (sRGB, gAMA and cHRM chunks).
  bool srgb = true;
  std::string description;  // stored as the text "Description" before the others (empty: none)
  uint32_t depth = 8;       // bits per sample: 8, or 16 for PNG and TIFF (native byte order in)
  std::vector<uint8_t> iccProfile;  // PNG, TIFF and JPEG: embedded when not empty (RGB only)
  PictureTexts texts;               // stored with the picture as picture_text.h says
};

// The description and the texts, in the order they are stored.
PictureTexts textsOf(const PictureShape &shape);

// How much work goes into making the file small.
struct Compression {
  // PNG: 0 stores, 1 (the default) is fastest: each piece of the picture is compressed with
  // runs alone (the grain of scanned film) or with zlib's level 2 (repeated detail), whichever
  // a sample of it says is smaller; 2-9 are zlib's levels, slower and smaller.
  int pngLevel = 1;
  // PNG: threads that compress (0: one per processor, at most kMaxPngThreads).
  unsigned pngThreads = 0;
  int jpegQuality = 92;  // 1-100
};
inline constexpr unsigned kMaxPngThreads = 8;

// True when the kind of file can hold pictures of this depth and number of components.
bool holds(PictureFile kind, uint32_t components, uint32_t depth);

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Whole rows of width x components samples each (bytes, or uint16_t for 16 bits), top first;
  // false with error() set on failure.
  virtual bool writeRows(std::span<const uint8_t> rows) = 0;
  // Completes and closes the file once every row has been written.
  virtual bool finish() = 0;
  const std::string &error() const { return error_; }

 protected:
  // Closes the file the writer owns and forgets it; false with error_ set when the last bytes
  // could not be written out.
  bool closeFile(std::FILE *&file);

  std::string error_;
};

// Creates the file (standard output for "-") and writes its header; null with `error` set when
// that fails. A .ycc file's texts are not written here (see writeSidecar). TIFF and raw planes are
// assembled in a temporary file before they go to standard output, as their writers move about in
// the file. `reserveBlocks` asks the file system for the file's blocks at once (PPM, PGM and raw
// planes); leave it off for a file that will be renamed over an existing one, so that ext4 still
// writes the new picture out before the rename takes the old one's place.
std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string &path,
                                                   const PictureShape &shape,
                                                   const Compression &compression,
                                                   std::string &error, bool reserveBlocks = true);
inline std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string &path,
                                                          const PictureShape &shape,
                                                          std::string &error) {
  return createPictureWriter(kind, path, shape, Compression{}, error);
}

// Writes the texts of the .ycc file `path` to its sidecar (picture_text.h), whole or not at all.
bool writeSidecar(const std::string &path, const PictureTexts &texts, std::string &error);

}  // namespace ir::pcdtool

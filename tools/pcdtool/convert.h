// pcdtool convert: one resolution of an Image Pac, decoded through the toolkit, as a picture file.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/pcdtool/picture_output.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {

// The command line as given; runConvert checks the names.
struct ConvertRequest {
  std::string input;                // "-": standard input
  std::string output;               // .png, .ppm, .pgm, .tif, .tiff, .jpg, .jpeg or .ycc; "-"
  std::string type;                 // the kind of file for the output "-" (png, tif, jpg, ...)
  std::string resolution = "base";  // or "highest"
  std::string format;               // empty: rgb, or ycc for a .ycc file
  std::string transform = "upright";
  bool sharpen = false;
  // Colour buttons; those not given keep the image's values.
  std::optional<int16_t> brightness, red, green, blue, saturation;
  bool sceneBalance = false;
  // The folder of the picture's extension set; empty: looked for beside the picture.
  std::string extension;
  // 8, or 16: PNG and TIFF rendered from the YCC samples with headroom (wide_rendering.h).
  uint32_t depth = 8;
  Compression compression;
  // Texts stored with the picture after its description and source (picture_text.h).
  PictureTexts texts;
  // The resolution is the highest wanted: a picture that does not hold it is converted at its
  // own highest (a batch's -r).
  bool atMost = false;
  // A damaged picture is still written, its damaged rows filled from a lower resolution
  // (salvage.h); without it a damaged picture fails.
  bool salvage = false;
};

// Decodes the picture in strips and writes each strip as it arrives. Returns an exit code:
// kExitUsage for names the tool does not know or an output file that cannot hold the format,
// kExitFailed for an unreadable file, a resolution it does not offer, or a failed decode or
// write (the unfinished output is removed), kExitInterrupted when stopped by SIGINT or SIGTERM
// (the unfinished output is removed too). A picture with an extension set beside it is opened
// with it (image_file.h). Every output records its source (source_record.h). With the output
// "-" the picture goes to standard output and nothing else is printed there.
int runConvert(const ConvertRequest &request, std::ostream &out, std::ostream &err);

// Rows per strip are chosen so that a strip holds at most this many bytes (one huge page) and at
// least one row; from 32 rows on, a multiple of 32, so that strips lie on the bands the toolkit
// decodes a picture in.
inline constexpr std::size_t kStripBytes = std::size_t{2} << 20;
inline constexpr std::size_t kStripRowMultiple = 32;

}  // namespace ir::pcdtool

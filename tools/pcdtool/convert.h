// pcdtool convert: one resolution of an Image Pac, decoded through the toolkit, as a picture file.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace ir::pcdtool {

// The command line as given; runConvert checks the names.
struct ConvertRequest {
  std::string input;
  std::string output;               // .png, .ppm, .pgm, .tif, .tiff or .ycc
  std::string resolution = "base";  // or "highest"
  std::string format;               // empty: rgb, or ycc for a .ycc file
  std::string transform = "upright";
  bool sharpen = false;
  // Colour buttons; those not given keep the image's values.
  std::optional<int16_t> brightness, red, green, blue, saturation;
  bool sceneBalance = false;
  // The folder of the picture's extension set; empty: looked for beside the picture.
  std::string extension;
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
// with it (image_file.h).
int runConvert(const ConvertRequest &request, std::ostream &out, std::ostream &err);

// Rows per strip are chosen so that a strip holds at most this many bytes (and at least one row).
inline constexpr std::size_t kStripBytes = std::size_t{1} << 20;

}  // namespace ir::pcdtool

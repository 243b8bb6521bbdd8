// The names pcdtool accepts for resolutions, formats, transforms and output files.
#ifndef IR_PCD_TOOLS_PCDTOOL_CONVERSION_NAMES_H
#define IR_PCD_TOOLS_PCDTOOL_CONVERSION_NAMES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ir::pcdtool {

inline constexpr uint32_t kResolutionCount = 7;

// "Base/64" ... "64Base" for codes 0-6.
const char* resolutionName(uint32_t code);
// A resolution name (any letter case) or its code 0-6.
std::optional<uint32_t> parseResolution(std::string_view text);

// "rgb" (11, blue-green-red from the toolkit), "luma" (10), "ycc" (12), or the code itself.
std::optional<uint32_t> parseFormat(std::string_view text);

// A transform code 0-7, or `upright` for the Image Pac's own orientation, which the toolkit
// sets at open.
struct TransformChoice {
  bool upright = true;
  uint32_t code = 0;
};
std::optional<TransformChoice> parseTransform(std::string_view text);

// The names for the help texts and refusals.
std::string resolutionNameList();
std::string transformNameList();

enum class PictureFile { png, ppm, pgm };
// By the file name's extension, in any letter case.
std::optional<PictureFile> pictureFileOf(std::string_view path);

}  // namespace ir::pcdtool

#endif

// The names pcdtool accepts for resolutions, formats, transforms and output files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ir::pcdtool {

inline constexpr uint32_t kResolutionCount = 7;

// "Base/64" ... "64Base" for codes 0-6.
const char *resolutionName(uint32_t code);
// A resolution name (any letter case) or its code 0-6; "highest" gives kHighestResolution.
std::optional<uint32_t> parseResolution(std::string_view text);
// The highest resolution the picture holds, its extension set included.
inline constexpr uint32_t kHighestResolution = 100;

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

// ycc: the three planes Y, C1, C2 one after another in one file, each width x height bytes.
enum class PictureFile { png, ppm, pgm, tiff, ycc, jpeg };
// By the file name's extension, in any letter case: .png, .ppm, .pgm, .tif, .tiff, .ycc, .jpg,
// .jpeg.
std::optional<PictureFile> pictureFileOf(std::string_view path);
// The extension pcdtool gives files of the kind ("png", "tif", ...), and the kind of a name
// given to --to.
const char *pictureFileExtension(PictureFile kind);
std::optional<PictureFile> pictureFileNamed(std::string_view name);
inline constexpr const char *kPictureFileNames =
    ".png, .ppm, .pgm, .tif, .tiff, .jpg, .jpeg or .ycc";

// Letter case aside.
bool sameLetters(std::string_view a, std::string_view b);

}  // namespace ir::pcdtool

/*
 * Translates the words a user types for resolutions, formats, transforms and picture files into
 * codes or enum values, and turns codes and kinds back into text. The resolution and transform
 * tables serve both the parsers and the help lists, so the two cannot drift apart. Every parser
 * compares through sameLetters and returns nullopt for text it does not know, which leaves the
 * wording of the refusal to the caller. Nothing here keeps state between calls.
 */
#include "tools/pcdtool/conversion_names.h"

#include <array>
#include <cctype>

namespace ir::pcdtool {
namespace {

// The position is the code, so the order matters: resolutionName(3) gives "Base", and
// parseResolution returns the index it matched.
constexpr std::array<const char *, kResolutionCount> kResolutionNames = {
    "Base/64", "Base/16", "Base/4", "Base", "4Base", "16Base", "64Base"};

struct NamedCode {
  const char *name;
  uint32_t code;
};

// Bit 2 turns by 90 degrees counter-clockwise, then bit 0 reverses the rows and bit 1 the
// columns. Positive angles turn counter-clockwise; the -cw / -ccw names leave no doubt.
constexpr NamedCode kTransformNames[] = {
    {"none", 0},        {"flip", 1},          {"mirror", 2},       {"rotate-180", 3},
    {"rotate-90", 4},   {"transpose", 5},     {"transverse", 6},   {"rotate-270", 7},
    {"upside-down", 1}, {"rotate-90-ccw", 4}, {"rotate-90-cw", 7},
};

constexpr NamedCode kFormatNames[] = {{"luma", 10}, {"rgb", 11}, {"ycc", 12}};

// A small decimal number without sign or spaces.
std::optional<uint32_t> smallNumber(std::string_view text) {
  // At most three digits keep the value at 999 or below, so the sum cannot overflow. Leading zeros
  // pass: "007" gives 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const char *resolutionName(uint32_t code) {
  return code < kResolutionCount ? kResolutionNames[code] : "unknown";
}

std::optional<uint32_t> parseResolution(std::string_view text) {
  if (sameLetters(text, "highest")) return kHighestResolution;
  // A number is settled here, so "7" is refused without trying the names. "4Base" is not all
  // digits and goes on to the table.
  if (const auto code = smallNumber(text)) {
    if (*code < kResolutionCount) return code;
    return std::nullopt;
  }
  for (uint32_t code = 0; code < kResolutionCount; ++code) {
    if (sameLetters(text, kResolutionNames[code])) return code;
  }
  return std::nullopt;
}

std::optional<uint32_t> parseFormat(std::string_view text) {
  for (const NamedCode &format : kFormatNames) {
    // An empty optional never equals a code, so text that is neither name nor number matches no
    // entry.
    if (sameLetters(text, format.name) || smallNumber(text) == format.code) return format.code;
  }
  return std::nullopt;
}

std::optional<TransformChoice> parseTransform(std::string_view text) {
  if (sameLetters(text, "upright")) return TransformChoice{};
  if (const auto code = smallNumber(text)) {
    // The false matters even for code 0: "0" and "none" force the untransformed picture, while
    // "upright" leaves the image's own orientation.
    if (*code <= 7) return TransformChoice{false, *code};
    return std::nullopt;
  }
  for (const NamedCode &transform : kTransformNames) {
    if (sameLetters(text, transform.name)) return TransformChoice{false, transform.code};
  }
  return std::nullopt;
}

std::string resolutionNameList() {
  std::string list;
  for (uint32_t code = 0; code < kResolutionCount; ++code) {
    if (!list.empty()) list += ", ";
    list += kResolutionNames[code];
  }
  return list + " (or the codes 0-6), highest";
}

std::string transformNameList() {
  std::string list = "upright";
  for (const NamedCode &transform : kTransformNames) {
    list += ", ";
    list += transform.name;
  }
  return list + " (or the codes 0-7)";
}

std::optional<PictureFile> pictureFileOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "disc.1/picture" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  return pictureFileNamed(path.substr(dot + 1));
}

std::optional<PictureFile> pictureFileNamed(std::string_view name) {
  if (sameLetters(name, "png")) return PictureFile::png;
  if (sameLetters(name, "ppm")) return PictureFile::ppm;
  if (sameLetters(name, "pgm")) return PictureFile::pgm;
  if (sameLetters(name, "tif") || sameLetters(name, "tiff")) return PictureFile::tiff;
  if (sameLetters(name, "ycc")) return PictureFile::ycc;
  if (sameLetters(name, "jpg") || sameLetters(name, "jpeg")) return PictureFile::jpeg;
  return std::nullopt;
}

const char *pictureFileExtension(PictureFile kind) {
  switch (kind) {
  case PictureFile::png:
    return "png";
  case PictureFile::ppm:
    return "ppm";
  case PictureFile::pgm:
    return "pgm";
  case PictureFile::tiff:
    return "tif";
  case PictureFile::ycc:
    return "ycc";
  case PictureFile::jpeg:
    return "jpg";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "png";
}

}  // namespace ir::pcdtool

// The functions of pcdtool's format module, libpcdtool_formats.so: everything that calls
// libpng, libtiff, libjpeg or Little CMS. pcdtool opens the module only for a command that
// needs one of them (format_library.h), so that PPM, PGM and raw-plane conversions, info,
// check, disc and sample start without mapping those libraries and the ones they pull in.
//
// The module hands out one record. pcdtool and the module pass C++ objects to each other, so a
// module is used only when its record has this build's size, version and layouts; a stale
// module from another build is refused by name instead of being called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/picture_output.h"
#include "tools/pcdtool/picture_text.h"
#include "tools/pcdtool/png_input.h"

namespace ir::pcdtool {

inline constexpr const char *kFormatLibraryName = "libpcdtool_formats.so";
inline constexpr const char *kFormatTableSymbol = "pcdtool_format_table";
// Raised whenever a function of the record or a type it passes changes.
inline constexpr uint32_t kFormatTableVersion = 1;

// The sizes of the types that cross between pcdtool and the module, as one build sees them.
struct FormatLayouts {
  uint32_t shape = sizeof(PictureShape);
  uint32_t compression = sizeof(Compression);
  uint32_t text = sizeof(PictureText);
  uint32_t string = sizeof(std::string);
  uint32_t rgbImage = sizeof(writer::RgbImage);
  bool operator==(const FormatLayouts &) const = default;
};

// What every build's record begins with, the same in all of them: read first, before anything
// else in the record is trusted.
struct FormatTableHeader {
  uint32_t size;     // sizeof(FormatTable) in the module's build
  uint32_t version;  // kFormatTableVersion of the module's build
};

// Every function catches what it throws: failures come back as false or null with `error` set.
struct FormatTable {
  FormatTableHeader header;
  const char *toolVersion;  // the version of pcdtool the module was built with
  FormatLayouts layouts;

  // Writers over an open file, which they own from then on (closed even when they fail).
  PictureWriter *(*createPngWriter)(std::FILE *file, const PictureShape &shape,
                                    const Compression &compression, std::string &error) noexcept;
  PictureWriter *(*createJpegWriter)(std::FILE *file, const PictureShape &shape,
                                     const Compression &compression, std::string &error) noexcept;
  // TIFF on `descriptor` (owned from then on), or, when it is negative, on a new file `name`;
  // `name` also names the file in libtiff's messages.
  PictureWriter *(*createTiffWriter)(int descriptor, const char *name, const PictureShape &shape,
                                     std::string &error) noexcept;
  // The texts of a PNG, TIFF or JPEG file as pcdtool writes them (picture_text.h).
  bool (*readTexts)(PictureFile kind, const std::string &path, PictureTexts &texts,
                    std::string &error) noexcept;
  // As png_input.h says; an allocation failure is unreadable, with `error` saying so.
  PngRead (*readPngRgb)(const std::string &path, const std::function<bool(int, int)> &acceptSize,
                        writer::RgbImage &image, std::string &error) noexcept;
  // The profiles of icc_profile.h; false when Little CMS could not make one.
  bool (*srgbProfile)(std::vector<uint8_t> &profile) noexcept;
  bool (*wideRgbProfile)(std::vector<uint8_t> &profile) noexcept;
};

// The header is the record's first member, so that a pointer to it is one to the record.
static_assert(std::is_standard_layout_v<FormatTable>);
static_assert(offsetof(FormatTable, header) == 0);

}  // namespace ir::pcdtool

// The module's one exported name: the header of its FormatTable.
extern "C" const ir::pcdtool::FormatTableHeader *pcdtool_format_table() noexcept;

// Reading back the texts of a picture file: PPM, PGM and raw planes here, PNG, TIFF and JPEG
// through the format module.
#include <fstream>
#include <sstream>

#include "tools/pcdtool/format_library.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {
namespace {

// The comments between the magic and the maximum sample value.
std::optional<PictureTexts> netpbmTexts(const std::string &path, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // The magic has to stand alone on the first line: "P6 640 480" in one line is refused, as is a
  // carriage return after it.
  if (!in || !std::getline(in, line) || (line != "P5" && line != "P6")) {
    error = "not a binary PPM or PGM file";
    return std::nullopt;
  }
  // Collecting stops at the first line that does not begin with "# ", so the pixel bytes are never
  // parsed as texts. The prefix goes and the line feed that getline removed comes back, as
  // parseTextLines splits on it.
  std::string comments;
  while (std::getline(in, line) && line.starts_with("# ")) comments += line.substr(2) + '\n';
  return parseTextLines(comments);
}

std::optional<PictureTexts> sidecarTexts(const std::string &path, std::string &error) {
  std::ifstream in(sidecarOf(path), std::ios::binary);
  if (!in) {
    error = "its texts file " + sidecarOf(path) + " is missing";
    return std::nullopt;
  }
  std::ostringstream lines;
  // For an empty sidecar this sets only the fail state of `lines`; str() is then empty, so the
  // result is an empty list and not an error.
  lines << in.rdbuf();
  return parseTextLines(lines.str());
}

std::optional<PictureTexts> formatTexts(PictureFile kind, const std::string &path,
                                        std::string &error) {
  const FormatTable *formats = formatLibrary(error);
  if (formats == nullptr) return std::nullopt;
  PictureTexts texts;
  // Texts read before a failure are dropped with the local list.
  if (!formats->readTexts(kind, path, texts, error)) return std::nullopt;
  return texts;
}

}  // namespace

std::optional<PictureTexts> readPictureTexts(PictureFile kind, const std::string &path,
                                             std::string &error) {
  switch (kind) {
  case PictureFile::png:
  case PictureFile::tiff:
  case PictureFile::jpeg:
    return formatTexts(kind, path, error);
  case PictureFile::ppm:
  case PictureFile::pgm:
    return netpbmTexts(path, error);
  case PictureFile::ycc:
    return sidecarTexts(path, error);
  }
  // Reached only by a value that is none of the kinds above.
  error = "unknown kind of picture file";
  return std::nullopt;
}

}  // namespace ir::pcdtool

// Texts stored with every picture pcdtool writes: which source it was made from, how, and what
// else a command wants to say about it (a salvaged picture, for instance). Each text is a key
// and a value; the value is UTF-8 and may hold any character.
//
// Where they go: PNG iTXt chunks (UTF-8, one per text), TIFF ImageDescription, a JPEG comment,
// PPM/PGM header comments, and for raw .ycc planes, which have no header, the sidecar file
// OUT.ycc.txt. Outside PNG the texts are lines "key: value" in which a backslash, a line feed
// and a carriage return of a value are written \\, \n and \r.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pcdtool/conversion_names.h"

namespace ir::pcdtool {

struct PictureText {
  std::string key;  // printable ASCII, no colon, 1-79 characters (a PNG keyword)
  std::string value;
  bool operator==(const PictureText &) const = default;
};
using PictureTexts = std::vector<PictureText>;

// The value of the first text with this key, if any.
std::optional<std::string> textValue(const PictureTexts &texts, std::string_view key);

// "key: value" lines, each ending in a line feed, and back. Lines that are no "key: value" are
// passed over when reading.
std::string textLines(const PictureTexts &texts);
PictureTexts parseTextLines(std::string_view lines);

// The name of the file that holds the texts of a .ycc file.
std::string sidecarOf(const std::string &path);

// The texts of a picture file as pcdtool writes them; none with `error` set when the file
// cannot be read as that kind. A file without texts gives an empty list.
std::optional<PictureTexts> readPictureTexts(PictureFile kind, const std::string &path,
                                             std::string &error);

}  // namespace ir::pcdtool

/*
 * What the picture writers share: closing the file, the order of the stored texts, and which kinds
 * take which samples.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/pcdtool/picture_output.h"

namespace ir::pcdtool {

bool PictureWriter::closeFile(std::FILE *&file) {
  std::FILE *closing = file;
  // Cleared before fclose, which ends the stream even when it fails, so the owner cannot close it
  // twice. The file must not be null on entry.
  file = nullptr;
  // Buffered bytes are written here, so a full disk may show up only now.
  if (std::fclose(closing) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}
PictureTexts textsOf(const PictureShape &shape) {
  PictureTexts texts;
  if (!shape.description.empty()) texts.push_back({"Description", shape.description});
  texts.insert(texts.end(), shape.texts.begin(), shape.texts.end());
  return texts;
}

bool holds(PictureFile kind, uint32_t components, uint32_t depth) {
  switch (kind) {
  case PictureFile::png:
  case PictureFile::tiff:
    return components == 1 || components == 3;
  case PictureFile::jpeg:
    return (components == 1 || components == 3) && depth == 8;
  case PictureFile::ppm:
  case PictureFile::ycc:
    return components == 3 && depth == 8;
  case PictureFile::pgm:
    return components == 1 && depth == 8;
  }
  return false;
}

}  // namespace ir::pcdtool

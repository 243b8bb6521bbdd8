#include "tools/pcdtool/picture_text.h"

#include <png.h>
#include <tiffio.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
// After <cstdio>: libjpeg's header uses FILE and size_t without including them.
#include <jpeglib.h>

namespace ir::pcdtool {
namespace {

std::string escaped(std::string_view value) {
  std::string text;
  for (const char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else {
      text += c;
    }
  }
  return text;
}

std::string unescaped(std::string_view text) {
  std::string value;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      value += text[at];
      continue;
    }
    const char next = text[++at];
    value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

// libpng reads only up to the first IDAT chunk, where texts written before the pixels lie; texts
// after the pixels are not looked for, as pcdtool writes none there.
struct PngTextReader {
  std::FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "not a PNG file";
  ~PngTextReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
  static void onError(png_structp png, png_const_charp text) {
    auto *self = static_cast<PngTextReader *>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof self->message, "%s", text);
    png_longjmp(png, 1);
  }
  static void onWarning(png_structp, png_const_charp) {}

  // Nothing here holds a destructor across the jump.
  bool read(PictureTexts &texts) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
      const std::size_t length = text[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                     ? text[i].itxt_length
                                     : text[i].text_length;
      texts.push_back({text[i].key, std::string(text[i].text, length)});
    }
    return true;
  }
};

std::optional<PictureTexts> pngTexts(const std::string &path, std::string &error) {
  PngTextReader reader;
  reader.file = std::fopen(path.c_str(), "rb");
  if (reader.file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, &PngTextReader::onError,
                                      &PngTextReader::onWarning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.png == nullptr || reader.info == nullptr) {
    error = "out of memory";
    return std::nullopt;
  }
  PictureTexts texts;
  if (!reader.read(texts)) {
    error = reader.message;
    return std::nullopt;
  }
  return texts;
}

void quietTiff(const char *, const char *, va_list) {}

std::optional<PictureTexts> tiffTexts(const std::string &path, std::string &error) {
  const TIFFErrorHandler previous = TIFFSetErrorHandler(quietTiff);
  const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(quietTiff);
  TIFF *tiff = TIFFOpen(path.c_str(), "r");
  TIFFSetErrorHandler(previous);
  TIFFSetWarningHandler(previousWarning);
  if (tiff == nullptr) {
    error = "not a readable TIFF file";
    return std::nullopt;
  }
  const char *description = nullptr;
  PictureTexts texts;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr) {
    texts = parseTextLines(description);
  }
  TIFFClose(tiff);
  return texts;
}

struct JpegTextReader {
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "not a JPEG file";
  static void onError(j_common_ptr info) {
    auto *self = reinterpret_cast<JpegTextReader *>(info->client_data);
    info->err->format_message(info, self->message);
    std::longjmp(self->jump, 1);
  }

  // Nothing here holds a destructor across the jump.
  bool read(std::FILE *file, PictureTexts &texts) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = &JpegTextReader::onError;
    info.client_data = this;
    if (setjmp(jump) != 0) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
      if (marker->marker != JPEG_COM) continue;
      const PictureTexts found = parseTextLines(
          std::string_view(reinterpret_cast<const char *>(marker->data), marker->data_length));
      texts.insert(texts.end(), found.begin(), found.end());
    }
    jpeg_destroy_decompress(&info);
    return true;
  }
};

std::optional<PictureTexts> jpegTexts(const std::string &path, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  JpegTextReader reader;
  PictureTexts texts;
  const bool read = reader.read(file, texts);
  std::fclose(file);
  if (!read) {
    error = reader.message;
    return std::nullopt;
  }
  return texts;
}

// The comments between the magic and the maximum sample value.
std::optional<PictureTexts> netpbmTexts(const std::string &path, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line) || (line != "P5" && line != "P6")) {
    error = "not a binary PPM or PGM file";
    return std::nullopt;
  }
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
  lines << in.rdbuf();
  return parseTextLines(lines.str());
}

}  // namespace

std::optional<std::string> textValue(const PictureTexts &texts, std::string_view key) {
  for (const PictureText &text : texts) {
    if (text.key == key) return text.value;
  }
  return std::nullopt;
}

std::string textLines(const PictureTexts &texts) {
  std::string lines;
  for (const PictureText &text : texts) lines += text.key + ": " + escaped(text.value) + '\n';
  return lines;
}

PictureTexts parseTextLines(std::string_view lines) {
  PictureTexts texts;
  std::size_t at = 0;
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(at, end - at);
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
      texts.push_back({std::string(line.substr(0, colon)), unescaped(line.substr(colon + 2))});
    }
    at = end + 1;
  }
  return texts;
}

std::string sidecarOf(const std::string &path) { return path + ".txt"; }

std::optional<PictureTexts> readPictureTexts(PictureFile kind, const std::string &path,
                                             std::string &error) {
  switch (kind) {
  case PictureFile::png:
    return pngTexts(path, error);
  case PictureFile::tiff:
    return tiffTexts(path, error);
  case PictureFile::jpeg:
    return jpegTexts(path, error);
  case PictureFile::ppm:
  case PictureFile::pgm:
    return netpbmTexts(path, error);
  case PictureFile::ycc:
    return sidecarTexts(path, error);
  }
  error = "unknown kind of picture file";
  return std::nullopt;
}

}  // namespace ir::pcdtool

// Reading back the texts pcdtool stores in PNG, TIFF and JPEG files.
#include <png.h>
#include <tiffio.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// After <cstdio>: libjpeg's header uses FILE and size_t without including them.
#include <jpeglib.h>

#include "tools/pcdtool/formats/format_writers.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {
namespace {

// libpng reads only up to the first IDAT chunk, where texts written before the pixels lie; texts
// after the pixels are not looked for, as pcdtool writes none there.
struct PngTextReader {
  std::FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[256] = "not a PNG file";
  // Frees whatever was set up, so pngTexts can return at any stage without cleaning up by hand.
  ~PngTextReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
  static void onError(png_structp png, png_const_charp text) {
    auto *self = static_cast<PngTextReader *>(png_get_error_ptr(png));
    std::snprintf(self->message, sizeof self->message, "%s", text);
    png_longjmp(png, 1);
  }
  // Without a handler of our own libpng would print its warnings to stderr.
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
      // libpng gives the length of an iTXt text in itxt_length and leaves text_length at zero. The
      // iTXt kinds are the compression values from PNG_ITXT_COMPRESSION_NONE up; tEXt (-1) and
      // zTXt (0) lie below it and use text_length.
      const std::size_t length = text[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                     ? text[i].itxt_length
                                     : text[i].text_length;
      texts.push_back({text[i].key, std::string(text[i].text, length)});
    }
    return true;
  }
};

}  // namespace

// A PNG without texts gives an empty list; nullopt is kept for files that cannot be opened or
// read.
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

namespace {
void quietTiff(const char *, const char *, va_list) {}
}  // namespace

std::optional<PictureTexts> tiffTexts(const std::string &path, std::string &error) {
  // libtiff's handlers are global to the process, so they are silenced just for the open and put
  // back at once, before any return. Messages from later calls on this file go to the previous
  // handlers.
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
  // A missing description is no error and leaves the list empty. The string belongs to the TIFF
  // handle, so it is parsed before TIFFClose.
  if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description != nullptr) {
    texts = parseTextLines(description);
  }
  TIFFClose(tiff);
  return texts;
}

namespace {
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
    // Zeroed so that jpeg_destroy_decompress is valid even when jpeg_create_decompress itself
    // fails and jumps.
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = &JpegTextReader::onError;
    info.client_data = this;
    // Set before the first call that can fail. The jump lands in this same frame, so info can
    // still be destroyed here.
    if (setjmp(jump) != 0) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    // libjpeg skips comments unless told to keep them, so this precedes jpeg_read_header. The
    // limit 0xFFFF is above the 65533 bytes a marker can carry, so none is shortened.
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    // Stops at the start of the scan data, so no pixels are decoded; TRUE makes a file that holds
    // only tables an error.
    jpeg_read_header(&info, TRUE);
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
      if (marker->marker != JPEG_COM) continue;
      // Marker data has no terminating zero, so its length is passed along. Texts of several
      // comments are joined in file order.
      const PictureTexts found = parseTextLines(
          std::string_view(reinterpret_cast<const char *>(marker->data), marker->data_length));
      texts.insert(texts.end(), found.begin(), found.end());
    }
    // This also frees the marker list, so the texts must have been copied out by now.
    jpeg_destroy_decompress(&info);
    return true;
  }
};

}  // namespace

std::optional<PictureTexts> jpegTexts(const std::string &path, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  JpegTextReader reader;
  PictureTexts texts;
  // read returns on failure rather than jumping out, so the file is closed on both outcomes before
  // the result is looked at.
  const bool read = reader.read(file, texts);
  std::fclose(file);
  if (!read) {
    error = reader.message;
    return std::nullopt;
  }
  return texts;
}

}  // namespace ir::pcdtool

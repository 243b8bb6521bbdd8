#include "tools/pcdtool/picture_output.h"

#include <png.h>
#include <sys/types.h>
#include <tiffio.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ir::pcdtool {
namespace {

// libpng reports errors by calling back and never returning: every libpng call below sits in
// a function of its own that sets the jump target first and holds nothing that needs
// destroying, so the jump back skips no destructor.
class PngWriter final : public PictureWriter {
 public:
  PngWriter(std::FILE *file, const PictureShape &shape) : file_(file), shape_(shape) {}
  PngWriter(const PngWriter &) = delete;
  PngWriter &operator=(const PngWriter &) = delete;
  ~PngWriter() override {
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
    if (file_ != nullptr) std::fclose(file_);
  }

  bool begin() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::onError,
                                   &PngWriter::onWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) {
      error_ = "out of memory";
      return false;
    }
    return writeHeader();
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    const std::size_t rowBytes = std::size_t{shape_.width} * shape_.components;
    for (std::size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
      if (!writeRow(rows.data() + at)) return false;
    }
    return true;
  }

  bool finish() override {
    if (!writeEnd()) return false;
    std::FILE *file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  static void onError(png_structp png, png_const_charp message) {
    auto *self = static_cast<PngWriter *>(png_get_error_ptr(png));
    std::snprintf(self->message_, sizeof self->message_, "%s", message);
    png_longjmp(png, 1);
  }
  static void onWarning(png_structp, png_const_charp) {}

  bool failed() {
    error_ = message_;
    return false;
  }

  bool writeHeader() {
    if (setjmp(png_jmpbuf(png_)) != 0) return failed();
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, shape_.width, shape_.height, 8,
                 shape_.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (shape_.srgb) png_set_sRGB_gAMA_and_cHRM(png_, info_, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!shape_.description.empty()) {
      png_text text{};
      text.compression = PNG_TEXT_COMPRESSION_NONE;
      text.key = const_cast<char *>("Description");
      text.text = const_cast<char *>(shape_.description.c_str());
      png_set_text(png_, info_, &text, 1);
    }
    png_write_info(png_, info_);
    return true;
  }

  bool writeRow(const uint8_t *row) {
    if (setjmp(png_jmpbuf(png_)) != 0) return failed();
    png_write_row(png_, row);
    return true;
  }

  bool writeEnd() {
    if (setjmp(png_jmpbuf(png_)) != 0) return failed();
    png_write_end(png_, nullptr);
    if (std::fflush(file_) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

  std::FILE *file_;
  PictureShape shape_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char message_[256] = "libpng failed";
};

// "P6" (colour) or "P5" (grey) with a maximum of 255, then the rows as they are.
class NetpbmWriter final : public PictureWriter {
 public:
  NetpbmWriter(std::FILE *file, const PictureShape &shape) : file_(file), shape_(shape) {}
  NetpbmWriter(const NetpbmWriter &) = delete;
  NetpbmWriter &operator=(const NetpbmWriter &) = delete;
  ~NetpbmWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool begin() {
    if (std::fprintf(file_, "%s\n%u %u\n255\n", shape_.components == 1 ? "P5" : "P6", shape_.width,
                     shape_.height) < 0) {
      return failed();
    }
    return true;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    if (std::fwrite(rows.data(), 1, rows.size(), file_) != rows.size()) return failed();
    return true;
  }

  bool finish() override {
    std::FILE *file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) return failed();
    return true;
  }

 private:
  bool failed() {
    error_ = std::strerror(errno);
    return false;
  }

  std::FILE *file_;
  PictureShape shape_;
};

// libtiff reports through process-wide handlers; the last message is kept for the error text.
thread_local char gTiffMessage[256] = "libtiff failed";

// Declared as printf-like, so that the compiler checks the handler as it checks vsnprintf.
__attribute__((format(printf, 2, 0))) void onTiffError(const char *module, const char *format,
                                                       va_list arguments) {
  char text[200];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::snprintf(gTiffMessage, sizeof gTiffMessage, "%s%s%s", module != nullptr ? module : "",
                module != nullptr ? ": " : "", text);
}
void onTiffWarning(const char *, const char *, va_list) {}

// Strips of rows, Deflate-compressed with the horizontal predictor.
class TiffWriter final : public PictureWriter {
 public:
  TiffWriter(TIFF *tiff, const PictureShape &shape) : tiff_(tiff), shape_(shape) {}
  TiffWriter(const TiffWriter &) = delete;
  TiffWriter &operator=(const TiffWriter &) = delete;
  ~TiffWriter() override {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }

  bool begin() {
    const uint16_t samples = static_cast<uint16_t>(shape_.components);
    const uint16_t photometric = shape_.components == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, shape_.width) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, shape_.height) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t{8}) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG}) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_ORIENTATION, uint16_t{ORIENTATION_TOPLEFT}) == 1 &&
              TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "pcdtool") == 1;
    if (ok && TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) != 0) {
      ok = TIFFSetField(tiff_, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_ADOBE_DEFLATE}) == 1 &&
           TIFFSetField(tiff_, TIFFTAG_PREDICTOR, uint16_t{PREDICTOR_HORIZONTAL}) == 1;
    }
    if (ok && !shape_.description.empty()) {
      ok = TIFFSetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, shape_.description.c_str()) == 1;
    }
    if (ok) {
      ok = TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0)) == 1;
    }
    if (!ok) error_ = gTiffMessage;
    return ok;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    const std::size_t rowBytes = std::size_t{shape_.width} * shape_.components;
    row_.resize(rowBytes);
    for (std::size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
      // libtiff may encode in place, so each row is handed over as a copy.
      std::memcpy(row_.data(), rows.data() + at, rowBytes);
      if (TIFFWriteScanline(tiff_, row_.data(), next_++, 0) != 1) {
        error_ = gTiffMessage;
        return false;
      }
    }
    return true;
  }

  bool finish() override {
    TIFF *tiff = tiff_;
    tiff_ = nullptr;
    const bool flushed = TIFFFlush(tiff) == 1;
    TIFFClose(tiff);
    if (!flushed) error_ = gTiffMessage;
    return flushed;
  }

 private:
  TIFF *tiff_;
  PictureShape shape_;
  std::vector<uint8_t> row_;
  uint32_t next_ = 0;
};

// Interleaved Y, C1, C2 rows come in; each component goes to its own plane of the file, so the
// file is written at three places, never held whole.
class PlaneWriter final : public PictureWriter {
 public:
  PlaneWriter(std::FILE *file, const PictureShape &shape) : file_(file), shape_(shape) {}
  PlaneWriter(const PlaneWriter &) = delete;
  PlaneWriter &operator=(const PlaneWriter &) = delete;
  ~PlaneWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    const std::size_t width = shape_.width;
    const std::size_t rowBytes = width * 3;
    const std::size_t rowCount = rows.size() / rowBytes;
    const auto planeBytes = static_cast<off_t>(width * shape_.height);
    plane_.resize(width * rowCount);
    for (std::size_t component = 0; component < 3; ++component) {
      for (std::size_t i = 0; i < plane_.size(); ++i) plane_[i] = rows[i * 3 + component];
      const off_t at = static_cast<off_t>(component) * planeBytes + static_cast<off_t>(written_);
      if (fseeko(file_, at, SEEK_SET) != 0 ||
          std::fwrite(plane_.data(), 1, plane_.size(), file_) != plane_.size()) {
        error_ = std::strerror(errno);
        return false;
      }
    }
    written_ += plane_.size();
    return true;
  }

  bool finish() override {
    std::FILE *file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::FILE *file_;
  PictureShape shape_;
  std::vector<uint8_t> plane_;
  std::size_t written_ = 0;
};

}  // namespace

std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string &path,
                                                   const PictureShape &shape, std::string &error) {
  if (kind == PictureFile::tiff) {
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(onTiffWarning);
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) {
      error = gTiffMessage;
      return nullptr;
    }
    auto writer = std::make_unique<TiffWriter>(tiff, shape);
    if (writer->begin()) return writer;
    error = writer->error();
    return nullptr;
  }
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (kind == PictureFile::png) {
    auto writer = std::make_unique<PngWriter>(file, shape);
    if (writer->begin()) return writer;
    error = writer->error();
  } else if (kind == PictureFile::ycc) {
    return std::make_unique<PlaneWriter>(file, shape);
  } else {
    auto writer = std::make_unique<NetpbmWriter>(file, shape);
    if (writer->begin()) return writer;
    error = writer->error();
  }
  return nullptr;
}

}  // namespace ir::pcdtool

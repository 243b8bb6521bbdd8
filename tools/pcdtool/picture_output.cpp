#include "tools/pcdtool/picture_output.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace ir::pcdtool {
namespace {

// libpng reports errors by calling back and never returning: every libpng call below sits in
// a function of its own that sets the jump target first and holds nothing that needs
// destroying, so the jump back skips no destructor.
class PngWriter final : public PictureWriter {
 public:
  PngWriter(std::FILE* file, const PictureShape& shape) : file_(file), shape_(shape) {}
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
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
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  static void onError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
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
    png_write_info(png_, info_);
    return true;
  }

  bool writeRow(const uint8_t* row) {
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

  std::FILE* file_;
  PictureShape shape_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char message_[256] = "libpng failed";
};

// "P6" (colour) or "P5" (grey) with a maximum of 255, then the rows as they are.
class NetpbmWriter final : public PictureWriter {
 public:
  NetpbmWriter(std::FILE* file, const PictureShape& shape) : file_(file), shape_(shape) {}
  NetpbmWriter(const NetpbmWriter&) = delete;
  NetpbmWriter& operator=(const NetpbmWriter&) = delete;
  ~NetpbmWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool begin() {
    if (std::fprintf(file_, "%s\n%u %u\n255\n", shape_.components == 1 ? "P5" : "P6",
                     shape_.width, shape_.height) < 0) {
      return failed();
    }
    return true;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    if (std::fwrite(rows.data(), 1, rows.size(), file_) != rows.size()) return failed();
    return true;
  }

  bool finish() override {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) return failed();
    return true;
  }

 private:
  bool failed() {
    error_ = std::strerror(errno);
    return false;
  }

  std::FILE* file_;
  PictureShape shape_;
};

}  // namespace

std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string& path,
                                                   const PictureShape& shape, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (kind == PictureFile::png) {
    auto writer = std::make_unique<PngWriter>(file, shape);
    if (writer->begin()) return writer;
    error = writer->error();
  } else {
    auto writer = std::make_unique<NetpbmWriter>(file, shape);
    if (writer->begin()) return writer;
    error = writer->error();
  }
  return nullptr;
}

}  // namespace ir::pcdtool

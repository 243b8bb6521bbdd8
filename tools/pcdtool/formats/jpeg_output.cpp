// JPEG through libjpeg-turbo: baseline, 4:2:0 chroma for colour pictures, the texts as one
// comment marker and the ICC profile in APP2 markers.

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// After <cstdio>: libjpeg's header uses FILE and size_t without including them.
#include <jpeglib.h>

#include "tools/pcdtool/formats/format_writers.h"
#include "tools/pcdtool/picture_output.h"

namespace ir::pcdtool {
namespace {

// libjpeg reports errors through error_exit, which must not return: it jumps back into the
// function that made the failed call. Those functions hold nothing that needs destroying.
class JpegWriter final : public PictureWriter {
 public:
  JpegWriter(std::FILE *file, const PictureShape &shape, const Compression &compression)
      : file_(file),
        shape_(shape),
        quality_(std::clamp(compression.jpegQuality, 1, 100)),
        comment_(textLines(textsOf(shape))) {
    // These are set before jpeg_create_compress, which clears the rest of the struct but keeps err
    // and client_data, so even a failure while creating finds its way to onError.
    info_.err = jpeg_std_error(&errors_);
    errors_.error_exit = &JpegWriter::onError;
    info_.client_data = this;
  }
  // info_ holds pointers to errors_ and to this object, which a copy would leave aimed at the
  // original.
  JpegWriter(const JpegWriter &) = delete;
  JpegWriter &operator=(const JpegWriter &) = delete;
  ~JpegWriter() override {
    if (created_) jpeg_destroy_compress(&info_);
    if (file_ != nullptr) std::fclose(file_);
  }

  // Must succeed before the first writeRows. Each method that calls libjpeg sets jump_ anew,
  // because jumping to a setjmp whose function has returned is undefined.
  bool begin() {
    if (setjmp(jump_) != 0) return failed();
    jpeg_create_compress(&info_);
    created_ = true;
    jpeg_stdio_dest(&info_, file_);
    info_.image_width = shape_.width;
    info_.image_height = shape_.height;
    info_.input_components = static_cast<int>(shape_.components);
    info_.in_color_space = shape_.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that comes first; they also reset the quality
    // tables and optimize_coding, so those are set after.
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, quality_, TRUE);
    // Huffman tables fitted to the picture need a pass over all its coefficients, so libjpeg holds
    // these back and writes the picture data in jpeg_finish_compress.
    info_.optimize_coding = TRUE;
    jpeg_start_compress(&info_, TRUE);
    // Markers may be written only between jpeg_start_compress and the first scanline.
    if (!shape_.iccProfile.empty()) {
      jpeg_write_icc_profile(&info_, shape_.iccProfile.data(),
                             static_cast<unsigned int>(shape_.iccProfile.size()));
    }
    // The marker's two-byte length counts itself, hence 65535 - 2; a longer comment is cut there.
    if (!comment_.empty()) {
      // A marker holds at most 65533 bytes.
      const std::size_t length = std::min<std::size_t>(comment_.size(), 65533);
      jpeg_write_marker(&info_, JPEG_COM, reinterpret_cast<const JOCTET *>(comment_.data()),
                        static_cast<unsigned int>(length));
    }
    return true;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    if (setjmp(jump_) != 0) return failed();
    const std::size_t rowBytes = std::size_t{shape_.width} * shape_.components;
    // Only whole rows are written: at 100 RGB pixels a row is 300 bytes, so 650 bytes give two
    // rows and the last 50 are not used. Callers pass complete rows.
    for (std::size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
      JSAMPROW row = const_cast<JSAMPROW>(rows.data() + at);
      jpeg_write_scanlines(&info_, &row, 1);
    }
    return true;
  }

  // The part that can jump is kept in finishCompress, so the file is closed outside the reach of
  // setjmp.
  bool finish() override {
    if (!finishCompress()) return false;
    return closeFile(file_);
  }

 private:
  static void onError(j_common_ptr info) {
    auto *self = static_cast<JpegWriter *>(info->client_data);
    info->err->format_message(info, self->message_);
    std::longjmp(self->jump_, 1);
  }

  // Runs after the jump has landed: onError fills just the fixed buffer, and the string is
  // assigned here in ordinary code.
  bool failed() {
    error_ = message_;
    return false;
  }

  bool finishCompress() {
    if (setjmp(jump_) != 0) return failed();
    jpeg_finish_compress(&info_);
    if (std::fflush(file_) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

  std::FILE *file_;
  PictureShape shape_;
  int quality_;
  std::string comment_;
  jpeg_compress_struct info_{};
  jpeg_error_mgr errors_{};
  std::jmp_buf jump_{};
  bool created_ = false;
  char message_[JMSG_LENGTH_MAX] = "libjpeg failed";
};

}  // namespace

std::unique_ptr<PictureWriter> createJpegWriter(std::FILE *file, const PictureShape &shape,
                                                const Compression &compression,
                                                std::string &error) {
  auto writer = std::make_unique<JpegWriter>(file, shape, compression);
  if (writer->begin()) return writer;
  error = writer->error();
  // Destroying the writer on this path also closes the file, as the writer has owned it since its
  // construction.
  return nullptr;
}

}  // namespace ir::pcdtool

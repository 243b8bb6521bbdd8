// TIFF through libtiff: strips of rows, Deflate-compressed with the horizontal predictor, the
// texts as lines in ImageDescription and the ICC profile in its own tag.
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/pcdtool/formats/format_writers.h"
#include "tools/pcdtool/picture_output.h"

namespace ir::pcdtool {
namespace {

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

// One picture in one TIFF file.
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
    bool ok =
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, shape_.width) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, shape_.height) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(shape_.depth)) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometric) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, uint16_t{PLANARCONFIG_CONTIG}) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, uint16_t{ORIENTATION_TOPLEFT}) == 1 &&
        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "pcdtool") == 1;
    if (ok && TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) != 0) {
      ok = TIFFSetField(tiff_, TIFFTAG_COMPRESSION, uint16_t{COMPRESSION_ADOBE_DEFLATE}) == 1 &&
           TIFFSetField(tiff_, TIFFTAG_PREDICTOR, uint16_t{PREDICTOR_HORIZONTAL}) == 1;
    }
    const std::string description = textLines(textsOf(shape_));
    if (ok && !description.empty()) {
      ok = TIFFSetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) == 1;
    }
    if (ok && !shape_.iccProfile.empty()) {
      ok = TIFFSetField(tiff_, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(shape_.iccProfile.size()),
                        shape_.iccProfile.data()) == 1;
    }
    if (ok) {
      ok = TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0)) == 1;
    }
    if (!ok) error_ = gTiffMessage;
    return ok;
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    const std::size_t rowBytes = std::size_t{shape_.width} * shape_.components * shape_.depth / 8;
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

}  // namespace

// libtiff on a descriptor of its own, which TIFFClose closes.
std::unique_ptr<PictureWriter> createTiffWriter(int descriptor, const char *name,
                                                const PictureShape &shape, std::string &error) {
  TIFFSetErrorHandler(onTiffError);
  TIFFSetWarningHandler(onTiffWarning);
  TIFF *tiff = descriptor >= 0 ? TIFFFdOpen(descriptor, name, "w") : TIFFOpen(name, "w");
  if (tiff == nullptr) {
    if (descriptor >= 0) close(descriptor);
    error = gTiffMessage;
    return nullptr;
  }
  auto writer = std::make_unique<TiffWriter>(tiff, shape);
  if (writer->begin()) return writer;
  error = writer->error();
  return nullptr;
}

}  // namespace ir::pcdtool

#include "tools/pcdtool/picture_output.h"

#include <fcntl.h>
#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ir::pcdtool {

bool PictureWriter::closeFile(std::FILE *&file) {
  std::FILE *closing = file;
  file = nullptr;
  if (std::fclose(closing) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}
namespace {

// "P6" (colour) or "P5" (grey), the texts as comments, a maximum of 255, then the rows as they
// are.
class NetpbmWriter final : public PictureWriter {
 public:
  NetpbmWriter(std::FILE *file, const PictureShape &shape) : file_(file), shape_(shape) {}
  NetpbmWriter(const NetpbmWriter &) = delete;
  NetpbmWriter &operator=(const NetpbmWriter &) = delete;
  ~NetpbmWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool begin() {
    std::string header = shape_.components == 1 ? "P5\n" : "P6\n";
    const std::string lines = textLines(textsOf(shape_));
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      header += "# " + lines.substr(at, end - at) + '\n';
      at = end + 1;
    }
    header += std::to_string(shape_.width) + ' ' + std::to_string(shape_.height) + "\n255\n";
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) return failed();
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

// Strips of rows, Deflate-compressed with the horizontal predictor; the texts as lines in
// ImageDescription.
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

  bool finish() override { return closeFile(file_); }

 private:
  std::FILE *file_;
  PictureShape shape_;
  std::vector<uint8_t> plane_;
  std::size_t written_ = 0;
};

}  // namespace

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

namespace {

std::unique_ptr<PictureWriter> writerOnFile(PictureFile kind, std::FILE *file,
                                            const PictureShape &shape,
                                            const Compression &compression, std::string &error) {
  if (kind == PictureFile::png) return createPngWriter(file, shape, compression, error);
  if (kind == PictureFile::jpeg) return createJpegWriter(file, shape, compression, error);
  if (kind == PictureFile::ycc) return std::make_unique<PlaneWriter>(file, shape);
  auto writer = std::make_unique<NetpbmWriter>(file, shape);
  if (writer->begin()) return writer;
  error = writer->error();
  return nullptr;
}

// libtiff on a descriptor of its own, which TIFFClose closes.
std::unique_ptr<PictureWriter> tiffWriter(int descriptor, const char *name,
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

bool copyToStandardOutput(int from, std::string &error) {
  if (lseek(from, 0, SEEK_SET) != 0) {
    error = std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = write(STDOUT_FILENO, buffer.data() + at, static_cast<size_t>(got - at));
      if (put < 0) {
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return false;
      }
      at += put;
    }
  }
}

// A file whose writer moves about in it, made in a temporary file and then copied to standard
// output.
class SpooledWriter final : public PictureWriter {
 public:
  SpooledWriter(std::FILE *spool, std::unique_ptr<PictureWriter> inner)
      : spool_(spool), inner_(std::move(inner)) {}
  SpooledWriter(const SpooledWriter &) = delete;
  SpooledWriter &operator=(const SpooledWriter &) = delete;
  ~SpooledWriter() override {
    inner_.reset();
    std::fclose(spool_);
  }
  bool writeRows(std::span<const uint8_t> rows) override {
    if (inner_->writeRows(rows)) return true;
    error_ = inner_->error();
    return false;
  }
  bool finish() override {
    if (!inner_->finish()) {
      error_ = inner_->error();
      return false;
    }
    return copyToStandardOutput(fileno(spool_), error_);
  }

 private:
  std::FILE *spool_;
  std::unique_ptr<PictureWriter> inner_;
};

std::unique_ptr<PictureWriter> standardOutputWriter(PictureFile kind, const PictureShape &shape,
                                                    const Compression &compression,
                                                    std::string &error) {
  if (kind != PictureFile::tiff && kind != PictureFile::ycc) {
    const int descriptor = dup(STDOUT_FILENO);
    std::FILE *file = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
    if (file == nullptr) {
      error = std::strerror(errno);
      if (descriptor >= 0) close(descriptor);
      return nullptr;
    }
    return writerOnFile(kind, file, shape, compression, error);
  }
  std::FILE *spool = std::tmpfile();
  if (spool == nullptr) {
    error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return nullptr;
  }
  // The writer has a descriptor of its own on the same open file, which it closes itself.
  const int descriptor = dup(fileno(spool));
  std::unique_ptr<PictureWriter> inner;
  if (descriptor < 0) {
    error = std::strerror(errno);
  } else if (kind == PictureFile::tiff) {
    inner = tiffWriter(descriptor, "standard output", shape, error);
  } else if (std::FILE *file = fdopen(descriptor, "w+b"); file != nullptr) {
    inner = writerOnFile(kind, file, shape, compression, error);
  } else {
    error = std::strerror(errno);
    close(descriptor);
  }
  if (inner == nullptr) {
    std::fclose(spool);
    return nullptr;
  }
  return std::make_unique<SpooledWriter>(spool, std::move(inner));
}

}  // namespace

std::unique_ptr<PictureWriter> createPictureWriter(PictureFile kind, const std::string &path,
                                                   const PictureShape &shape,
                                                   const Compression &compression,
                                                   std::string &error) {
  if (path == "-") return standardOutputWriter(kind, shape, compression, error);
  if (kind == PictureFile::tiff) return tiffWriter(-1, path.c_str(), shape, error);
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return nullptr;
  }
  return writerOnFile(kind, file, shape, compression, error);
}

bool writeSidecar(const std::string &path, const PictureTexts &texts, std::string &error) {
  const std::string sidecar = sidecarOf(path);
  const std::string passing = sidecar + ".part-" + std::to_string(static_cast<long>(getpid()));
  std::FILE *file = std::fopen(passing.c_str(), "wb");
  if (file == nullptr) {
    error = sidecar + ": " + std::strerror(errno);
    return false;
  }
  const std::string lines = textLines(texts);
  const bool written = std::fwrite(lines.data(), 1, lines.size(), file) == lines.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(passing.c_str(), sidecar.c_str()) != 0) {
    error = sidecar + ": " + std::strerror(errno);
    std::remove(passing.c_str());
    return false;
  }
  return true;
}

}  // namespace ir::pcdtool

#include "tools/pcdtool/picture_output.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/pcdtool/channel_order.h"
#include "tools/pcdtool/file_writes.h"
#include "tools/pcdtool/format_library.h"

namespace ir::pcdtool {

namespace {

// "P6" (colour) or "P5" (grey), the texts as comments, a maximum of 255, then the rows as they
// are. The rows go to the descriptor straight from the caller's buffer (the header with the
// first of them): they come in strips of about a megabyte, which a stdio buffer would only copy.
class NetpbmWriter final : public PictureWriter {
 public:
  NetpbmWriter(int descriptor, const PictureShape &shape)
      : descriptor_(descriptor), shape_(shape) {}
  NetpbmWriter(const NetpbmWriter &) = delete;
  NetpbmWriter &operator=(const NetpbmWriter &) = delete;
  ~NetpbmWriter() override {
    if (descriptor_ >= 0) close(descriptor_);
  }

  // `reserve`: the descriptor is a new regular file, whose blocks are asked for at once.
  void begin(bool reserve) {
    header_ = shape_.components == 1 ? "P5\n" : "P6\n";
    const std::string lines = textLines(textsOf(shape_));
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      header_ += "# " + lines.substr(at, end - at) + '\n';
      at = end + 1;
    }
    header_ += std::to_string(shape_.width) + ' ' + std::to_string(shape_.height) + "\n255\n";
    if (reserve) {
      reserveBlocks(descriptor_,
                    header_.size() + uint64_t{shape_.width} * shape_.height * shape_.components);
    }
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    iovec parts[2] = {{header_.data(), header_.size()},
                      {const_cast<uint8_t *>(rows.data()), rows.size()}};
    if (!writeAll(descriptor_, parts)) return failed();
    header_.clear();
    return true;
  }

  bool finish() override {
    const bool written = writeRows({});
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (close(descriptor) != 0 && written) return failed();
    return written;
  }

 private:
  bool failed() {
    error_ = std::strerror(errno);
    return false;
  }

  int descriptor_;
  PictureShape shape_;
  std::string header_;  // until it is written with the first rows
};

// Interleaved Y, C1, C2 rows come in; each component goes to its own plane of the file, so the
// file is written at three places, never held whole.
class PlaneWriter final : public PictureWriter {
 public:
  PlaneWriter(int descriptor, const PictureShape &shape, bool reserve)
      : descriptor_(descriptor), shape_(shape) {
    if (reserve) reserveBlocks(descriptor_, uint64_t{shape_.width} * shape_.height * 3);
  }
  PlaneWriter(const PlaneWriter &) = delete;
  PlaneWriter &operator=(const PlaneWriter &) = delete;
  ~PlaneWriter() override {
    if (descriptor_ >= 0) close(descriptor_);
  }

  bool writeRows(std::span<const uint8_t> rows) override {
    const std::size_t width = shape_.width;
    const std::size_t rowBytes = width * 3;
    const std::size_t rowCount = rows.size() / rowBytes;
    const auto planeBytes = static_cast<off_t>(width * shape_.height);
    const std::size_t samples = width * rowCount;
    // The three planes' parts of these rows side by side, parted in one pass over the rows.
    planes_.resize(samples * 3);
    uint8_t *y = planes_.data();
    uint8_t *c1 = y + samples;
    uint8_t *c2 = c1 + samples;
    partIntoPlanes(rows.data(), samples, y, c1, c2);
    for (std::size_t component = 0; component < 3; ++component) {
      const off_t at = static_cast<off_t>(component) * planeBytes + static_cast<off_t>(written_);
      if (!writeAllAt(descriptor_, std::span(planes_).subspan(component * samples, samples), at)) {
        error_ = std::strerror(errno);
        return false;
      }
    }
    written_ += samples;
    return true;
  }

  bool finish() override {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (close(descriptor) == 0) return true;
    error_ = std::strerror(errno);
    return false;
  }

 private:
  int descriptor_;
  PictureShape shape_;
  std::vector<uint8_t> planes_;
  std::size_t written_ = 0;
};

}  // namespace

namespace {

// The writer of `kind` on an open descriptor that it owns from then on; `regularFile` when the
// descriptor is a new file of this process (not standard output), whose blocks may be reserved.
std::unique_ptr<PictureWriter> writerOnDescriptor(PictureFile kind, int descriptor,
                                                  bool regularFile, const PictureShape &shape,
                                                  const Compression &compression,
                                                  std::string &error) {
  if (kind == PictureFile::ycc)
    return std::make_unique<PlaneWriter>(descriptor, shape, regularFile);
  if (kind == PictureFile::ppm || kind == PictureFile::pgm) {
    auto writer = std::make_unique<NetpbmWriter>(descriptor, shape);
    writer->begin(regularFile);
    return writer;
  }
  const FormatTable *formats = formatLibrary(error);
  if (formats == nullptr) {
    close(descriptor);
    return nullptr;
  }
  std::FILE *file = fdopen(descriptor, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<PictureWriter>(
      kind == PictureFile::png ? formats->createPngWriter(file, shape, compression, error)
                               : formats->createJpegWriter(file, shape, compression, error));
}

// libtiff on a descriptor of its own, which TIFFClose closes.
std::unique_ptr<PictureWriter> tiffWriter(int descriptor, const char *name,
                                          const PictureShape &shape, std::string &error) {
  const FormatTable *formats = formatLibrary(error);
  if (formats == nullptr) {
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  return std::unique_ptr<PictureWriter>(formats->createTiffWriter(descriptor, name, shape, error));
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
    if (descriptor < 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    return writerOnDescriptor(kind, descriptor, false, shape, compression, error);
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
  } else {
    inner = writerOnDescriptor(kind, descriptor, true, shape, compression, error);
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
                                                   std::string &error, bool reserveBlocks) {
  // A missing format module fails before any file is made.
  if (needsFormatLibrary(kind) && formatLibrary(error) == nullptr) return nullptr;
  if (path == "-") return standardOutputWriter(kind, shape, compression, error);
  if (kind == PictureFile::tiff) return tiffWriter(-1, path.c_str(), shape, error);
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return writerOnDescriptor(kind, descriptor, reserveBlocks, shape, compression, error);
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

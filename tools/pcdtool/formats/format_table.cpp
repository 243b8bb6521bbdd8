// The record pcdtool takes from the module: each entry wraps one writer or reader so that
// nothing it throws (an allocation that fails) reaches pcdtool.
#include "tools/pcdtool/format_table.h"

#include <exception>
#include <new>

#include "tools/pcdtool/formats/format_writers.h"
#include "tools/pcdtool/icc_profile.h"

// The tool and its module are checked against each other by the version the build gives both.
#ifndef PCDTOOL_VERSION
#error "PCDTOOL_VERSION is set by the build"
#endif

namespace ir::pcdtool {
namespace {

// Runs `work`, turning an exception into `failed` with `error` set.
template <class Work, class Result>
Result guarded(std::string &error, Result failed, Work work) noexcept {
  // The function is noexcept, so work may throw nothing but types derived from std::exception; any
  // other would end the process here. An error that work sets itself without throwing is left as
  // it is.
  try {
    return work();
  } catch (const std::bad_alloc &) {
    error = "out of memory";
  } catch (const std::exception &e) {
    error = e.what();
  }
  return failed;
}

PictureWriter *pngWriter(std::FILE *file, const PictureShape &shape, const Compression &compression,
                         std::string &error) noexcept {
  // The cast gives Result its pointer type, which a bare nullptr would not. release() passes
  // ownership through the table as a plain pointer, so the receiver must delete it; a failed
  // creation releases null with error already set.
  return guarded(error, static_cast<PictureWriter *>(nullptr),
                 [&] { return createPngWriter(file, shape, compression, error).release(); });
}

PictureWriter *jpegWriter(std::FILE *file, const PictureShape &shape,
                          const Compression &compression, std::string &error) noexcept {
  return guarded(error, static_cast<PictureWriter *>(nullptr),
                 [&] { return createJpegWriter(file, shape, compression, error).release(); });
}

PictureWriter *tiffWriter(int descriptor, const char *name, const PictureShape &shape,
                          std::string &error) noexcept {
  return guarded(error, static_cast<PictureWriter *>(nullptr),
                 [&] { return createTiffWriter(descriptor, name, shape, error).release(); });
}

bool readTexts(PictureFile kind, const std::string &path, PictureTexts &texts,
               std::string &error) noexcept {
  return guarded(error, false, [&] {
    // The result is collected apart from texts, so the caller's list is replaced only after a
    // successful read. A readable file without texts is a success with an empty list, not a
    // failure.
    std::optional<PictureTexts> found;
    if (kind == PictureFile::png) {
      found = pngTexts(path, error);
    } else if (kind == PictureFile::tiff) {
      found = tiffTexts(path, error);
    } else if (kind == PictureFile::jpeg) {
      found = jpegTexts(path, error);
    } else {
      error = "not a PNG, TIFF or JPEG file";
    }
    if (!found) return false;
    texts = std::move(*found);
    return true;
  });
}

PngRead pngRgb(const std::string &path, const std::function<bool(int, int)> &acceptSize,
               writer::RgbImage &image, std::string &error) noexcept {
  // A refused size comes through as the reader returned it; unreadable is substituted only when
  // something throws, acceptSize included.
  return guarded(error, PngRead::unreadable,
                 [&] { return readPngRgb(path, acceptSize, image, error); });
}

// These table entries have no error argument, so the message is dropped. The makers report failure
// as an empty vector, which becomes false here.
bool profile(std::vector<uint8_t> (*make)(), std::vector<uint8_t> &bytes) noexcept {
  std::string ignored;
  return guarded(ignored, false, [&] {
    bytes = make();
    return !bytes.empty();
  });
}
bool srgb(std::vector<uint8_t> &bytes) noexcept { return profile(srgbProfile, bytes); }
bool wideRgb(std::vector<uint8_t> &bytes) noexcept { return profile(wideRgbProfile, bytes); }

// The values are matched to the members of FormatTable by position. The PNG and JPEG writers share
// one signature, as do the two profile makers, so swapping either pair would still compile.
const FormatTable kTable = {
    {sizeof(FormatTable), kFormatTableVersion},
    PCDTOOL_VERSION,
    FormatLayouts{},
    pngWriter,
    jpegWriter,
    tiffWriter,
    readTexts,
    pngRgb,
    srgb,
    wideRgb,
};

}  // namespace
}  // namespace ir::pcdtool

// C linkage keeps the name unmangled, as dlsym looks it up by the plain text of
// kFormatTableSymbol.
extern "C" __attribute__((visibility("default"))) const ir::pcdtool::FormatTableHeader *
pcdtool_format_table() noexcept {
  // The record has static storage, so the pointer holds as long as the module stays loaded.
  return &ir::pcdtool::kTable.header;
}

// Opening an Image Pac file through the toolkit, with the image released on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_types.h"
#include "tools/pcdtool/source_record.h"

namespace ir::pcdtool {

// Closes the image (and with it its file) when it goes.
class OpenImage {
 public:
  OpenImage() = default;
  OpenImage(const OpenImage &) = delete;
  OpenImage &operator=(const OpenImage &) = delete;
  ~OpenImage();
  PCDimageHandle *out() { return &image_; }
  PCDimageHandle get() const { return image_; }

 private:
  PCDimageHandle image_ = nullptr;
};

// Opens the file as a plain read stream and the Image Pac on it. The file is opened with
// qmxOpen rather than the toolkit's file adapter, which announces every file it opens on
// standard output. On failure the reason goes to `err` and false is returned.
bool openImagePac(const std::string &path, OpenImage &image, std::ostream &err);

// A picture opened with its extension set when one lies beside it (disc_layout.h): the Image
// Pac and the extension files are read into memory and opened with PCDmemOpen, which then
// offers 64Base. Without an extension set the picture is opened as openImagePac does. The path
// "-" reads the Image Pac from standard input (into memory).
class LoadedImage {
 public:
  LoadedImage();
  LoadedImage(const LoadedImage &) = delete;
  LoadedImage &operator=(const LoadedImage &) = delete;
  ~LoadedImage();
  // `extensionFolder`, when not empty, names the folder of the extension set (INFO.IPE and the
  // class folders) instead of looking beside the picture; a folder without INFO.IPE is refused.
  bool open(const std::string &path, std::ostream &err, const std::string &extensionFolder = {});
  PCDimageHandle get() const { return image_.get(); }
  bool hasExtension() const { return !files_.empty(); }
  // Bytes of the Image Pac and its extension files.
  uint64_t bytes() const { return bytes_; }
  // The Image Pac's path, size and check value (source_record.h).
  const SourceRecord &source() const { return source_; }
  // The first kSourceHeadBytes bytes of the Image Pac (fewer for a shorter file).
  const std::vector<uint8_t> &head() const { return head_; }

 private:
  bool openFromMemory(const std::string &path, const std::string &folder, std::ostream &err);
  std::vector<uint8_t> imagePac_;
  std::vector<std::vector<uint8_t>> files_;
  std::unique_ptr<PCDmemDescriptor> descriptor_;
  uint64_t bytes_ = 0;
  SourceRecord source_;
  std::vector<uint8_t> head_;
  OpenImage image_;  // last, so that the image is closed before its memory goes
};

// The whole file ("-": standard input), or false with `error` set. Files above `limit` bytes
// are refused.
bool readWholeFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &bytes,
                   std::string &error);

// The text for a toolkit status.
const char *statusText(long long status);

}  // namespace ir::pcdtool

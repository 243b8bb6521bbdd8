// Opening an Image Pac file through the toolkit, with the image released on every path.
#ifndef IR_PCD_TOOLS_PCDTOOL_IMAGE_FILE_H
#define IR_PCD_TOOLS_PCDTOOL_IMAGE_FILE_H

#include <ostream>
#include <string>

#include "ir_pcd/pcd_types.h"

namespace ir::pcdtool {

// Closes the image (and with it its file) when it goes.
class OpenImage {
 public:
  OpenImage() = default;
  OpenImage(const OpenImage&) = delete;
  OpenImage& operator=(const OpenImage&) = delete;
  ~OpenImage();
  PCDimageHandle* out() { return &image_; }
  PCDimageHandle get() const { return image_; }

 private:
  PCDimageHandle image_ = nullptr;
};

// Opens the file as a plain read stream and the Image Pac on it. The file is opened with
// qmxOpen rather than the toolkit's file adapter, which announces every file it opens on
// standard output. On failure the reason goes to `err` and false is returned.
bool openImagePac(const std::string& path, OpenImage& image, std::ostream& err);

// The text for a toolkit status.
const char* statusText(long long status);

}  // namespace ir::pcdtool

#endif

#include "tools/pcdtool/image_file.h"

#include <cstdint>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"

namespace ir::pcdtool {

OpenImage::~OpenImage() {
  if (image_ != nullptr) PCDclose(image_);
}

bool openImagePac(const std::string& path, OpenImage& image, std::ostream& err) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) {
    err << "pcdtool: cannot open " << path << '\n';
    return false;
  }
  // PCDopen closes the file itself when it fails.
  const PCDstatus opened =
      PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)), nullptr, image.out());
  if (opened != pcdSuccess) {
    err << "pcdtool: " << path << " is not a readable Image Pac: " << statusText(opened)
        << " (status " << opened << ")\n";
    return false;
  }
  return true;
}

const char* statusText(long long status) {
  switch (status) {
    case pcdSuccess: return "success";
    case pcdNoSignature: return "not a Photo CD file (signature missing)";
    case pcdBadParameter: return "invalid argument";
    case pcdUnsupportedFile: return "unsupported file (version below 5 or invalid resolution)";
    case pcdAborted: return "stopped";
    case pcdReadFailed: return "read failed";
    case pcdSeekFailed: return "file cannot be positioned";
    case pcdExtensionOpenFailed: return "extension file cannot be opened";
    case pcdNoMemory: return "out of memory";
    case pcdResolutionNotOffered: return "resolution not offered";
    default: return "unknown status";
  }
}

}  // namespace ir::pcdtool

#include "tools/pcdtool/commands.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/image_description.h"
#include "tools/pcdtool/png_input.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace ir::pcdtool {
namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::ostream& err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) {
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
  }
  if (!file) {
    err << "pcdtool: cannot write " << path << '\n';
    return false;
  }
  return true;
}

bool isBaseSize(int width, int height) {
  return (width == writer::kBaseWidth && height == writer::kBaseHeight) ||
         (width == writer::kBaseHeight && height == writer::kBaseWidth);
}

}  // namespace

int runInfo(const std::string& file, std::ostream& out, std::ostream& err) {
  return describeImagePac(file, out, err);
}

int runEncode(const std::string& png, const std::string& pcd, std::ostream& out,
              std::ostream& err) {
  writer::RgbImage picture;
  std::string error;
  switch (readPngRgb(png, isBaseSize, picture, error)) {
    case PngRead::unreadable:
      err << "pcdtool: cannot read " << png << " as PNG: " << error << '\n';
      return kExitFailed;
    case PngRead::sizeRefused:
      err << "pcdtool: " << png << " is " << picture.width << " x " << picture.height
          << " pixels; an Image Pac is encoded from a Base-size picture, 768 x 512 (or 512 x "
             "768 upright)\n";
      return kExitFailed;
    case PngRead::ok:
      break;
  }
  std::vector<uint8_t> imagePac;
  try {
    const writer::StoredPicture stored = writer::toStoredOrientation(std::move(picture));
    writer::ImagePacOptions options;
    options.orientation = stored.orientation;
    imagePac = writer::writeImagePac(writer::rgbToYcc(stored.landscape), options);
  } catch (const std::exception& e) {
    err << "pcdtool: cannot encode " << png << ": " << e.what() << '\n';
    return kExitFailed;
  }
  if (!writeFile(pcd, imagePac, err)) return kExitFailed;
  out << "wrote " << pcd << " (" << imagePac.size() << " bytes)\n";
  return kExitOk;
}

int runSample(const std::string& pcd, uint32_t highest, std::ostream& out, std::ostream& err) {
  std::vector<uint8_t> imagePac;
  try {
    switch (highest) {
      case 4:
        imagePac = writer::writeHigherResolutionImagePac(writer::syntheticScene4Base(),
                                                         writer::sampleOptions()).bytes;
        break;
      case 5:
        imagePac = writer::writeHigherResolutionImagePac(writer::syntheticScene16Base(),
                                                         writer::sampleOptions()).bytes;
        break;
      default:
        imagePac = writer::writeSampleImagePac();
        break;
    }
  } catch (const std::exception& e) {
    err << "pcdtool: cannot make the sample: " << e.what() << '\n';
    return kExitFailed;
  }
  if (!writeFile(pcd, imagePac, err)) return kExitFailed;
  out << "wrote " << pcd << " (" << imagePac.size() << " bytes)\n";
  return describeImagePac(pcd, out, err);
}

}  // namespace ir::pcdtool

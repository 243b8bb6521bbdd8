// A folder laid out as a Photo CD, made by the project's writer: the disc information file, the
// overview file, and pictures at every highest resolution the writer makes (Base, 4Base, 16Base,
// and 64Base through an extension set beside the picture), one turned, one cut short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"
#include "writer/extension_writer.h"
#include "writer/image_pac_writer.h"
#include "writer/overview_writer.h"
#include "writer/residual_writer.h"

namespace ir::pcdtool::test {

struct DiscPicture {
  std::string file;   // path from the disc root, letter case as written
  int width, height;  // at the highest resolution, upright
  const char *highest;
  bool broken = false;
};

// The pictures of makeDisc, in disc order.
inline const std::vector<DiscPicture> &discPictures() {
  static const std::vector<DiscPicture> pictures = {
      {"PHOTO_CD/Images/IMG0001.PCD", 768, 512, "Base"},
      {"PHOTO_CD/Images/img0002.pcd", 512, 768, "Base"},  // stored turned
      {"PHOTO_CD/Images/IMG0003.PCD", 1536, 1024, "4Base"},
      {"PHOTO_CD/Images/IMG0004.PCD", 6144, 4096, "64Base"},    // with its extension set
      {"PHOTO_CD/Images/IMG0005.PCD", 768, 512, "Base", true},  // ends inside the Base image
      {"PHOTO_CD/Images/IMG0006.PCD", 3072, 2048, "16Base"},
  };
  return pictures;
}

inline void writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(path.parent_path());
  writeBytes(path.string(), bytes);
}

// The extension set of a Base Image Pac: INFO.IPE saying that 4Base, 16Base and 64Base come
// from the extension, and a 64Base class with one small luma region.
inline void writeExtensionSet(const std::filesystem::path &folder) {
  namespace w = ir::writer;
  writeFile(folder / "INFO.IPE", w::writeInfoIpe({7, 0x38, std::string("extension")}));
  w::ExtensionRegion luma;
  luma.width = 8;
  luma.height = 2;
  luma.segmentWidth = 4;
  luma.codes = w::canonicalCodes({{9, 1}, {-9, 1}});
  luma.residuals = {9, -9, 9, -9, 9, -9, 9, -9, -9, -9, -9, -9, 9, 9, 9, 9};
  w::ExtensionClass description;
  description.resolutionNumber = 5;
  description.dataFileNames = {"IMG0004.D01"};
  description.regions = {luma};
  const w::ExtensionClassFiles files = w::writeExtensionClass(description);
  writeFile(folder / "64BASE" / "INFO.IC", files.description);
  writeFile(folder / "64BASE" / "IMG0004.D01", files.dataFiles[0]);
}

// Writes the disc under `root` (removed first).
inline void makeDisc(const std::filesystem::path &root) {
  namespace w = ir::writer;
  std::filesystem::remove_all(root);
  const std::filesystem::path disc = root / "PHOTO_CD";
  w::DiscInfoOptions info;
  const std::string label = "TESTDISC";
  std::copy(label.begin(), label.end(), info.bytes10to37.begin());
  writeFile(disc / "INFO.PCD", w::writeDiscInfo(info));

  std::vector<w::YccPlanes> overview;
  const w::YccPlanes scene = w::syntheticScene();
  writeFile(root / discPictures()[0].file, w::writeSampleImagePac());
  overview.push_back(w::averageDown(scene, 4));

  w::ImagePacOptions turned;
  turned.orientation = w::StoredOrientation::rotate90CounterClockwise;
  w::YccPlanes other = scene;
  for (uint8_t &y : other.luma) y = static_cast<uint8_t>(255 - y);
  writeFile(root / discPictures()[1].file, w::writeImagePac(other, turned));
  overview.push_back(w::averageDown(other, 4));

  const w::HigherResolutionImagePac fourBase =
      w::writeHigherResolutionImagePac(w::syntheticScene4Base());
  writeFile(root / discPictures()[2].file, fourBase.bytes);
  overview.push_back(w::averageDown(fourBase.levels.base, 4));

  writeFile(root / discPictures()[3].file, w::writeImagePac(scene));
  writeExtensionSet(disc / "Images" / "IMG0004");
  overview.push_back(w::averageDown(scene, 4));

  std::vector<uint8_t> cut = w::writeSampleImagePac();
  cut.resize(300 * w::kSectorBytes);
  writeFile(root / discPictures()[4].file, cut);
  overview.push_back(w::averageDown(scene, 4));

  const w::HigherResolutionImagePac sixteenBase =
      w::writeHigherResolutionImagePac(w::syntheticScene16Base());
  writeFile(root / discPictures()[5].file, sixteenBase.bytes);
  overview.push_back(w::averageDown(sixteenBase.levels.base, 4));

  writeFile(disc / "OVERVIEW.PCD", w::writeOverview(overview));
}

}  // namespace ir::pcdtool::test

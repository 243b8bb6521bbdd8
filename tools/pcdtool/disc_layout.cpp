/*
 * Locates the folders and pictures of a disc whatever the letter case of their names, and judges
 * whether an extension set fits an Image Pac. photoCdFolder recognises a disc from its root or
 * from inside it, and picturesOf uses that answer to choose between the disc's IMAGES folder and
 * the given folder itself. extensionBelongs stands apart from these: it compares a byte of the
 * Image Pac with a byte of the set's INFO.IPE.
 */
#include "tools/pcdtool/disc_layout.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "tools/pcdtool/conversion_names.h"

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

// The error_code overload does not throw: a path that cannot be examined simply counts as no
// folder.
bool isFolder(const fs::path &path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool isFile(const fs::path &path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

bool hasPcdExtension(const fs::path &path) {
  return sameLetters(path.extension().string(), ".pcd");
}

bool startsWithLetters(const std::string &text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         sameLetters(std::string_view(text).substr(0, prefix.size()), prefix);
}

// With `imagesOnly` a name must begin with IMG; without it, every .pcd file but INFO and OVERVIEW
// counts. A folder that cannot be opened gives an empty list.
std::vector<fs::path> pcdFilesIn(const fs::path &folder, bool imagesOnly) {
  std::vector<fs::path> pictures;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    const fs::path &path = entry.path();
    if (!hasPcdExtension(path) || !isFile(path)) continue;
    const std::string stem = path.stem().string();
    if (imagesOnly && !startsWithLetters(stem, "IMG")) continue;
    if (!imagesOnly && (sameLetters(stem, "INFO") || sameLetters(stem, "OVERVIEW"))) continue;
    pictures.push_back(path);
  }
  // Directory iteration has no promised order; sorting makes the result repeatable.
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

}  // namespace

std::optional<fs::path> findEntry(const fs::path &folder, const std::string &name) {
  return ir::pcd::findEntryIgnoringCase(folder, name);
}

std::optional<fs::path> photoCdFolder(const fs::path &folder) {
  if (!isFolder(folder)) return std::nullopt;
  if (const auto inside = findEntry(folder, "PHOTO_CD"); inside && isFolder(*inside)) {
    return inside;
  }
  // The folder's own name is needed, and a path such as "." shows it only once made absolute.
  const fs::path absolute = fs::absolute(folder).lexically_normal();
  // A trailing slash leaves the last component empty: /cd/PHOTO_CD/ has no filename, and its
  // parent path is /cd/PHOTO_CD.
  const fs::path named = absolute.filename().empty() ? absolute.parent_path() : absolute;
  if (sameLetters(named.filename().string(), "PHOTO_CD")) return named;
  if (sameLetters(named.filename().string(), "IMAGES") &&
      sameLetters(named.parent_path().filename().string(), "PHOTO_CD")) {
    return named.parent_path();
  }
  return std::nullopt;
}

std::vector<fs::path> picturesOf(const fs::path &folder) {
  if (const auto disc = photoCdFolder(folder)) {
    if (const auto images = findEntry(*disc, "IMAGES"); images && isFolder(*images)) {
      return pcdFilesIn(*images, true);
    }
    // A disc without an IMAGES folder has no pictures; .PCD files lying directly in PHOTO_CD are
    // not taken instead.
    return {};
  }
  return pcdFilesIn(folder, false);
}

std::optional<int> pictureNumberOf(const fs::path &picture) {
  const std::string stem = picture.stem().string();
  // One to four digits may follow IMG, so the number cannot exceed 9999 or overflow. IMG12 gives
  // 12; IMG0000 gives 0, which runDisc does not accept as a place.
  if (!hasPcdExtension(picture) || stem.size() <= 3 || stem.size() > 7 ||
      !startsWithLetters(stem, "IMG")) {
    return std::nullopt;
  }
  int number = 0;
  for (std::size_t i = 3; i < stem.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(stem[i]))) return std::nullopt;
    number = number * 10 + (stem[i] - '0');
  }
  return number;
}

}  // namespace ir::pcdtool

namespace ir::pcdtool {

bool extensionBelongs(const std::vector<uint8_t> &imagePac, const std::vector<ExtensionFile> &files,
                      const fs::path &folder, std::string &error) {
  constexpr std::size_t kAttribute = 2048 + 1538;
  constexpr std::size_t kFlags = 20;
  const ExtensionFile *info = nullptr;
  for (const ExtensionFile &file : files) {
    if (file.kind == 0) info = &file;
  }
  if (info == nullptr || imagePac.size() <= kAttribute) {
    error = "no INFO.IPE in " + folder.string();
    return false;
  }
  uint8_t flags = 0;
  {
    std::ifstream in(info->path, std::ios::binary);
    // 21 bytes are read so that byte 20, the flags, is among them.
    char head[kFlags + 1] = {};
    if (!in.read(head, sizeof head)) {
      error = info->path.string() + " is too short for an INFO.IPE";
      return false;
    }
    flags = static_cast<uint8_t>(head[kFlags]);
  }
  const uint32_t stored = (imagePac[kAttribute] >> 2) & 3u;
  if (stored == 3) return true;      // no valid highest resolution: the toolkit refuses the file
  const uint32_t held = 3 + stored;  // 3 Base, 4 4Base, 5 16Base
  uint32_t carried = 0;
  // The last set bit wins: flags 0x18 mark classes 4 and 5, so `carried` becomes 5. Flags of 0
  // leave it 0, which the next test refuses.
  for (uint32_t c = 1; c <= 8; ++c) {
    if ((flags >> (c - 1)) & 1u) carried = c;
  }
  if (carried <= held) {
    error = std::string("its INFO.IPE carries nothing above ") + resolutionName(held) +
            ", the highest resolution the Image Pac holds itself";
    return false;
  }
  // With Base held (3) and flags 0x10, only class 5 is carried, so the gap at 4 is found and the
  // set refused. With 4Base held the same flags pass, as nothing lies between 4 and 5.
  for (uint32_t c = held + 1; c < carried && c < kResolutionCount; ++c) {
    if (((flags >> (c - 1)) & 1u) == 0) {
      error = std::string("its INFO.IPE carries ") +
              (carried < kResolutionCount ? resolutionName(carried) : "a resolution") +
              " but not " + resolutionName(c) + ", which this Image Pac (highest " +
              resolutionName(held) + ") lacks: the set was made for a picture that holds " +
              resolutionName(c);
      return false;
    }
  }
  return true;
}

}  // namespace ir::pcdtool

// Where the files of a Photo CD lie: the disc's folders found whatever the letter case of their
// names, the pictures of a folder, and the extension set that belongs to a picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pcd/extension_set/extension_set.h"

namespace ir::pcdtool {

// The entry of `folder` whose name equals `name` letter case aside; an exact match wins.
std::optional<std::filesystem::path> findEntry(const std::filesystem::path &folder,
                                               const std::string &name);

// The PHOTO_CD folder of a disc given as its root, as the PHOTO_CD folder itself, or as its
// IMAGES folder; none for any other folder.
std::optional<std::filesystem::path> photoCdFolder(const std::filesystem::path &folder);

// The pictures a folder holds, sorted by name: a disc's PHOTO_CD/IMAGES/IMG*.PCD, or else every
// *.PCD file of the folder itself that is not a disc's INFO.PCD or OVERVIEW.PCD.
std::vector<std::filesystem::path> picturesOf(const std::filesystem::path &folder);

// The picture number of IMGnnnn.PCD (letter case aside), else none.
std::optional<int> pictureNumberOf(const std::filesystem::path &picture);

// The extension set beside a picture and its files: pcd/extension_set/extension_set.h, shared
// with the import filter.
using ir::pcd::extensionFilesOf;
using ir::pcd::extensionFolderOf;
using ExtensionFile = ir::pcd::ExtensionSetFile;

// "1 picture", "5 pictures": a count and its noun, for the messages.
inline std::string counted(std::size_t count, const std::string &noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace ir::pcdtool

namespace ir::pcdtool {

// Whether an extension set can belong to the Image Pac: INFO.IPE says which resolutions the set
// carries (byte 20, bit c - 1 for class c) and the Image Pac's header which it holds itself
// (attribute bits 2-3); the set must carry every resolution from the one after the Image Pac's
// highest up to its own highest, as the toolkit builds each level on the one below. False with
// `error` set for a set made for another picture, or an INFO.IPE too short to say.
bool extensionBelongs(const std::vector<uint8_t> &imagePac, const std::vector<ExtensionFile> &files,
                      const std::filesystem::path &folder, std::string &error);

}  // namespace ir::pcdtool

// Where the extension set of an Image Pac lies on disc, and which files it holds. A set is a
// folder with an INFO.IPE and class folders (4BASE, 16BASE, 64BASE ...), named as the picture
// without its extension, either beside the picture (IMAGES/IMG0001/) or in the disc's IPE
// folder (PHOTO_CD/IPE/IMG0001/). Names on a disc may come in either letter case.
//
// Shared by the import filter and pcdtool. Every function reports file-system failures through
// its result and throws only std::bad_alloc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ir::pcd {

// True when the two names are equal, ASCII letter case aside.
bool sameLettersIgnoringCase(std::string_view a, std::string_view b) noexcept;

// The entry of `folder` whose name equals `name` letter case aside; an exact match wins, then
// the first in name order.
std::optional<std::filesystem::path> findEntryIgnoringCase(const std::filesystem::path &folder,
                                                           std::string_view name);

// The folder holding the picture's extension set, or none when neither place has a folder
// with an INFO.IPE file.
std::optional<std::filesystem::path> extensionFolderOf(const std::filesystem::path &picture);

// One file of an extension set.
struct ExtensionSetFile {
  uint32_t kind = 0;       // 0 INFO.IPE, 1 INFO.IC, 2 a data file
  uint32_t fileClass = 0;  // 1-6 for INFO.IC and data files
  std::string name;        // the file's own name
  std::filesystem::path path;
  uint64_t size = 0;
};

// The files of an extension folder: INFO.IPE, and from each class folder (BASE16 to 64BASE)
// its INFO.IC and every other regular file as a data file, in name order. Empty with `error`
// set when there is no INFO.IPE or a file cannot be listed or measured.
std::vector<ExtensionSetFile> extensionFilesOf(const std::filesystem::path &folder,
                                               std::string &error);

}  // namespace ir::pcd

#include "pcd/extension_set/extension_set.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace ir::pcd {
namespace fs = std::filesystem;
namespace {

constexpr const char *kClassFolders[] = {"BASE16", "BASE4", "BASE", "4BASE", "16BASE", "64BASE"};

char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool isFolder(const fs::path &path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

bool isFile(const fs::path &path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The entries of a folder; false when it cannot be listed to the end.
[[nodiscard]] bool listFolder(const fs::path &folder, std::vector<fs::path> &entries) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  return !error;
}

// The folder that holds `folder`: made absolute, with "." and a trailing separator taken away
// first, so that a picture named from its own folder ("IMG0004.PCD") looks in the folder above.
std::optional<fs::path> folderAbove(const fs::path &folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) return std::nullopt;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute.parent_path();
}

}  // namespace

bool sameLettersIgnoringCase(std::string_view a, std::string_view b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::optional<fs::path> findEntryIgnoringCase(const fs::path &folder, std::string_view name) {
  std::error_code error;
  const fs::path exact = folder / name;
  if (fs::exists(exact, error)) return exact;
  // The names are compared as the folder lists them, with no path made for each entry: a
  // picture's folder may hold thousands. A folder that cannot be listed offers the entries
  // listed before the failure: none when it does not exist, the usual case for a picture
  // without an extension set.
  DIR *listing = opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent *entry = readdir(listing)) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (sameLettersIgnoringCase(entryName, name) && (!found || entryName < *found))
      found = std::string(entryName);
  }
  closedir(listing);
  if (!found) return std::nullopt;
  return folder / *found;
}

std::optional<fs::path> extensionFolderOf(const fs::path &picture) {
  const fs::path folder = picture.parent_path().empty() ? fs::path(".") : picture.parent_path();
  const std::string stem = picture.stem().string();
  if (stem.empty()) return std::nullopt;
  std::vector<fs::path> candidates;
  if (const auto beside = findEntryIgnoringCase(folder, stem)) candidates.push_back(*beside);
  if (const std::optional<fs::path> up = folderAbove(folder)) {
    if (const auto ipe = findEntryIgnoringCase(*up, "IPE"); ipe && isFolder(*ipe)) {
      if (const auto inIpe = findEntryIgnoringCase(*ipe, stem)) candidates.push_back(*inIpe);
    }
  }
  for (const fs::path &candidate : candidates) {
    if (!isFolder(candidate)) continue;
    if (const auto info = findEntryIgnoringCase(candidate, "INFO.IPE"); info && isFile(*info))
      return candidate;
  }
  return std::nullopt;
}

std::vector<ExtensionSetFile> extensionFilesOf(const fs::path &folder, std::string &error) {
  std::vector<ExtensionSetFile> files;
  std::error_code failure;
  const auto add = [&](uint32_t kind, uint32_t fileClass, const fs::path &path) {
    const uint64_t size = fs::file_size(path, failure);
    if (failure) return false;
    files.push_back({kind, fileClass, path.filename().string(), path, size});
    return true;
  };
  const auto info = findEntryIgnoringCase(folder, "INFO.IPE");
  if (!info || !isFile(*info)) {
    error = "no INFO.IPE in " + folder.string();
    return {};
  }
  if (!add(0, 0, *info)) {
    error = "cannot read " + info->string() + ": " + failure.message();
    return {};
  }
  for (uint32_t c = 1; c <= 6; ++c) {
    const auto classFolder = findEntryIgnoringCase(folder, kClassFolders[c - 1]);
    if (!classFolder || !isFolder(*classFolder)) continue;
    std::vector<fs::path> entries;
    if (!listFolder(*classFolder, entries)) {
      error = "cannot list " + classFolder->string();
      return {};
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path &path : entries) {
      if (!isFile(path)) continue;
      const bool description = sameLettersIgnoringCase(path.filename().string(), "INFO.IC");
      if (!add(description ? 1 : 2, c, path)) {
        error = "cannot read " + path.string() + ": " + failure.message();
        return {};
      }
    }
  }
  return files;
}

}  // namespace ir::pcd

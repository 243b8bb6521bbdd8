#include "pcd/extension_set/extension_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace ir::pcd {
namespace fs = std::filesystem;
namespace {

constexpr const char *kClassFolders[] = {"BASE16", "BASE4", "BASE", "4BASE", "16BASE", "64BASE"};

char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char upperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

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

// A name of at most this many letters is looked for by its spellings rather than by listing the
// folder: 16 look-ups cost less than listing a folder of a few dozen entries, and the folder
// above a picture's may hold thousands.
constexpr size_t kMostSpeltLetters = 4;

// The first in byte order of the spellings of `name` (every letter in either case) that the
// folder open at `folder` holds, as a listing would find it: links are looked up themselves,
// not followed. An empty name when it holds none; nothing when the name has too many letters
// to spell out or a look-up fails other than for a missing entry.
std::optional<std::string> spellingsFound(int folder, std::string_view name) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    if (lowerAscii(name[i]) != upperAscii(name[i])) letters.push_back(i);
  }
  // A listing names no entry "." or ".." and none with a separator or a zero in it.
  if (letters.size() > kMostSpeltLetters || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string first;
  std::string spelling(name);
  for (uint32_t cases = 0; cases < (uint32_t{1} << letters.size()); ++cases) {
    for (size_t k = 0; k < letters.size(); ++k) {
      const char c = name[letters[k]];
      spelling[letters[k]] = ((cases >> k) & 1u) != 0 ? upperAscii(c) : lowerAscii(c);
    }
    struct stat entry {};
    if (fstatat(folder, spelling.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    if (first.empty() || spelling < first) first = spelling;
  }
  return first;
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
  // A folder that cannot be listed offers the entries listed before the failure: none when it
  // does not exist, the usual case for a picture without an extension set.
  DIR *listing = opendir(folder.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  if (std::optional<std::string> spelt = spellingsFound(dirfd(listing), name)) {
    if (!spelt->empty()) found = std::move(*spelt);
  } else {
    // The names are compared as the folder lists them, with no path made for each entry: a
    // picture's folder may hold thousands.
    while (const dirent *entry = readdir(listing)) {
      const std::string_view entryName(entry->d_name);
      if (entryName == "." || entryName == "..") continue;
      if (sameLettersIgnoringCase(entryName, name) && (!found || entryName < *found))
        found = std::string(entryName);
    }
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

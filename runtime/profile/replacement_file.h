// A new version of a file, written beside it and put in its place in one step, so that a
// reader sees either the old file whole or the new one whole, and a failure at any point
// leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <array>
#include <climits>
#include <cstdio>

#include "ir_pcd/stream.h"

namespace ir::profile {

class ReplacementFile {
 public:
  ReplacementFile() noexcept = default;
  // Removes the new version unless it has replaced the file.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile &) = delete;
  ReplacementFile &operator=(const ReplacementFile &) = delete;

  // Creates the new version of target, empty, under an unpredictable name in target's
  // folder (a symbolic link's target is replaced, not the link). It takes target's
  // permissions, or for a new file those the process would give it. False when it cannot.
  [[nodiscard]] bool create(const char *target) noexcept;

  // The stream to write the new content to; null before create succeeded.
  StreamHandle stream() const noexcept { return stream_; }

  // Flushes and syncs the new version and renames it over target. False, with target
  // untouched and the new version removed, when any step fails.
  [[nodiscard]] bool commit() noexcept;

 private:
  void discard() noexcept;

  std::array<char, PATH_MAX> target_{};
  std::array<char, PATH_MAX + 8> temporary_{};
  FILE *file_ = nullptr;
  StreamHandle stream_ = nullptr;
  bool created_ = false;
};

}  // namespace ir::profile

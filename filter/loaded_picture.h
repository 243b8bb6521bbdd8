// A named source whose extension set lies beside it, read into memory for PCDmemOpen: the only
// way the toolkit reaches 64Base. The Image Pac and every file of the set are held in blocks
// of the memory layer for as long as the image is open.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_types.h"

namespace ir::filter {

enum class LoadOutcome {
  noExtensionSet,  // nothing loaded: open the file as a stream
  loaded,          // descriptor() describes the picture and its set
  failed,          // a set is there but cannot be read whole (or memory ran out)
};

class LoadedPicture {
 public:
  LoadedPicture() = default;
  LoadedPicture(const LoadedPicture &) = delete;
  LoadedPicture &operator=(const LoadedPicture &) = delete;
  // The image opened on the blocks must be closed first.
  ~LoadedPicture() { release(); }

  // Looks for the set beside the picture at `path` and reads the picture and the set.
  [[nodiscard]] LoadOutcome load(const char *path) noexcept;
  const PCDmemDescriptor *descriptor() const noexcept { return descriptor_; }
  void release() noexcept;

 private:
  // The Image Pac, then one block per extension file.
  static constexpr size_t kBlocks = 1 + PCD_MAX_MEM_FILES;
  [[nodiscard]] const uint8_t *readWholeFile(const char *path, int32_t &size) noexcept;

  MemHandle descriptorBlock_ = nullptr;
  PCDmemDescriptor *descriptor_ = nullptr;
  MemHandle blocks_[kBlocks] = {};
  size_t blockCount_ = 0;
};

}  // namespace ir::filter

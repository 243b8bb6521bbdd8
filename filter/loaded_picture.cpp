/*
 * Reads a picture and the extension files beside it into memory blocks and fills the descriptor
 * that PCDmemOpen takes. The load looks for the set first, then reads the picture and each file
 * through readWholeFile, which records every block it keeps so that release can free it. The
 * descriptor points straight into those blocks, so both must outlive an image opened on them. A
 * failed load keeps what it has read until release, the next load or the destructor.
 */
#include "filter/loaded_picture.h"

#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pcd/extension_set/extension_set.h"
#include "runtime/memory/allocation_flags.h"
#include "runtime/stream/regular_file.h"

namespace ir::filter {
namespace {

// The descriptor keeps sizes in signed 32 bits.
constexpr uint64_t kLargestFile = std::numeric_limits<int32_t>::max();
// The header sectors must be there before the toolkit reads them from memory.
constexpr int32_t kSmallestImagePac = 2 * 2048;

// One read may return fewer bytes than asked, so the loop goes on until size is reached. An
// interrupted read is repeated; an end of file before size, as when the file has shrunk since it
// was measured, is a failure.
bool readAll(int fd, uint8_t *bytes, size_t size) noexcept {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// A name that does not fit is refused rather than cut short: a field of N bytes takes at most N -
// 1 characters and the terminator.
template <size_t N>
bool copyName(char (&field)[N], const std::string &text) noexcept {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

const uint8_t *LoadedPicture::readWholeFile(const char *path, int32_t &size) noexcept {
  if (blockCount_ == kBlocks) return nullptr;
  const int fd = stream::openForReading(path, stream::AcceptedFiles::regular);
  if (fd < 0) return nullptr;
  const off_t end = lseek(fd, 0, SEEK_END);
  uint8_t *bytes = nullptr;
  if (end >= 0 && static_cast<uint64_t>(end) <= kLargestFile && lseek(fd, 0, SEEK_SET) == 0) {
    const auto length = static_cast<uint32_t>(end);
    // An empty file still gets a block, so that every entry has an address.
    MemHandle block = GlobalAlloc(memory::kZeroedMoveable, length > 0 ? length : 1);
    bytes = static_cast<uint8_t *>(GlobalLock(block));
    if (bytes != nullptr) {
      // Recorded before the read, so that release frees the block even when the read fails.
      blocks_[blockCount_++] = block;
      size = static_cast<int32_t>(length);
      if (!readAll(fd, bytes, length)) bytes = nullptr;
    } else {
      GlobalFree(block);
    }
  }
  ::close(fd);
  return bytes;
}

LoadOutcome LoadedPicture::load(const char *path) noexcept {
  release();
  namespace fs = std::filesystem;
  std::vector<pcd::ExtensionSetFile> files;
  try {
    const std::optional<fs::path> folder = pcd::extensionFolderOf(fs::path(path));
    if (!folder) return LoadOutcome::noExtensionSet;
    std::string error;
    files = pcd::extensionFilesOf(*folder, error);
  } catch (...) {
    return LoadOutcome::failed;
  }
  // A folder without usable files is a failure, not a missing set. The upper limit matches
  // blocks_, which has room for the picture and PCD_MAX_MEM_FILES files.
  if (files.empty() || files.size() > PCD_MAX_MEM_FILES) return LoadOutcome::failed;

  descriptorBlock_ = GlobalAlloc(memory::kZeroedMoveable, sizeof(PCDmemDescriptor));
  descriptor_ = static_cast<PCDmemDescriptor *>(GlobalLock(descriptorBlock_));
  if (descriptor_ == nullptr) return LoadOutcome::failed;
  descriptor_->data = readWholeFile(path, descriptor_->length);
  if (descriptor_->data == nullptr || descriptor_->length < kSmallestImagePac)
    return LoadOutcome::failed;
  for (const pcd::ExtensionSetFile &file : files) {
    PCDmemFile &entry = descriptor_->files[descriptor_->file_count];
    entry.kind = file.kind;
    entry.file_class = file.fileClass;
    if (!copyName(entry.name, file.name)) return LoadOutcome::failed;
    entry.data = readWholeFile(file.path.c_str(), entry.size);
    if (entry.data == nullptr) return LoadOutcome::failed;
    // Counted last, so file_count covers completed entries only; it starts at zero because the
    // block is zeroed.
    ++descriptor_->file_count;
  }
  return LoadOutcome::loaded;
}

void LoadedPicture::release() noexcept {
  for (size_t i = 0; i < blockCount_; ++i) GlobalFree(blocks_[i]);
  blockCount_ = 0;
  GlobalFree(descriptorBlock_);
  descriptorBlock_ = nullptr;
  descriptor_ = nullptr;
}

}  // namespace ir::filter

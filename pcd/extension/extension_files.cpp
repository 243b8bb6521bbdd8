// The extension file list of a memory image, and the process-wide table of open data files with
// its small file layer: each file is either a block of the caller's memory or an ioFile stream.
#include "pcd/extension/extension_files.h"

#include <strings.h>

#include <cstring>

#include "ir_pcd/stream.h"

namespace ir::pcd {

namespace {

constexpr size_t kListPathBytes = 200;  // a looked-up path is cut to fit this buffer
// The index is the class number itself, with a null at 0 so that class 3 finds "BASE" without a
// subtraction.
constexpr const char *kDirectoryNames[] = {nullptr,  "BASE16", "BASE4",   "BASE",    "4BASE",
                                           "16BASE", "64BASE", "256BASE", "1024BASE"};

// The values are compared with the kind field of the caller's list entries, so they cannot be
// renumbered here alone.
enum class ListKind : uint32_t { infoIpe = 0, infoIc = 1, dataFile = 2 };

bool sameName(const char *a, const char *b) noexcept { return strcasecmp(a, b) == 0; }

// A caller's fixed-size text field that may fill its array without a NUL.
bool fieldEquals(const char *field, size_t fieldBytes, const char *name) noexcept {
  // The length is taken within the field, so a field without a NUL is not read past its end. Equal
  // lengths are required first, or the field "ABC" would match the name "ABCD" on its three
  // characters.
  const size_t length = strnlen(field, fieldBytes);
  return length == std::strlen(name) && strncasecmp(field, name, length) == 0;
}

// Seek, read, close and size lookups come through here, so a missing table, a number out of range
// and a free slot all look the same to them: null.
pcdDataSlot *openSlot(int32_t file) noexcept {
  if (toolkitState.gDataFiles == nullptr || file < 0 || file >= kDataSlots) return nullptr;
  pcdDataSlot &slot = toolkitState.gDataFiles->slots[file];
  return slot.kind == static_cast<uint32_t>(SlotKind::free) ? nullptr : &slot;
}

// The slot is written only after the open succeeds. Its position and size stay zero, because a
// stream keeps its own position.
[[nodiscard]] bool openStream(const char *path, pcdDataSlot &slot) noexcept {
  uint64_t handle = 0;
  if (ioFileOpen(path, "r", nullptr, &handle) == 0) return false;
  slot.kind = static_cast<uint32_t>(SlotKind::stream);
  slot.fileOrStart = handle;
  return true;
}

[[nodiscard]] bool openListEntry(const PCDimage &image, int32_t index, pcdDataSlot &slot) noexcept {
  const PCDmemFile &entry = image.descriptor.files[index];
  // An entry without data stands for a file on disk and becomes a stream slot.
  if (entry.data == nullptr) {
    // The extra zero byte ends the path even when it fills its whole field.
    char path[sizeof entry.path + 1] = {};
    std::memcpy(path, entry.path, sizeof entry.path);
    return openStream(path, slot);
  }
  if (entry.size < 0) return false;
  slot.kind = static_cast<uint32_t>(SlotKind::memory);
  // The slot only borrows the caller's block, which must stay in place until the slot is closed.
  slot.fileOrStart = reinterpret_cast<uintptr_t>(entry.data);
  slot.position = reinterpret_cast<uintptr_t>(entry.data);
  slot.size = entry.size;
  slot.listIndex = index;
  return true;
}

[[nodiscard]] int64_t seekMemory(pcdDataSlot &slot, int64_t offset, int32_t origin) noexcept {
  const int64_t here = static_cast<int64_t>(slot.position - slot.fileOrStart);
  int64_t target = here;
  if (origin == 0) {
    target = offset;
  } else if (origin == 1) {
    if (__builtin_add_overflow(here, offset, &target)) return -1;
  } else if (origin == 2) {
    target = slot.size;
  }
  // The test comes before the store, so a refused seek leaves the old position. A target past the
  // end is accepted, and reads there deliver nothing.
  if (target < 0) return -1;
  slot.position = static_cast<uintptr_t>(slot.fileOrStart + static_cast<uint64_t>(target));
  return target;
}

int64_t readMemory(pcdDataSlot &slot, void *buffer, int64_t count) noexcept {
  const int64_t here = static_cast<int64_t>(slot.position - slot.fileOrStart);
  // A position past the end counts as 0 bytes left instead of a negative number. With size 100 and
  // position 90, a request for 20 delivers 10 and the next one 0.
  const int64_t left = here < slot.size ? slot.size - here : 0;
  const int64_t delivered = count < left ? count : left;
  if (delivered <= 0) return 0;
  std::memcpy(buffer, reinterpret_cast<const uint8_t *>(slot.position),
              static_cast<size_t>(delivered));
  slot.position += static_cast<uintptr_t>(delivered);
  return delivered;
}

}  // namespace

const char *classDirectoryName(uint32_t resolutionClass) noexcept {
  return resolutionClass >= 1 && resolutionClass <= 8 ? kDirectoryNames[resolutionClass] : nullptr;
}

bool createDataFileTable(PCDimageHandle owner) noexcept {
  toolkitState.gDataFiles = static_cast<DataFileTable *>(memalloc(sizeof(DataFileTable)));
  if (toolkitState.gDataFiles == nullptr) return false;
  toolkitState.gDataFiles->owner = owner;
  return true;
}

// The slots live inside the table, so they must be closed before it is freed, and the pointer is
// cleared last so that later calls find no table.
void releaseDataFileTable() noexcept {
  if (toolkitState.gDataFiles == nullptr) return;
  // Free slots answer -1; every open one is closed.
  for (int32_t file = 0; file < kDataSlots; ++file) (void)pcdDataClose(file);
  void *table = toolkitState.gDataFiles;
  if_free(&table);
  toolkitState.gDataFiles = nullptr;
}

// A short read returns false but may already have changed the front of the buffer.
bool readAt(int32_t file, int64_t offset, std::span<uint8_t> buffer) noexcept {
  if (pcdDataSeek(file, offset, 0) != offset) return false;
  const auto wanted = static_cast<int64_t>(buffer.size());
  return pcdDataRead(file, buffer.data(), wanted) == wanted;
}

// For a stream this leaves the position at the end of the file, so a caller must seek before it
// reads again. A memory file keeps its position.
int64_t dataFileSize(int32_t file) noexcept {
  pcdDataSlot *slot = openSlot(file);
  if (slot == nullptr) return -1;
  if (slot->kind == static_cast<uint32_t>(SlotKind::memory)) return slot->size;
  return pcdDataSeek(file, 0, 2);
}

}  // namespace ir::pcd

using namespace ir::pcd;

// The file name selects the kind and the directory the class: "/BASE/INFO.IC" looks for an infoIc
// entry of class 3. Images without a memory file list answer -1.
int32_t get_file_index(PCDimageHandle image, const char *path) noexcept {
  const PCDimage *record = imageRecord(image);
  if (record == nullptr || path == nullptr || record->memoryFlag == 0) return -1;

  char buffer[kListPathBytes] = {};
  // One byte less than the buffer is copied into zeroed storage, so even a cut path ends in a NUL.
  std::strncpy(buffer, path, sizeof buffer - 1);
  char *slash = std::strrchr(buffer, '/');
  const char *fileName = buffer;
  const char *directory = "";
  if (slash != nullptr) {
    *slash = '\0';
    fileName = slash + 1;
    directory = buffer;
  }

  ListKind kind = ListKind::dataFile;
  if (sameName(fileName, "INFO.IPE"))
    kind = ListKind::infoIpe;
  else if (sameName(fileName, "INFO.IC"))
    kind = ListKind::infoIc;

  uint32_t fileClass = 0;
  if (kind != ListKind::infoIpe) {
    // The directory is read from its second character on, past the leading "/".
    const char *name = directory[0] != '\0' ? directory + 1 : directory;
    // The search stops at kLastClass, so "256BASE" finds no class although the name table holds
    // it.
    for (uint32_t c = kFirstClass; c <= kLastClass && fileClass == 0; ++c) {
      if (sameName(name, classDirectoryName(c))) fileClass = c;
    }
    if (fileClass == 0) return -1;
  }

  const PCDmemDescriptor &list = record->descriptor;
  // The count comes from the caller's descriptor and is brought into 0 to PCD_MAX_MEM_FILES before
  // it bounds the loop.
  const int32_t count = list.file_count < 0                   ? 0
                        : list.file_count > PCD_MAX_MEM_FILES ? PCD_MAX_MEM_FILES
                                                              : list.file_count;
  for (int32_t i = 0; i < count; ++i) {
    const PCDmemFile &entry = list.files[i];
    if (entry.kind != static_cast<uint32_t>(kind)) continue;
    // INFO.IPE needs only its kind, INFO.IC also the class, and a data file the name as well. With
    // duplicates the first entry wins.
    if (kind == ListKind::infoIpe) return i;
    if (entry.file_class != fileClass) continue;
    if (kind == ListKind::infoIc || fieldEquals(entry.name, sizeof entry.name, fileName)) return i;
  }
  return -1;
}

int32_t pcdDataOpen(PCDimageHandle image, const char *path) noexcept {
  const PCDimage *record = imageRecord(image);
  if (toolkitState.gDataFiles == nullptr || record == nullptr || path == nullptr) return -1;
  // The lowest free slot is taken; a full table makes the open fail.
  int32_t file = 0;
  while (file < kDataSlots && toolkitState.gDataFiles->slots[file].kind != 0) ++file;
  if (file == kDataSlots) return -1;

  pcdDataSlot &slot = toolkitState.gDataFiles->slots[file];
  slot = pcdDataSlot{};
  slot.owner = reinterpret_cast<DataHandle>(image);
  bool opened = false;
  if (record->memoryFlag != 0) {
    const int32_t index = get_file_index(image, path);
    opened = index >= 0 && openListEntry(*record, index, slot);
  } else {
    opened = openStream(path, slot);
  }
  if (!opened) {
    // The openers set kind only on success, so the slot is still free here; the reset also drops
    // the owner.
    slot = pcdDataSlot{};
    return -1;
  }
  return file;
}

// Both kinds of file answer with the resulting position from the start, which lets callers compare
// it with the offset they asked for.
int64_t pcdDataSeek(int32_t file, int64_t offset, int32_t origin) noexcept {
  pcdDataSlot *slot = openSlot(file);
  if (slot == nullptr) return -1;
  if (slot->kind == static_cast<uint32_t>(SlotKind::memory))
    return seekMemory(*slot, offset, origin);
  if (ioFilePosition(slot->fileOrStart, origin, offset) == 0) return -1;
  int64_t position = 0;
  return ioFileTell(slot->fileOrStart, &position) != 0 ? position : -1;
}

// Failure and end of file both return 0, so callers must compare the count with what they wanted.
int64_t pcdDataRead(int32_t file, void *buffer, int64_t count) noexcept {
  pcdDataSlot *slot = openSlot(file);
  if (slot == nullptr || buffer == nullptr || count <= 0) return 0;
  if (slot->kind == static_cast<uint32_t>(SlotKind::memory))
    return readMemory(*slot, buffer, count);
  int64_t delivered = count;
  if (ioFileRead(slot->fileOrStart, buffer, &delivered) == 0 || delivered < 0) return 0;
  return delivered;
}

// A second close of the same number returns -1 unless the slot has been opened again. Closing a
// memory file does not free the caller's block.
int32_t pcdDataClose(int32_t file) noexcept {
  pcdDataSlot *slot = openSlot(file);
  if (slot == nullptr) return -1;
  // Data files are only read, so a failed close loses nothing; the slot is free either way.
  if (slot->kind == static_cast<uint32_t>(SlotKind::stream)) (void)ioFileClose(slot->fileOrStart);
  *slot = pcdDataSlot{};
  return 0;
}

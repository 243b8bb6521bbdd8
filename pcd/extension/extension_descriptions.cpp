// Reading the extension's descriptions: INFO.IPE when the image is opened, the INFO.IC of a class
// when it is first needed, and the release of everything the extension record holds.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ir_pcd/pcd_extension.h"
#include "pcd/extension/extension_classes.h"
#include "pcd/extension/extension_files.h"

namespace ir::pcd {
namespace {

// Descriptions of this version or older that carry this author tag are refused.
constexpr uint8_t kRefusedAuthorTag[11] = {0x4B, 0x4F, 0x44, 0x41, 0x4B, 0x5F,
                                           0x50, 0x49, 0x57, 0x20, 0x20};
constexpr uint16_t kLastRefusedVersion = 784;

constexpr int64_t kInfoIpeBytes = 30;
constexpr int64_t kInfoIpeTextFieldEnd = 26;  // enough bytes to hold the text offset
constexpr int64_t kInfoIcBytes = 68;
constexpr int64_t kInfoIcNeeded = 60;
constexpr int64_t kEntryFields = 20;  // bytes of an entry body the decoder uses

char gIpePath[PCD_IPE_PATH_BYTES] = {};  // kept for callers; nothing reads it

// Everything the record holds besides its plain fields. Descriptions are data-file numbers of the
// table, so they are closed only by the image that holds it.
void releaseRecordContents(PCDimageHandle image, PCDIPErecord &extension) noexcept {
  const bool owner = ownsDataFiles(image);
  for (PCDIPEclass &c : extension.classes) {
    if (owner) closeClass(c);
    releaseLookupTables(c);
  }
  void *text = extension.text;
  if_free(&text);
  extension.text = nullptr;
}

void resetRecord(PCDimage &image, PCDIPErecord &extension) noexcept {
  extension = PCDIPErecord{};
  for (PCDIPEclass &c : extension.classes) c.description = kNoDescription;
  for (uint8_t &tried : image.extensionTried) tried = 0;
}

// The text block: a 16-bit length, then the text. A block that does not arrive whole is left out,
// as is one whose length cannot be read.
[[nodiscard]] PCDstatus readText(int32_t file, uint32_t offset, PCDIPErecord &extension) noexcept {
  uint8_t length[2];
  if (!readAt(file, offset, length)) return pcdSuccess;
  const uint16_t n = bigEndian16(length);
  auto *text = static_cast<char *>(memalloc(uint64_t{n} + 1));
  if (text == nullptr) return pcdNoMemory;
  if (n > 0 && pcdDataRead(file, text, n) != n) {
    void *block = text;
    if_free(&block);
    return pcdSuccess;
  }
  extension.text = text;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus readInfoIpe(PCDimageHandle image, PCDIPErecord &extension,
                                    const char *basePath) noexcept {
  char path[PCD_IPE_PATH_BYTES + 16];
  std::snprintf(path, sizeof path, "%s/INFO.IPE", basePath);
  const int32_t file = pcdDataOpen(image, path);
  if (file < 0) return pcdExtensionOpenFailed;

  uint8_t head[kInfoIpeBytes] = {};
  const int64_t delivered = pcdDataRead(file, head, kInfoIpeBytes);
  PCDstatus status = pcdSuccess;
  if (delivered <= 0) {
    status = pcdReadFailed;
  } else {
    extension.value = bigEndian16(head + 18);
    extension.resolution_flags = head[20];
    std::strcpy(extension.base_path, basePath);
    const uint32_t textOffset = bigEndian32(head + 22);
    if (delivered >= kInfoIpeTextFieldEnd && textOffset != 0) {
      status = readText(file, textOffset, extension);
    }
  }
  (void)pcdDataClose(file);  // refuses only a slot that is not open
  return status;
}

[[nodiscard]] PCDstatus initExtension(PCDimageHandle image, PCDimage &record,
                                      const char *basePath) noexcept {
  PCDIPErecord *extension = extensionRecord(record);
  if (extension == nullptr) return pcdBadParameter;
  if (strnlen(basePath, PCD_IPE_PATH_BYTES) == PCD_IPE_PATH_BYTES) return pcdBadParameter;
  // The table is process-wide: a second image must not take over the first one's files.
  if (toolkitState.gDataFiles != nullptr && !ownsDataFiles(image)) return pcdExtensionOpenFailed;
  if (ownsDataFiles(image)) {
    releaseRecordContents(image, *extension);
    releaseDataFileTable();
  }
  resetRecord(record, *extension);
  if (!createDataFileTable(image)) return pcdNoMemory;

  const PCDstatus status = readInfoIpe(image, *extension, basePath);
  if (status != pcdSuccess) {
    // The open disposes of the record alone, so nothing else may stay behind.
    releaseRecordContents(image, *extension);
    releaseDataFileTable();
    resetRecord(record, *extension);
  }
  return status;
}

// Reads the fixed part, the two table counts and the entries of an opened description.
[[nodiscard]] PCDstatus readDescription(int32_t file, PCDIPEclass &c) noexcept {
  if (pcdDataSeek(file, 0, 0) != 0) return pcdSeekFailed;
  uint8_t head[kInfoIcBytes] = {};
  const int64_t delivered = pcdDataRead(file, head, kInfoIcBytes);
  if (delivered < kInfoIcNeeded) return pcdReadFailed;

  c.version = bigEndian16(head + 40);
  if (c.version <= kLastRefusedVersion &&
      std::memcmp(head, kRefusedAuthorTag, sizeof kRefusedAuthorTag) == 0) {
    return pcdNoSignature;
  }
  c.resolution_number = static_cast<int16_t>(bigEndian16(head + 42));
  const int64_t entryTable = bigEndian32(head + 44);
  const int64_t nameTable = bigEndian32(head + 48);

  uint8_t count[2];
  if (!readAt(file, entryTable, count)) return pcdReadFailed;
  const uint16_t entries = bigEndian16(count);
  if (entries > PCD_IPE_MAX_ENTRIES) return pcdNoSignature;
  if (!readAt(file, nameTable, count)) return pcdReadFailed;
  c.entry_table = entryTable + 2;
  c.name_table = nameTable + 2;

  int64_t position = c.entry_table;
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t length[2];
    uint8_t body[kEntryFields];
    if (!readAt(file, position, length)) return pcdReadFailed;
    const uint16_t entryLength = bigEndian16(length);
    if (entryLength < 2 + kEntryFields) return pcdNoSignature;
    if (!readAt(file, position + 2, body)) return pcdReadFailed;

    PCDIPEentry &entry = c.entries[i];
    entry.body_length = static_cast<uint16_t>(entryLength - 2);
    entry.component = body[0];
    entry.coding = body[1];
    entry.width = static_cast<int16_t>(bigEndian16(body + 2));
    entry.height = static_cast<int16_t>(bigEndian16(body + 4));
    entry.left = static_cast<int16_t>(bigEndian16(body + 6));
    entry.top = static_cast<int16_t>(bigEndian16(body + 8));
    if (entry.component == 1 || entry.component == 2) {
      entry.left = static_cast<int16_t>(entry.left >> 1);
      entry.top = static_cast<int16_t>(entry.top >> 1);
    }
    entry.segment_width = static_cast<int16_t>(bigEndian16(body + 10));
    entry.directory = bigEndian32(body + 12);
    entry.huffman_table = bigEndian32(body + 16);
    entry.index = static_cast<int16_t>(i);
    position += entryLength;
  }
  c.entry_count = static_cast<int16_t>(entries);
  return pcdSuccess;
}

[[nodiscard]] PCDstatus openClass(PCDimageHandle image, PCDimage &record,
                                  uint32_t resolutionClass) noexcept {
  PCDIPErecord *extension = extensionRecord(record);
  if (extension == nullptr) return pcdNoSignature;
  // Classes 7 and 8 have directory names but neither a tried flag nor (class 8) a record.
  if (resolutionClass < kFirstClass || resolutionClass > kLastClass) return pcdBadParameter;
  if (!ownsDataFiles(image)) return pcdExtensionOpenFailed;

  PCDIPEclass &c = extension->classes[resolutionClass];
  if (c.description != kNoDescription) {
    if (static_cast<int32_t>(resolutionClass) == c.resolution_number + 1) return pcdSuccess;
    closeClass(c);
  }
  releaseLookupTables(c);

  char path[PCD_IPE_PATH_BYTES];
  const int written = std::snprintf(path, sizeof path, "%s/%s", extension->base_path,
                                    classDirectoryName(resolutionClass));
  if (written < 0 || written >= static_cast<int>(sizeof path)) return pcdBadParameter;
  char descriptionPath[PCD_IPE_PATH_BYTES + 16];
  std::snprintf(descriptionPath, sizeof descriptionPath, "%s/INFO.IC", path);
  const int32_t file = pcdDataOpen(image, descriptionPath);
  if (file < 0) return pcdExtensionOpenFailed;

  std::memcpy(c.path, path, sizeof path);
  c.description = static_cast<int16_t>(file);
  record.extensionTried[resolutionClass] = 1;
  const PCDstatus status = readDescription(file, c);
  // A description that failed once is read again next time instead of being half trusted.
  if (status != pcdSuccess) closeClass(c);
  return status;
}

}  // namespace

const char *keptIpePath() noexcept { return gIpePath; }

void releaseLookupTables(PCDIPEclass &c) noexcept {
  for (PCDIPEcode *&table : c.lookup_tables) {
    void *block = table;
    if_free(&block);
    table = nullptr;
  }
}

void closeClass(PCDIPEclass &c) noexcept {
  // -1 only when the slot is closed already (the data-file table went first): closed either way.
  if (c.description != kNoDescription) (void)pcdDataClose(c.description);
  c.description = kNoDescription;
  c.entry_count = 0;
  releaseLookupTables(c);
}

PCDstatus dataFileName(const PCDIPEclass &c, uint32_t fileNumber,
                       char (&name)[kNameBytes + 1]) noexcept {
  name[0] = '\0';
  if (c.description == kNoDescription) return pcdBadParameter;
  uint8_t count[2];
  if (!readAt(c.description, c.name_table - 2, count)) return pcdReadFailed;
  if (fileNumber >= bigEndian16(count)) return pcdNoSignature;
  uint8_t stored[kNameBytes];
  if (!readAt(c.description, c.name_table + 16 * int64_t{fileNumber}, stored)) return pcdReadFailed;

  // The names follow the letter case of the class directory: "64base" gives lower-case names.
  const char *slash = std::strrchr(c.path, '/');
  const char *directory = slash != nullptr ? slash + 1 : c.path;
  const char *b = std::strpbrk(directory, "bB");
  const bool lower = b != nullptr && *b == 'b';
  int i = 0;
  for (; i < kNameBytes && stored[i] != 0; ++i) {
    const auto letter = static_cast<unsigned char>(stored[i]);
    name[i] = static_cast<char>(lower ? std::tolower(letter) : letter);
  }
  name[i] = '\0';
  return i > 0 ? pcdSuccess : pcdNoSignature;
}

}  // namespace ir::pcd

using namespace ir::pcd;

PCDstatus PCDIPEinit(PCDimageHandle image, const char *basePath) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr || basePath == nullptr) return pcdBadParameter;
  return initExtension(image, *record, basePath);
}

PCDstatus PCDsetIPEpath(const char *path) noexcept {
  if (path == nullptr) return pcdBadParameter;
  std::strncpy(gIpePath, path, sizeof gIpePath - 1);
  gIpePath[sizeof gIpePath - 1] = '\0';
  return pcdSuccess;
}

void PCDmakeIpeFileDir(void) noexcept {}

PCDstatus PCDIPEopen(PCDimageHandle image, uint32_t resolutionClass) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  return openClass(image, *record, resolutionClass);
}

PCDstatus PCDIPEFree(PCDimageHandle image) noexcept {
  PCDimage *record = imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  PCDIPErecord *extension = extensionRecord(*record);
  if (extension != nullptr) releaseRecordContents(image, *extension);
  DisposHandle(record->extension);
  record->extension = nullptr;
  if (ownsDataFiles(image)) releaseDataFileTable();
  return pcdSuccess;
}

void makeIPEfilename(const PCDIPEclass *resolutionClass, char *name, int16_t fileNumber) noexcept {
  if (name == nullptr) return;
  name[0] = '\0';
  if (resolutionClass == nullptr || fileNumber < 0) return;
  char found[kNameBytes + 1];
  if (dataFileName(*resolutionClass, static_cast<uint32_t>(fileNumber), found) == pcdSuccess) {
    std::memcpy(name, found, sizeof found);
  }
}

// Opening an Image Pac from a file or from memory, and closing it.
#include <cstring>
#include <span>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"
#include "pcd/access/image_release.h"
#include "pcd/core/image_reads.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {
namespace {

constexpr uint64_t kExtensionRecordBytes = sizeof(PCDIPErecord);

constexpr uint8_t kSignature[] = {'P', 'C', 'D', '_', 'I', 'P', 'I'};
constexpr uint32_t kOrientationCodes[] = {0, 4, 3, 7};
constexpr int16_t kDefaultSharpenFilter[] = {-250, 1500, -250, 1000};

uint16_t bigEndian16(const uint8_t *bytes) noexcept {
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The colour record takes the scene-balance block: header bytes 225-227 as the signature,
// 230 then 228-229 as the extra bytes, 231-236 as the three values; buttons and tone map
// start cleared.
void fillSceneBalance(PCDimage &record, const uint8_t *header) noexcept {
  auto &colours = *static_cast<PCDcolors *>(*record.colours);
  const uint8_t *balance = header + kHeaderSceneBalanceOffset;
  std::memcpy(colours.sceneBalanceSignature, balance, 3);
  colours.sceneBalanceExtra[0] = balance[5];
  colours.sceneBalanceExtra[1] = balance[3];
  colours.sceneBalanceExtra[2] = balance[4];
  std::memcpy(colours.sceneBalanceValues, balance + 6, 6);
  colours.buttons = PCDcolorButtons{};
  colours.toneMap = nullptr;
}

// Creates the record and everything it owns before the header is read. The handle is stored
// at *image as soon as it exists so that a failure can release what was made.
[[nodiscard]] PCDstatus createImage(uint64_t file, const PCDmemDescriptor *descriptor,
                                    PCDimageHandle *image) noexcept {
  *image = reinterpret_cast<PCDimageHandle>(NewHandle(sizeof(PCDimage)));
  if (*image == nullptr) return pcdNoMemory;
  PCDimage &record = ***image;

  record.colours = NewHandle(sizeof(PCDcolors));
  if (record.colours == nullptr) return pcdNoMemory;

  if (descriptor != nullptr) {
    // The count indexes the descriptor's fixed list of extension files.
    if (descriptor->file_count < 0 || descriptor->file_count > PCD_MAX_MEM_FILES) {
      return pcdBadParameter;
    }
    record.memoryFlag = 1;
    record.descriptor = *descriptor;
    record.memoryPosition = descriptor->data;
    if (descriptor->file_count != 0) {
      record.extension = NewHandle(kExtensionRecordBytes);
      if (record.extension == nullptr) return pcdNoMemory;
    }
  }

  record.stream = kMemoryImageStream;
  record.highestResolution = pcdBase;
  // Valid settings on a live record: the setters have nothing to refuse.
  (void)PCDsetResolution(*image, pcdBase);
  (void)PCDsetFormat(*image, pcdFormatBGR);
  (void)PCDsetPlaneColumn(*image, 1, 3);
  std::memcpy(record.sharpenFilter, kDefaultSharpenFilter, sizeof record.sharpenFilter);

  record.sectorBuffer = static_cast<uint8_t *>(memalloc(static_cast<uint64_t>(kSectorBufferBytes)));
  if (record.sectorBuffer == nullptr) return pcdNoMemory;
  PCDemptysecbuf(*image);

  if (descriptor == nullptr) record.stream = file;
  return pcdSuccess;
}

// The header of a memory image lies in its block; that of a file is read into the sector
// buffer, whose unread tail stays zero.
[[nodiscard]] PCDstatus locateHeader(PCDimage &record, const uint8_t **header) noexcept {
  if (record.memoryFlag != 0) {
    if (record.descriptor.data == nullptr) return pcdBadParameter;
    // Everything up to the interleave byte must be inside the block.
    if (std::span<const uint8_t> block = memoryBlock(record);
        block.size() < static_cast<size_t>(kHeaderOffset) + kHeaderBytesRead) {
      return pcdReadFailed;
    }
    *header = record.descriptor.data + kHeaderOffset;
    return pcdSuccess;
  }
  if (PCDstatus status = setMark(record, kHeaderOffset, 0); status != pcdSuccess) return status;
  if (PCDstatus status = readSome(record, {record.sectorBuffer, static_cast<size_t>(kHeaderBytes)});
      status != pcdSuccess) {
    return status;
  }
  *header = record.sectorBuffer;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus readHeader(PCDimageHandle image, const uint8_t *header) noexcept {
  PCDimage &record = **image;
  if (PCDstrneq(header + kHeaderSignatureOffset, kSignature, sizeof kSignature) == 0) {
    return pcdNoSignature;
  }
  record.version = bigEndian16(header + kHeaderVersionOffset);
  if (PCDstatus status = PCDdiskVersionCheck(record.version); status != pcdSuccess) return status;

  fillSceneBalance(record, header);

  const uint8_t attributes = header[kHeaderAttributeOffset];
  record.orientation = kOrientationCodes[attributes & 3];
  // Every orientation code is a valid transform, so the setter cannot refuse it.
  (void)PCDsetTransform(image, record.orientation);
  const uint32_t highest = (attributes >> 2) & 3;
  if (highest == 3) return pcdUnsupportedFile;
  record.highestResolution = pcdBase + highest;

  const uint8_t interleave = header[kHeaderInterleaveOffset];
  record.interleaveA = static_cast<int16_t>(interleave & 0x0F);
  record.interleaveB = static_cast<int16_t>(interleave >> 4);
  uint16_t sectors[2] = {bigEndian16(header + kHeader16BaseStartOffset),
                         bigEndian16(header + kHeader16BasePresenceOffset)};
  record.base16LinePointerBias = sectors[1] != 0 ? sectors[0] : uint16_t{0};
  // a + b is at most 30, so the mapping cannot refuse.
  (void)PCDremoveInterleave(sectors, 2, record.interleaveA, record.interleaveB);
  record.base16StartSector = sectors[1] != 0 ? sectors[0] : uint16_t{0};

  record.sharpenSwitch = 0;
  return pcdSuccess;
}

[[nodiscard]] PCDstatus initialiseExtension(PCDimageHandle image) noexcept {
  if ((*image)->extension == nullptr) return pcdSuccess;
  // On failure only the record is left; the failed-open release disposes of it.
  return PCDIPEinit(image, "");
}

[[nodiscard]] PCDstatus openImage(uint64_t file, const PCDmemDescriptor *descriptor,
                                  PCDimageHandle *image) noexcept {
  PCDstatus status = createImage(file, descriptor, image);
  const uint8_t *header = nullptr;
  if (status == pcdSuccess) status = locateHeader(***image, &header);
  if (status == pcdSuccess) status = readHeader(*image, header);
  if (status == pcdSuccess) status = initialiseExtension(*image);
  if (status != pcdSuccess) {
    releaseImage(*image, ReleaseKind::FailedOpen);
    *image = nullptr;
  }
  return status;
}

}  // namespace
}  // namespace ir::pcd

PCDstatus pcdOpenImage(uint64_t file, const PCDmemDescriptor *descriptor,
                       PCDimageHandle *image) noexcept {
  if (image == nullptr) return pcdBadParameter;
  *image = nullptr;
  return ir::pcd::openImage(file, descriptor, image);
}

PCDstatus PCDopen(uint64_t file, void * /*reserved*/, PCDimageHandle *image) noexcept {
  const PCDstatus status = pcdOpenImage(file, nullptr, image);
  // The open's status is the one to report; the file is given up whatever its close says.
  if (status != pcdSuccess) (void)ioFileClose(file);
  return status;
}

PCDstatus PCDmemOpen(const PCDmemDescriptor *descriptor, PCDimageHandle *image) noexcept {
  if (descriptor == nullptr) {
    if (image != nullptr) *image = nullptr;
    return pcdBadParameter;
  }
  return pcdOpenImage(ir::pcd::kMemoryImageStream, descriptor, image);
}

PCDstatus PCDrefClose(PCDimageHandle image) noexcept {
  if (ir::pcd::imageRecord(image) == nullptr) return pcdBadParameter;
  ir::pcd::releaseImage(image, ir::pcd::ReleaseKind::Close);
  return pcdSuccess;
}

PCDstatus PCDclose(PCDimageHandle image) noexcept {
  const PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr) return pcdBadParameter;
  const bool memoryImage = record->memoryFlag != 0;
  const uint64_t file = record->stream;
  const PCDstatus status = PCDrefClose(image);
  // The status is the release's; the file was only read, so a failed close loses nothing.
  if (!memoryImage) (void)ioFileClose(file);
  return status;
}

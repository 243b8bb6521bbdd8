// The descriptions of an Image Pac and of a disc that outside callers read.
#include <cstddef>
#include <cstring>
#include <span>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_reads.h"
#include "pcd/core/image_record.h"

namespace ir::pcd {
namespace {

// One item copied unchanged: bytes [from, from + size) of the source go to offset `to` of the
// record.
struct CopiedItem {
  // Offset in the destination record, taken with offsetof so that padding between its fields does
  // no harm.
  size_t to;
  size_t from;
  size_t size;
};

// Source offsets count from the start of the header. The items follow one another without a gap
// from byte 7 up to byte 362: scene_balance, for example, takes 106 bytes from 225, and the next
// item starts at 331.
constexpr CopiedItem kImageInfoItems[] = {
    {offsetof(PCDimageInfo, version), 7, 2},
    {offsetof(PCDimageInfo, header_9), 9, 2},
    {offsetof(PCDimageInfo, header_11), 11, 2},
    {offsetof(PCDimageInfo, header_13), 13, 4},
    {offsetof(PCDimageInfo, header_17), 17, 4},
    {offsetof(PCDimageInfo, header_21), 21, 1},
    {offsetof(PCDimageInfo, header_22), 22, 20},
    {offsetof(PCDimageInfo, header_42), 42, 20},
    {offsetof(PCDimageInfo, header_62), 62, 16},
    {offsetof(PCDimageInfo, header_78), 78, 4},
    {offsetof(PCDimageInfo, header_82), 82, 8},
    {offsetof(PCDimageInfo, header_90), 90, 20},
    {offsetof(PCDimageInfo, header_110), 110, 2},
    {offsetof(PCDimageInfo, header_112), 112, 20},
    {offsetof(PCDimageInfo, header_132), 132, 1},
    {offsetof(PCDimageInfo, header_133), 133, 32},
    {offsetof(PCDimageInfo, header_165), 165, 60},
    {offsetof(PCDimageInfo, scene_balance), 225, 106},
    {offsetof(PCDimageInfo, header_331), 331, 1},
    {offsetof(PCDimageInfo, header_332), 332, 30},
};

// These items cover bytes 0 to 37 without a gap, so the source must have at least 38 readable
// bytes.
constexpr CopiedItem kDiscInfoItems[] = {
    {offsetof(PCDdiscInfo, signature), 0, 8},   {offsetof(PCDdiscInfo, version_high), 8, 1},
    {offsetof(PCDdiscInfo, version_low), 9, 1}, {offsetof(PCDdiscInfo, bytes_10), 10, 8},
    {offsetof(PCDdiscInfo, bytes_18), 18, 4},   {offsetof(PCDdiscInfo, bytes_22), 22, 4},
    {offsetof(PCDdiscInfo, bytes_26), 26, 4},   {offsetof(PCDdiscInfo, bytes_30), 30, 2},
    {offsetof(PCDdiscInfo, byte_32), 32, 1},    {offsetof(PCDdiscInfo, byte_33), 33, 1},
    {offsetof(PCDdiscInfo, bytes_34), 34, 2},   {offsetof(PCDdiscInfo, byte_36), 36, 1},
    {offsetof(PCDdiscInfo, byte_37), 37, 1},
};

// N comes from the table itself, so adding an item needs no count changed. Nothing is
// bounds-checked here: the caller must supply a source reaching the end of the furthest item.
// Multi-byte values keep the byte order of the source.
template <size_t N>
void copyItems(const CopiedItem (&items)[N], const uint8_t *source, void *record) noexcept {
  auto *bytes = static_cast<uint8_t *>(record);
  for (const CopiedItem &item : items) std::memcpy(bytes + item.to, source + item.from, item.size);
}

// Eight characters with no terminating zero, matching the eight signature bytes copied into the
// disc record.
constexpr uint8_t kDiscSignature[] = {'P', 'H', 'O', 'T', 'O', '_', 'C', 'D'};

// Reads the header of a file image into a scratch block; its unread tail stays zero.
[[nodiscard]] PCDstatus readFileHeader(PCDimage &record, uint8_t *header) noexcept {
  if (PCDstatus status = setMark(record, kHeaderOffset, 0); status != pcdSuccess) return status;
  return readSome(record, {header, static_cast<size_t>(kHeaderBytes)});
}

// Made on first request and kept; a failure leaves nothing cached.
[[nodiscard]] PCDstatus makeImageInfo(PCDimage &record) noexcept {
  // Allocated before anything is read, so each later failure has to dispose of it before
  // returning.
  DataHandle info = NewHandle(sizeof(PCDimageInfo));
  if (info == nullptr) return pcdNoMemory;
  if (record.memoryFlag != 0) {
    // The open made sure the block holds the header up to its interleave byte.
    copyItems(kImageInfoItems, record.descriptor.data + kHeaderOffset, *info);
  } else {
    // A separate scratch block leaves the image's sector buffer, and whatever residual sectors it
    // holds, untouched.
    void *header = memalloc(static_cast<uint64_t>(kHeaderBytes));
    if (header == nullptr) {
      DisposHandle(info);
      return pcdNoMemory;
    }
    const PCDstatus status = readFileHeader(record, static_cast<uint8_t *>(header));
    if (status == pcdSuccess) copyItems(kImageInfoItems, static_cast<uint8_t *>(header), *info);
    // Freed before the status is looked at, so success and failure both give the scratch block
    // back.
    if_free(&header);
    if (status != pcdSuccess) {
      DisposHandle(info);
      return status;
    }
  }
  // From here the image owns the handle, and releaseImage disposes of it.
  record.imageInfo = info;
  return pcdSuccess;
}

}  // namespace
}  // namespace ir::pcd

PCDstatus PCDreadImageInfo(PCDimageHandle image, PCDimageInfo *info) noexcept {
  PCDimage *record = ir::pcd::imageRecord(image);
  if (record == nullptr || info == nullptr) return pcdBadParameter;
  if (record->imageInfo == nullptr) {
    if (PCDstatus status = ir::pcd::makeImageInfo(*record); status != pcdSuccess) return status;
  }
  // The caller gets its own copy, which stays usable after the image is closed and its cached
  // record released.
  std::memcpy(info, *record->imageInfo, sizeof *info);
  return pcdSuccess;
}

PCDstatus PCDmemReadInfoFile(const uint8_t *bytes, PCDdiscInfo *info) noexcept {
  if (bytes == nullptr || info == nullptr) return pcdBadParameter;
  // The record is filled before any check, so it has been overwritten even when a failure status
  // is returned.
  ir::pcd::copyItems(ir::pcd::kDiscInfoItems, bytes, info);
  // A result of 0 means the bytes differ, as in the signature test at open.
  if (PCDstrneq(info->signature, ir::pcd::kDiscSignature, sizeof info->signature) == 0) {
    return pcdNoSignature;
  }
  // The high byte goes above the low one: 1 and 2 give 0x0102, or 258.
  return PCDdiskVersionCheck(static_cast<uint16_t>(info->version_high << 8 | info->version_low));
}

// The open-image record behind a PCDimageHandle, and the layout facts of an Image Pac that the
// readers share. Every Photo CD component works on this record; fields are only ever added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_pcd/pcd_types.h"

// Field order and widths are fixed: other components and callers' debuggers rely on them.
struct PCDimage {
  uint64_t stream;                 // ioFile handle given to PCDopen; all ones for a memory image
  uint16_t version;                // header bytes 7-8
  uint32_t orientation;            // transform code of the stored orientation: 0, 4, 3 or 7
  uint32_t resolution;             // current resolution code 0-6
  uint32_t format;                 // current output format 10, 11 or 12
  uint32_t transform;              // current transform code 0-7
  int64_t planeOffset;             // bytes between the components of one output pixel
  int16_t columnStride;            // bytes between neighbouring output pixels
  DataHandle imageInfo;            // cached PCDimageInfo, made on first request
  uint32_t highestResolution;      // 3, 4 or 5: highest resolution held by the Image Pac
  uint16_t base16StartSector;      // 16Base section after interleave removal; 0 = none
  uint16_t base16LinePointerBias;  // 16Base start as stored, before interleave removal; 0 = none
  int16_t interleaveA;             // image sectors per interleave group
  int16_t interleaveB;             // other sectors per interleave group
  uint16_t *base4LinePointers;     // loaded for a 4Base residual pass, else null
  uint16_t *base16LinePointers;    // loaded for a 16Base residual pass, else null
  DataHandle extension;            // extension record; memory images with extension files only
  int64_t outputStart;             // per block: offset of the first stored pixel in the output
  int64_t inputColumnStep;         // per block: output bytes between stored columns
  int64_t inputRowStep;            // per block: output bytes between stored rows
  PCDrect inputRect;               // per block: stored pixels the block needs
  uint16_t progressAccumulator;
  uint16_t progressStep;
  PCDprogressFunction progressCallback;
  PCDabortFunction abortCallback;
  void *progressData;
  void *abortData;
  PCDrect imageRect;           // whole image at the current resolution and transform
  int16_t bufferFirstSector;   // first of the four sectors the sector buffer holds
  int16_t bufferBytesLeft;     // unread bytes in the sector buffer
  int64_t bufferReadOffset;    // next unread byte as an index (base readers)
  uint8_t *sectorBuffer;       // 8192 bytes from memalloc
  uint8_t *bufferReadPointer;  // next unread byte as an address (Huffman decoder)
  DataHandle base4Decoder;
  DataHandle base16LumaDecoder;
  DataHandle base16Chroma1Decoder;
  DataHandle base16Chroma2Decoder;
  uint8_t sharpenSwitch;
  int16_t sharpenFilter[4];
  DataHandle colours;             // the image's PCDcolors record
  uint8_t memoryFlag;             // 1 for a memory image
  const uint8_t *memoryPosition;  // next byte to read from a memory image
  PCDmemDescriptor descriptor;    // copy of the caller's descriptor (memory images only)
  uint8_t fullChroma;
  uint8_t extensionTried[7];  // one flag per extension class 0 to 6
};

static_assert(offsetof(PCDimage, stream) == 0);
static_assert(offsetof(PCDimage, version) == 8);
static_assert(offsetof(PCDimage, orientation) == 12);
static_assert(offsetof(PCDimage, resolution) == 16);
static_assert(offsetof(PCDimage, format) == 20);
static_assert(offsetof(PCDimage, transform) == 24);
static_assert(offsetof(PCDimage, planeOffset) == 32);
static_assert(offsetof(PCDimage, columnStride) == 40);
static_assert(offsetof(PCDimage, imageInfo) == 48);
static_assert(offsetof(PCDimage, highestResolution) == 56);
static_assert(offsetof(PCDimage, base16StartSector) == 60);
static_assert(offsetof(PCDimage, base16LinePointerBias) == 62);
static_assert(offsetof(PCDimage, interleaveA) == 64);
static_assert(offsetof(PCDimage, interleaveB) == 66);
static_assert(offsetof(PCDimage, base4LinePointers) == 72);
static_assert(offsetof(PCDimage, base16LinePointers) == 80);
static_assert(offsetof(PCDimage, extension) == 88);
static_assert(offsetof(PCDimage, outputStart) == 96);
static_assert(offsetof(PCDimage, inputColumnStep) == 104);
static_assert(offsetof(PCDimage, inputRowStep) == 112);
static_assert(offsetof(PCDimage, inputRect) == 120);
static_assert(offsetof(PCDimage, progressAccumulator) == 128);
static_assert(offsetof(PCDimage, progressStep) == 130);
static_assert(offsetof(PCDimage, progressCallback) == 136);
static_assert(offsetof(PCDimage, abortCallback) == 144);
static_assert(offsetof(PCDimage, progressData) == 152);
static_assert(offsetof(PCDimage, abortData) == 160);
static_assert(offsetof(PCDimage, imageRect) == 168);
static_assert(offsetof(PCDimage, bufferFirstSector) == 176);
static_assert(offsetof(PCDimage, bufferBytesLeft) == 178);
static_assert(offsetof(PCDimage, bufferReadOffset) == 184);
static_assert(offsetof(PCDimage, sectorBuffer) == 192);
static_assert(offsetof(PCDimage, bufferReadPointer) == 200);
static_assert(offsetof(PCDimage, base4Decoder) == 208);
static_assert(offsetof(PCDimage, base16LumaDecoder) == 216);
static_assert(offsetof(PCDimage, base16Chroma1Decoder) == 224);
static_assert(offsetof(PCDimage, base16Chroma2Decoder) == 232);
static_assert(offsetof(PCDimage, sharpenSwitch) == 240);
static_assert(offsetof(PCDimage, sharpenFilter) == 242);
static_assert(offsetof(PCDimage, colours) == 256);
static_assert(offsetof(PCDimage, memoryFlag) == 264);
static_assert(offsetof(PCDimage, memoryPosition) == 272);
static_assert(offsetof(PCDimage, descriptor) == 280);
static_assert(offsetof(PCDimage, fullChroma) == 10096);
static_assert(offsetof(PCDimage, extensionTried) == 10097);
static_assert(sizeof(PCDimage) == 10104);

namespace ir::pcd {

inline constexpr uint64_t kMemoryImageStream = ~uint64_t{0};

inline constexpr int64_t kSectorBytes = 2048;
inline constexpr int64_t kSectorBufferBytes = 8192;  // four sectors
inline constexpr int64_t kSectorsPerBuffer = 4;

// Image Pac header: sector 1. Offsets below are relative to its start.
inline constexpr int64_t kHeaderOffset = 2048;
inline constexpr int64_t kHeaderBytes = 2048;
inline constexpr size_t kHeaderSignatureOffset = 0;
inline constexpr size_t kHeaderVersionOffset = 7;
inline constexpr size_t kHeaderSceneBalanceOffset = 225;
inline constexpr size_t kHeaderAttributeOffset = 1538;
inline constexpr size_t kHeader16BaseStartOffset = 1539;
inline constexpr size_t kHeader16BasePresenceOffset = 1541;
inline constexpr size_t kHeaderInterleaveOffset = 1545;
// Bytes of the header the open reads: everything up to and including the interleave byte.
inline constexpr size_t kHeaderBytesRead = kHeaderInterleaveOffset + 1;

// Stored base images: the first byte of their first row pair.
inline constexpr int64_t kBase16Offset = 8192;
inline constexpr int64_t kBase4Offset = 47104;
inline constexpr int64_t kBaseOffset = 196608;

inline constexpr uint32_t kMaxResolution = 6;
inline constexpr uint32_t kMaxTransform = 7;
inline constexpr uint32_t kTransformRotates = 4;  // bit 2: turned by 90 degrees

// The extension record (pcd/extension) begins with these two words; the resolution-count
// logic here reads the flags without knowing the rest of the record.
struct ExtensionRecordHead {
  uint16_t value;
  uint16_t resolutionFlags;  // bit c - 1 set: the extension holds resolution class c
};

// The record behind a handle, or null for a null handle.
inline PCDimage *imageRecord(PCDimageHandle image) noexcept {
  return image == nullptr ? nullptr : *image;
}

}  // namespace ir::pcd

/*
 * Colour conversion of the Photo CD toolkit: the colour record of an image (buttons, tone map,
 * scene balance), the process-wide YCC-to-RGB tables built from it, the per-row and in-place
 * conversions into the output formats, and luma sharpening.
 *
 * Photo CD chroma is neutral at C1 = 156 and C2 = 137. A converted pixel is written as blue,
 * green, red (components 0, 1, 2) at start + n x pixel step + k x plane offset.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_types.h"

IR_PCD_BEGIN_DECLS

/* The seven colour buttons, exchanged as one block. */
typedef struct PCDcolorButtons {
  int16_t brightness; /* every 10 units multiply all channels by 1.15931 */
  int16_t red;        /* colour balance */
  int16_t green;
  int16_t blue;
  int16_t saturation;   /* chroma gain 1 + 0.005 x value */
  uint16_t outOfRange;  /* low 8 bits: 0 clamps, non-zero paints out-of-range pixels */
  int16_t sceneBalance; /* non-zero applies the scene-balance gains when the block is valid */
} PCDcolorButtons;

/* The colour record of an image or disk, reached through a DataHandle. */
typedef struct PCDcolors {
  PCDcolorButtons buttons;
  DataHandle toneMap;               /* 512-byte map of the record's own; null = built-in map */
  int16_t toneMapLength;            /* meaningful entries of toneMap, 1 to 512 */
  uint8_t sceneBalanceSignature[3]; /* 'S', 'B', 'A' when the block is valid */
  uint8_t sceneBalanceExtra[3];
  uint8_t sceneBalanceValues[6]; /* red, green, blue: signed 16-bit, big-endian */
  uint8_t reserved[2];           /* stays zero; part of the record compared for rebuilds */
} PCDcolors;

IR_PCD_LAYOUT_CHECK(sizeof(PCDcolorButtons) == 14, "PCDcolorButtons size");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolorButtons, outOfRange) == 10, "PCDcolorButtons.outOfRange");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolorButtons, sceneBalance) == 12, "PCDcolorButtons.sceneBalance");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolors, toneMap) == 16, "PCDcolors.toneMap");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolors, toneMapLength) == 24, "PCDcolors.toneMapLength");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolors, sceneBalanceSignature) == 26, "PCDcolors.signature");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolors, sceneBalanceExtra) == 29, "PCDcolors.extra");
IR_PCD_LAYOUT_CHECK(offsetof(PCDcolors, sceneBalanceValues) == 32, "PCDcolors.values");
IR_PCD_LAYOUT_CHECK(sizeof(PCDcolors) == 40, "PCDcolors size");

/* The four words of a sharpen filter: weights of the previous pixel, the pixel, the next
   pixel, and the divisor. */
enum { PCD_SHARPEN_FILTER_WORDS = 4, PCD_TONE_MAP_ENTRIES = 512 };

/* Tables. */

/* Builds the conversion tables for a colour record (null: plain conversion), or keeps them when
   the record equals the one they were built from; pcdNoMemory when the table block cannot be
   made, pcdBadParameter for a handle without data. */
IR_PCD_API PCDstatus getYCCtables(DataHandle colours) IR_PCD_NOEXCEPT;
/* Releases the table block; the next conversion builds it again. */
IR_PCD_API void PCDFreeYCChandles(void) IR_PCD_NOEXCEPT;

/* Colour buttons and tone maps of an image. pcdBadParameter for an image, output or count
   address that is null, or an image without a colour record. */

IR_PCD_API PCDstatus PCDsetColorButtons(PCDimageHandle image,
                                        const PCDcolorButtons *buttons) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetColorButtons(PCDimageHandle image,
                                        PCDcolorButtons *buttons) IR_PCD_NOEXCEPT;
/* Copies count entries (1 to 512; others give pcdBadParameter) of the caller's map, which stays
   the caller's; entries beyond count repeat entry count - 1. A null map returns to the built-in
   one and ignores count. The previous map stays when the call fails (pcdNoMemory, or
   pcdBadParameter for a map handle without data). */
IR_PCD_API PCDstatus PCDsetLutHandle(PCDimageHandle image, DataHandle toneMap,
                                     int16_t count) IR_PCD_NOEXCEPT;
/* A new copy of the image's own map and its length, owned by the caller; a null handle and an
   untouched count when the image uses the built-in map. pcdNoMemory when the copy cannot be
   made. */
IR_PCD_API PCDstatus PCDgetLutHandle(PCDimageHandle image, DataHandle *toneMap,
                                     int16_t *count) IR_PCD_NOEXCEPT;

/* The same on the colour record of a disk; pcdBadParameter for a null disk or colours. */

IR_PCD_API PCDstatus PCDOsetColorButtons(PCDdiskHandle disk,
                                         const PCDcolorButtons *buttons) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDOgetColorButtons(PCDdiskHandle disk,
                                         PCDcolorButtons *buttons) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDOsetLutHandle(PCDdiskHandle disk, DataHandle toneMap,
                                      int16_t count) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDOgetLutHandle(PCDdiskHandle disk, DataHandle *toneMap,
                                      int16_t *count) IR_PCD_NOEXCEPT;

/* Conversion. Source pixel i of a row call is element firstColumn + i of each source row; output
   pixel i goes to destination + i x pixelStep. A count of 0 or less writes nothing. The row
   pointers are the caller's to get right: they are not checked. */

/* Format 11: blue, green, red through the tables of the colour record (null: plain
   conversion). The statuses of getYCCtables. */
IR_PCD_API PCDstatus PCDiYCCtoRGB(DataHandle colours, const uint8_t *y, const uint8_t *c1,
                                  const uint8_t *c2, int16_t firstColumn, uint8_t *destination,
                                  int64_t planeOffset, int16_t pixelStep,
                                  int32_t count) IR_PCD_NOEXCEPT;
/* Format 12: Y, C1, C2 unchanged; 0. */
IR_PCD_API PCDstatus PCDiYCCtoYCC(const uint8_t *y, const uint8_t *c1, const uint8_t *c2,
                                  int16_t firstColumn, uint8_t *destination, int64_t planeOffset,
                                  int16_t pixelStep, int32_t count) IR_PCD_NOEXCEPT;
/* Format 10: the luma bytes; 0. */
IR_PCD_API PCDstatus PCDiOnetoOne(const uint8_t *y, int16_t firstColumn, uint8_t *destination,
                                  int16_t pixelStep, int32_t count) IR_PCD_NOEXCEPT;
/* Converts a YCC rectangle in place: buffer is its first pixel, Y, C1, C2 in planes 0, 1, 2.
   Calls PCDdoCallbacks before every row whose number is a multiple of 32 and stops with its
   status (pcdAborted) when it is non-zero. pcdBadParameter for a null image, buffer or rect;
   the statuses of getYCCtables. */
IR_PCD_API PCDstatus PCDimageToRGB(PCDimageHandle image, uint8_t *buffer, const PCDrect *rect,
                                   int64_t pixelStep, int64_t rowStride,
                                   int64_t planeOffset) IR_PCD_NOEXCEPT;

/* Sharpening of the luma plane at buffer with the image's filter; pixels at the ends of each
   row keep their values, and rows too short to have inner pixels are left alone. 0, or
   pcdBadParameter for a null image, buffer or rect. */
IR_PCD_API PCDstatus PCDsharpen(PCDimageHandle image, uint8_t *buffer, const PCDrect *rect,
                                int64_t pixelStep, int64_t rowStride) IR_PCD_NOEXCEPT;
/* Stores the four filter words; null restores -250, 1500, -250, 1000. A divisor of 0 gives
   pcdBadParameter and keeps the filter. */
IR_PCD_API PCDstatus PCDsetSharpenFilter(PCDimageHandle image,
                                         const int16_t *filter) IR_PCD_NOEXCEPT;
/* Copies the four filter words out. */
IR_PCD_API PCDstatus PCDgetSharpenFilter(PCDimageHandle image, int16_t *filter) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

/*
 * Reading the stored base images row by row, the row operations on luma and chroma, the older
 * disk reader's rows, and the block retrieval pipeline that delivers any rectangle of an open
 * image in its current resolution, format and transform.
 *
 * An image is a PCDimageHandle and a disk a PCDdiskHandle; a null handle or a null output
 * address gives pcdBadParameter. Row numbers are in the current resolution and the stored
 * (landscape) orientation. Rows must be asked for one after another, beginning with the row
 * given to the prepare call. Only one row reader may be in use in a process at a time.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/pcd_types.h"

IR_PCD_BEGIN_DECLS

/* Row readers of the base resolutions (Base/64 to Base). */

/* Positions the file at the row pair holding the row and makes the row buffer (null on
   failure). Resolutions above Base and rows outside the image give pcdBadParameter; then
   pcdSeekFailed, pcdReadFailed or pcdNoMemory. */
IR_PCD_API PCDstatus PCDprepareBase(PCDimageHandle image, int16_t row,
                                    uint8_t **buffer) IR_PCD_NOEXCEPT;
/* Delivers the row: full-width luma, chroma 1 and chroma 2 (luma only in format 10). A buffer
   that was not made for the image's current resolution and format gives pcdBadParameter;
   pcdReadFailed when the file ends before the row. */
IR_PCD_API PCDstatus PCDnextBase(PCDimageHandle image, int16_t row, uint8_t *buffer, uint8_t **luma,
                                 uint8_t **chroma1, uint8_t **chroma2) IR_PCD_NOEXCEPT;
/* Frees a buffer of PCDprepareBase or PCDprepareBaseRaw (null is ignored); 0. */
IR_PCD_API PCDstatus PCDrelseBase(uint8_t *buffer) IR_PCD_NOEXCEPT;

/* Raw row pairs of the Base image: two luma rows of 768 samples and, except in format 10, the
   two chroma rows of 384 samples as stored. Rows outside 0-511 or a buffer not made by
   PCDprepareBaseRaw give pcdBadParameter; then the read statuses as above. */
IR_PCD_API PCDstatus PCDprepareBaseRaw(PCDimageHandle image, int16_t row,
                                       uint8_t **buffer) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDnextBaseRaw(PCDimageHandle image, uint8_t *buffer, uint8_t **luma0,
                                    uint8_t **luma1, uint8_t **chroma1,
                                    uint8_t **chroma2) IR_PCD_NOEXCEPT;

/* Rows of the Base/64 or Base/16 pictures of a disk file, as PCDprepareBase / PCDnextBase
   deliver them. A disk whose resolution is not 0 or 1, whose format is not 10, 11 or 12, or
   whose picture number is below 1 gives pcdBadParameter; then the statuses of PCDOsetMark and
   PCDOreadSome, or pcdNoMemory. PCDOrelseDisk frees the buffer (null is ignored); 0. */
IR_PCD_API PCDstatus PCDOprepareDisk(PCDdiskHandle disk, int16_t row,
                                     uint8_t **buffer) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDOnextDisk(PCDdiskHandle disk, int16_t row, uint8_t *buffer, uint8_t **luma,
                                  uint8_t **chroma1, uint8_t **chroma2) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDOrelseDisk(uint8_t *buffer) IR_PCD_NOEXCEPT;

/* Row operations. */

/* Widens width / 2 chroma samples held at row + width / 2 into width samples from row on.
   Widths below 2 leave the row alone. */
IR_PCD_API void PCDexpandChroma(uint8_t *row, int16_t width) IR_PCD_NOEXCEPT;
/* Replaces the full-width chroma row destination by its average with source, the chroma row
   of the next pair; only the even columns of both are read. Widths below 2 change nothing. */
IR_PCD_API void PCDverticalInterp(uint8_t *destination, const uint8_t *source,
                                  int16_t width) IR_PCD_NOEXCEPT;
/* Keeps every second sample: sample k becomes sample 2k for k below count / 2. */
IR_PCD_API void PCDdecimate(uint8_t *row, int16_t count) IR_PCD_NOEXCEPT;

/* Reads and skips through the image's read-ahead (its sector buffer). A read that cannot
   deliver every byte gives pcdReadFailed, a skip the file cannot follow pcdSeekFailed; a
   negative count gives pcdBadParameter. */
IR_PCD_API PCDstatus pcdBaseRead(PCDimageHandle image, void *destination,
                                 int64_t count) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus pcdBaseSkip(PCDimageHandle image, int64_t count) IR_PCD_NOEXCEPT;

/* Block retrieval. */

/* Delivers the rectangle (output orientation, current resolution; null for the whole image)
   into buffer: component k of the pixel at row y, column x of the rectangle lies at
   buffer + y * rowBytes + x * column stride + k * plane offset. An empty rectangle delivers
   nothing and gives 0. A placement whose byte offsets do not fit in 64 bits gives
   pcdBadParameter. From 4Base on, a block narrower or shorter than 2f pixels (f = 2, 4, 8) is
   built in a temporary buffer, pcdNoMemory when it cannot be made. pcdBadParameter also for a
   resolution the image (with its extension) does not hold, a format or transform out of range,
   or a rectangle outside the image; then the read statuses, pcdAborted, or a status of the
   residual passes. */
IR_PCD_API PCDstatus PCDgetBlock(PCDimageHandle image, const PCDrect *rect, uint8_t *buffer,
                                 int64_t rowBytes) IR_PCD_NOEXCEPT;
/* Start offset and steps that place stored pixel (r, c) of a block of rows x columns output
   pixels at start + r * rowStep + c * columnStep. Codes above 7 are taken as 0. */
IR_PCD_API void PCDcalcXform(uint32_t transform, int64_t rows, int64_t columns, int64_t rowBytes,
                             int64_t columnBytes, int64_t *start, int64_t *columnStep,
                             int64_t *rowStep) IR_PCD_NOEXCEPT;
/* As PCDcalcXform for the output rectangle, which it then turns into the stored rectangle the
   block needs. Resolutions above 6 leave the rectangle as it is. */
IR_PCD_API void PCDcalcInputXform(uint32_t transform, uint32_t resolution, int64_t columnStride,
                                  PCDrect *rect, int64_t rowBytes, int64_t *start,
                                  int64_t *columnStep, int64_t *rowStep) IR_PCD_NOEXCEPT;
/* 0 when the image can deliver its current resolution, else pcdBadParameter. */
IR_PCD_API PCDstatus auditStepRequest(PCDimageHandle image) IR_PCD_NOEXCEPT;

/* Resolution builder of 4Base and above. */

/* Builds the block of the image's input rectangle (stored pixels, current resolution 4 to 6),
   placed by its output start, steps and plane offset, from the Base image up to the 4Base
   level: dst addresses stored pixel top, left of component 0. f must be the resolution's
   enlargement factor (2, 4 or 8) and the rectangle at least 2f pixels in each direction,
   else pcdBadParameter. */
IR_PCD_API PCDstatus pcdBuildFromBase(PCDimageHandle image, uint8_t *dst,
                                      int16_t f) IR_PCD_NOEXCEPT;
/* Place the 768 luma (384 chroma) samples of a Base row on the columns [left, right) of a
   block row, one sample every f (2f) columns; destination addresses column left. */
IR_PCD_API void pcdSpreadLumaRow(const uint8_t *source, uint8_t *destination, int64_t columnStep,
                                 int16_t left, int16_t right, int16_t f) IR_PCD_NOEXCEPT;
IR_PCD_API void pcdSpreadChromaRow(const uint8_t *source, uint8_t *destination, int64_t columnStep,
                                   int16_t left, int16_t right, int16_t f) IR_PCD_NOEXCEPT;

/* Opens the extension's class descriptions that the current resolution may use, ahead of a
   block request; 0 (classes that cannot be opened are tried again next time), or
   pcdBadParameter for a null image. */
IR_PCD_API PCDstatus PCDVirtAttrib(PCDimageHandle image) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

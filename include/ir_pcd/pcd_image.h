/*
 * Opening, closing and describing a Photo CD Image Pac, reading its file through the image's
 * sector buffer, the older disk reader's read primitives, and the image parameters: resolution,
 * format and layout, transform, callbacks, process-wide switches, rectangle arithmetic and the
 * interleave mapping of sector numbers.
 *
 * An image is a PCDimageHandle; a null handle or a null output address gives pcdBadParameter
 * unless a comment says otherwise.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/pcd_types.h"

IR_PCD_BEGIN_DECLS

/* Opening and closing. */

/* Opens the Image Pac read through an ioFile handle; on failure *image is null and the file
   has been closed. The reserved pointer is not used. 0; pcdNoSignature without "PCD_IPI";
   pcdUnsupportedFile below version 5 or for a highest-resolution code of 3; pcdSeekFailed or
   pcdReadFailed when the header cannot be read; pcdNoMemory. */
IR_PCD_API PCDstatus PCDopen(uint64_t file, void *reserved, PCDimageHandle *image) IR_PCD_NOEXCEPT;
/* Opens an Image Pac held in memory. The descriptor is copied; its block and extension files
   stay the caller's and must outlive the image. Statuses as PCDopen; also pcdReadFailed for a
   block too short for the header, pcdBadParameter for a null descriptor or block or a file
   count outside 0-20, and the statuses of PCDIPEinit when extension files are given. */
IR_PCD_API PCDstatus PCDmemOpen(const PCDmemDescriptor *descriptor,
                                PCDimageHandle *image) IR_PCD_NOEXCEPT;
/* The routine behind both opens: a file handle (all ones with a descriptor) or a descriptor. */
IR_PCD_API PCDstatus pcdOpenImage(uint64_t file, const PCDmemDescriptor *descriptor,
                                  PCDimageHandle *image) IR_PCD_NOEXCEPT;
/* Releases the image and everything it owns; the file stays open. 0. */
IR_PCD_API PCDstatus PCDrefClose(PCDimageHandle image) IR_PCD_NOEXCEPT;
/* Releases the image, then closes its file (a memory image has none). 0. */
IR_PCD_API PCDstatus PCDclose(PCDimageHandle image) IR_PCD_NOEXCEPT;

/* Descriptions. */

/* Header bytes 7-361, read once per image and kept. pcdSeekFailed or pcdReadFailed when the
   header cannot be read again; pcdNoMemory. */
IR_PCD_API PCDstatus PCDreadImageInfo(PCDimageHandle image, PCDimageInfo *info) IR_PCD_NOEXCEPT;
/* The first 38 bytes of a disc information file; the record is filled before the checks.
   0; pcdNoSignature without "PHOTO_CD"; pcdUnsupportedFile below version 5. */
IR_PCD_API PCDstatus PCDmemReadInfoFile(const uint8_t *bytes, PCDdiscInfo *info) IR_PCD_NOEXCEPT;
/* pcdUnsupportedFile below version 5, else 0. */
IR_PCD_API PCDstatus PCDdiskVersionCheck(uint16_t version) IR_PCD_NOEXCEPT;
/* 1 when the first n bytes agree (always for n = 0), else 0 (also for a null pointer). */
IR_PCD_API uint8_t PCDstrneq(const uint8_t *a, const uint8_t *b, uint16_t n) IR_PCD_NOEXCEPT;

/* Reading an image's file. Modes: 0 from the start, 1 from the current position, 2 from the
   end (a memory image then stands on its last byte). pcdSeekFailed when the file cannot be
   positioned or a memory position would fall before the block. */
IR_PCD_API PCDstatus PCDsetMark(PCDimageHandle image, int64_t position,
                                uint16_t mode) IR_PCD_NOEXCEPT;
/* A short read is a success; a memory image stops at the end of its block. pcdReadFailed when
   a file read delivers nothing (count 0 included); pcdBadParameter for a negative count. */
IR_PCD_API PCDstatus PCDreadSome(PCDimageHandle image, void *destination,
                                 int64_t count) IR_PCD_NOEXCEPT;
/* Loads the group of four sectors holding the sector (unless already loaded) and points the
   buffer read pointer at that sector. Read failures are not reported. */
IR_PCD_API void PCDflushbuf(PCDimageHandle image, int16_t sector) IR_PCD_NOEXCEPT;
/* Loads the next group of four sectors and returns its first byte (0 for a null image or
   buffer). Read failures are not reported. */
IR_PCD_API uint8_t PCDfillbuf(PCDimageHandle image) IR_PCD_NOEXCEPT;
/* Marks the sector buffer as holding nothing, so the next PCDflushbuf reads. */
IR_PCD_API void PCDemptysecbuf(PCDimageHandle image) IR_PCD_NOEXCEPT;
/* Frees the sector buffer and empties its state; 0, also for a null image. */
IR_PCD_API PCDstatus pcdReleaseSectorBuffer(PCDimageHandle image) IR_PCD_NOEXCEPT;

/* Reading a disk (the caller's PCDdisk record) through an 8192-byte read-ahead. */
/* Modes as PCDsetMark; a memory disk cannot seek from its end (pcdSeekFailed). pcdSeekFailed
   when the file cannot be positioned. */
IR_PCD_API PCDstatus PCDOsetMark(PCDdiskHandle disk, int64_t position,
                                 uint16_t mode) IR_PCD_NOEXCEPT;
/* Reads exactly count bytes; pcdReadFailed when the file ends first or the record's read-ahead
   state lies outside its buffer. A memory disk is read unchecked from its position. */
IR_PCD_API PCDstatus PCDOreadSome(PCDdiskHandle disk, void *destination,
                                  int64_t count) IR_PCD_NOEXCEPT;

/* Resolution. */

/* Codes 0-6 (else pcdBadParameter); does not check that the image offers the code. */
IR_PCD_API PCDstatus PCDsetResolution(PCDimageHandle image, uint32_t resolution) IR_PCD_NOEXCEPT;
/* pcdResolutionNotOffered when the current code is not offered. */
IR_PCD_API PCDstatus PCDgetResolution(PCDimageHandle image, uint32_t *resolution) IR_PCD_NOEXCEPT;
/* Bit r of the mask for each offered code r, and the number of such bits. */
IR_PCD_API PCDstatus PCDgetCount(PCDimageHandle image, uint64_t *mask,
                                 uint16_t *count) IR_PCD_NOEXCEPT;
/* Stored-orientation columns and rows of a code; 0 and 0 with pcdBadParameter above 6. */
IR_PCD_API PCDstatus PCDlistResolution(uint32_t resolution, uint16_t *width,
                                       uint16_t *height) IR_PCD_NOEXCEPT;
/* The whole image at the current resolution and transform. */
IR_PCD_API PCDstatus PCDgetSize(PCDimageHandle image, PCDrect *rect) IR_PCD_NOEXCEPT;

/* Format and layout. */

/* 10, 11 or 12 (else pcdBadParameter); resets the plane offset to 1 and adapts the column
   stride. */
IR_PCD_API PCDstatus PCDsetFormat(PCDimageHandle image, uint32_t format) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetFormat(PCDimageHandle image, uint32_t *format) IR_PCD_NOEXCEPT;
/* Stored unchecked; apply after PCDsetFormat. */
IR_PCD_API PCDstatus PCDsetPlaneColumn(PCDimageHandle image, int64_t planeOffset,
                                       int16_t columnStride) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetPlaneColumn(PCDimageHandle image, int64_t *planeOffset,
                                       int16_t *columnStride) IR_PCD_NOEXCEPT;
/* width x column stride. */
IR_PCD_API PCDstatus PCDgetBytesPerRow(PCDimageHandle image, int16_t width,
                                       int64_t *bytes) IR_PCD_NOEXCEPT;

/* Transform. */

/* Codes 0-7 (else pcdBadParameter). */
IR_PCD_API PCDstatus PCDsetTransform(PCDimageHandle image, uint32_t transform) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetTransform(PCDimageHandle image, uint32_t *transform) IR_PCD_NOEXCEPT;
/* The orientation stored in the Image Pac: 0, 4, 3 or 7. */
IR_PCD_API PCDstatus PCDgetRotation(PCDimageHandle image, uint32_t *orientation) IR_PCD_NOEXCEPT;

/* Callbacks and switches; a null callback switches it off. The getters need both outputs. */

IR_PCD_API PCDstatus PCDsetProgress(PCDimageHandle image, PCDprogressFunction callback,
                                    void *data) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetProgress(PCDimageHandle image, PCDprogressFunction *callback,
                                    void **data) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDsetAbort(PCDimageHandle image, PCDabortFunction callback,
                                 void *data) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetAbort(PCDimageHandle image, PCDabortFunction *callback,
                                 void **data) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDsetSharpen(PCDimageHandle image, uint8_t sharpen) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetSharpen(PCDimageHandle image, uint8_t *sharpen) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDsetFullChroma(PCDimageHandle image, uint8_t fullChroma) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetFullChroma(PCDimageHandle image, uint8_t *fullChroma) IR_PCD_NOEXCEPT;
/* Advances the progress and asks the abort callback at most once per second (process-wide);
   pcdAborted when it asks to stop. */
IR_PCD_API PCDstatus PCDdoCallbacks(PCDimageHandle image) IR_PCD_NOEXCEPT;

/* Process-wide values. */

/* Amounts below 73728 are raised to it; pcdNoMemory when the remainder falls below zero (the new
   values stay). */
IR_PCD_API PCDstatus PCDsetAllowance(int64_t amount) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetAllowance(int64_t *amount) IR_PCD_NOEXCEPT;
/* Does nothing; 0. */
IR_PCD_API PCDstatus PCDnoAllowance(void) IR_PCD_NOEXCEPT;
/* The dither switch (1 at start), kept process-wide. */
IR_PCD_API PCDstatus PCDsetDither(uint8_t dither) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDgetDither(uint8_t *dither) IR_PCD_NOEXCEPT;
/* Nothing to release; 0. */
IR_PCD_API PCDstatus PCDcloseToolkit(void) IR_PCD_NOEXCEPT;
/* Copies "PCDTK UNIX v3.0.10" with its terminating zero (19 bytes). */
IR_PCD_API PCDstatus PCDgetInternalVersion(char *text) IR_PCD_NOEXCEPT;

/* Sector numbers: between the interleaved disc stream and the Image Pac. Both rewrite count
   values in place; no value changes when b or count is 0. A group size of 0 (a + b for the
   removal, a for the addition, with b non-zero) gives pcdBadParameter and changes nothing. */
IR_PCD_API PCDstatus PCDremoveInterleave(uint16_t *values, uint64_t count, int16_t a,
                                         int16_t b) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDaddInterleave(uint16_t *values, uint64_t count, int16_t a,
                                      int16_t b) IR_PCD_NOEXCEPT;

/* Rectangles (top, left, bottom, right; bottom and right exclusive). */

/* 1 when inner, ordered and without negative values, lies within outer (an empty inner
   counts); else 0, also for a null rectangle. */
IR_PCD_API uint8_t PCDrectContains(const PCDrect *outer, const PCDrect *inner) IR_PCD_NOEXCEPT;
/* The rectangle moved in place; each returns it, or null for null. */
/* Through a turn by 90 degrees within extent e. */
IR_PCD_API PCDrect *PCDrectRotate(PCDrect *rect, int16_t extent) IR_PCD_NOEXCEPT;
/* Reverses the columns within extent e. */
IR_PCD_API PCDrect *PCDrectVertMirror(PCDrect *rect, int16_t extent) IR_PCD_NOEXCEPT;
/* Reverses the rows within extent e. */
IR_PCD_API PCDrect *PCDrectHorizMirror(PCDrect *rect, int16_t extent) IR_PCD_NOEXCEPT;
/* |right - left| and |bottom - top|; 0 and 0 for a null rectangle. */
IR_PCD_API void PCDrectGetSize(const PCDrect *rect, int32_t *width,
                               int32_t *height) IR_PCD_NOEXCEPT;
/* (0, 0, height, width); a null rectangle is ignored. */
IR_PCD_API void PCDrectSetBySize(int16_t width, int16_t height, PCDrect *rect) IR_PCD_NOEXCEPT;
/* Whole rows of the rectangle that fit in size bytes, at most its height; 0 for a null or empty
   rectangle or a bytes-per-pixel of 0 or less. */
IR_PCD_API int64_t PCDbufrows(const PCDrect *rect, int16_t bytesPerPixel,
                              int64_t size) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

/*
 * Residual decoding of the Photo CD toolkit: the shared Huffman tables and the per-plane
 * decoders of the 4Base and 16Base residual sections, the passes that add those residuals to an
 * enlarged image, and the in-place interpolation kernels that enlarge one 8-bit plane.
 *
 * An image is a PCDimageHandle. A decoder is reached through the DataHandle of its
 * PCDHcompressor; the symbol operations take the record itself. Column numbers are absolute
 * numbers of the target image, so every parity rule is taken on them; the pointer handed to a
 * kernel addresses the pixel at its start column.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_types.h"

IR_PCD_BEGIN_DECLS

/* One distinct stored Huffman table, shared by every decoder that uses it. */
typedef struct PCDHhuffHeader {
  uint16_t size;           /* 1 + 4N: bytes of table that count */
  uint8_t table[1025];     /* the stored table as read */
  DataHandle decode_table; /* 2^T entries of (value, code length) */
  uint16_t table_bits;     /* T, the longest code length, 1 to 16 */
  uint16_t references;     /* decoders using the record */
  DataHandle next;         /* next record of the process-wide cache */
} PCDHhuffHeader;

/* The decoder of one residual plane of one open image. */
typedef struct PCDHcompressor {
  PCDimageHandle image;  /* whose sector buffer feeds the decoder */
  uint16_t current_word; /* the 16 stream bits being consumed */
  uint16_t next_word;    /* the following 16 bits, when loaded */
  uint16_t key;          /* decode-table index of the next symbol */
  int16_t bit_position;  /* bits of the current word consumed: 0-15, -1 after a marker search */
  uint8_t next_word_loaded;
  uint32_t table_bits;     /* T */
  DataHandle decode_table; /* shared with the table record, not owned */
  DataHandle table_record; /* the PCDHhuffHeader in use */
} PCDHcompressor;

/* Decoders and tables. */

/* Reads one stored table at the current file position and leaves the position just after it.
   Null for a null image, when memory runs out or the table is unusable (a code longer than
   16 bits). Read failures are not reported: bytes not read stay zero, a one-entry table. */
IR_PCD_API DataHandle PCDHopenCompressor(PCDimageHandle image) IR_PCD_NOEXCEPT;
/* Drops the decoder's reference to its table and frees it; null is ignored. */
IR_PCD_API void PCDHcloseCompressor(DataHandle decoder) IR_PCD_NOEXCEPT;
/* Frees every cached table that no decoder uses any more. */
IR_PCD_API void PCDHdeleteHuffHeaders(void) IR_PCD_NOEXCEPT;
/* Moves the file position past one stored table; the status of the read or the move,
   pcdBadParameter for a null image. */
IR_PCD_API PCDstatus PCDskipHuffTable(PCDimageHandle image) IR_PCD_NOEXCEPT;
/* Table bits of the 4Base, 16Base luma, chroma 1 and chroma 2 tables (0 where not held),
   opening the decoders that are still absent. pcdNoMemory, or pcdUnsupportedFile for an
   unusable table; a decoder already open is kept when reopening fails. */
IR_PCD_API PCDstatus PCDgetHuffLengths(PCDimageHandle image, uint16_t lengths[4]) IR_PCD_NOEXCEPT;
/* Loads the 4Base (code 4) or 16Base (any other code) line pointer table into the image as
   Image Pac sector numbers; 1 when loaded, 0 for a null image or when memory ran out. A read
   failure is not reported: entries not read hold the bias alone. */
IR_PCD_API uint8_t PCDloadLpt(PCDimageHandle image, uint32_t resolution) IR_PCD_NOEXCEPT;

/* Symbol operations. The stream must have been positioned first: PCDflushbuf then
   PCDHpreDecode, or a marker search. Each returns count + 1. */

IR_PCD_API void PCDHpreDecode(PCDHcompressor *decoder) IR_PCD_NOEXCEPT;
IR_PCD_API uint64_t PCDHskip(PCDHcompressor *decoder, uint64_t count) IR_PCD_NOEXCEPT;
/* Writes count residuals biased by 128 to consecutive bytes. */
IR_PCD_API uint64_t PCDHdecode(PCDHcompressor *decoder, uint8_t *destination,
                               uint64_t count) IR_PCD_NOEXCEPT;
/* Adds count residuals to pixels stride bytes apart, clamping to 0..255. */
IR_PCD_API uint64_t PCDHapply(PCDHcompressor *decoder, uint8_t *pixel, int64_t stride,
                              uint64_t count) IR_PCD_NOEXCEPT;

/* Residual passes over the rectangle of a block request, at the image's current resolution.
   The luma pointer addresses the rectangle's top left pixel; the chroma pass reaches its planes
   at one and two plane offsets from it. 0 (doing nothing) below the pass's resolution, for an
   empty rectangle, or for the chroma pass in format 10; pcdBadParameter for a null argument or
   a rectangle outside the resolution; pcdNoMemory; pcdAborted; pcdUnsupportedFile for an
   unusable table; pcdReadFailed when a residual row cannot be found in the section, or its
   codes run past the end of the data (a cut file), or the last row of a plane is not followed
   by the section's end header. */
IR_PCD_API PCDstatus PCDapply4TV(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                                 int64_t columnStride, int64_t rowStride) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDapply16TVc(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                                   int64_t columnStride, int64_t rowStride) IR_PCD_NOEXCEPT;
IR_PCD_API PCDstatus PCDapply16TVy(PCDimageHandle image, const PCDrect *rect, uint8_t *luma,
                                   int64_t columnStride, int64_t rowStride) IR_PCD_NOEXCEPT;
/* Adds one biased residual row to the target row between columns left and right (exclusive)
   on a grid of spacing h = twiceSpacing / 2. The row holds 1536 residuals. */
IR_PCD_API void PCDHapplyC(const uint8_t *residuals, uint8_t *target, int16_t left, int16_t right,
                           int64_t columnStride, int16_t twiceSpacing) IR_PCD_NOEXCEPT;

/* Interpolation kernels. A spacing other than 4 or 8 acts as 2. Columns outside [start, end)
   are never read or written: where a rule needs a sample column at or after end, the rule's
   own column in the range stands in for it. */

/* Fills the midpoints of a row holding samples every spacing columns; 0. */
IR_PCD_API PCDstatus PCDinterpEven2by2(uint8_t *row, int64_t columnStride, int64_t start,
                                       int64_t end, int16_t spacing) IR_PCD_NOEXCEPT;
/* Builds the row halfway between two sample rows; the destination may be either of them; 0. */
IR_PCD_API PCDstatus PCDinterpOdd2by2(uint8_t *destination, const uint8_t *upper,
                                      const uint8_t *lower, int64_t columnStride, int64_t start,
                                      int64_t end, int16_t spacing) IR_PCD_NOEXCEPT;
/* Halves the sample spacing over the rectangle (scale 8: from 4 to 2, otherwise from 2 to 1);
   the pointer addresses the pixel at top, left. */
IR_PCD_API void PCDlinear2(uint8_t *plane, int64_t columnStride, int64_t rowStride,
                           const PCDrect *rect, int16_t scale) IR_PCD_NOEXCEPT;
/* Fills band rows 0, u, 2u and 3u (u = spacing / 2) between the sample rows at 0 and 4u. */
IR_PCD_API void PCDinterp4by4(uint8_t *band, int64_t rowStride, int64_t columnStride, int64_t start,
                              int64_t end, int16_t spacing) IR_PCD_NOEXCEPT;
/* Fills band row `phase` (0-4; 4 interpolates the lower row along its length) into
   destination, which may be the upper or the lower row. */
IR_PCD_API void PCDone4by4(uint8_t *destination, const uint8_t *upper, const uint8_t *lower,
                           int64_t columnStride, int64_t start, int64_t end, int16_t spacing,
                           int16_t phase) IR_PCD_NOEXCEPT;
/* A band cut short at the area's edge: its sample rows are rows 0 and n*u (n 0-4). Edge 0, the
   bottom edge, writes rows 0 to min(n, 3)*u; any other edge, the top edge, writes rows
   max(0, n - 3)*u to (n - 1)*u. */
IR_PCD_API void PCDpartial4by4(uint8_t *band, int64_t rowStride, int64_t columnStride,
                               int64_t start, int64_t end, int16_t spacing, int16_t n,
                               uint8_t edge) IR_PCD_NOEXCEPT;
/* Zeroes the rectangle in count planes planeStride bytes apart; the pointer addresses the
   pixel at top, left of the first plane. */
IR_PCD_API void PCDclearIt(uint8_t *pixels, int64_t columnStride, int64_t rowStride,
                           int64_t planeStride, const PCDrect *rect,
                           uint16_t count) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

IR_PCD_LAYOUT_CHECK(offsetof(PCDHhuffHeader, table) == 2 &&
                        offsetof(PCDHhuffHeader, decode_table) == 1032 &&
                        offsetof(PCDHhuffHeader, table_bits) == 1040 &&
                        offsetof(PCDHhuffHeader, references) == 1042 &&
                        offsetof(PCDHhuffHeader, next) == 1048 && sizeof(PCDHhuffHeader) == 1056,
                    "PCDHhuffHeader layout");
IR_PCD_LAYOUT_CHECK(offsetof(PCDHcompressor, current_word) == 8 &&
                        offsetof(PCDHcompressor, next_word) == 10 &&
                        offsetof(PCDHcompressor, key) == 12 &&
                        offsetof(PCDHcompressor, bit_position) == 14 &&
                        offsetof(PCDHcompressor, next_word_loaded) == 16 &&
                        offsetof(PCDHcompressor, table_bits) == 20 &&
                        offsetof(PCDHcompressor, decode_table) == 24 &&
                        offsetof(PCDHcompressor, table_record) == 32 &&
                        sizeof(PCDHcompressor) == 40,
                    "PCDHcompressor layout");

/*
 * Numbers in a chosen byte order, and whole records described by format strings, over the
 * buffered streams of stream.h.
 *
 * Each stream carries two settings, both 0 when it is opened: the byte order (1 = most
 * significant byte first, anything else = least significant first) and the float format
 * (1 = 32-bit floats are signed 16.16 fixed-point numbers, anything else = IEEE single).
 *
 * Format strings: an item is an optional decimal repeat count followed by one letter
 * (case-insensitive): C byte, S 16-bit, L 32-bit, F 32-bit float, D 64-bit float,
 * { ... } nested structure, ( ... | ... ) union (read only; no data moves), [ ... ] items that
 * take their place in the record but move no data. On the stream data is packed; in memory
 * each item is naturally aligned and a record ends on its format's pad width. A group has no
 * repeat count of its own.
 */
#pragma once

#include <stdint.h>

#include "ir_pcd/export.h"
#include "ir_pcd/stream.h"

IR_PCD_BEGIN_DECLS

enum {
  QMX_BYTE_ORDER_LE = 0,
  QMX_BYTE_ORDER_BE = 1,
  QMX_FLOAT_IEEE = 0,
  QMX_FLOAT_FIXED_16_16 = 1
};

/* Plain qmxRead / qmxWrite of count bytes. */
IR_PCD_API int32_t qmxReadChar(StreamHandle stream, void *buffer, int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxWriteChar(StreamHandle stream, const void *buffer,
                                int32_t count) IR_PCD_NOEXCEPT;

/* Read count elements into buffer, converted to native values: count, or 0 when fewer bytes
   than count elements could be read, count is 0 or less, or an argument is null. */
IR_PCD_API int32_t qmxReadShort(StreamHandle stream, int16_t *buffer,
                                int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxReadLong(StreamHandle stream, int32_t *buffer, int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxReadFloat(StreamHandle stream, float *buffer, int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxReadDouble(StreamHandle stream, double *buffer,
                                 int32_t count) IR_PCD_NOEXCEPT;

/* Write count elements, one qmxWrite each: count, the first non-positive write result, or 0
   when count is 0 or less. A fixed-point float outside the 16.16 range is saturated; NaN
   is written as 0. */
IR_PCD_API int32_t qmxWriteShort(StreamHandle stream, const int16_t *buffer,
                                 int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxWriteLong(StreamHandle stream, const int32_t *buffer,
                                int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxWriteFloat(StreamHandle stream, const float *buffer,
                                 int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxWriteDouble(StreamHandle stream, const double *buffer,
                                  int32_t count) IR_PCD_NOEXCEPT;

/* Transfer count consecutive records; a record ends on the pad width of the whole format,
   also when the format opens with a group. Result: the number of records transferred, or the
   non-positive result of the element transfer that failed (0 when the stream ran short); 0
   for a count of 0 or less. What a malformed format gives:
   - 0 at a letter outside the grammar, after the items before it have moved. On writing
     "(", ")" and "P" are outside it; on reading so is a union that holds such a letter or
     has no closing ")"; a repeat count with no letter after it counts as one too.
   - Unbalanced brackets are no fault of their own: on reading a stray ")" or "}" does
     nothing, on writing a stray "}" does nothing, and a "{" or "[" left open runs to the end
     of the format.
   - -1 before anything moves: brackets nested more than 64 deep, a null format or record.
   - -1 when the walk reaches a repeat count of 2^28 or more, a record offset (also at an
     alignment) past 32 bits, or on writing a repeat count of 0; earlier items have moved. */
IR_PCD_API int32_t qmxReadStruct(StreamHandle stream, const char *format, void *record,
                                 int32_t count) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxWriteStruct(StreamHandle stream, const char *format, const void *record,
                                  int32_t count) IR_PCD_NOEXCEPT;

/* The stream's byte order and float format; 0, or -1 for a null stream. */
IR_PCD_API int32_t qmxGetDataFormat(StreamHandle stream, int16_t *byte_order,
                                    int16_t *float_format) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxSetDataFormat(StreamHandle stream, int16_t byte_order,
                                    int16_t float_format) IR_PCD_NOEXCEPT;

/* Store value as n bytes at dst, least (LE) or most (BE) significant first; bytes beyond the
   fourth are 0. Result n, or -1 for a null dst or a negative n. */
IR_PCD_API int32_t qmxNativeToLE(uint8_t *dst, uint32_t value, int32_t n) IR_PCD_NOEXCEPT;
IR_PCD_API int32_t qmxNativeToBE(uint8_t *dst, uint32_t value, int32_t n) IR_PCD_NOEXCEPT;

/* Largest alignment (8, 4, 2 or 1) among the items of format, or of the group format starts
   with ("{" or "(") up to its closing bracket; 1 for null. */
IR_PCD_API int32_t GetPadWidth(const char *format) IR_PCD_NOEXCEPT;
/* format points at "(": *size receives the size of the largest alternative; the result is
   the index of the closing ")" in format, or -1 when the union is malformed. */
IR_PCD_API int32_t GetUnionSize(const char *format, int32_t *size) IR_PCD_NOEXCEPT;

IR_PCD_END_DECLS

// What the filter and an output driver library agree on: the names the driver's entry table
// holds, the GDSF table entries an import calls with their argument types, and the point
// records passed to them. A driver library includes this header to implement the table.
//
// Every entry takes the CGI context first and returns a 16-bit status; the filter looks at the
// status of the open, close and viewport entries only, and fetches other errors through the
// error entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ir_pcd/loader.h"

namespace ir::gdsf {

inline constexpr const char *kDriverLibraryName = "libvq_unx2.so";
inline constexpr const char *kOpenCgiName = "C_OpenCGI";
inline constexpr const char *kGetTableName = "C_GetGDSFAddr";

// Indexes into the GDSF table.
enum Entry : int {
  kBeginPicture = 5,
  kBeginPictureBody = 6,
  kEndPicture = 7,
  kViewportMode = 51,
  kExtent = 58,
  kCellArray = 107,
  kCellArrayBegin = 143,
  kCellArrayEnd = 144,
  kFetchError = 300,
  kAcknowledgeError = 301,
  kOpenDevice = 303,
  kActivateDevice = 305,
  kDeactivateDevice = 306,
  kCloseDevice = 307,
  kCloseDriver = 308,
  kViewport = 310,
  kDriverStrings = 316,
};
inline constexpr int kTableEntries = 317;  // a table holds at least this many addresses

// A coordinate cell is 8 bytes; in the integer form its first two bytes hold a signed 16-bit
// value and the rest is zero. A dimension cell is 4 bytes used the same way.
using CoordinateCell = uint64_t;
using DimensionCell = uint32_t;

inline constexpr CoordinateCell integerCell(int16_t value) noexcept {
  return static_cast<uint16_t>(value);
}
inline constexpr int16_t cellInteger(uint64_t cell) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(cell & 0xFFFFu));
}
inline constexpr DimensionCell integerDimension(int16_t value) noexcept {
  return static_cast<uint16_t>(value);
}

// x0, y0, x1, y1.
struct ExtentPoints {
  CoordinateCell cells[4];
};
// P.x, P.y, Q.x, Q.y, R.x, R.y.
struct CellArrayPoints {
  CoordinateCell cells[6];
};
struct CellArrayDimensions {
  DimensionCell columns;
  DimensionCell rows;
};
static_assert(sizeof(ExtentPoints) == 32 && sizeof(CellArrayPoints) == 48 &&
              sizeof(CellArrayDimensions) == 8 && offsetof(CellArrayDimensions, rows) == 4);

// The record C_OpenCGI returns: its first word holds the address at which the binding stores
// the driver's LibraryRecord. The rest belongs to the driver.
struct CgiContext {
  LibraryRecord **library_slot;
};

using TableAddress = void (*)();
using OpenCgiFunction = void *(*)(int64_t zero);
using GetTableFunction = const TableAddress *(*)(void *context);

using PlainEntry = int16_t (*)(void *context);  // 6, 7, 144, 301, 306, 307, 308
using BeginPictureEntry = int16_t (*)(void *context, const char *name);
using ViewportModeEntry = int16_t (*)(void *context, int16_t mode, int64_t scale_bits);
using ExtentEntry = int16_t (*)(void *context, const CoordinateCell *extent);
using CellArrayEntry = int16_t (*)(void *context, const CoordinateCell *points,
                                   const DimensionCell *dimensions, int16_t precision, int32_t one,
                                   const uint8_t *rows);
using CellArrayBeginEntry = int16_t (*)(void *context, const CoordinateCell *points,
                                        const DimensionCell *dimensions, int16_t precision,
                                        int32_t a, int32_t b, int32_t c, int32_t d);
// Sets *pending non-zero when an error waits, codes[0] its number and codes[1] a detail.
using FetchErrorEntry = int16_t (*)(void *context, int32_t one, int32_t *pending, int16_t *codes);
using OpenDeviceEntry = int16_t (*)(void *context, const char *argument1, const char *argument2,
                                    int32_t zero, uint64_t driver_open_argument,
                                    void *status_record);
using ActivateDeviceEntry = int16_t (*)(void *context, const char *argument1);
using ViewportEntry = int16_t (*)(void *context, const CoordinateCell *cells);
using DriverStringsEntry = int16_t (*)(void *context, const char *first, const char *second,
                                       const char *third);

// Colour precision handed to the cell array entries: bits per pixel, negated.
inline constexpr int16_t kPrecisionThreeBytes = -24;
inline constexpr int16_t kPrecisionOneByte = -8;

// The filter's binding to one loaded driver library, kept for one import.
struct DriverBinding {
  LibraryRecord *library;
  void *context;
  const TableAddress *table;
};

}  // namespace ir::gdsf

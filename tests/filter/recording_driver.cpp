// An output driver library that records every call an import makes and can be told to fail
// at a chosen entry. Loaded by the filter as the host's driver library.
#include <array>
#include <cstring>

#include "filter/output_driver_binding.h"
#include "recording_driver.h"

namespace {

using ir::filter::test::DriverCall;
using ir::filter::test::RecordingDriver;
namespace gdsf = ir::gdsf;

// The one state that all entries write to and the exported accessor hands out. It outlives a
// single import, so calls and events add up until a test resets it.
RecordingDriver state;
// Holds the address of the state's librarySlot, so what the filter stores through the context is
// visible to the test. A reset assigns the state in place, so this address stays valid.
gdsf::CgiContext context{&state.librarySlot};
std::array<gdsf::TableAddress, gdsf::kTableEntries> table{};
char libraryName[LIBRARY_NAME_BUFFER_BYTES];

// Copies the bytes of a function pointer into an object pointer, the form in which the library
// entries carry addresses. The assertion stops the build where the two pointer kinds differ in
// size.
template <typename Fn>
void *objectAddress(Fn fn) {
  void *result = nullptr;
  static_assert(sizeof result == sizeof fn);
  std::memcpy(&result, &fn, sizeof result);
  return result;
}

// The call's failure when it is the chosen one: the status for entries with a status, else a
// pending error.
int16_t record(DriverCall call) {
  // Read first, because the call is moved into the log on the next line.
  const int entry = call.entry;
  state.calls.push_back(std::move(call));
  if (entry != state.failEntry) return 0;
  // The call just logged is part of the count. With failOnCall 2 the first call counts 1 and
  // passes, the second counts 2 and fails, and a third counts 3 and passes again.
  int count = 0;
  for (const DriverCall &c : state.calls) count += c.entry == entry ? 1 : 0;
  if (count != state.failOnCall) return 0;
  if (entry == gdsf::kOpenDevice || entry == gdsf::kCloseDevice || entry == gdsf::kCloseDriver)
    return state.failNumber;
  // The entry itself still returns 0. The failure shows only when the filter calls fetchError,
  // which hands it over.
  state.pending = true;
  state.pendingNumber = state.failNumber;
  state.pendingDetail = state.failDetail;
  return 0;
}

void addCells(DriverCall &call, const gdsf::CoordinateCell *cells, size_t n) {
  for (size_t i = 0; i < n; ++i) call.values.push_back(gdsf::cellInteger(cells[i]));
}

// The arguments of a call do not say which entry was called, so each such slot gets its own
// instantiation with the number built in.
template <int Entry>
int16_t plain(void *) {
  return record({Entry, {}, {}, {}});
}

// The name becomes a std::string, so it must not be null; the same holds for the text arguments of
// the other entries.
int16_t beginPicture(void *, const char *name) {
  return record({gdsf::kBeginPicture, {name}, {}, {}});
}

int16_t viewportMode(void *, int16_t mode, int64_t scaleBits) {
  return record({gdsf::kViewportMode, {}, {mode, scaleBits}, {}});
}

int16_t extent(void *, const gdsf::CoordinateCell *cells) {
  DriverCall call{gdsf::kExtent, {}, {}, {}};
  addCells(call, cells, 4);
  return record(std::move(call));
}

int16_t viewport(void *, const gdsf::CoordinateCell *cells) {
  DriverCall call{gdsf::kViewport, {}, {}, {}};
  addCells(call, cells, 4);
  return record(std::move(call));
}

// Lays out values the same way for both cell array entries: six point integers at 0 to 5, the two
// dimensions at 6 and 7, the precision at 8.
void addCellArray(DriverCall &call, const gdsf::CoordinateCell *points,
                  const gdsf::DimensionCell *dimensions, int16_t precision) {
  addCells(call, points, 6);
  // Only the low 16 bits count, read as a signed number: 0x10007 is recorded as 7.
  call.values.push_back(static_cast<int16_t>(dimensions[0] & 0xFFFF));
  call.values.push_back(static_cast<int16_t>(dimensions[1] & 0xFFFF));
  call.values.push_back(precision);
}

int16_t cellArray(void *, const gdsf::CoordinateCell *points, const gdsf::DimensionCell *dimensions,
                  int16_t precision, int32_t one, const uint8_t *rows) {
  DriverCall call{gdsf::kCellArray, {}, {}, {}};
  addCellArray(call, points, dimensions, precision);
  call.values.push_back(one);
  // Rows are taken as tightly packed: dimensions 4 and 2 give 24 bytes at three bytes per pixel,
  // else 8. The dimensions must not be negative, as the conversion to size_t would make them huge.
  const size_t bytes = static_cast<size_t>(static_cast<int16_t>(dimensions[0] & 0xFFFF)) *
                       static_cast<size_t>(static_cast<int16_t>(dimensions[1] & 0xFFFF)) *
                       (precision == gdsf::kPrecisionThreeBytes ? 3u : 1u);
  call.pixels.assign(rows, rows + bytes);
  return record(std::move(call));
}

int16_t cellArrayBegin(void *, const gdsf::CoordinateCell *points,
                       const gdsf::DimensionCell *dimensions, int16_t precision, int32_t a,
                       int32_t b, int32_t c, int32_t d) {
  DriverCall call{gdsf::kCellArrayBegin, {}, {}, {}};
  addCellArray(call, points, dimensions, precision);
  call.values.insert(call.values.end(), {a, b, c, d});
  return record(std::move(call));
}

// Logs directly instead of through record, so this entry cannot be made to fail itself.
int16_t fetchError(void *, int32_t one, int32_t *pending, int16_t *codes) {
  state.calls.push_back({gdsf::kFetchError, {}, {one}, {}});
  // With nothing pending the outputs are left untouched, so the caller has to clear them
  // beforehand.
  if (state.pending) {
    *pending = 1;
    codes[0] = state.pendingNumber;
    codes[1] = state.pendingDetail;
    // Cleared on delivery, so one failure is handed over once.
    state.pending = false;
  }
  return 0;
}

int16_t openDevice(void *, const char *argument1, const char *argument2, int32_t zero,
                   uint64_t openArgument, void *statusRecord) {
  return record(
      {gdsf::kOpenDevice,
       {argument1, argument2},
       {zero, static_cast<int64_t>(openArgument), reinterpret_cast<intptr_t>(statusRecord)},
       {}});
}

int16_t activateDevice(void *, const char *argument1) {
  return record({gdsf::kActivateDevice, {argument1}, {}, {}});
}

int16_t driverStrings(void *, const char *a, const char *b, const char *c) {
  return record({gdsf::kDriverStrings, {a, b, c}, {}, {}});
}

template <typename Fn>
void put(gdsf::Entry entry, Fn fn) {
  // The entry number is the index itself. Slots that are never put stay zero.
  table[static_cast<size_t>(entry)] = reinterpret_cast<gdsf::TableAddress>(fn);
}

void *openCgi(int64_t) {
  state.events.push_back("C_OpenCGI");
  return &context;
}

const gdsf::TableAddress *getTable(void *cgi) {
  state.events.push_back("C_GetGDSFAddr");
  // Accepts only the context that openCgi returned; the event is logged either way.
  if (cgi != &context) return nullptr;
  put(gdsf::kBeginPicture, &beginPicture);
  put(gdsf::kBeginPictureBody, &plain<gdsf::kBeginPictureBody>);
  put(gdsf::kEndPicture, &plain<gdsf::kEndPicture>);
  put(gdsf::kViewportMode, &viewportMode);
  put(gdsf::kExtent, &extent);
  put(gdsf::kCellArray, &cellArray);
  put(gdsf::kCellArrayBegin, &cellArrayBegin);
  put(gdsf::kCellArrayEnd, &plain<gdsf::kCellArrayEnd>);
  put(gdsf::kFetchError, &fetchError);
  put(gdsf::kAcknowledgeError, &plain<gdsf::kAcknowledgeError>);
  put(gdsf::kOpenDevice, &openDevice);
  put(gdsf::kActivateDevice, &activateDevice);
  put(gdsf::kDeactivateDevice, &plain<gdsf::kDeactivateDevice>);
  put(gdsf::kCloseDevice, &plain<gdsf::kCloseDevice>);
  put(gdsf::kCloseDriver, &plain<gdsf::kCloseDriver>);
  put(gdsf::kViewport, &viewport);
  put(gdsf::kDriverStrings, &driverStrings);
  return table.data();
}

int16_t unload(LibraryRecord *) {
  state.events.push_back("UnLoadGDSF");
  return 0;
}

// Static storage, because the host keeps using the entries after fltLoadPointers returns. Four is
// the most it fills.
LibraryEntry entries[4];

}  // namespace

extern "C" {

__attribute__((visibility("default"))) RecordingDriver *recording_driver_state() { return &state; }

// Without the table the list shrinks to three entries with no gap, while the others keep their
// numbers. The flag is read here, so it has to be set before the library is loaded.
__attribute__((visibility("default"))) LibraryEntry *fltLoadPointers(LibraryRecord *library) {
  int16_t n = 0;
  entries[n++] = {"C_OpenCGI", 1, objectAddress(&openCgi)};
  if (!state.withoutTable) entries[n++] = {"C_GetGDSFAddr", 2, objectAddress(&getTable)};
  entries[n++] = {"UnLoadGDSF", 3, objectAddress(&unload)};
  entries[n++] = {"szDLLName", 4, libraryName};
  library->entry_count = n;
  library->entries = entries;
  return entries;
}

}  // extern "C"

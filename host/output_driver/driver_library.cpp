// The library's face: fltLoadPointers and its entry table, the CGI contexts, and the GDSF
// table whose entries hand each call to the context's device.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filter/output_driver_binding.h"
#include "host/output_driver/device.h"
#include "ir_pcd/export.h"
#include "ir_pcd/loader.h"

namespace ir::output_driver {
namespace {

using gdsf::CoordinateCell;
using gdsf::DimensionCell;

// What C_OpenCGI hands out. The first word is the binding's slot for our library record.
struct Context {
  // fetchError and the other entries get this record back as a bare pointer and cast it to
  // Context.
  gdsf::CgiContext cgi;
  // Null after openCgi. Its address is published through cgi.library_slot, and unloadGdsf compares
  // the value found here to decide which contexts belong to a library.
  LibraryRecord *library;
  // Owned by the context and deleted in release(). It is set before openCgi hands the context out.
  Device *device;
  Context *next;
};
// The handle given out is the Context's own address, so code that reads it as a gdsf::CgiContext
// finds the right bytes only while cgi sits at offset 0.
static_assert(offsetof(Context, cgi) == 0);

// Contexts not yet closed with entry 308; UnLoadGDSF releases those of its library.
Context *liveContexts = nullptr;

// Walks the links rather than the nodes, so removing the head needs no special case: *link is then
// liveContexts itself. A context that is not in the list leaves it unchanged.
void unlink(Context *context) noexcept {
  for (Context **link = &liveContexts; *link != nullptr; link = &(*link)->next) {
    if (*link == context) {
      *link = context->next;
      return;
    }
  }
}

// Unlinks first, while context->next can still be read. The handle is dead afterwards, and the
// device is deleted without a call to close().
void release(Context *context) noexcept {
  unlink(context);
  delete context->device;
  delete context;
}

// Only null is detected. Any other pointer must be one that openCgi returned and that has not been
// released yet.
Device *deviceOf(void *context) noexcept {
  return context != nullptr ? static_cast<Context *>(context)->device : nullptr;
}

// An entry whose failures wait for entry 300: a planned failure replaces its work.
template <typename Work>
int16_t deferredEntry(void *context, gdsf::Entry entry, Work work) noexcept {
  // The result is 0 even when the entry fails, because the error waits in the device; kBadRequest
  // comes back only when there is no device to hold it. failsNow() counts calls, so it must run
  // exactly once per entry call. With a plan of "107:2" the first strip is drawn, the second
  // raises the planned error instead of drawing, and the third is drawn again.
  Device *device = deviceOf(context);
  if (device == nullptr) return kBadRequest;
  if (device->failsNow(entry))
    device->raise(device->plannedError());
  else
    work(*device);
  return 0;
}

int16_t beginPicture(void *context, const char *) noexcept {
  return deferredEntry(context, gdsf::kBeginPicture, [](Device &d) { d.beginPicture(); });
}
int16_t beginPictureBody(void *context) noexcept {
  return deferredEntry(context, gdsf::kBeginPictureBody, [](Device &d) { d.beginBody(); });
}
int16_t endPicture(void *context) noexcept {
  return deferredEntry(context, gdsf::kEndPicture, [](Device &d) { d.endPicture(); });
}
// The file is always extent-sized, so the viewport mode and the driver strings change nothing.
int16_t viewportMode(void *context, int16_t, int64_t) noexcept {
  // The work is empty, but going through deferredEntry still counts the call, so a failure can be
  // planned for this entry too.
  return deferredEntry(context, gdsf::kViewportMode, [](Device &) {});
}
int16_t driverStrings(void *context, const char *, const char *, const char *) noexcept {
  return deferredEntry(context, gdsf::kDriverStrings, [](Device &) {});
}
int16_t extent(void *context, const CoordinateCell *cells) noexcept {
  return deferredEntry(context, gdsf::kExtent, [cells](Device &d) { d.setExtent(cells); });
}
int16_t cellArray(void *context, const CoordinateCell *points, const DimensionCell *dimensions,
                  int16_t precision, int32_t, const uint8_t *rows) noexcept {
  // Capturing by reference is fine here, since deferredEntry runs the work before it returns and
  // keeps no copy.
  return deferredEntry(context, gdsf::kCellArray,
                       [&](Device &d) { d.drawCells(points, dimensions, precision, rows); });
}
int16_t cellArrayBegin(void *context, const CoordinateCell *points, const DimensionCell *dimensions,
                       int16_t precision, int32_t, int32_t, int32_t, int32_t) noexcept {
  return deferredEntry(context, gdsf::kCellArrayBegin,
                       [&](Device &d) { d.beginCellArray(points, dimensions, precision); });
}
int16_t cellArrayEnd(void *context) noexcept {
  return deferredEntry(context, gdsf::kCellArrayEnd, [](Device &d) { d.endCellArray(); });
}
int16_t acknowledgeError(void *context) noexcept {
  // Does not touch the pending error; handing it out and clearing it is the job of fetchError.
  return deferredEntry(context, gdsf::kAcknowledgeError, [](Device &) {});
}
int16_t activateDevice(void *context, const char *name) noexcept {
  return deferredEntry(context, gdsf::kActivateDevice, [name](Device &d) { d.activate(name); });
}
int16_t deactivateDevice(void *context) noexcept {
  return deferredEntry(context, gdsf::kDeactivateDevice, [](Device &d) { d.deactivate(); });
}

int16_t fetchError(void *context, int32_t, int32_t *pending, int16_t *codes) noexcept {
  Device *device = deviceOf(context);
  if (device == nullptr || pending == nullptr || codes == nullptr) return kBadRequest;
  // Only one arm runs. When this entry is the planned failure, the device's own error is not
  // fetched and stays for the next call: with 161 pending and a plan of "300", the first fetch
  // reports 1 and the second 161.
  const std::optional<DriverError> error =
      device->failsNow(gdsf::kFetchError) ? device->plannedError() : device->fetchError();
  *pending = error ? 1 : 0;
  // The codes are written only when there is an error, so the caller must look at *pending before
  // reading them.
  if (error) {
    codes[0] = error->number;
    codes[1] = error->detail;
  }
  return 0;
}

int16_t openDevice(void *context, const char *argument1, const char *, int32_t, uint64_t,
                   void *) noexcept {
  Device *device = deviceOf(context);
  if (device == nullptr) return kBadRequest;
  // Returns before open(), so a planned failure leaves the device closed. Only the error number
  // fits in a status; the detail is dropped.
  if (device->failsNow(gdsf::kOpenDevice)) return device->plannedError().number;
  return device->open(argument1);
}

int16_t closeDevice(void *context) noexcept {
  Device *device = deviceOf(context);
  if (device == nullptr) return kBadRequest;
  // The plan is consulted first but close() runs either way, so a planned failure changes the
  // returned status and not the clean-up.
  const bool fails = device->failsNow(gdsf::kCloseDevice);
  const int16_t status = device->close();
  return fails ? device->plannedError().number : status;
}

int16_t viewport(void *context, const CoordinateCell *cells) noexcept {
  Device *device = deviceOf(context);
  // Cells are only checked for null, not used. A call refused here returns before failsNow() and
  // so does not count towards a planned failure.
  if (device == nullptr || cells == nullptr) return kBadRequest;
  return device->failsNow(gdsf::kViewport) ? device->plannedError().number : 0;
}

// Closing the driver ends the context, whatever state its device is in.
int16_t closeDriver(void *context) noexcept {
  Device *device = deviceOf(context);
  if (device == nullptr) return kBadRequest;
  // The status must be worked out before release(), because plannedError() reads the device that
  // release() deletes.
  const int16_t status = device->failsNow(gdsf::kCloseDriver) ? device->plannedError().number : 0;
  device->close();
  // Frees the device and the context together, so the caller must not pass this handle to any
  // entry again.
  release(static_cast<Context *>(context));
  return status;
}

// The declared entry type is named at each slot, so a signature that drifts from the
// binding's does not compile.
template <typename Declared>
gdsf::TableAddress slot(Declared entry) noexcept {
  // Whoever calls through the table must convert the address back to the same entry type first.
  return reinterpret_cast<gdsf::TableAddress>(entry);
}

// Built on the first call and then shared by all contexts; what differs between them lives in
// Context and Device.
const std::array<gdsf::TableAddress, gdsf::kTableEntries> &gdsfTable() noexcept {
  static const std::array<gdsf::TableAddress, gdsf::kTableEntries> table = [] {
    // Entries not assigned below stay zero.
    std::array<gdsf::TableAddress, gdsf::kTableEntries> t{};
    t[gdsf::kBeginPicture] = slot<gdsf::BeginPictureEntry>(&beginPicture);
    t[gdsf::kBeginPictureBody] = slot<gdsf::PlainEntry>(&beginPictureBody);
    t[gdsf::kEndPicture] = slot<gdsf::PlainEntry>(&endPicture);
    t[gdsf::kViewportMode] = slot<gdsf::ViewportModeEntry>(&viewportMode);
    t[gdsf::kExtent] = slot<gdsf::ExtentEntry>(&extent);
    t[gdsf::kCellArray] = slot<gdsf::CellArrayEntry>(&cellArray);
    t[gdsf::kCellArrayBegin] = slot<gdsf::CellArrayBeginEntry>(&cellArrayBegin);
    t[gdsf::kCellArrayEnd] = slot<gdsf::PlainEntry>(&cellArrayEnd);
    t[gdsf::kFetchError] = slot<gdsf::FetchErrorEntry>(&fetchError);
    t[gdsf::kAcknowledgeError] = slot<gdsf::PlainEntry>(&acknowledgeError);
    t[gdsf::kOpenDevice] = slot<gdsf::OpenDeviceEntry>(&openDevice);
    t[gdsf::kActivateDevice] = slot<gdsf::ActivateDeviceEntry>(&activateDevice);
    t[gdsf::kDeactivateDevice] = slot<gdsf::PlainEntry>(&deactivateDevice);
    t[gdsf::kCloseDevice] = slot<gdsf::PlainEntry>(&closeDevice);
    t[gdsf::kCloseDriver] = slot<gdsf::PlainEntry>(&closeDriver);
    t[gdsf::kViewport] = slot<gdsf::ViewportEntry>(&viewport);
    t[gdsf::kDriverStrings] = slot<gdsf::DriverStringsEntry>(&driverStrings);
    return t;
  }();
  return table;
}

void *openCgi(int64_t) noexcept {
  auto *context = new (std::nothrow) Context{};
  if (context == nullptr) return nullptr;
  // The variable is read at each open, so every context has its own plan and its own call counts.
  context->device = new (std::nothrow) Device(parseFailurePlan(std::getenv(kFailAtVariable)));
  if (context->device == nullptr) {
    // The context is not in the list yet, so a plain delete is enough and release() is not needed.
    delete context;
    return nullptr;
  }
  // This points into the context itself, so a Context must stay at its address and never be copied
  // or moved.
  context->cgi.library_slot = &context->library;
  // Linked last, so the list holds only contexts that have a device.
  context->next = liveContexts;
  liveContexts = context;
  return context;
}

// The argument is ignored and each caller gets the same table, which is not theirs to free.
const gdsf::TableAddress *getGdsfTable(void *) noexcept { return gdsfTable().data(); }

// Contexts whose 308 never came are released with their library; the library may then go.
int16_t unloadGdsf(LibraryRecord *library) noexcept {
  for (Context *context = liveContexts; context != nullptr;) {
    // Read before release(), which deletes the node that holds the link.
    Context *next = context->next;
    if (context->library == library) release(context);
    context = next;
  }
  return 0;
}

// Entry addresses are stored as object pointers; the copy avoids a conditionally supported cast.
template <typename Declared>
void *entryAddress(Declared fn) noexcept {
  void *address = nullptr;
  static_assert(sizeof address == sizeof fn);
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

// One static table serves every caller, so its address stays valid between calls.
LibraryEntry *entryTable() noexcept {
  static LibraryEntry entries[] = {
      {gdsf::kOpenCgiName, 1, entryAddress<gdsf::OpenCgiFunction>(&openCgi)},
      {gdsf::kGetTableName, 2, entryAddress<gdsf::GetTableFunction>(&getGdsfTable)},
      {"UnLoadGDSF", 3, entryAddress<LibraryUnloadFunction>(&unloadGdsf)},
  };
  // The number of rows above must agree with kEntryCount, which is what fltLoadPointers reports;
  // change both together.
  return entries;
}
constexpr int16_t kEntryCount = 3;

}  // namespace
}  // namespace ir::output_driver

extern "C" IR_PCD_API LibraryEntry *fltLoadPointers(LibraryRecord *library) noexcept {
  LibraryEntry *entries = ir::output_driver::entryTable();
  // A null record only skips the filling in; the table is returned in both cases.
  if (library != nullptr) {
    library->entry_count = ir::output_driver::kEntryCount;
    library->entries = entries;
  }
  return entries;
}

// Binding to the host's output driver library and the device calls an import makes on it.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "filter/filter_internal.h"
#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"

namespace ir::filter {
namespace {

using gdsf::DriverBinding;

// The lookup's address is copied bit for bit into the caller's function pointer type. A null
// address gives a null Fn, so OpenGDSF tests each result before calling it.
template <typename Fn>
Fn libraryFunction(LibraryRecord *library, const char *name) noexcept {
  void *address = UnxGetProcAddr(library, name);
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// One buffer serves both steps: it carries the bare library name into FindFilter and is then what
// UnxLoadSharedLib opens. Null means the filter was not found or did not load.
LibraryRecord *loadDriverLibrary() noexcept {
  std::array<char, LIBRARY_NAME_BUFFER_BYTES> path{};
  copyField(path.data(), path.size(), gdsf::kDriverLibraryName);
  // The size goes as a signed 16-bit value, so LIBRARY_NAME_BUFFER_BYTES must stay at or below
  // 32767.
  if (FindFilter(path.data(), static_cast<int16_t>(path.size())) == 0) {
    std::fprintf(stderr, "error: unable to find filter: %s\n", gdsf::kDriverLibraryName);
    return nullptr;
  }
  return UnxLoadSharedLib(path.data());
}

// Calls a plain entry when the driver has it; 0 otherwise.
int16_t callPlain(SetupRecord &setup, gdsf::Entry entry) noexcept {
  auto fn = driverEntry<gdsf::PlainEntry>(setup, entry);
  // A missing entry and a successful call both give 0, so callers cannot tell them apart.
  return fn != nullptr ? fn(driverContext(setup)) : 0;
}

// The driver error pending after a begin or open call, reported once.
int32_t reportPendingError(SetupRecord &setup) noexcept {
  // Zeroed because cgierror reads codes[0] and codes[1] once the driver says an error is pending;
  // a code left at 0 then maps to no error.
  int16_t codes[2] = {0, 0};
  const int32_t code = cgierror(setup, codes);
  reportFailure(setup, code);
  return code;
}

}  // namespace

// Null has two causes: there is no binding, or OpenGDSF got no context from the library and kept
// the binding with a null one.
void *driverContext(const SetupRecord &setup) noexcept {
  const auto *binding = static_cast<const DriverBinding *>(setup.driver_binding);
  return binding != nullptr ? binding->context : nullptr;
}

// A null library makes this load the driver itself. On failure only a library loaded here is
// unloaded, and the caller keeps its own. On success the binding takes the library over in both
// cases, since CloseGDSF unloads whatever the binding names.
DriverBinding *OpenGDSF(LibraryRecord *library) noexcept {
  const bool loadedHere = library == nullptr;
  if (loadedHere) library = loadDriverLibrary();
  if (library == nullptr) return nullptr;

  void *context = nullptr;
  if (auto openCgi = libraryFunction<gdsf::OpenCgiFunction>(library, gdsf::kOpenCgiName)) {
    context = openCgi(0);
    // The driver finds its own library record through the slot its context names.
    if (context != nullptr) {
      auto *cgi = static_cast<gdsf::CgiContext *>(context);
      if (cgi->library_slot != nullptr) *cgi->library_slot = library;
    }
  }
  // Asked for after the library slot is filled, because getTable receives the same context.
  auto getTable = libraryFunction<gdsf::GetTableFunction>(library, gdsf::kGetTableName);
  const gdsf::TableAddress *table = getTable != nullptr ? getTable(context) : nullptr;
  auto *binding = table != nullptr
                      ? static_cast<DriverBinding *>(qmxPtrGlobalAlloc(sizeof(DriverBinding)))
                      : nullptr;
  // One test covers three failures: no table function, a null table and a failed allocation.
  if (binding == nullptr) {
    if (loadedHere) UnxFreeSharedLib(library);
    return nullptr;
  }
  *binding = DriverBinding{library, context, table};
  return binding;
}

// The order matters: the close entry is code inside the library, so it runs before the unload, and
// the binding is freed last because the library is read from it. The result is the driver's own
// number, not passed through maperror. A setup still pointing to this binding must not reach
// driverEntry again.
int32_t CloseGDSF(DriverBinding *binding) noexcept {
  if (binding == nullptr) return 0;
  int16_t status = 0;
  if (binding->table != nullptr) {
    if (auto close = reinterpret_cast<gdsf::PlainEntry>(binding->table[gdsf::kCloseDriver]))
      status = close(binding->context);
  }
  UnxFreeSharedLib(binding->library);
  qmxPtrGlobalFree(binding);
  return status;
}

// Turns a driver number into a filter code; 0 and 76 count as success and unlisted numbers give
// 26. Callers widen a signed 16-bit number first, so -1 arrives as 4294967295 and also ends as 26.
int32_t maperror(uint32_t code, int32_t detail) noexcept {
  if (code == 0 || code == 76) return 0;
  if (code == 20) return 65;
  if (code >= 21 && code <= 26) return 12;
  if (code >= 161 && code <= 166) return 13;
  if (code == 168) return 25;
  if (code == 300) return 27;
  if (code == 301) return 23;
  // The detail matters for 302 alone. OpenDevice passes 0 and CloseDevice 2, so there 302 gives
  // 14; only cgierror, with a second code of 269, can give 9.
  if (code == 302) return detail == 269 ? 9 : 14;
  if (code == 303) return 15;
  if (code == 304 || code == 305) return 19;
  if (code == 901) return kStopped;
  return 26;
}

// The caller supplies room for two codes. They are read only when the driver sets pending to
// nonzero, and the result can still be 0, as for code 76.
int32_t cgierror(SetupRecord &setup, int16_t *codes) noexcept {
  auto fetch = driverEntry<gdsf::FetchErrorEntry>(setup, gdsf::kFetchError);
  if (fetch == nullptr || codes == nullptr) return 0;
  int32_t pending = 0;
  fetch(driverContext(setup), 1, &pending, codes);
  if (pending == 0) return 0;
  return maperror(static_cast<uint32_t>(static_cast<int32_t>(codes[0])), codes[1]);
}

// Opens the device, looks for a pending error, then activates it and looks again. Without a
// binding it fails with 27 before the host or the driver is called.
int32_t OpenDevice(SetupRecord &setup) noexcept {
  if (setup.driver_binding == nullptr) return kDriverOrMemoryMissing;
  // The announcement of the progress range asks nothing: the host's answer has no meaning.
  if (setup.status_record != nullptr)
    static_cast<void>(
        CallGetSet_Status(setup.status_record->status_function, setup.status_record->context, 0, -1,
                          setup.status_range_start, setup.status_range_end, 0, nullptr));

  if (auto open = driverEntry<gdsf::OpenDeviceEntry>(setup, gdsf::kOpenDevice)) {
    const int16_t status = open(driverContext(setup), setup.open_argument1, setup.open_argument2, 0,
                                setup.driver_open_argument, setup.status_record);
    if (status != 0) {
      // Some driver numbers are warnings: the device is then open.
      const int32_t code = maperror(static_cast<uint32_t>(static_cast<int32_t>(status)), 0);
      reportFailure(setup, code);
      return code;
    }
  }
  if (const int32_t code = reportPendingError(setup); code != 0) return code;

  if (auto activate = driverEntry<gdsf::ActivateDeviceEntry>(setup, gdsf::kActivateDevice))
    activate(driverContext(setup), setup.open_argument1);
  // The activation error is fetched before the close call and reported after it, so the close
  // cannot replace the code that is returned.
  int16_t codes[2] = {0, 0};
  const int32_t code = cgierror(setup, codes);
  if (code == 0) return 0;
  callPlain(setup, gdsf::kCloseDevice);
  reportFailure(setup, code);
  return code;
}

// A pending error does not stop the close: it is reported, the device is closed, and the error is
// returned unless the close fails with a code of its own.
int32_t CloseDevice(SetupRecord &setup) noexcept {
  if (setup.driver_binding == nullptr) return 0;
  callPlain(setup, gdsf::kDeactivateDevice);
  int16_t codes[2] = {0, 0};
  const int32_t pending = cgierror(setup, codes);
  reportFailure(setup, pending);
  const int16_t status = callPlain(setup, gdsf::kCloseDevice);
  if (status != 0) {
    const int32_t code = maperror(static_cast<uint32_t>(static_cast<int32_t>(status)), 2);
    // A close status of 76 maps to 0, so an earlier pending error still becomes the result.
    if (code != 0) {
      reportFailure(setup, code);
      return code;
    }
  }
  return pending;
}

// The begin entry's own result is not used; success or failure comes from the error the driver
// holds afterwards.
int32_t BeginPic(SetupRecord &setup, const char *name) noexcept {
  if (auto begin = driverEntry<gdsf::BeginPictureEntry>(setup, gdsf::kBeginPicture))
    begin(driverContext(setup), name);
  return reportPendingError(setup);
}

int32_t BeginPicBody(SetupRecord &setup) noexcept {
  callPlain(setup, gdsf::kBeginPictureBody);
  return reportPendingError(setup);
}

// No error is fetched here, so one raised by this call is first looked for at the next cgierror
// call, such as the one in CloseDevice.
int32_t EndPic(SetupRecord &setup) noexcept {
  callPlain(setup, gdsf::kEndPicture);
  return 0;
}

// Null points send zero cells. Mode 1 skips the mode entry. The result is the viewport entry's own
// number, not mapped by maperror, or 0 when the driver lacks that entry.
int32_t SetViewport(SetupRecord &setup, int16_t form, const uint64_t *points,
                    int16_t mode) noexcept {
  gdsf::ExtentPoints cells{};
  if (points != nullptr) {
    for (size_t i = 0; i < 4; ++i)
      cells.cells[i] = form == 0 ? gdsf::integerCell(gdsf::cellInteger(points[i])) : points[i];
  }
  if (mode != 1) {
    // The scale travels in an integer parameter, so 1.0 is passed as its bit pattern
    // 0x3FF0000000000000 and not as the integer 1.
    if (auto setMode = driverEntry<gdsf::ViewportModeEntry>(setup, gdsf::kViewportMode))
      setMode(driverContext(setup), mode, std::bit_cast<int64_t>(1.0));
  }
  auto viewport = driverEntry<gdsf::ViewportEntry>(setup, gdsf::kViewport);
  return viewport != nullptr ? viewport(driverContext(setup), cells.cells) : 0;
}

}  // namespace ir::filter

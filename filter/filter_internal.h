// The filter's internal interface: the import driver, the output driver binding and the
// exchanges with the host's status function, and the setup and profile logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "filter/output_driver_binding.h"
#include "ir_pcd/filter.h"

namespace ir::filter {

// Filter codes.
inline constexpr int32_t kBadFormat = -1;
inline constexpr int32_t kSourceUnusable = 7;
inline constexpr int32_t kDecodingFailed = 14;
inline constexpr int32_t kDriverOrMemoryMissing = 27;
inline constexpr int32_t kStopped = 61;

inline constexpr uint32_t kSetupAllocationBytes = FILTER_OPTIONS_BYTES + SETUP_RECORD_EXTRA_BYTES;

// Copies text into a field of `size` bytes, cutting it so that the terminating zero fits.
void copyField(char *field, size_t size, const char *text) noexcept;
template <size_t N>
void copyField(char (&field)[N], const char *text) noexcept {
  copyField(field, N, text);
}

// A file name given as an import or identification source may be read: a regular file, or
// "stdin" (the process's own stream, as the streams take that name). A FIFO, socket, device or
// folder is refused before it is opened, as a file that is no Image Pac is.
[[nodiscard]] bool namedSourceReadable(const char *name) noexcept;

// The setup record behind a handle, or null when the handle does not lock or its block is too
// small to be one.
[[nodiscard]] SetupRecord *lockSetup(MemHandle handle) noexcept;

// The import driver.
[[nodiscard]] int32_t ir_pcd(SetupRecord &setup) noexcept;

// Output driver binding.
[[nodiscard]] gdsf::DriverBinding *OpenGDSF(LibraryRecord *library) noexcept;
[[nodiscard]] int32_t CloseGDSF(gdsf::DriverBinding *binding) noexcept;
[[nodiscard]] int32_t OpenDevice(SetupRecord &setup) noexcept;
[[nodiscard]] int32_t CloseDevice(SetupRecord &setup) noexcept;
[[nodiscard]] int32_t BeginPic(SetupRecord &setup, const char *name) noexcept;
[[nodiscard]] int32_t BeginPicBody(SetupRecord &setup) noexcept;
int32_t EndPic(SetupRecord &setup) noexcept;
// Form 0: the low 16 bits of each of the four 8-byte cells; other forms pass them unchanged.
[[nodiscard]] int32_t SetViewport(SetupRecord &setup, int16_t form, const uint64_t *points,
                                  int16_t mode) noexcept;
[[nodiscard]] int32_t cgierror(SetupRecord &setup, int16_t *codes) noexcept;
[[nodiscard]] int32_t maperror(uint32_t code, int32_t detail) noexcept;

// The binding's table entry as its type; null when there is no binding or no such entry.
template <typename Fn>
[[nodiscard]] Fn driverEntry(const SetupRecord &setup, gdsf::Entry entry) noexcept {
  const auto *binding = static_cast<const gdsf::DriverBinding *>(setup.driver_binding);
  if (binding == nullptr || binding->table == nullptr) return nullptr;
  return reinterpret_cast<Fn>(binding->table[entry]);
}
[[nodiscard]] void *driverContext(const SetupRecord &setup) noexcept;

// Status function exchanges.
inline constexpr size_t kReportArguments = 10;
using ReportArguments = std::initializer_list<uint64_t>;

[[nodiscard]] int32_t CallGetSet_Status(StatusFunction function, void *context, int32_t kind,
                                        int32_t code, int32_t value1, int32_t value2,
                                        int32_t reportClass, const uint64_t *address) noexcept;
[[nodiscard]] int32_t reportClass(int32_t code) noexcept;
[[nodiscard]] int32_t err_hand(SetupRecord &setup, int32_t code, int32_t kind,
                               const uint64_t *arguments) noexcept;
int32_t qmxgen_error(SetupRecord &setup, int32_t code, ReportArguments arguments = {}) noexcept;
[[nodiscard]] int32_t ask_yesno(SetupRecord &setup, int32_t code,
                                ReportArguments arguments = {}) noexcept;
int32_t message(SetupRecord &setup, int32_t code, ReportArguments arguments = {}) noexcept;
[[nodiscard]] int32_t esc_chk(SetupRecord &setup) noexcept;
[[nodiscard]] int32_t chk_esc(SetupRecord &setup) noexcept;
void set_err(SetupRecord &setup, int32_t value) noexcept;
// Reports a filter code met by the import once; 0 and 61 are never reported.
void reportFailure(SetupRecord &setup, int32_t code, ReportArguments arguments = {}) noexcept;

// Setup and options.
inline constexpr uint16_t kStringMode = 1;
inline constexpr uint16_t kStringDriver = 4;
inline constexpr uint16_t kStringColourTableSource = 5;
inline constexpr uint16_t kStringFont = 7;
inline constexpr uint16_t kStringColour = 8;
inline constexpr uint16_t kStringFile = 9;

// Profile keys of the three options; each holds the option value itself.
inline constexpr const char *kOutputFormatKey = "OutputFormat";
inline constexpr const char *kResolutionKey = "Resolution";
inline constexpr const char *kTransformKey = "Transform";

uint32_t LoadString(void *module, uint16_t id, char *buffer, uint32_t size) noexcept;
int32_t EscapeSetup(MemHandle handle, int32_t code, int32_t size, void *data, void *out,
                    int32_t persist) noexcept;
[[nodiscard]] int32_t xLoadProfile(SetupRecord &setup, bool loadFonts, bool loadColours) noexcept;
int32_t qmxSetOptions(SetupRecord &setup) noexcept;
int32_t xUseDefaultSettings(SetupRecord &setup) noexcept;
[[nodiscard]] int32_t SetDriverMode(int32_t mode, SetupRecord &setup) noexcept;
// Takes one colour value ("(r, g, b), "name"") into entry k of the colour table.
void parseColourEntry(SetupRecord &setup, size_t k, char *value) noexcept;
// Takes one font value into entry j (0-based) of the font lists.
void parseFontEntry(SetupRecord &setup, size_t j, char *value) noexcept;

// Process-wide state written by CreateSetup.
extern void *hInst;
char *libraryPathBuffer() noexcept;  // the "szDLLName" buffer of the entry table

}  // namespace ir::filter

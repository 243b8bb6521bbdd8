// The escape interface: the host sets the output format, transform, resolution and the source
// callback of a setup, optionally keeping the first three in the setup's profile.
#include <array>
#include <cstdio>
#include <cstring>

#include "filter/filter_internal.h"
#include "ir_pcd/pcd_types.h"
#include "ir_pcd/profile.h"

namespace ir::filter {
namespace {

constexpr int32_t kEscapeFormat = 22;
constexpr int32_t kEscapeTransform = 23;
constexpr int32_t kEscapeResolution = 24;
constexpr int32_t kEscapeSourceCallback = 81;
constexpr int32_t kEscapeHostByte = 82;
constexpr int32_t kEscapeGetOptions = 43;  // asks a host-kept setup for its options block
constexpr int32_t kEscapeSetOptions = 42;  // hands it back

// Indexed by the host's value, giving the stored transform: 1 becomes 4 and 3 becomes 7. The eight
// results are all different. The range check in applyOption must match the length of this table.
constexpr int32_t kTransformForEscape[] = {0, 4, 3, 7, 2, 5, 1, 6};

struct OptionChange {
  const char *key = nullptr;  // null when nothing changed
  int32_t value = 0;
};

// Returns the key and the value as stored. A refused value leaves the options as they were and
// returns a null key, which makes persistChange do nothing.
OptionChange applyOption(SetupOptions &options, int32_t code, int32_t value) noexcept {
  switch (code) {
  case kEscapeFormat: {
    // The host's 0, 2 and 3 become 10, 11 and 13; anything else, including 1, becomes 0 and is
    // refused.
    const int32_t format = value == 0 ? 10 : value == 2 ? 11 : value == 3 ? 13 : 0;
    if (format == 0) return {};
    options.output_format = format;
    return {kOutputFormatKey, format};
  }
  case kEscapeTransform:
    if (value < 0 || value > 7) return {};
    options.transform = kTransformForEscape[value];
    // The translated value is returned, so a host value of 3 is kept in the profile as 7.
    return {kTransformKey, options.transform};
  case kEscapeResolution:
    if (value < 1 || value > pcd64Base) return {};
    options.resolution = value;
    return {kResolutionKey, value};
  default:
    return {};
  }
}

void persistChange(const SetupRecord &setup, const OptionChange &change) noexcept {
  // A setup made from the defaults has no profile to keep anything in.
  if (change.key == nullptr || setup.profile_section[0] == '\0' || setup.profile_file[0] == '\0')
    return;
  // Sixteen bytes hold the longest 32-bit number, -2147483648, which takes 11 characters and the
  // zero.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%d", change.value);
  WritePrivateProfileString(setup.profile_section, change.key, text.data(), setup.profile_file);
}

}  // namespace

int32_t EscapeSetup(MemHandle, int32_t, int32_t, void *, void *, int32_t) noexcept { return 0; }

}  // namespace ir::filter

extern "C" int32_t xEscapeSetup(MemHandle handle, int32_t code, int32_t size, void *data, void *out,
                                int32_t persist) noexcept {
  using namespace ir::filter;
  if (handle == nullptr) return 0;
  SetupRecord *setup = lockSetup(handle);
  const bool ours = setup != nullptr && setup->magic == SETUP_RECORD_MAGIC;

  // These must stay in step with the kEscape constants that the branches below and applyOption
  // handle.
  const bool known = code == 22 || code == 23 || code == 24 || code == 81 || code == 82;
  if (!known) return EscapeSetup(handle, code, size, data, out, persist);

  SetupOptions copy{};
  if (!ours) EscapeSetup(handle, kEscapeGetOptions, FILTER_OPTIONS_BYTES, nullptr, &copy, 0);
  // Lets the code below serve both cases: our own record is edited in place, while for any other
  // handle the changes go into the copy, which is handed back at the end.
  SetupOptions &options = ours ? setup->options : copy;

  if (code == kEscapeSourceCallback) {
    if (size == 8) {
      // Here data is the callback address itself, not a pointer to it, so a null data clears the
      // callback.
      StreamCallback callback = nullptr;
      static_assert(sizeof callback == sizeof data);
      std::memcpy(&callback, &data, sizeof callback);
      options.source_callback = callback;
    }
  } else if (code == kEscapeHostByte) {
    if (size == 8 && data != nullptr) options.escape82_value = *static_cast<const uint8_t *>(data);
  } else if (data != nullptr) {
    int32_t value;
    // Copied because data need not be aligned for a 32-bit read.
    std::memcpy(&value, data, sizeof value);
    const OptionChange change = applyOption(options, code, value);
    // Only our own record has the profile names needed to keep a change.
    if (ours && persist != 0) persistChange(*setup, change);
  }

  if (!ours) EscapeSetup(handle, kEscapeSetOptions, FILTER_OPTIONS_BYTES, &copy, nullptr, 0);
  GlobalUnlock(handle);
  return 0;
}

// Answers kept in fixed tables, so that no call can fail for want of memory except the
// native allocation itself.
#include "host/option_service/option_service_control.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "runtime/host_services/host_services.h"

// The signatures must be the ones libir_pcd looks the services up with.
static_assert(std::is_convertible_v<decltype(&UTGetGlobalOption), ir::host::GetGlobalOptionFn>);
static_assert(
    std::is_convertible_v<decltype(&UTGetGlobalOptionSet), ir::host::GetGlobalOptionSetFn>);
static_assert(std::is_convertible_v<decltype(&UTGetOption), ir::host::GetOptionFn>);
static_assert(std::is_convertible_v<decltype(&SYSNativeAlloc), ir::host::NativeAllocFn>);
static_assert(std::is_convertible_v<decltype(&SYSNativeFree), ir::host::NativeFreeFn>);
static_assert(std::is_convertible_v<decltype(&SYSNativeLock), ir::host::NativeLockFn>);
static_assert(std::is_convertible_v<decltype(&SYSNativeUnlock), ir::host::NativeUnlockFn>);
static_assert(std::is_convertible_v<OptionServiceFileCreationHook, ir::host::FileCreationHook>);

namespace ir::host_stand_in {
namespace {

// An 8-byte lead-in and 256 bytes of text, so the longest folder that fits has 255 characters and
// a terminator.
constexpr uint32_t kTemporaryFolderBlockBytes = 264;
constexpr uint8_t kFiller = 0x55;
constexpr uint8_t kUnsetNativeByte = 0xCD;  // native memory is not zeroed
constexpr uint32_t kBlockMagic = 0x4E415456;

// One slot of a fixed table. Only the first size bytes count: a shorter value stored over a longer
// one leaves old bytes behind it, which answer never copies.
struct StoredOption {
  bool used = false;
  int32_t option = 0;
  uint32_t size = 0;
  std::array<uint8_t, OPTION_SERVICE_MAX_VALUE_BYTES> bytes{};
};
using OptionTable = std::array<StoredOption, OPTION_SERVICE_MAX_OPTIONS>;

struct NativeBlock {
  uint32_t magic;
  int32_t locks;
  uint8_t *data;
};

// Everything the control functions set and the services read. The two option tables are separate,
// so the same option number can hold a different value in each.
struct ServiceState {
  OptionTable global_options;
  OptionTable set_options;
  bool option_set_available = false;
  bool fail_alloc = false;
  bool fail_lock = false;
  OptionServiceCounts counts{};
};

ServiceState &state() noexcept {
  static ServiceState s;
  return s;
}

// The option set's identity; only this address is accepted by UTGetOption.
int optionSetToken;

// Slots are not kept in order, so the whole table is scanned. store reuses the slot of an option
// already present, which keeps each number in at most one slot and makes the first match the right
// one.
StoredOption *find(OptionTable &table, int32_t option) noexcept {
  for (StoredOption &stored : table)
    if (stored.used && stored.option == option) return &stored;
  return nullptr;
}

// A null value is accepted only with size 0, which stores an option that is set but empty.
int32_t store(OptionTable &table, int32_t option, const void *value, uint32_t size) noexcept {
  if (size > OPTION_SERVICE_MAX_VALUE_BYTES || (value == nullptr && size != 0)) return -1;
  StoredOption *slot = find(table, option);
  // Skipped when the option already has a slot, so a value can be replaced even when all 16 slots
  // are taken; only a new option then gets -1.
  for (size_t i = 0; slot == nullptr && i < table.size(); ++i)
    if (!table[i].used) slot = &table[i];
  if (slot == nullptr) return -1;
  slot->used = true;
  slot->option = option;
  slot->size = size;
  if (size != 0) std::memcpy(slot->bytes.data(), value, size);
  return 0;
}

// Resets the whole slot, which also makes it free for another option.
void clear(OptionTable &table, int32_t option) noexcept {
  if (StoredOption *stored = find(table, option)) *stored = StoredOption{};
}

// Both option services answer through here. The stored size is checked before any copy: with 264
// bytes stored and *size 100, value stays untouched, *size becomes 264, and the caller can try
// again with enough room. When the option is not set, *size is left as it was.
int32_t answer(OptionTable &table, int32_t option, void *value, uint32_t *size) noexcept {
  if (value == nullptr || size == nullptr) return OPTION_SERVICE_BAD_ARGUMENT;
  const StoredOption *stored = find(table, option);
  if (stored == nullptr) return OPTION_SERVICE_NOT_SET;
  if (*size < stored->size) {
    *size = stored->size;
    return OPTION_SERVICE_TOO_SMALL;
  }
  std::memcpy(value, stored->bytes.data(), stored->size);
  *size = stored->size;
  return OPTION_SERVICE_OK;
}

// Gatekeeper for free, lock and unlock: null or a block without the magic counts as a misuse and
// gives null, and the caller then does nothing more. The magic is read through the pointer, so
// block must point to readable memory.
NativeBlock *nativeBlock(void *block) noexcept {
  auto *native = static_cast<NativeBlock *>(block);
  if (native == nullptr || native->magic != kBlockMagic) {
    ++state().counts.native_misuses;
    return nullptr;
  }
  return native;
}

}  // namespace
}  // namespace ir::host_stand_in

using ir::host_stand_in::state;

extern "C" {

int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) noexcept {
  // Counted before the arguments are checked, so refused calls show up in the counts too.
  ++state().counts.global_option_calls;
  return ir::host_stand_in::answer(state().global_options, option, value, size);
}

void *UTGetGlobalOptionSet(void) noexcept {
  ++state().counts.option_set_calls;
  return state().option_set_available ? &ir::host_stand_in::optionSetToken : nullptr;
}

int32_t UTGetOption(void *option_set, int32_t option, void *value, uint32_t *size) noexcept {
  ++state().counts.option_calls;
  // Availability is checked again here, so a token fetched earlier stops working once the set is
  // switched off.
  if (option_set != &ir::host_stand_in::optionSetToken || !state().option_set_available)
    return OPTION_SERVICE_NOT_SET;
  return ir::host_stand_in::answer(state().set_options, option, value, size);
}

void *SYSNativeAlloc(uint32_t size) noexcept {
  using namespace ir::host_stand_in;
  // A forced failure returns before anything is allocated or counted.
  if (state().fail_alloc) return nullptr;
  auto *block = static_cast<NativeBlock *>(std::malloc(sizeof(NativeBlock)));
  // malloc may return null for 0 bytes, which would look like a failure; asking for at least 1
  // avoids that.
  auto *data = static_cast<uint8_t *>(std::malloc(size != 0 ? size : 1));
  if (block == nullptr || data == nullptr) {
    // Either allocation may have succeeded alone; free accepts null, so both are released without
    // asking which.
    std::free(block);
    std::free(data);
    return nullptr;
  }
  std::memset(data, kUnsetNativeByte, size);
  *block = NativeBlock{kBlockMagic, 0, data};
  ++state().counts.native_allocations;
  return block;
}

void SYSNativeFree(void *block) noexcept {
  using namespace ir::host_stand_in;
  NativeBlock *native = nativeBlock(block);
  if (native == nullptr) return;
  // A block freed while locked is counted as a misuse but still released, so it adds to
  // native_frees as well.
  if (native->locks != 0) ++state().counts.native_misuses;
  native->magic = 0;
  std::free(native->data);
  std::free(native);
  ++state().counts.native_frees;
}

void *SYSNativeLock(void *block) noexcept {
  using namespace ir::host_stand_in;
  NativeBlock *native = nativeBlock(block);
  // The block is checked first, so a bad block counts as a misuse even while locks are made to
  // fail. A forced failure changes neither the block's lock count nor native_locks, and so needs
  // no matching unlock.
  if (native == nullptr || state().fail_lock) return nullptr;
  ++native->locks;
  ++state().counts.native_locks;
  return native->data;
}

void SYSNativeUnlock(void *block) noexcept {
  using namespace ir::host_stand_in;
  NativeBlock *native = nativeBlock(block);
  if (native == nullptr) return;
  // The lock count stays at 0 instead of going negative, so one unlock too many does not upset the
  // next lock and unlock pair.
  if (native->locks == 0) {
    ++state().counts.native_misuses;
    return;
  }
  --native->locks;
  ++state().counts.native_unlocks;
}

// Native blocks are not listed in the state, so a block handed out before a reset can still be
// freed after it; the new counts then show 1 free and 0 allocations.
void OptionServiceReset(void) noexcept { state() = ir::host_stand_in::ServiceState{}; }

int32_t OptionServiceSetGlobalOption(int32_t option, const void *value, uint32_t size) noexcept {
  return ir::host_stand_in::store(state().global_options, option, value, size);
}
void OptionServiceClearGlobalOption(int32_t option) noexcept {
  ir::host_stand_in::clear(state().global_options, option);
}
int32_t OptionServiceSetOption(int32_t option, const void *value, uint32_t size) noexcept {
  return ir::host_stand_in::store(state().set_options, option, value, size);
}
void OptionServiceClearOption(int32_t option) noexcept {
  ir::host_stand_in::clear(state().set_options, option);
}

void OptionServiceSetFileCreationHook(OptionServiceFileCreationHook hook) noexcept {
  if (hook == nullptr) return OptionServiceClearGlobalOption(OPTION_SERVICE_FILE_CREATION_HOOK);
  // The option's value is the function's address itself.
  OptionServiceSetGlobalOption(OPTION_SERVICE_FILE_CREATION_HOOK, &hook, sizeof hook);
}

int32_t OptionServiceSetTemporaryFolder(const char *folder) noexcept {
  using namespace ir::host_stand_in;
  if (folder == nullptr) {
    OptionServiceClearOption(OPTION_SERVICE_TEMPORARY_FOLDER);
    return 0;
  }
  // Zeroed so that the text is terminated: the copy below leaves out the folder's own terminator.
  std::array<uint8_t, kTemporaryFolderBlockBytes> block{};
  const size_t room = block.size() - OPTION_SERVICE_TEMPORARY_FOLDER_TEXT_OFFSET;
  const size_t length = strnlen(folder, room);
  // strnlen gives 256 when no terminator lies within the room, so 255 characters pass and 256 are
  // refused. The option set earlier then stays in place.
  if (length == room) return -1;
  std::memset(block.data(), kFiller, OPTION_SERVICE_TEMPORARY_FOLDER_TEXT_OFFSET);
  std::memcpy(block.data() + OPTION_SERVICE_TEMPORARY_FOLDER_TEXT_OFFSET, folder, length);
  return OptionServiceSetOption(OPTION_SERVICE_TEMPORARY_FOLDER, block.data(),
                                kTemporaryFolderBlockBytes);
}

void OptionServiceSetOptionSetAvailable(int32_t available) noexcept {
  // Only the switch changes; stored options stay in their table and answer again once the set is
  // available.
  state().option_set_available = available != 0;
}
void OptionServiceFailNativeAlloc(int32_t fail) noexcept { state().fail_alloc = fail != 0; }
void OptionServiceFailNativeLock(int32_t fail) noexcept { state().fail_lock = fail != 0; }

void OptionServiceGetCounts(OptionServiceCounts *counts) noexcept {
  if (counts != nullptr) *counts = state().counts;
}

}  // extern "C"

// Each service is looked up on every call: the host may be loaded after us, and a process
// without it must keep working.
#include "runtime/host_services/host_services.h"

#include <dlfcn.h>

#include <cstring>

namespace ir::host {
namespace {

constexpr int32_t kFileCreationHookOption = 67;

// Function and object pointers have the same size here; the copy avoids a cast that ISO C++
// only conditionally supports.
template <typename Fn>
Fn fromAddress(const void *address) noexcept {
  static_assert(sizeof(Fn) == sizeof(address));
  Fn fn = nullptr;
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

template <typename Fn>
Fn lookUp(const char *name) noexcept {
  return fromAddress<Fn>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

GetGlobalOptionFn getGlobalOption() noexcept {
  return lookUp<GetGlobalOptionFn>("UTGetGlobalOption");
}
GetGlobalOptionSetFn getGlobalOptionSet() noexcept {
  return lookUp<GetGlobalOptionSetFn>("UTGetGlobalOptionSet");
}
GetOptionFn getOption() noexcept { return lookUp<GetOptionFn>("UTGetOption"); }
NativeAllocFn nativeAlloc() noexcept { return lookUp<NativeAllocFn>("SYSNativeAlloc"); }
NativeFreeFn nativeFree() noexcept { return lookUp<NativeFreeFn>("SYSNativeFree"); }
NativeLockFn nativeLock() noexcept { return lookUp<NativeLockFn>("SYSNativeLock"); }
NativeUnlockFn nativeUnlock() noexcept { return lookUp<NativeUnlockFn>("SYSNativeUnlock"); }

FileCreationHook fileCreationHook() noexcept {
  const GetGlobalOptionFn get = getGlobalOption();
  if (get == nullptr) return nullptr;
  void *value = nullptr;
  uint32_t size = sizeof value;
  if (get(kFileCreationHookOption, &value, &size) != 0 || value == nullptr) return nullptr;
  return fromAddress<FileCreationHook>(value);
}

}  // namespace ir::host

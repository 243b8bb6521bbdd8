// The host's option and native-memory services, looked up by name in the running process.
// A process without the host (tests, pcdtool) simply has none of them, and every caller then
// takes its documented no-host path. Nothing is cached: each call looks again.
#pragma once

#include <cstdint>

namespace ir::host {

using GetGlobalOptionFn = int32_t (*)(int32_t option, void *value, uint32_t *size);
using GetGlobalOptionSetFn = void *(*)();
using GetOptionFn = int32_t (*)(void *optionSet, int32_t option, void *value, uint32_t *size);
using NativeAllocFn = void *(*)(uint32_t size);
using NativeFreeFn = void (*)(void *block);
using NativeLockFn = void *(*)(void *block);
using NativeUnlockFn = void (*)(void *block);

[[nodiscard]] GetGlobalOptionFn getGlobalOption() noexcept;        // "UTGetGlobalOption" or null
[[nodiscard]] GetGlobalOptionSetFn getGlobalOptionSet() noexcept;  // "UTGetGlobalOptionSet" or null
[[nodiscard]] GetOptionFn getOption() noexcept;                    // "UTGetOption" or null
[[nodiscard]] NativeAllocFn nativeAlloc() noexcept;                // "SYSNativeAlloc" or null
[[nodiscard]] NativeFreeFn nativeFree() noexcept;                  // "SYSNativeFree" or null
[[nodiscard]] NativeLockFn nativeLock() noexcept;                  // "SYSNativeLock" or null
[[nodiscard]] NativeUnlockFn nativeUnlock() noexcept;              // "SYSNativeUnlock" or null

// The host's file-creation hook (global option 67): makes a host stream object for a name.
using FileCreationHook = int32_t (*)(void **object, const char *name, uint32_t mode);
[[nodiscard]] FileCreationHook fileCreationHook() noexcept;  // null when the host offers none

}  // namespace ir::host

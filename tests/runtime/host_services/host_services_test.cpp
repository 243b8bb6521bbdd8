// The host's services as the runtime finds them: by name in the running process, looked up on
// every call, so that a process without the host gets none and a host loaded later is found.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/host_services/host_services.h"

namespace {

using SetGlobalOptionFn = int32_t (*)(int32_t, const void *, uint32_t);
using ClearGlobalOptionFn = void (*)(int32_t);

// Copies the bits of the address because C++ does not guarantee a cast from an object pointer to a
// function pointer. Fn must match the symbol's real signature, which nothing here checks; an
// unknown name gives null.
template <typename Fn>
Fn symbol(void *library, const char *name) {
  void *address = dlsym(library, name);
  Fn fn = nullptr;
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// The reverse of symbol: turns function pointers of different types into plain addresses, so that
// they fit one vector and compare with what dlsym returns.
template <typename Fn>
void *addressOf(Fn fn) {
  void *address = nullptr;
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

// Serves only as a recognisable address for the hook option; the test compares it and does not
// call it.
int32_t makeNothing(void **object, const char *, uint32_t) {
  *object = nullptr;
  return 1;
}

// Every look-up of the process, as addresses; all null without a host.
std::vector<void *> services() {
  using namespace ir::host;
  // The order is part of the test below: its list of names follows it, with the hook last.
  return {addressOf(getGlobalOption()), addressOf(getGlobalOptionSet()), addressOf(getOption()),
          addressOf(nativeAlloc()),     addressOf(nativeFree()),         addressOf(nativeLock()),
          addressOf(nativeUnlock()),    addressOf(fileCreationHook())};
}

TEST(HostServices, AProcessWithoutTheHostHasNone) {
  EXPECT_EQ(services(), std::vector<void *>(8, nullptr));
}

TEST(HostServices, AHostLoadedLaterIsFoundAndItsHookTakenOnlyWhenWhole) {
  ASSERT_EQ(ir::host::getGlobalOption(), nullptr);
  // RTLD_GLOBAL puts the host's symbols where a look-up by name across the process can find them.
  void *host = dlopen(OPTION_SERVICE_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(host, nullptr) << dlerror();
  const char *names[] = {"UTGetGlobalOption", "UTGetGlobalOptionSet", "UTGetOption",
                         "SYSNativeAlloc",    "SYSNativeFree",        "SYSNativeLock",
                         "SYSNativeUnlock"};
  std::vector<void *> expected;
  for (const char *name : names) expected.push_back(dlsym(host, name));
  expected.push_back(nullptr);  // no hook set yet
  EXPECT_EQ(services(), expected);

  const auto set = symbol<SetGlobalOptionFn>(host, "OptionServiceSetGlobalOption");
  const auto clear = symbol<ClearGlobalOptionFn>(host, "OptionServiceClearGlobalOption");
  ASSERT_NE(set, nullptr);
  ASSERT_NE(clear, nullptr);
  constexpr int32_t kHookOption = 67;
  const ir::host::FileCreationHook hook = &makeNothing;
  uint8_t wide[16] = {};
  // The first bytes are a valid hook address, so only the size can be the reason for refusing this
  // value.
  std::memcpy(wide, &hook, sizeof hook);
  const void *none = nullptr;
  struct Case {
    const char *name;
    const void *value;
    uint32_t size;
    ir::host::FileCreationHook found;
  };
  const Case cases[] = {
      {"the hook's address", &hook, sizeof hook, &makeNothing},
      {"a null address", &none, sizeof none, nullptr},
      {"a value wider than an address", wide, sizeof wide, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(set(kHookOption, c.value, c.size), 0);
    EXPECT_EQ(ir::host::fileCreationHook(), c.found);
    clear(kHookOption);
    // The hook is gone as soon as the option is cleared, so an earlier answer must not be cached.
    EXPECT_EQ(ir::host::fileCreationHook(), nullptr);
  }
  dlclose(host);
}

}  // namespace

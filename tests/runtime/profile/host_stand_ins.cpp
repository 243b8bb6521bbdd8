// Stand-ins for the host's option and native memory services, found by the library through
// the dynamic loader because this program exports them.
#include <cstring>

#include "ir_pcd/export.h"

#include "profile_test_support.h"
#include "runtime/stream/stream_record.h"

namespace profile_test {

HostStandIn &host() {
  static HostStandIn state;
  return state;
}

namespace {

// A host stream that takes everything written and has nothing to read.
using ir::stream::HostStreamObject;
int32_t closeHostObject(HostStreamObject *) {
  ++host().hostObjectsClosed;
  return 0;
}
int32_t readHostObject(HostStreamObject *, void *, int32_t, int32_t *countRead) {
  *countRead = 0;
  return -9;
}
int32_t writeHostObject(HostStreamObject *, const void *, int32_t count, int32_t *countWritten) {
  *countWritten = count;
  return 0;
}
int32_t seekHostObject(HostStreamObject *, int16_t, int32_t) { return 0; }
int32_t tellHostObject(HostStreamObject *, int32_t *position) {
  *position = 0;
  return 0;
}
int32_t controlHostObject(HostStreamObject *, int32_t, char *) { return 0; }

HostStreamObject hostObject{closeHostObject, readHostObject, writeHostObject,
                            seekHostObject,  tellHostObject, controlHostObject};

int32_t fileCreationHook(void **object, const char *, uint32_t) {
  ++host().hookCalls;
  *object = &hostObject;
  return 0;
}

int optionSetToken;

}  // namespace
}  // namespace profile_test

extern "C" {

IR_PCD_API int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) {
  using namespace profile_test;
  if (option != 67 || !host().fileCreationHook || *size != sizeof(void *)) return 1;
  auto *hook = &fileCreationHook;
  std::memcpy(value, &hook, sizeof hook);
  return 0;
}

IR_PCD_API void *UTGetGlobalOptionSet() {
  return profile_test::host().optionSet ? &profile_test::optionSetToken : nullptr;
}

IR_PCD_API int32_t UTGetOption(void *set, int32_t option, void *value, uint32_t *size) {
  using namespace profile_test;
  const std::string &directory = host().temporaryDirectory;
  if (set != &optionSetToken || option != 338487 || directory.empty() ||
      *size < 8 + directory.size() + 1)
    return 1;
  auto *bytes = static_cast<char *>(value);
  std::memset(bytes, 0x55, 8);  // what the host keeps before the text is not ours to read
  std::memcpy(bytes + 8, directory.c_str(), directory.size() + 1);
  return 0;
}

IR_PCD_API void *SYSNativeAlloc(uint32_t size) {
  ++profile_test::host().blocksAllocated;
  return std::calloc(size, 1);
}
IR_PCD_API void SYSNativeFree(void *block) {
  ++profile_test::host().blocksFreed;
  std::free(block);
}
IR_PCD_API void *SYSNativeLock(void *block) {
  ++profile_test::host().blocksLocked;
  return block;
}
IR_PCD_API void SYSNativeUnlock(void *) { ++profile_test::host().blocksUnlocked; }

}  // extern "C"

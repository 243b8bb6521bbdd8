// A loadable library with the entry table of the host family: "C_OpenCGI", "UnLoadGDSF" and
// the "szDLLName" buffer. Built a second time without fltLoadPointers.
#include <cstdint>

#include "ir_pcd/loader.h"

namespace {

int16_t keepLoadedAnswer = 0;

#ifndef TEST_MODULE_WITHOUT_ENTRY_TABLE
char libraryName[LIBRARY_NAME_BUFFER_BYTES];

int32_t openCgi() { return 42; }
int16_t unloadGdsf(LibraryRecord *) { return keepLoadedAnswer; }

template <typename Fn>
void *address(Fn fn) {
  void *result = nullptr;
  static_assert(sizeof result == sizeof fn);
  __builtin_memcpy(&result, &fn, sizeof result);
  return result;
}

LibraryEntry entries[] = {
    {"C_OpenCGI", 1, nullptr},
    {"UnLoadGDSF", 2, nullptr},
    {"szDLLName", 3, libraryName},
};
#endif

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void test_module_keep_loaded(int16_t answer) {
  keepLoadedAnswer = answer;
}

#ifndef TEST_MODULE_WITHOUT_ENTRY_TABLE
__attribute__((visibility("default"))) LibraryEntry *fltLoadPointers(LibraryRecord *record) {
  entries[0].address = address(&openCgi);
  entries[1].address = address(&unloadGdsf);
  record->entry_count = 3;
  record->entries = entries;
  return entries;
}
#endif
}

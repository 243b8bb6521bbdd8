// The entry table the host gets from fltLoadPointers, and the filter's process-wide names.
#include <cstring>

#include "filter/filter_internal.h"
#include "ir_pcd/filter.h"

namespace ir::filter {

void *hInst = nullptr;

namespace {

char importDllName[LIBRARY_NAME_BUFFER_BYTES];  // the loader copies our path here

// The table holds object pointers; the copy avoids a cast ISO C++ only conditionally allows.
template <typename Fn>
void *entryAddress(Fn fn) noexcept {
  void *address = nullptr;
  static_assert(sizeof address == sizeof fn);
  std::memcpy(&address, &fn, sizeof address);
  return address;
}

// Built on the first call and kept for the life of the library, so the returned address stays the
// same. The last row points to a character buffer, not a function; a path written there later
// needs no change to the table. FILTER_ENTRY_COUNT must match the rows, as fltLoadPointers reports
// it to the host.
LibraryEntry *entryTable() noexcept {
  static LibraryEntry table[FILTER_ENTRY_COUNT] = {
      {"ImportFile", 1001, entryAddress(&ImportFile)},
      {"CreateSetup", 1002, entryAddress(&xCreateSetup)},
      {"DestroySetup", 1003, entryAddress(&xDestroySetup)},
      {"EditSetup", 1004, entryAddress(&xEditSetup)},
      {"EscapeSetup", 1005, entryAddress(&xEscapeSetup)},
      {"QMXGetFilterVersion", 1006, entryAddress(&QMXGetFilterVersion)},
      {"GetFileInfo", 1007, entryAddress(&GetFileInfo)},
      {"szDLLName", 1008, importDllName},
  };
  return table;
}

}  // namespace

char *libraryPathBuffer() noexcept { return importDllName; }

// With a size of 8, a longer text keeps its first 7 characters and the zero goes to field[7]. Null
// text gives an empty field, and memmove allows text that overlaps the field.
void copyField(char *field, size_t size, const char *text) noexcept {
  if (field == nullptr || size == 0) return;
  size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
  if (length != 0) std::memmove(field, text, length);
  field[length] = '\0';
}

// On success the lock stays held and the caller must unlock it. The magic number is not checked
// here.
SetupRecord *lockSetup(MemHandle handle) noexcept {
  if (handle == nullptr) return nullptr;
  auto *setup = static_cast<SetupRecord *>(GlobalLock(handle));
  if (setup == nullptr || GlobalSize(handle) < sizeof(SetupRecord)) return nullptr;
  return setup;
}

}  // namespace ir::filter

extern "C" {

// A null library is allowed and just returns the table.
LibraryEntry *fltLoadPointers(LibraryRecord *library) noexcept {
  LibraryEntry *table = ir::filter::entryTable();
  if (library != nullptr) {
    library->entry_count = FILTER_ENTRY_COUNT;
    library->entries = table;
  }
  return table;
}

int32_t dummy_function(void) noexcept {
  fltLoadPointers(nullptr);
  return 0;
}

int32_t QMXGetFilterVersion(void) noexcept { return FILTER_VERSION; }

int32_t GetOptionsSize(void) noexcept { return FILTER_OPTIONS_BYTES; }

}  // extern "C"

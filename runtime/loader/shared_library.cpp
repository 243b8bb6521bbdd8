// Loading a library of the host family and talking to it through its entry table.
#include <dlfcn.h>

#include <cstring>
#include <span>

#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"

namespace ir::loader {
namespace {

std::span<LibraryEntry> entryTable(const LibraryRecord &library) noexcept {
  if (library.entry_count <= 0 || library.entries == nullptr) return {};
  return {library.entries, static_cast<size_t>(library.entry_count)};
}

void *lookUp(const LibraryRecord &library, const char *name) noexcept {
  for (const LibraryEntry &entry : entryTable(library))
    if (entry.name != nullptr && std::strcmp(entry.name, name) == 0) return entry.address;
  return nullptr;
}

void releaseRecord(LibraryRecord *library) noexcept { qmxPtrGlobalFree(library); }

// Entry addresses are object pointers in the table; the copy avoids a cast that ISO C++ only
// conditionally supports.
template <typename Fn>
Fn asFunction(void *address) noexcept {
  static_assert(sizeof(Fn) == sizeof(address));
  Fn fn = nullptr;
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

}  // namespace
}  // namespace ir::loader

extern "C" {

LibraryRecord *UnxLoadSharedLib(const char *path) noexcept {
  using namespace ir::loader;
  if (path == nullptr) return nullptr;
  auto *library = static_cast<LibraryRecord *>(qmxPtrGlobalAlloc(sizeof(LibraryRecord)));
  if (library == nullptr) return nullptr;
  library->handle = dlopen(path, RTLD_LAZY);
  if (library->handle == nullptr) {
    releaseRecord(library);
    return nullptr;
  }
  if (void *symbol = dlsym(library->handle, "fltLoadPointers"); symbol != nullptr)
    asFunction<LibraryLoadPointersFunction>(symbol)(library);
  if (auto *nameBuffer = static_cast<char *>(lookUp(*library, "szDLLName"));
      nameBuffer != nullptr) {
    // The library's buffer has room for a path of 259 characters; a longer one cannot be
    // recorded, and a library that cannot tell where it came from is not loaded.
    size_t length = std::strlen(path);
    if (length >= LIBRARY_NAME_BUFFER_BYTES) {
      dlclose(library->handle);
      releaseRecord(library);
      return nullptr;
    }
    std::memcpy(nameBuffer, path, length + 1);
  }
  return library;
}

void *UnxGetProcAddr(LibraryRecord *library, const char *name) noexcept {
  if (library == nullptr || name == nullptr) return nullptr;
  return ir::loader::lookUp(*library, name);
}

void UnxFreeSharedLib(LibraryRecord *library) noexcept {
  using namespace ir::loader;
  if (library == nullptr) return;
  bool stayLoaded = false;
  if (void *unload = lookUp(*library, "UnLoadGDSF"); unload != nullptr)
    stayLoaded = asFunction<LibraryUnloadFunction>(unload)(library) > 0;
  if (!stayLoaded && library->handle != nullptr) dlclose(library->handle);
  releaseRecord(library);
}

}  // extern "C"

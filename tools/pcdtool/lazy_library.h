// Shared libraries that only some commands need, opened the first time one of their functions is
// wanted instead of at every start of the tool.
#pragma once

#include <dlfcn.h>

#include <string>

namespace ir::pcdtool {

// Opens the library by the name its link would have recorded; it stays open for the life of
// the process. Null with `error` set when it cannot be loaded.
inline void *openLibrary(const char *name, std::string &error) {
  void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    error = std::string("cannot load ") + name + ": " + (why != nullptr ? why : "unknown error");
  }
  return library;
}

// Sets `function` to the library's function `name`; false with `error` set when it has none.
template <typename Function>
bool findFunction(void *library, const char *libraryName, const char *name, Function &function,
                  std::string &error) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) error = std::string(libraryName) + " has no " + name;
  return function != nullptr;
}

}  // namespace ir::pcdtool

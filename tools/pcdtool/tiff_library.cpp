/*
 * Opens libtiff at run time and hands out a table of pointers to the functions used from it. The
 * first call of tiffLibrary runs load, which fills the table through find; later calls return the
 * same table or repeat the same error. A failure is therefore final for the process.
 */
#include "tools/pcdtool/tiff_library.h"

#include <dlfcn.h>

#include <optional>

namespace ir::pcdtool {
namespace {

struct Loaded {
  std::optional<TiffLibrary> functions;
  std::string error;
};

// The type to cast to is deduced from the table's field, which takes it from tiffio.h, so a name
// must be paired with its own field.
template <typename Function>
bool find(void *library, const char *name, Function &function, std::string &error) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) error = std::string("libtiff has no ") + name;
  return function != nullptr;
}

Loaded load() {
  Loaded loaded;
  // Kept open for the life of the process: the functions are used until it ends.
  void *library = dlopen(PCDTOOL_TIFF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not be appended to a string.
    const char *why = dlerror();
    loaded.error = std::string("cannot load ") + PCDTOOL_TIFF_LIBRARY + ": " +
                   (why != nullptr ? why : "unknown error");
    return loaded;
  }
  TiffLibrary tiff{};
  std::string &error = loaded.error;
  // The chain stops at the first missing function, so `error` names that one, and a partly filled
  // table is never handed out.
  if (find(library, "TIFFOpen", tiff.open, error) &&
      find(library, "TIFFFdOpen", tiff.fdOpen, error) &&
      find(library, "TIFFClose", tiff.close, error) &&
      find(library, "TIFFFlush", tiff.flush, error) &&
      find(library, "TIFFSetField", tiff.setField, error) &&
      find(library, "TIFFGetField", tiff.getField, error) &&
      find(library, "TIFFDefaultStripSize", tiff.defaultStripSize, error) &&
      find(library, "TIFFIsCODECConfigured", tiff.isCodecConfigured, error) &&
      find(library, "TIFFWriteScanline", tiff.writeScanline, error) &&
      find(library, "TIFFSetErrorHandler", tiff.setErrorHandler, error) &&
      find(library, "TIFFSetWarningHandler", tiff.setWarningHandler, error)) {
    loaded.functions = tiff;
  }
  return loaded;
}

}  // namespace

const TiffLibrary *tiffLibrary(std::string &error) {
  static const Loaded loaded = load();
  if (!loaded.functions) {
    error = loaded.error;
    return nullptr;
  }
  return &*loaded.functions;
}

}  // namespace ir::pcdtool

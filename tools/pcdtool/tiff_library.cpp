#include "tools/pcdtool/tiff_library.h"

#include <optional>

#include "tools/pcdtool/lazy_library.h"

namespace ir::pcdtool {
namespace {

struct Loaded {
  std::optional<TiffLibrary> functions;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  std::string &error = loaded.error;
  void *library = openLibrary(PCDTOOL_TIFF_LIBRARY, error);
  if (library == nullptr) return loaded;
  const char *name = PCDTOOL_TIFF_LIBRARY;
  TiffLibrary tiff{};
  if (findFunction(library, name, "TIFFOpen", tiff.open, error) &&
      findFunction(library, name, "TIFFFdOpen", tiff.fdOpen, error) &&
      findFunction(library, name, "TIFFClose", tiff.close, error) &&
      findFunction(library, name, "TIFFFlush", tiff.flush, error) &&
      findFunction(library, name, "TIFFSetField", tiff.setField, error) &&
      findFunction(library, name, "TIFFGetField", tiff.getField, error) &&
      findFunction(library, name, "TIFFDefaultStripSize", tiff.defaultStripSize, error) &&
      findFunction(library, name, "TIFFIsCODECConfigured", tiff.isCodecConfigured, error) &&
      findFunction(library, name, "TIFFWriteScanline", tiff.writeScanline, error) &&
      findFunction(library, name, "TIFFSetErrorHandler", tiff.setErrorHandler, error) &&
      findFunction(library, name, "TIFFSetWarningHandler", tiff.setWarningHandler, error)) {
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

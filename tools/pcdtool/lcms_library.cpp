/*
 * Opens the Little CMS shared library on the first request and hands out a table of its functions.
 * lcmsLibrary keeps the outcome of a single load() in a static, so success and failure are both
 * remembered: a failed load is not tried again, and later callers get the same error text.
 */
#include "tools/pcdtool/lcms_library.h"

#include <optional>

#include "tools/pcdtool/lazy_library.h"

namespace ir::pcdtool {
namespace {

struct Loaded {
  std::optional<LcmsLibrary> functions;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  std::string &error = loaded.error;
  void *library = openLibrary(PCDTOOL_LCMS_LIBRARY, error);
  if (library == nullptr) return loaded;
  const char *name = PCDTOOL_LCMS_LIBRARY;
  LcmsLibrary cms{};
  // The chain stops at the first function that is not found, so error names that one and functions
  // stays empty: a partly filled table is never handed out.
  if (findFunction(library, name, "cmsCreate_sRGBProfile", cms.createSrgbProfile, error) &&
      findFunction(library, name, "cmsCreateRGBProfile", cms.createRgbProfile, error) &&
      findFunction(library, name, "cmsBuildParametricToneCurve", cms.buildParametricToneCurve,
                   error) &&
      findFunction(library, name, "cmsFreeToneCurve", cms.freeToneCurve, error) &&
      findFunction(library, name, "cmsSaveProfileToMem", cms.saveProfileToMem, error) &&
      findFunction(library, name, "cmsCloseProfile", cms.closeProfile, error) &&
      findFunction(library, name, "cmsMLUalloc", cms.mluAlloc, error) &&
      findFunction(library, name, "cmsMLUsetASCII", cms.mluSetAscii, error) &&
      findFunction(library, name, "cmsMLUfree", cms.mluFree, error) &&
      findFunction(library, name, "cmsWriteTag", cms.writeTag, error)) {
    loaded.functions = cms;
  }
  return loaded;
}

}  // namespace

const LcmsLibrary *lcmsLibrary(std::string &error) {
  static const Loaded loaded = load();
  if (!loaded.functions) {
    error = loaded.error;
    return nullptr;
  }
  return &*loaded.functions;
}

}  // namespace ir::pcdtool

// Little CMS, loaded the first time an ICC profile is made: a PPM or PGM file, a .ycc file and
// most commands other than convert carry none, and loading it cost each start of the tool about
// half a millisecond.
#pragma once

#include <lcms2.h>

#include <string>

namespace ir::pcdtool {

struct LcmsLibrary {
  decltype(&cmsCreate_sRGBProfile) createSrgbProfile;
  decltype(&cmsCreateRGBProfile) createRgbProfile;
  decltype(&cmsBuildParametricToneCurve) buildParametricToneCurve;
  decltype(&cmsFreeToneCurve) freeToneCurve;
  decltype(&cmsSaveProfileToMem) saveProfileToMem;
  decltype(&cmsCloseProfile) closeProfile;
  decltype(&cmsMLUalloc) mluAlloc;
  decltype(&cmsMLUsetASCII) mluSetAscii;
  decltype(&cmsMLUfree) mluFree;
  decltype(&cmsWriteTag) writeTag;
};

// The functions of Little CMS, loaded once and kept for the life of the process; null with
// `error` set when the library or one of its functions cannot be found.
const LcmsLibrary *lcmsLibrary(std::string &error);

}  // namespace ir::pcdtool

#include "tools/pcdtool/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace ir::pcdtool {
namespace {

// Little CMS stamps the profile with the time it is saved (header bytes 24-35, six big-endian
// words); a fixed date keeps the pictures of one picture alike from run to run.
void fixCreationDate(std::vector<uint8_t> &bytes) {
  constexpr uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01
  if (bytes.size() >= 128) std::copy(kDate, kDate + 12, bytes.begin() + 24);
}

std::vector<uint8_t> saved(cmsHPROFILE profile) {
  std::vector<uint8_t> bytes;
  if (profile == nullptr) return bytes;
  cmsUInt32Number size = 0;
  if (cmsSaveProfileToMem(profile, nullptr, &size) != 0 && size > 0) {
    bytes.resize(size);
    if (cmsSaveProfileToMem(profile, bytes.data(), &size) == 0) bytes.clear();
  }
  cmsCloseProfile(profile);
  fixCreationDate(bytes);
  return bytes;
}

void describe(cmsHPROFILE profile, const char *text) {
  cmsMLU *description = cmsMLUalloc(nullptr, 1);
  if (description == nullptr) return;
  cmsMLUsetASCII(description, "en", "US", text);
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
}

}  // namespace

std::vector<uint8_t> srgbProfile() { return saved(cmsCreate_sRGBProfile()); }

std::vector<uint8_t> wideRgbProfile() {
  // The sRGB curve of the value k x s (k = kWideFullScale / 255), divided by its value at s = 1
  // so that it ends at 1: Y = (a s + b)^g above d, c s below, the IEC 61966-2.1 form of Little
  // CMS's parametric curve type 4.
  const double k = kWideFullScale / 255.0;
  const double top = std::pow((k + 0.055) / 1.055, 2.4);
  const double root = std::pow(top, 1 / 2.4);
  const cmsFloat64Number parameters[5] = {2.4, k / 1.055 / root, 0.055 / 1.055 / root,
                                          k / 12.92 / top, 0.04045 / k};
  cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
  if (curve == nullptr) return {};
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  cmsToneCurve *curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  if (profile != nullptr) describe(profile, "Photo CD RGB with highlight headroom (pcdtool)");
  return saved(profile);
}

}  // namespace ir::pcdtool

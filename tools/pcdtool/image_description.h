// What pcdtool info prints: an Image Pac as the toolkit sees it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ir_pcd/pcd_types.h"

namespace ir::pcdtool {

// Opens the file through the toolkit, prints its version, orientation, the resolutions it
// offers with their sizes and the non-empty header fields to `out`. A file that begins with
// "PHOTO_CD" is described as a disc information file instead. Returns an exit code; the
// reason for a failure goes to `err`.
int describeImagePac(const std::string &path, std::ostream &out, std::ostream &err);

// A non-empty field of a header or disc information file: "header bytes 22-41", its text, or
// its bytes in hexadecimal when not all are printable.
struct FieldText {
  std::string label;
  std::string text;
  bool printable = true;
};
std::vector<FieldText> headerFields(const PCDimageInfo &info);
std::vector<FieldText> discInfoFields(const PCDdiscInfo &info);
const char *orientationText(uint32_t transform);

}  // namespace ir::pcdtool

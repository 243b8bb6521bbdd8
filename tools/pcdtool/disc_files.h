// pcdtool disc: the disc information file and the overview file for a folder of Image Pacs, so
// that a disc copied without them (or a folder put together by hand) gets a contact sheet.
#pragma once

#include <ostream>
#include <string>

namespace ir::pcdtool {

// Writes INFO.PCD and OVERVIEW.PCD into the disc's PHOTO_CD folder (a folder laid out as a disc)
// or into the folder itself (a folder of Image Pacs). The overview holds each picture's Base/16
// image as its Image Pac stores it: picture IMGnnnn at place nnnn (a number without a picture
// stands grey), or, when not every name has a number, in the order of the sorted names. A file
// that exists is kept unless `overwrite` (both existing is a failure). A picture whose Base/16
// cannot be read is reported and stands as a grey picture, so that the numbers of the others stay
// right; the exit code is then kExitFailed.
int runDisc(const std::string &folder, bool overwrite, std::ostream &out, std::ostream &err);

}  // namespace ir::pcdtool

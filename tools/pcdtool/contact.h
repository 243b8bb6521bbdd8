// pcdtool contact: every picture of a disc, from its overview file, on one PNG sheet.
#pragma once

#include <ostream>
#include <string>

namespace ir::pcdtool {

// Reads the Base/16 pictures of the disc's PHOTO_CD/OVERVIEW.PCD (the disc given as its root,
// its PHOTO_CD folder, or the overview file itself) through the toolkit's disk readers, turns
// each upright as its Image Pac in IMAGES says when that is there, and lays them out `columns`
// to a row with their picture numbers drawn beneath. Returns an exit code.
int runContact(const std::string &disc, const std::string &output, int columns, std::ostream &out,
               std::ostream &err);

}  // namespace ir::pcdtool

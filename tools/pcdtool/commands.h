// The work behind each pcdtool command; each returns an exit code (exit_codes.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace ir::pcdtool {

// Describes an Image Pac, or a disc information file (told by its signature).
int runInfo(const std::string &file, std::ostream &out, std::ostream &err);
// A PNG of Base, 4Base, 16Base or 64Base size, landscape or (but for 64Base) portrait, which
// is stored turned so that readers show it upright. A 64Base picture gives an Image Pac up to
// 16Base and, beside it in a folder named as the file without its extension, the extension set
// that carries 64Base.
int runEncode(const std::string &png, const std::string &pcd, std::ostream &out, std::ostream &err);
// Writes the built-in sample Image Pac and describes it as runInfo does.
// highest: 3 (Base), 4 (4Base) or 5 (16Base), the highest resolution the sample holds.
int runSample(const std::string &pcd, uint32_t highest, std::ostream &out, std::ostream &err);

}  // namespace ir::pcdtool

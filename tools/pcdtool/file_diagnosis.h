// What is wrong with a file the toolkit refuses or cannot decode, in words: the toolkit's statuses
// say which call failed, not whether the file is a JPEG, empty, cut short or damaged inside.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ir_pcd/pcd_types.h"

namespace ir::pcdtool {

// The facts of an Image Pac file that its layout fixes, read straight from the file.
struct ImagePacFacts {
  bool opened = false;  // the file could be read at all
  std::string openError;
  uint64_t size = 0;
  std::array<uint8_t, 16> start{};  // the first bytes, for telling other kinds of file
  std::size_t startBytes = 0;
  bool hasHeader = false;  // the whole header sector is there
  std::array<uint8_t, 2048> header{};
};

ImagePacFacts readImagePacFacts(const std::string &path);

// Why PCDopen refused the file, as a sentence after its name: "is not a Photo CD image: it is
// empty" or "is an Image Pac of version 0.4; ...". The status follows in parentheses.
std::string whyNotOpened(const ImagePacFacts &facts, PCDstatus status);

// The header's version bytes as major.minor.
std::string versionText(uint8_t major, uint8_t minor);

// Where the stored data of a resolution ends in the file, when the layout fixes it (the base
// images at fixed places; 4Base ends where the header puts 16Base); 0 when it does not.
uint64_t bytesNeededFor(const ImagePacFacts &facts, uint32_t resolution);

// Why rows of a resolution did not decode, first row `row` of `height` (stored orientation):
// "the file is cut short at byte N of M" when it ends before the resolution's data, else
// "the 16Base data is damaged at row R of H"; above the Image Pac's own highest resolution,
// what is wrong with its extension set.
std::string whyNotDecoded(const ImagePacFacts &facts, uint32_t resolution, uint32_t row,
                          uint32_t height, PCDstatus status);

}  // namespace ir::pcdtool

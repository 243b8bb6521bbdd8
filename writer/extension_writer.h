// Writes Image Pac Extension files: INFO.IPE, the INFO.IC of a resolution class and the class's
// data files of Huffman-coded residual segments.
//
// Not part of libir_pcd. The writer encodes what it is given and throws std::invalid_argument for
// what it cannot encode (a residual without a code, codes that are no prefix code, sizes that do
// not fit the fields); unusual but encodable values (a refused author tag, coding bytes other
// than 1, odd origins) are written as asked so that fixtures for refused files can be made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ir::writer {

// One code of a stored Huffman table: `length` bits, left-aligned in `code`.
struct ExtensionCode {
  int8_t value = 0;
  uint8_t length = 0;
  uint16_t code = 0;
};

// A canonical prefix code with the given code length (1 to 16) per value, in the given order.
// Throws when the lengths cannot form a prefix code or a value repeats.
std::vector<ExtensionCode> canonicalCodes(const std::vector<std::pair<int8_t, uint8_t>> &lengths);

// One region of one component.
struct ExtensionRegion {
  uint8_t component = 0;  // entry byte 0: 0 luma, 1 chroma 1, 2 chroma 2 (high bit allowed)
  uint8_t coding = 1;     // entry byte 1; 1 = Huffman-coded segments
  int16_t width = 0;      // samples of the component
  int16_t height = 0;
  // As stored: readers halve both for component bytes 1 and 2, so chroma origins are given in
  // luma units of the class.
  int16_t storedLeft = 0;
  int16_t storedTop = 0;
  int16_t segmentWidth = 1;
  std::vector<ExtensionCode> codes;  // the region's stored Huffman table
  std::vector<int8_t> residuals;     // height x width, rows first; only whole segments are coded
  uint16_t dataFile = 0;             // index of the class's data file that takes the segments
  // Segment k of a row goes to data file (dataFile + k) mod the number of files instead.
  bool spreadOverFiles = false;
  uint16_t extraBodyBytes = 0;  // entry bytes after the 20 that readers use
};

struct ExtensionClass {
  std::array<uint8_t, 11> author{'I', 'R', '_', 'P', 'C', 'D', '_', 'W', 'R', 'T', ' '};
  uint16_t version = 0x0400;
  uint16_t resolutionNumber = 0;           // the class minus 1
  std::vector<std::string> dataFileNames;  // name table, up to 12 characters each
  std::vector<ExtensionRegion> regions;
  uint32_t dataFilePreamble = 16;  // bytes before the first segment of each data file
};

struct SegmentPlace {
  uint16_t dataFile;
  uint32_t offset;
};

struct ExtensionClassFiles {
  std::vector<uint8_t> description;             // INFO.IC
  std::vector<std::vector<uint8_t>> dataFiles;  // one per name
  // Per region, where each segment went, rows first: for fixtures that damage a segment.
  std::vector<std::vector<SegmentPlace>> segments;
  // Per region, the offsets of its stored Huffman table and its directory in INFO.IC.
  std::vector<std::pair<uint32_t, uint32_t>> tableAndDirectory;
};

ExtensionClassFiles writeExtensionClass(const ExtensionClass &resolutionClass);

struct ExtensionInfo {
  uint16_t value = 0;           // bytes 18-19
  uint8_t resolutionFlags = 0;  // byte 20: bit c - 1 for each class c held
  std::optional<std::string> text;
};

// INFO.IPE: 30 bytes, a 16-byte table and the text block when there is one.
std::vector<uint8_t> writeInfoIpe(const ExtensionInfo &info);

// "BASE16" ... "1024BASE" for classes 1 to 8; throws otherwise.
std::string extensionDirectoryName(int resolutionClass);

}  // namespace ir::writer

// The 64Base set: the Image Pac from the planes averaged down to 16Base, the extension classes,
// and the 64Base residuals against the reader's prediction from the 16Base picture.
#include "writer/sixty_four_base_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "ir_pcd/pcd_pipeline.h"
#include "writer/extension_writer.h"
#include "writer/huffman_encoder.h"
#include "writer/sixty_four_base_prediction.h"

namespace ir::writer {
namespace {

constexpr int kChromaWidth = kSixtyFourBaseWidth / 2;
constexpr int kChromaHeight = kSixtyFourBaseHeight / 2;
constexpr uint32_t kClass4Base = 4, kClass16Base = 5, kClass64Base = 6;
constexpr uint32_t kSixtyFourBaseResolution = 6;
constexpr uint32_t kFormatYcc = 12;

std::size_t at(int v) { return static_cast<std::size_t>(v); }

// Lists the Huffman codes for one region, built from that region's residuals. A byte value with
// length 0 has no code and is left out. The table is indexed by the residual's bit pattern, so
// index 255 stands for -1.
std::vector<ExtensionCode> extensionCodes(std::span<const int8_t> residuals) {
  const HuffmanCode code = buildResidualCode(residuals);
  std::vector<ExtensionCode> codes;
  for (int byte = 0; byte < 256; ++byte) {
    const uint8_t length = code.length[at(byte)];
    if (length == 0) continue;
    // Codes are stored left-aligned in 16 bits: a 3-bit code 101 becomes 5 << 13 = 0xA000.
    codes.push_back({static_cast<int8_t>(static_cast<uint8_t>(byte)), length,
                     static_cast<uint16_t>(code.bits[at(byte)] << (16 - length))});
  }
  return codes;
}

// A plane of residuals cut into columns x rows regions of one component. Chroma origins are
// stored in luma units of the class, as readers halve them.
void addRegions(ExtensionClass &c, uint8_t component, std::span<const int8_t> residuals, int width,
                int height, int columns, int rows, int16_t segmentWidth) {
  // Both divisions must come out even, or the last columns or rows of the plane would belong to no
  // region.
  const int regionWidth = width / columns, regionHeight = height / rows;
  const int originScale = component == 0 ? 1 : 2;
  for (int ry = 0; ry < rows; ++ry) {
    for (int rx = 0; rx < columns; ++rx) {
      ExtensionRegion region;
      region.component = component;
      region.width = static_cast<int16_t>(regionWidth);
      region.height = static_cast<int16_t>(regionHeight);
      // In the 64Base class the second luma region starts at left 1 x 3072 x 1 = 3072, and the
      // lower chroma region at top 1 x 1024 x 2 = 2048.
      region.storedLeft = static_cast<int16_t>(rx * regionWidth * originScale);
      region.storedTop = static_cast<int16_t>(ry * regionHeight * originScale);
      region.segmentWidth = segmentWidth;
      region.residuals.resize(at(regionWidth) * at(regionHeight));
      for (int y = 0; y < regionHeight; ++y) {
        // Row y of the region is row ry * regionHeight + y of the whole plane, starting at column
        // rx * regionWidth. The region keeps its own packed copy, so its rows are regionWidth
        // apart instead of width.
        const auto from =
            residuals.begin() + static_cast<std::ptrdiff_t>(at(ry * regionHeight + y) * at(width) +
                                                            at(rx * regionWidth));
        std::copy(from, from + regionWidth,
                  region.residuals.begin() + static_cast<std::ptrdiff_t>(at(y) * at(regionWidth)));
      }
      region.codes = extensionCodes(region.residuals);
      // The number of regions already in the class picks the file, and it runs on from one
      // component to the next. With three files the eight 64Base regions get 0, 1, 2, 0, 1, 2, 0,
      // 1. The class must already have its file names, since their count is the divisor.
      region.dataFile = static_cast<uint16_t>(c.regions.size() % c.dataFileNames.size());
      region.spreadOverFiles = true;
      c.regions.push_back(std::move(region));
    }
  }
}

// Starts a class without regions. Class 6 gets resolution number 5 and, with three files, the
// names IPE6_001.DAT to IPE6_003.DAT. The fixed "_00" prefix suits single-digit file numbers,
// which the limit of 4 in writeSixtyFourBaseSet ensures.
ExtensionClass newClass(uint32_t resolutionClass, int dataFiles) {
  ExtensionClass c;
  c.resolutionNumber = static_cast<uint16_t>(resolutionClass - 1);
  for (int i = 1; i <= dataFiles; ++i) {
    c.dataFileNames.push_back("IPE" + std::to_string(resolutionClass) + "_00" + std::to_string(i) +
                              ".DAT");
  }
  return c;
}

void appendClass(std::vector<ExtensionSetFile> &files, uint32_t resolutionClass,
                 const ExtensionClass &c) {
  ExtensionClassFiles written = writeExtensionClass(c);
  const std::string directory = extensionDirectoryName(static_cast<int>(resolutionClass));
  files.push_back({1, resolutionClass, "", directory + "/INFO.IC", std::move(written.description)});
  for (std::size_t i = 0; i < c.dataFileNames.size(); ++i) {
    files.push_back({2, resolutionClass, c.dataFileNames[i], directory + "/" + c.dataFileNames[i],
                     std::move(written.dataFiles[i])});
  }
}

// Luma becomes four regions of 3072 x 2048, and each chroma plane two regions of 3072 x 1024, one
// above the other. Chroma segments are half as wide as luma segments, like the planes themselves.
ExtensionClass sixtyFourBaseClass(int dataFiles, std::span<const int8_t> luma,
                                  std::span<const int8_t> chroma1,
                                  std::span<const int8_t> chroma2) {
  ExtensionClass c = newClass(kClass64Base, dataFiles);
  addRegions(c, 0, luma, kSixtyFourBaseWidth, kSixtyFourBaseHeight, 2, 2, 512);
  addRegions(c, 1, chroma1, kChromaWidth, kChromaHeight, 1, 2, 256);
  addRegions(c, 2, chroma2, kChromaWidth, kChromaHeight, 1, 2, 256);
  return c;
}

// Classes 4 and 5 carry the Image Pac's own residuals.
void appendLowerClasses(std::vector<ExtensionSetFile> &files, const ResidualLevels &levels,
                        int dataFiles) {
  // Class 4 has luma regions only. In class 5 the chroma planes have the 4Base dimensions, and
  // levels must hold a 16Base level because it is dereferenced below.
  ExtensionClass four = newClass(kClass4Base, dataFiles);
  addRegions(four, 0, levels.fourBaseLuma, kFourBaseWidth, kFourBaseHeight, 1, 2, 256);
  appendClass(files, kClass4Base, four);
  const SixteenBaseResiduals &sixteen = *levels.sixteenBase;
  ExtensionClass c = newClass(kClass16Base, dataFiles);
  addRegions(c, 0, sixteen.luma, kSixteenBaseWidth, kSixteenBaseHeight, 2, 1, 512);
  addRegions(c, 1, sixteen.chroma1, kFourBaseWidth, kFourBaseHeight, 1, 1, 256);
  addRegions(c, 2, sixteen.chroma2, kFourBaseWidth, kFourBaseHeight, 1, 1, 256);
  appendClass(files, kClass16Base, c);
}

// The whole 64Base picture in format 12, luma then both chroma planes of 6144 x 4096, as the
// toolkit reads it.
std::vector<uint8_t> toolkitSixtyFourBase(const SixtyFourBaseSet &set) {
  // The descriptor points into set, which therefore has to stay unchanged until the decode is
  // done.
  const PCDmemDescriptor descriptor = memoryDescriptor(set);
  PCDimageHandle image = nullptr;
  if (PCDmemOpen(&descriptor, &image) != 0)
    throw std::runtime_error("provisional set does not open");
  const auto close = [](PCDimageHandle i) { PCDrefClose(i); };
  // From here on the handle is closed on every way out, including the throw below.
  const std::unique_ptr<std::remove_pointer_t<PCDimageHandle>, decltype(close)> owner(image, close);
  const std::size_t planeSize = at(kSixtyFourBaseWidth) * at(kSixtyFourBaseHeight);
  std::vector<uint8_t> planes(3 * planeSize);
  // The calls run in this order and stop at the first that fails, so the block is read only once
  // resolution, format and layout are set. A plane step of planeSize puts the three planes one
  // after another, with neighbouring pixels one byte apart and rows 6144 bytes apart.
  if (PCDsetResolution(image, kSixtyFourBaseResolution) != 0 ||
      PCDsetFormat(image, kFormatYcc) != 0 ||
      PCDsetPlaneColumn(image, static_cast<int64_t>(planeSize), 1) != 0 ||
      PCDgetBlock(image, nullptr, planes.data(), kSixtyFourBaseWidth) != 0) {
    throw std::runtime_error("provisional set does not decode at 64Base");
  }
  return planes;
}

// Wanted 250 against predicted 100 differs by 150, so the residual becomes 127, the sample is
// counted, and a reader delivers 227. The limited value lies between 0 and the true difference, so
// predicted plus residual stays between predicted and wanted and fits a byte.
int8_t limitedResidual(int wanted, int predicted, uint64_t &clamped) {
  const int difference = wanted - predicted;
  const int limited = std::clamp(difference, -128, 127);
  if (limited != difference) ++clamped;
  return static_cast<int8_t>(limited);
}

}  // namespace

// Writes the Image Pac first, because its decoded 16Base planes are the starting point for the
// 64Base prediction. The file list then grows in a fixed order: INFO.IPE, the optional classes 4
// and 5, and class 6 last. Chroma residuals are worked out before luma because the model takes
// them as input, and class 6 is encoded once all three planes of residuals exist.
SixtyFourBaseSet writeSixtyFourBaseSet(const YccPlanes &planes,
                                       const SixtyFourBaseOptions &options) {
  const std::size_t lumaSize = at(kSixtyFourBaseWidth) * at(kSixtyFourBaseHeight);
  const std::size_t chromaSize = at(kChromaWidth) * at(kChromaHeight);
  if (planes.width != kSixtyFourBaseWidth || planes.height != kSixtyFourBaseHeight ||
      planes.luma.size() != lumaSize || planes.chroma1.size() != chromaSize ||
      planes.chroma2.size() != chromaSize) {
    throw std::invalid_argument("64Base planes are 6144 x 4096 luma and 3072 x 2048 chroma");
  }
  // With all three classes and four data files each, the list has 1 + 3 x (1 + 4) = 16 entries.
  // memoryDescriptor checks the actual count against PCD_MAX_MEM_FILES.
  if (options.dataFilesPerClass < 2 || options.dataFilesPerClass > 4) {
    throw std::invalid_argument("2 to 4 data files per class fit the file list");
  }
  SixtyFourBaseSet set;
  HigherResolutionImagePac pac = writeHigherResolutionImagePac(averageDown(planes, 2));
  set.imagePac = std::move(pac.bytes);
  set.lowerLevels = std::move(pac.levels);

  ExtensionInfo info;
  // Class n sets bit n - 1: class 6 alone gives 0x20, and classes 4, 5 and 6 together give 0x38.
  info.resolutionFlags = static_cast<uint8_t>(1u << (kClass64Base - 1));
  if (options.lowerClassesInExtension) {
    info.resolutionFlags |=
        static_cast<uint8_t>((1u << (kClass4Base - 1)) | (1u << (kClass16Base - 1)));
  }
  info.text = std::string("ir_pcd 64Base");
  set.files.push_back({0, 0, "", "INFO.IPE", writeInfoIpe(info)});
  if (options.lowerClassesInExtension) {
    appendLowerClasses(set.files, set.lowerLevels, options.dataFilesPerClass);
  }

  if (options.zeroSixtyFourBaseResiduals) {
    const std::vector<int8_t> zeroLuma(lumaSize, 0), zeroChroma(chromaSize, 0);
    appendClass(set.files, kClass64Base,
                sixtyFourBaseClass(options.dataFilesPerClass, zeroLuma, zeroChroma, zeroChroma));
    return set;
  }

  // The chroma residuals land on the 16Base samples, which the fill keeps; the luma residuals
  // on the filled luma, which does not depend on the chroma.
  const DecodedPlanes &sixteen = set.lowerLevels.expected;
  // Stays empty unless the toolkit supplies the prediction; the code below tests for emptiness to
  // choose between the two sources.
  std::vector<uint8_t> fromToolkit;
  if (options.toolkitPrediction) {
    // A provisional class 6 with zero residuals makes the toolkit deliver its bare prediction.
    // Cutting the list back to classAt removes those files again, so that the real class 6 takes
    // their place and no class is listed twice.
    const std::size_t classAt = set.files.size();
    const std::vector<int8_t> zeroLuma(lumaSize, 0), zeroChroma(chromaSize, 0);
    appendClass(set.files, kClass64Base,
                sixtyFourBaseClass(options.dataFilesPerClass, zeroLuma, zeroChroma, zeroChroma));
    fromToolkit = toolkitSixtyFourBase(set);
    set.files.resize(classAt);
  }
  const std::vector<uint8_t> *wanted[] = {&planes.chroma1, &planes.chroma2};
  const std::vector<uint8_t> *predicted[] = {&sixteen.chroma1, &sixteen.chroma2};
  std::vector<int8_t> *residuals[] = {&set.chroma1Residuals, &set.chroma2Residuals};
  std::vector<uint8_t> *delivered[] = {&set.chroma1, &set.chroma2};
  for (int c = 0; c < 2; ++c) {
    residuals[c]->resize(chromaSize);
    delivered[c]->resize(chromaSize);
    for (int y = 0; y < kChromaHeight; ++y) {
      for (int x = 0; x < kChromaWidth; ++x) {
        const std::size_t i = at(y) * at(kChromaWidth) + at(x);
        // With the model, the 16Base sample itself is the prediction, as it sits unchanged on the
        // even rows and columns. In the toolkit's full-size planes, chroma sample (x, y) is found
        // at (2x, 2y): for c = 1 and x = y = 1 the offset is 2 * lumaSize + 2 * 6144 + 2.
        const int p = fromToolkit.empty()
                          ? (*predicted[c])[i]
                          : fromToolkit[at(c + 1) * lumaSize + at(2 * y) * at(kSixtyFourBaseWidth) +
                                        at(2 * x)];
        (*residuals[c])[i] = limitedResidual((*wanted[c])[i], p, set.clampedSamples);
        (*delivered[c])[i] = static_cast<uint8_t>(p + (*residuals[c])[i]);
      }
    }
  }
  std::vector<uint8_t> modelLuma;
  // Only the filled luma is kept from the model; its chroma is not needed, since the loop above
  // has already settled the delivered chroma samples.
  if (fromToolkit.empty()) {
    modelLuma =
        std::move(prediction::predictSixtyFourBase(sixteen.luma, sixteen.chroma1, sixteen.chroma2,
                                                   set.chroma1Residuals, set.chroma2Residuals)
                      .luma.samples);
  }
  // A view, not a copy: modelLuma and fromToolkit must stay untouched while it is in use. Luma is
  // the first of the toolkit's three planes.
  const std::span<const uint8_t> lumaPrediction =
      fromToolkit.empty() ? std::span<const uint8_t>(modelLuma)
                          : std::span<const uint8_t>(fromToolkit).first(lumaSize);
  set.lumaResiduals.resize(lumaSize);
  set.luma.resize(lumaSize);
  for (std::size_t i = 0; i < lumaSize; ++i) {
    const int p = lumaPrediction[i];
    set.lumaResiduals[i] = limitedResidual(planes.luma[i], p, set.clampedSamples);
    set.luma[i] = static_cast<uint8_t>(p + set.lumaResiduals[i]);
  }
  appendClass(set.files, kClass64Base,
              sixtyFourBaseClass(options.dataFilesPerClass, set.lumaResiduals, set.chroma1Residuals,
                                 set.chroma2Residuals));
  return set;
}

PCDmemDescriptor memoryDescriptor(const SixtyFourBaseSet &set) {
  // The list in the descriptor is a fixed array, so the count is checked before anything is
  // written to it.
  if (set.files.size() > PCD_MAX_MEM_FILES)
    throw std::invalid_argument("too many files for the list");
  // Zeroing the descriptor starts file_count at 0 and keeps each name terminated, because strncpy
  // below copies at most one byte less than the field holds.
  PCDmemDescriptor d{};
  d.data = set.imagePac.data();
  d.length = static_cast<int32_t>(set.imagePac.size());
  for (const ExtensionSetFile &file : set.files) {
    PCDmemFile &entry = d.files[d.file_count++];
    entry.data = file.bytes.data();
    entry.size = static_cast<int32_t>(file.bytes.size());
    entry.kind = file.kind;
    entry.file_class = file.fileClass;
    std::strncpy(entry.name, file.name.c_str(), sizeof entry.name - 1);
  }
  return d;
}

PCDmemDescriptor writeSetToFolder(const SixtyFourBaseSet &set, const std::string &folder) {
  // The descriptor's entries are in the order of set.files, so index i means the same file in both
  // lists below.
  PCDmemDescriptor d = memoryDescriptor(set);
  std::filesystem::create_directories(folder);
  {
    std::ofstream pac(std::filesystem::path(folder) / "IMAGE.PCD",
                      std::ios::binary | std::ios::trunc);
    pac.write(reinterpret_cast<const char *>(set.imagePac.data()),
              static_cast<std::streamsize>(set.imagePac.size()));
    if (!pac) throw std::runtime_error("cannot write the Image Pac in " + folder);
  }
  for (int i = 0; i < d.file_count; ++i) {
    const ExtensionSetFile &file = set.files[at(i)];
    const std::filesystem::path path = std::filesystem::path(folder) / file.path;
    // A path as long as the field would leave no room for the final zero, so it is refused rather
    // than cut short, which would name a different file.
    if (path.string().size() >= sizeof d.files[i].path)
      throw std::invalid_argument("folder path too long");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // The entry now refers to the file by its path alone. The Image Pac pointer in d.data is left
    // as it was, so the set must still outlive the returned descriptor.
    d.files[i].data = nullptr;
    d.files[i].size = 0;
    std::strncpy(d.files[i].path, path.c_str(), sizeof d.files[i].path - 1);
  }
  return d;
}

YccPlanes syntheticScene64Base() {
  const YccPlanes sixteen = syntheticScene16Base();
  YccPlanes out;
  out.width = kSixtyFourBaseWidth;
  out.height = kSixtyFourBaseHeight;
  // Bilinear doubling: sample (x, y) of the source lands at (2x, 2y).
  const auto doubled = [](const std::vector<uint8_t> &from, int w, int h) {
    // Twice the width times twice the height is 4 * w * h samples.
    std::vector<uint8_t> to(at(4 * w) * at(h));
    const auto src = [&](int x, int y) {
      // Coordinates past the right or bottom edge read the last column or row, so the final odd
      // column and row repeat their neighbours.
      return int{from[at(std::min(y, h - 1)) * at(w) + at(std::min(x, w - 1))]};
    };
    for (int y = 0; y < 2 * h; ++y) {
      for (int x = 0; x < 2 * w; ++x) {
        const int x0 = x / 2, y0 = y / 2, dx = x % 2, dy = y % 2;
        // The four weights add up to 4. Even positions return the source sample exactly; between
        // 10 and 13 on an even row the sum is 20 + 26 = 46, and (46 + 2) / 4 gives 12.
        const int sum = src(x0, y0) * (2 - dx) * (2 - dy) + src(x0 + 1, y0) * dx * (2 - dy) +
                        src(x0, y0 + 1) * (2 - dx) * dy + src(x0 + 1, y0 + 1) * dx * dy;
        to[at(y) * at(2 * w) + at(x)] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
    return to;
  };
  out.luma = doubled(sixteen.luma, kSixteenBaseWidth, kSixteenBaseHeight);
  out.chroma1 = doubled(sixteen.chroma1, kSixteenBaseWidth / 2, kSixteenBaseHeight / 2);
  out.chroma2 = doubled(sixteen.chroma2, kSixteenBaseWidth / 2, kSixteenBaseHeight / 2);
  // A band of one-pixel detail the 16Base level cannot hold.
  const auto nudge = [](uint8_t &v, int d) {
    // Without the clamp, values near 0 or 255 would wrap round to the other end of the range.
    v = static_cast<uint8_t>(std::clamp(int{v} + d, 0, 255));
  };
  // Each 2 x 2 block holds two samples raised by 9 and two lowered by 9. Where nothing is clamped
  // these cancel when averageDown forms the 16Base luma, so the pattern has to be carried by the
  // 64Base residuals.
  for (int y = 1000; y < 1400; ++y) {
    for (int x = 0; x < kSixtyFourBaseWidth; ++x) {
      nudge(out.luma[at(y) * at(kSixtyFourBaseWidth) + at(x)], ((x + y) % 2 == 0) ? 9 : -9);
    }
  }
  // Chroma rows 500 to 699 cover the same part of the picture as luma rows 1000 to 1399. The first
  // chroma plane alternates by column and the second by row, so mixing up the two planes or the
  // two directions changes the result.
  for (int y = 500; y < 700; ++y) {
    for (int x = 0; x < kChromaWidth; ++x) {
      const std::size_t i = at(y) * at(kChromaWidth) + at(x);
      nudge(out.chroma1[i], (x % 2 == 0) ? 12 : -12);
      nudge(out.chroma2[i], (y % 2 == 0) ? 10 : -10);
    }
  }
  return out;
}

}  // namespace ir::writer

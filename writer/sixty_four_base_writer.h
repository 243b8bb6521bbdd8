// A 64Base picture as a reader finds it: an Image Pac holding 4Base and 16Base, and the Image
// Pac Extension set (INFO.IPE, 64BASE/INFO.IC and its data files; optionally 4BASE and 16BASE
// as well) that carries the 64Base residuals.
//
// Luma and both chroma planes are split into several regions, and the segments of a region go
// to the class's data files in turn, so that a reader walks the entry table, the segment
// directories and more than one data file.
//
// The 64Base residuals are the wanted samples minus a reader's 64Base prediction, which the
// writer builds itself from its own 16Base picture (writer/sixty_four_base_prediction.h); so a
// reader that applies them as the format says gets the wanted luma at every pixel and the
// wanted chroma at every chroma sample, wherever no residual was limited to a signed byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace ir::writer {

inline constexpr int kSixtyFourBaseWidth = 6144;
inline constexpr int kSixtyFourBaseHeight = 4096;

// One file of an extension set, as PCDmemOpen's file list names it.
struct ExtensionSetFile {
  uint32_t kind = 0;       // 0 INFO.IPE, 1 an INFO.IC, 2 a data file
  uint32_t fileClass = 0;  // class of an INFO.IC or data file; 0 for INFO.IPE
  std::string name;        // a data file's name as its name table gives it
  std::string path;        // inside the set's folder: "INFO.IPE", "64BASE/INFO.IC", ...
  std::vector<uint8_t> bytes;
};

struct SixtyFourBaseOptions {
  // Also classes 4 and 5 in the extension (flags bits 3 and 4): the same residuals as the
  // Image Pac's, which a reader then takes from the extension.
  bool lowerClassesInExtension = false;
  int dataFilesPerClass = 3;
  // Every 64Base residual zero: a reader then delivers its bare 64Base prediction. The set's
  // 64Base planes and residual vectors stay empty.
  bool zeroSixtyFourBaseResiduals = false;
  // Take the prediction from the toolkit (a decode with zero 64Base residuals) instead of the
  // writer's model. The model starts from the 16Base picture as the Image Pac's residuals
  // build it; with class 5 read from the extension a reader's 64Base block holds other values
  // in the columns past the last 16Base chroma sample, which move chroma column 6142.
  bool toolkitPrediction = false;
};

struct SixtyFourBaseSet {
  std::vector<uint8_t> imagePac;        // its highest resolution is 16Base
  std::vector<ExtensionSetFile> files;  // INFO.IPE first
  ResidualLevels lowerLevels;           // the Image Pac's levels, up to 16Base
  // What a reader delivers at 64Base in format 12: luma 6144 x 4096 at every pixel, chroma
  // 3072 x 2048 at the chroma samples (even rows and columns of the picture).
  std::vector<uint8_t> luma, chroma1, chroma2;
  std::vector<int8_t> lumaResiduals, chroma1Residuals, chroma2Residuals;
  uint64_t clampedSamples = 0;  // 64Base residuals limited to -128..127
};

// Planes of 64Base size: luma 6144 x 4096, chroma 3072 x 2048. Throws std::invalid_argument
// for other sizes, std::runtime_error when the toolkit cannot decode the provisional set
// (toolkitPrediction only).
SixtyFourBaseSet writeSixtyFourBaseSet(const YccPlanes &planes,
                                       const SixtyFourBaseOptions &options = {});

// A descriptor for PCDmemOpen over the set's blocks in memory; the set must outlive it.
PCDmemDescriptor memoryDescriptor(const SixtyFourBaseSet &set);

// Writes the Image Pac as IMAGE.PCD and the extension files under `folder` (making its class
// directories), and returns a descriptor whose file list gives the extension files' paths
// instead of their bytes. The descriptor's Image Pac is the set's block in memory, as
// PCDmemOpen needs one.
PCDmemDescriptor writeSetToFolder(const SixtyFourBaseSet &set, const std::string &folder);

// The 16Base scene enlarged twice, with detail one 64Base pixel (luma) or one chroma sample
// (chroma) wide in a band, small enough that no residual is limited.
YccPlanes syntheticScene64Base();

}  // namespace ir::writer

// pcdtool convert for many pictures: files and folders (a disc's PHOTO_CD/IMAGES) into an
// output folder, each picture converted by a worker process of its own.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/pcdtool/convert.h"
#include "tools/pcdtool/shard.h"

namespace ir::pcdtool {

enum class ProgressMode { automatic, always, never };

struct BatchRequest {
  std::vector<std::string> inputs;  // Image Pacs and folders
  std::string outputFolder;         // made when missing
  // Output file name without extension: {name} the picture's name without extension, {number}
  // the picture number (IMGnnnn, else its place in the batch) in four digits, {disc} the name
  // of the folder that holds the disc's PHOTO_CD (else the picture's folder).
  std::string pattern = "{name}";
  std::string type = "png";  // png, tif, jpg, ppm, pgm, ycc
  // Resolution, format, transform, sharpening and colour buttons for every picture; input and
  // output are not used.
  ConvertRequest settings;
  unsigned jobs = 0;  // 0: one per processor
  bool overwrite = false;
  ProgressMode progress = ProgressMode::automatic;
  std::string self;  // the pcdtool executable the workers run
  // Only the pictures of this shard of the list sorted by path (shard.h).
  std::optional<Shard> shard;
};

// Converts every picture whose output does not exist yet (all of them with `overwrite`); an
// output that exists and records another source (source_record.h) fails its picture with a
// message that suggests --name or --overwrite. A picture that fails is reported and the rest go
// on. Prints a summary: converted, skipped,
// failed with the reason. kExitOk when nothing failed, kExitFailed when something did,
// kExitUsage for a pattern or type it does not know, kExitInterrupted when stopped by SIGINT or
// SIGTERM.
int runBatch(const BatchRequest &request, std::ostream &out, std::ostream &err);

}  // namespace ir::pcdtool

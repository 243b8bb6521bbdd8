/*
 * Test-decodes pictures and prints a verdict for each, followed by a summary. The paths are first
 * expanded into one list and narrowed to the shard's positions; each picture is then opened, asked
 * which resolutions it holds and scanned one resolution at a time. Damage in one resolution or
 * picture does not end the run, but a stop request does. The exit code combines the damaged
 * pictures with the paths that gave none.
 */
#include "tools/pcdtool/check.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "ir_pcd/pcd_image.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/file_diagnosis.h"
#include "tools/pcdtool/image_file.h"
#include "tools/pcdtool/stored_rows.h"

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

// The outcome of one picture; stopped says nothing about its condition and ends the whole run.
enum class Verdict { whole, damaged, stopped };

// Strips the line end and the program prefix from a message, so that it can follow the picture's
// name within a report line.
std::string withoutProgramName(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string prefix = "pcdtool: ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

Verdict checkPicture(const fs::path &path, PCDabortFunction abort, std::ostream &out) {
  const std::string name = path.string();
  std::ostringstream reason;
  LoadedImage image;
  if (!image.open(name, reason)) {
    out << name << ": damaged: " << withoutProgramName(reason.str()) << '\n';
    return Verdict::damaged;
  }
  // Set before any decoding, so that a stop request can break off a long scan, which then comes
  // back as pcdAborted.
  PCDsetAbort(image.get(), abort, nullptr);
  uint64_t mask = 0;
  uint16_t count = 0;
  const PCDstatus counted = PCDgetCount(image.get(), &mask, &count);
  if (counted != pcdSuccess) {
    out << name << ": damaged: cannot list its resolutions: " << statusText(counted) << " (status "
        << counted << ")\n";
    return Verdict::damaged;
  }
  const ImagePacFacts facts = readImagePacFacts(name);
  std::string whole, notes;
  bool damaged = false;
  for (uint32_t code = 0; code < kResolutionCount; ++code) {
    // Bit n of the mask stands for resolution code n; a resolution the picture does not offer is
    // passed over and is not counted as damage.
    if (((mask >> code) & 1u) == 0) continue;
    RowScan scan;
    const PCDstatus status = scanStoredRows(image.get(), code, pcdFormatYCC, false, true, scan);
    // Leaves before anything is printed for this picture, so a half-checked picture gets no
    // verdict.
    if (status == pcdAborted) return Verdict::stopped;
    // A failed status means that the scan could not be set up, whereas damaged rows are recorded
    // in the scan itself and handled below.
    if (status != pcdSuccess) {
      damaged = true;
      notes += std::string("  ") + resolutionName(code) +
               ": cannot be set up: " + statusText(status) + " (status " + std::to_string(status) +
               ")\n";
      continue;
    }
    if (scan.isWhole()) {
      whole += std::string(whole.empty() ? "" : ", ") + resolutionName(code);
      continue;
    }
    damaged = true;
    // The words name the row unless the file ends before the resolution's data.
    const std::string why =
        whyNotDecoded(facts, code, scan.firstDamaged, scan.height, scan.firstStatus);
    // Recognised by the opening words of the explanation, so this text must stay in step with
    // whyNotDecoded; only then is the row put in front.
    const bool cut = why.rfind("the file is cut short", 0) == 0;
    notes += std::string("  ") + resolutionName(code) + ": " +
             (cut ? "first damage at row " + std::to_string(scan.firstDamaged) + " of " +
                        std::to_string(scan.height) + ": "
                  : std::string()) +
             why + " (status " + std::to_string(scan.firstStatus) + ")\n";
  }
  const std::string extension = image.hasExtension() ? ", with its extension set" : "";
  if (!damaged) {
    out << name << ": whole (" << whole << extension << ")\n";
    return Verdict::whole;
  }
  out << name << ": damaged\n"
      << "  whole: " << (whole.empty() ? "none" : whole) << '\n'
      << (image.hasExtension() ? "  extension set: yes\n" : "") << notes;
  return Verdict::damaged;
}

}  // namespace

int runCheck(const std::vector<std::string> &paths, const std::optional<Shard> &shard,
             std::ostream &out, std::ostream &err) {
  std::vector<fs::path> pictures;
  bool failed = false;
  for (const std::string &path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      const std::vector<fs::path> found = picturesOf(path);
      if (found.empty()) {
        err << "pcdtool: no Photo CD pictures in the folder " << path << '\n';
        // A path without pictures makes the exit code a failure, yet the remaining paths are still
        // checked.
        failed = true;
      }
      pictures.insert(pictures.end(), found.begin(), found.end());
    } else if (fs::exists(path, error)) {
      pictures.emplace_back(path);
    } else {
      err << "pcdtool: " << path << ": no such file or folder\n";
      failed = true;
    }
  }
  // Holds positions in the full list, in the order they are checked; without a shard that is every
  // position.
  std::vector<std::size_t> taken;
  if (shard) {
    taken = shardPositions(pictures, *shard);
  } else {
    for (std::size_t i = 0; i < pictures.size(); ++i) taken.push_back(i);
  }

  const PCDabortFunction abort = installStopHandlers();
  std::size_t whole = 0, damaged = 0;
  for (const std::size_t at : taken) {
    switch (checkPicture(pictures[at], abort, out)) {
    case Verdict::whole:
      ++whole;
      break;
    case Verdict::damaged:
      ++damaged;
      break;
    case Verdict::stopped:
      // The interrupted picture is in neither count: a stop during the fourth of ten reports 3 of
      // 10.
      out << "stopped after " << (whole + damaged) << " of " << taken.size() << " pictures\n";
      return kExitInterrupted;
    }
  }
  out << "checked " << taken.size() << (taken.size() == 1 ? " picture: " : " pictures: ") << whole
      << " whole, " << damaged << " damaged\n";
  // A shard that receives no picture still succeeds, provided that every path was usable.
  return failed || damaged > 0 ? kExitFailed : kExitOk;
}

}  // namespace ir::pcdtool

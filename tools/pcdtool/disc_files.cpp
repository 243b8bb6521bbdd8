/*
 * Fills in the two disc-level files of a picture folder: the disc information file and a contact
 * sheet made of each picture's Base/16 image. runDisc settles the target folder and the picture
 * list, decides which files to write, gives pictures their slots, and fills each slot with planes
 * from readBase16 or with a grey picture. The sheet is composed in memory before either file is
 * written, so a failure there leaves the folder as it was. Both files then go to disk through
 * writeWhole, the information file first.
 */
#include "tools/pcdtool/disc_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/image_file.h"
#include "tools/pcdtool/stored_rows.h"
#include "writer/image_pac_writer.h"
#include "writer/overview_writer.h"

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

// Neutral chroma: grey.
constexpr uint8_t kNeutralChroma1 = 156;
constexpr uint8_t kNeutralChroma2 = 137;
// Picture numbers run from IMG0001 to IMG9999.
constexpr int kMostPictures = 9999;

writer::YccPlanes greyPicture() {
  writer::YccPlanes planes;
  planes.width = writer::kBase16Width;
  planes.height = writer::kBase16Height;
  const std::size_t luma = std::size_t{writer::kBase16Width} * writer::kBase16Height;
  planes.luma.assign(luma, 128);
  // One chroma sample covers a 2 x 2 block of pixels, so each chroma plane has a quarter of the
  // luma count: 192 x 128 pixels make 24576 luma samples and 6144 of each chroma.
  planes.chroma1.assign(luma / 4, kNeutralChroma1);
  planes.chroma2.assign(luma / 4, kNeutralChroma2);
  return planes;
}

// The picture's Base/16 as stored: format 12 delivers the stored chroma sample unchanged at the
// top-left pixel of its 2 x 2 block, so the even rows and columns give the stored chroma back.
bool readBase16(const fs::path &picture, writer::YccPlanes &planes, std::ostream &err) {
  OpenImage image;
  if (!openImagePac(picture.string(), image, err)) return false;
  RowScan scan;
  const PCDstatus status = scanStoredRows(image.get(), pcdBase16, pcdFormatYCC, true, false, scan);
  // The scan call can succeed while single rows failed, so both are tested; in that case the first
  // failing row's status is the one worth showing.
  if (status != pcdSuccess || !scan.isWhole()) {
    const PCDstatus shown = status != pcdSuccess ? status : scan.firstStatus;
    err << "pcdtool: cannot read the Base/16 picture of " << picture.string() << ": "
        << statusText(shown) << " (status " << shown << ")\n";
    return false;
  }
  // The caller's planes are replaced only once the scan is known to be whole.
  planes = writer::YccPlanes{};
  planes.width = static_cast<int>(scan.width);
  planes.height = static_cast<int>(scan.height);
  for (uint32_t y = 0; y < scan.height; ++y) {
    for (uint32_t x = 0; x < scan.width; ++x) {
      // Pixels lie as three interleaved bytes, luma first: in a picture 192 wide, x = 2, y = 1
      // starts at byte (192 + 2) * 3 = 582.
      const uint8_t *pixel = scan.pixels.data() + (std::size_t{y} * scan.width + x) * 3;
      planes.luma.push_back(pixel[0]);
      if ((y % 2) == 0 && (x % 2) == 0) {
        planes.chroma1.push_back(pixel[1]);
        planes.chroma2.push_back(pixel[2]);
      }
    }
  }
  return true;
}

// Writes to a neighbouring ".part" file and renames it over the target, so a failed write leaves
// an existing file untouched. On failure `error` is set and the partial file is removed.
bool writeWhole(const fs::path &path, const std::vector<uint8_t> &bytes, std::string &error) {
  const std::string passing = path.string() + ".part";
  {
    std::ofstream file(passing, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last buffered bytes, so a full disk may show only here. The stream keeps
    // its failure state, which lets the one test below cover opening, writing and closing.
    file.close();
    if (!file) {
      error = "cannot write " + passing;
      std::remove(passing.c_str());
      return false;
    }
  }
  if (std::rename(passing.c_str(), path.c_str()) != 0) {
    // The text of errno is taken before std::remove, which may change it.
    error = std::strerror(errno);
    std::remove(passing.c_str());
    return false;
  }
  return true;
}

}  // namespace

int runDisc(const std::string &folder, bool overwrite, std::ostream &out, std::ostream &err) {
  std::error_code ignored;
  if (!fs::is_directory(folder, ignored)) {
    err << "pcdtool: " << folder << " is not a folder\n";
    return kExitFailed;
  }
  const std::optional<fs::path> disc = photoCdFolder(folder);
  const fs::path target = disc ? *disc : fs::path(folder);
  const std::vector<fs::path> pictures = picturesOf(folder);
  if (pictures.empty()) {
    err << "pcdtool: no Photo CD pictures in the folder " << folder << '\n';
    return kExitFailed;
  }
  // An entry already there is used under its own spelling, so an existing info.pcd is kept or
  // replaced and does not get an INFO.PCD beside it.
  const fs::path info = findEntry(target, "INFO.PCD").value_or(target / "INFO.PCD");
  const fs::path overview = findEntry(target, "OVERVIEW.PCD").value_or(target / "OVERVIEW.PCD");
  // A file that is there is kept unless asked: only what is missing is written.
  const bool writeInfo = overwrite || !fs::exists(info, ignored);
  const bool writeOverviewFile = overwrite || !fs::exists(overview, ignored);
  if (!writeInfo && !writeOverviewFile) {
    err << "pcdtool: " << info.string() << " and " << overview.string()
        << " exist; --overwrite replaces them\n";
    return kExitFailed;
  }

  // Overview picture n is picture number n: pictures named IMGnnnn go to their own places (a
  // number missing from the disc stands grey), other folders in the order of their names.
  std::vector<const fs::path *> slots;
  bool numbered = true;
  for (const fs::path &picture : pictures) {
    const std::optional<int> number = pictureNumberOf(picture);
    if (!number || *number < 1 || *number > kMostPictures) {
      numbered = false;
      break;
    }
    const auto at = static_cast<std::size_t>(*number - 1);
    // The list grows to the highest number met: IMG0002 and IMG0005 alone give five slots, with
    // those of 1, 3 and 4 left null.
    if (slots.size() <= at) slots.resize(at + 1, nullptr);
    // Two files can claim one number, as IMG1.PCD and IMG0001.PCD do. Numbering is then given up
    // for the whole folder, so that neither picture is dropped.
    if (slots[at] != nullptr) {
      numbered = false;
      break;
    }
    // The slots point into `pictures`, which must not change while they are in use.
    slots[at] = &picture;
  }
  if (!numbered) {
    slots.clear();
    for (const fs::path &picture : pictures) slots.push_back(&picture);
  }
  std::vector<writer::YccPlanes> thumbnails;
  std::size_t unreadable = 0, missing = 0;
  for (const fs::path *picture : slots) {
    writer::YccPlanes planes;
    if (picture == nullptr) {
      ++missing;
      planes = greyPicture();
    } else if (!readBase16(*picture, planes, err)) {
      ++unreadable;
      planes = greyPicture();
    }
    thumbnails.push_back(std::move(planes));
  }
  std::vector<uint8_t> overviewBytes;
  try {
    overviewBytes = writer::writeOverview(thumbnails);
  } catch (const std::exception &e) {
    err << "pcdtool: cannot make the overview file: " << e.what() << '\n';
    return kExitFailed;
  }
  std::string error;
  // The information file is written first; if that fails, the overview is not attempted. If only
  // the overview fails, the new information file stays.
  if ((writeInfo && !writeWhole(info, writer::writeDiscInfo(), error)) ||
      (writeOverviewFile && !writeWhole(overview, overviewBytes, error))) {
    err << "pcdtool: cannot write the disc files in " << target.string() << ": " << error << '\n';
    return kExitFailed;
  }
  out << (writeInfo ? "wrote " : "kept ") << info.string()
      << (writeInfo ? "\n" : " (--overwrite replaces it)\n");
  if (!writeOverviewFile) {
    out << "kept " << overview.string() << " (--overwrite replaces it)\n";
    return kExitOk;
  }
  out << "wrote " << overview.string() << " (" << counted(pictures.size(), "picture");
  if (missing > 0) out << ", " << counted(missing, "number") << " without a picture shown grey";
  if (unreadable > 0) out << ", " << unreadable << " unreadable shown grey";
  out << ")\n";
  // A number without a picture is a normal gap and does not fail the command; an unreadable
  // picture does.
  return unreadable == 0 ? kExitOk : kExitFailed;
}

}  // namespace ir::pcdtool

/*
 * Carries out the info, encode and sample commands, turning failures into messages and exit codes.
 * Encoding reads a PNG of an accepted size, turns it to the stored orientation, converts it to YCC
 * planes and picks a writer by size. The Image Pac is built completely in memory before it goes to
 * disk, and a 64Base extension set follows it into a folder of its own. A sample goes the same way
 * from a built-in scene and is then described from the file just written.
 */
#include "tools/pcdtool/commands.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/format_library.h"
#include "tools/pcdtool/image_description.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"
#include "writer/rgb_encoding.h"
#include "writer/sixty_four_base_writer.h"

namespace ir::pcdtool {
namespace {

// Replaces the file at the path with the bytes; a false return means that the message has already
// been printed.
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::ostream &err) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) {
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show up only here; the state is
    // therefore tested after the close.
    file.close();
  }
  if (!file) {
    err << "pcdtool: cannot write " << path << '\n';
    return false;
  }
  return true;
}

// The sizes encode takes, landscape; each also upright as a portrait.
struct EncodeSize {
  int width, height;
  const char *name;
};
constexpr EncodeSize kEncodeSizes[] = {
    {writer::kBaseWidth, writer::kBaseHeight, "Base"},
    {writer::kFourBaseWidth, writer::kFourBaseHeight, "4Base"},
    {writer::kSixteenBaseWidth, writer::kSixteenBaseHeight, "16Base"},
    {writer::kSixtyFourBaseWidth, writer::kSixtyFourBaseHeight, "64Base"},
};

// Returns the landscape entry for either way up: 1024 x 1536 gives the 4Base entry, whose width is
// 1536. Null means the size cannot be encoded, and the pointer refers to the constant table, so it
// stays valid.
const EncodeSize *encodeSizeOf(int width, int height) {
  for (const EncodeSize &size : kEncodeSizes) {
    if ((width == size.width && height == size.height) ||
        (width == size.height && height == size.width)) {
      return &size;
    }
  }
  return nullptr;
}

// The extension set beside the Image Pac, where convert looks for it: a folder named as the
// file without its extension, holding INFO.IPE and the class folders.
std::filesystem::path extensionFolderFor(const std::string &pcd) {
  // For example, out/IMG0001.PCD gives the folder out/IMG0001.
  const std::filesystem::path path(pcd);
  return path.parent_path() / path.stem();
}

bool writeExtensionSet(const std::filesystem::path &folder,
                       const std::vector<writer::ExtensionSetFile> &files, std::ostream &err) {
  std::error_code error;
  for (const writer::ExtensionSetFile &file : files) {
    const std::filesystem::path path = folder / file.path;
    // The files name their class folders in their relative paths, so the parent is made for each
    // one; a folder that already exists is no error. The first failure ends the writing.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      err << "pcdtool: cannot make " << path.parent_path().string() << ": " << error.message()
          << '\n';
      return false;
    }
    if (!writeFile(path.string(), file.bytes, err)) return false;
  }
  return true;
}

}  // namespace

int runInfo(const std::string &file, std::ostream &out, std::ostream &err) {
  return describeImagePac(file, out, err);
}

int runEncode(const std::string &png, const std::string &pcd, std::ostream &out,
              std::ostream &err) {
  writer::RgbImage picture;
  std::string error;
  // Handed to the PNG reader so that it can refuse a size; the picture's width and height are then
  // still used for the message.
  const auto acceptSize = [](int width, int height) {
    return encodeSizeOf(width, height) != nullptr;
  };
  const FormatTable *formats = formatLibrary(error);
  if (formats == nullptr) {
    err << "pcdtool: cannot read " << png << ": " << error << '\n';
    return kExitFailed;
  }
  switch (formats->readPngRgb(png, acceptSize, picture, error)) {
  case PngRead::unreadable:
    err << "pcdtool: cannot read " << png << " as PNG: " << error << '\n';
    return kExitFailed;
  case PngRead::sizeRefused:
    err << "pcdtool: " << png << " is " << picture.width << " x " << picture.height
        << " pixels; an Image Pac is encoded from a picture of 768 x 512 (Base), 1536 x 1024 "
           "(4Base), 3072 x 2048 (16Base) or 6144 x 4096 (64Base), or one of these upright\n";
    return kExitFailed;
  case PngRead::ok:
    break;
  }
  // Looked up again from the picture as it was read, since the test inside the reader gives no
  // entry back.
  const EncodeSize *found = encodeSizeOf(picture.width, picture.height);
  if (found == nullptr) {
    err << "pcdtool: cannot encode " << png << ": its size changed while it was read\n";
    return kExitFailed;
  }
  const EncodeSize &size = *found;
  // The entry's width is the landscape one, so an upright 4096 x 6144 picture counts as 64Base too
  // and is refused just below.
  const bool sixtyFourBase = size.width == writer::kSixtyFourBaseWidth;
  if (sixtyFourBase && picture.height > picture.width) {
    err << "pcdtool: " << png
        << " is a 64Base picture upright (4096 x 6144); a 64Base set is "
           "written only as stored, 6144 x 4096\n";
    return kExitFailed;
  }
  const std::filesystem::path extension = extensionFolderFor(pcd);
  std::error_code ignored;
  // Refusing an existing folder keeps files of another set from mixing with the new ones. The test
  // comes before the encoding and before anything is written.
  if (sixtyFourBase && std::filesystem::exists(extension, ignored)) {
    err << "pcdtool: " << extension.string() << " exists; the 64Base extension set of " << pcd
        << " is written there (remove it, or choose another name)\n";
    return kExitFailed;
  }

  std::vector<uint8_t> imagePac;
  std::vector<writer::ExtensionSetFile> extensionFiles;
  uint64_t limited = 0;
  try {
    // The picture is moved from here, so its width and height must not be used below; the size
    // entry lives in the constant table and stays usable.
    writer::StoredPicture stored = writer::toStoredOrientationAnySize(std::move(picture));
    const writer::YccPlanes planes = writer::rgbToYccAnySize(stored.landscape);
    // Releases the RGB pixels before the encoding, as only the planes are needed now; at 64Base
    // that is 25,165,824 pixels. The orientation is a separate member and is still read below.
    stored.landscape = {};
    writer::ImagePacOptions options;
    options.orientation = stored.orientation;
    if (size.width == writer::kBaseWidth) {
      imagePac = writer::writeImagePac(planes, options);
    } else if (!sixtyFourBase) {
      writer::HigherResolutionImagePac written =
          writer::writeHigherResolutionImagePac(planes, options);
      imagePac = std::move(written.bytes);
      limited = written.levels.clampedSamples;
    } else {
      // Takes no options: upright 64Base pictures were refused above, so there is no turn to pass
      // on.
      writer::SixtyFourBaseSet set = writer::writeSixtyFourBaseSet(planes);
      imagePac = std::move(set.imagePac);
      extensionFiles = std::move(set.files);
      // Adds the samples limited in the levels up to 16Base to those limited in the extension set.
      limited = set.lowerLevels.clampedSamples + set.clampedSamples;
    }
  } catch (const std::exception &e) {
    err << "pcdtool: cannot encode " << png << ": " << e.what() << '\n';
    return kExitFailed;
  }
  // The Image Pac goes first; if the extension set fails afterwards, the command fails but the
  // Image Pac stays on disk.
  if (!writeFile(pcd, imagePac, err)) return kExitFailed;
  out << "wrote " << pcd << " (" << imagePac.size() << " bytes, highest resolution "
      << (sixtyFourBase ? "16Base" : size.name) << ")\n";
  if (sixtyFourBase) {
    if (!writeExtensionSet(extension, extensionFiles, err)) return kExitFailed;
    out << "wrote its 64Base extension set in " << extension.string() << " ("
        << extensionFiles.size()
        << " files), beside the Image Pac where convert and info find it\n";
  }
  // Only a note, as the files are complete and the command still succeeds; a Base picture has no
  // residuals and leaves the count at zero.
  if (limited > 0) {
    out << limited
        << " residuals were limited to a signed byte; those samples come back "
           "only close to the picture\n";
  }
  return kExitOk;
}

int runSample(const std::string &pcd, uint32_t highest, std::ostream &out, std::ostream &err) {
  std::vector<uint8_t> imagePac;
  try {
    switch (highest) {
    case 4:
      imagePac = writer::writeHigherResolutionImagePac(writer::syntheticScene4Base(),
                                                       writer::sampleOptions())
                     .bytes;
      break;
    case 5:
      imagePac = writer::writeHigherResolutionImagePac(writer::syntheticScene16Base(),
                                                       writer::sampleOptions())
                     .bytes;
      break;
    // Any value other than 4 or 5 gives the Base sample, not an error.
    default:
      imagePac = writer::writeSampleImagePac();
      break;
    }
  } catch (const std::exception &e) {
    err << "pcdtool: cannot make the sample: " << e.what() << '\n';
    return kExitFailed;
  }
  if (!writeFile(pcd, imagePac, err)) return kExitFailed;
  out << "wrote " << pcd << " (" << imagePac.size() << " bytes)\n";
  // Reads the file back from disk, so the command's exit code also tells whether the sample could
  // be described.
  return describeImagePac(pcd, out, err);
}

}  // namespace ir::pcdtool

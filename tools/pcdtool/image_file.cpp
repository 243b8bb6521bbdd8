/*
 * Opens Photo CD pictures and puts toolkit failures into words. LoadedImage::open takes one of two
 * ways: a file without an extension set goes through openImagePac as a stream, while standard
 * input or a picture with extension files is read whole into memory, listed in a PCDmemDescriptor
 * and opened by openFromMemory. Both ways fill the size, the leading bytes and the source record.
 * The descriptor holds bare pointers into imagePac_ and files_, so those buffers must stay
 * unchanged while the image is open.
 */
#include "tools/pcdtool/image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/file_diagnosis.h"

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/stream.h"

namespace ir::pcdtool {

OpenImage::~OpenImage() {
  // The handle is still null when no open call has filled it, and then there is nothing to close.
  if (image_ != nullptr) PCDclose(image_);
}

bool openImagePac(const std::string &path, OpenImage &image, std::ostream &err) {
  // A writable copy with its own terminating zero, since `path` is const and the name is passed on
  // as a plain char pointer.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  const StreamHandle stream = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (stream == nullptr) {
    // The facts are gathered only after the failure, to find its reason. If that second look could
    // open the file, there is no reason to add and the message ends with the path.
    const ImagePacFacts facts = readImagePacFacts(path);
    err << "pcdtool: cannot open " << path
        << (facts.opened ? std::string() : ": " + facts.openError) << '\n';
    return false;
  }
  // PCDopen closes the file itself when it fails.
  const PCDstatus opened =
      PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stream)), nullptr, image.out());
  if (opened != pcdSuccess) {
    err << "pcdtool: " << path << ' ' << whyNotOpened(readImagePacFacts(path), opened) << " ("
        << statusText(opened) << ", status " << opened << ")\n";
    return false;
  }
  return true;
}

// Reads chunk by chunk until the end instead of asking for a size first, so it also works on a
// pipe, whose length is not known beforehand.
bool readWholeFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &bytes,
                   std::string &error) {
  const bool standardInput = path == "-";
  std::FILE *file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const auto done = [&] {
    // Standard input was not opened here, so it is left open.
    if (!standardInput) std::fclose(file);
  };
  bytes.clear();
  uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before the bytes are added, so the buffer does not grow past the limit. A file of
    // exactly `limit` bytes passes; with a limit of 10 and 8 bytes held, a chunk of 3 is refused.
    if (bytes.size() + got > limit) {
      done();
      error = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end and on an error, and ferror tells the two apart. It has to be
  // asked before done() closes the file.
  const bool failed = std::ferror(file) != 0;
  done();
  if (failed) {
    error = "read failed";
    return false;
  }
  return true;
}

LoadedImage::LoadedImage() = default;
LoadedImage::~LoadedImage() = default;

bool LoadedImage::open(const std::string &path, std::ostream &err,
                       const std::string &extensionFolder) {
  const bool standardInput = path == "-";
  // A folder named by the caller comes first. Standard input has no place on disk to search
  // beside, so without a named folder it has no extension set.
  const std::optional<std::filesystem::path> folder =
      !extensionFolder.empty() ? std::optional<std::filesystem::path>(extensionFolder)
                               : (standardInput ? std::nullopt : extensionFolderOf(path));
  std::string error;
  // The toolkit keeps sizes in 32 bits.
  constexpr uint64_t kLimit = 0x7FFFFFFF;
  if (!folder && !standardInput) {
    if (!openImagePac(path, image_, err)) return false;
    std::error_code sizeError;
    bytes_ = std::filesystem::file_size(path, sizeError);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || sizeError) {
      if (file != nullptr) std::fclose(file);
      err << "pcdtool: cannot read " << path << '\n';
      return false;
    }
    // The buffer is first made full size so that fread has room, then cut to the bytes that really
    // came.
    head_.resize(kSourceHeadBytes);
    head_.resize(std::fread(head_.data(), 1, head_.size(), file));
    std::fclose(file);
    source_ = sourceRecordOf(path, bytes_, head_);
    return true;
  }
  if (!readWholeFile(path, kLimit, imagePac_, error)) {
    err << "pcdtool: cannot open " << (standardInput ? "standard input" : path) << ": " << error
        << '\n';
    return false;
  }
  bytes_ = imagePac_.size();
  source_ = sourceRecordOf(path, imagePac_.size(), imagePac_);
  head_.assign(imagePac_.begin(), imagePac_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          imagePac_.size(), kSourceHeadBytes)));
  // The header sector must be there before the toolkit reads it from memory.
  if (imagePac_.size() < 2 * 2048) {
    if (standardInput)
      err << "pcdtool: standard input is not a readable Image Pac: too short for its header\n";
    else
      err << "pcdtool: " << path << ' ' << whyNotOpened(readImagePacFacts(path), pcdReadFailed)
          << '\n';
    return false;
  }
  descriptor_ = std::make_unique<PCDmemDescriptor>();
  *descriptor_ = PCDmemDescriptor{};
  descriptor_->data = imagePac_.data();
  // kLimit is the largest int32_t value, and readWholeFile refused anything above it, so this cast
  // keeps the value.
  descriptor_->length = static_cast<int32_t>(imagePac_.size());
  // A file without a folder has already returned above, so this branch is for standard input.
  if (!folder) return openFromMemory(path, "", err);
  std::error_code ignored;
  if (!std::filesystem::is_directory(*folder, ignored)) {
    err << "pcdtool: the extension folder " << folder->string() << " does not exist\n";
    return false;
  }

  const std::vector<ExtensionFile> listed = extensionFilesOf(*folder, error);
  // An empty list is the sign of failure here, with the reason in `error`.
  if (listed.empty()) {
    err << "pcdtool: cannot read the extension set of " << path << ": " << error << '\n';
    return false;
  }
  // Must come before the loop below, which fills the descriptor's file table without a bounds
  // check of its own.
  if (listed.size() > PCD_MAX_MEM_FILES) {
    err << "pcdtool: the extension set of " << path << " has " << listed.size()
        << " files; at most " << PCD_MAX_MEM_FILES << " can be opened with a picture\n";
    return false;
  }
  if (!extensionBelongs(imagePac_, listed, *folder, error)) {
    err << "pcdtool: the extension set " << folder->string() << " does not belong to " << path
        << ": " << error << '\n';
    return false;
  }
  files_.reserve(listed.size());
  for (const ExtensionFile &file : listed) {
    files_.emplace_back();
    if (!readWholeFile(file.path.string(), kLimit, files_.back(), error)) {
      err << "pcdtool: cannot read " << file.path.string() << ": " << error << '\n';
      return false;
    }
    // The name needs room for its terminating zero, which the memcpy below copies too; hence a
    // name as long as the whole field is refused.
    if (file.name.size() >= sizeof(PCDmemFile::name)) {
      err << "pcdtool: extension file name too long: " << file.path.string() << '\n';
      return false;
    }
    bytes_ += files_.back().size();
    // file_count began at 0 with the cleared descriptor and serves as the next free index, raised
    // as each entry is taken.
    PCDmemFile &entry = descriptor_->files[descriptor_->file_count++];
    entry.data = files_.back().data();
    entry.size = static_cast<int32_t>(files_.back().size());
    entry.kind = file.kind;
    entry.file_class = file.fileClass;
    std::memcpy(entry.name, file.name.c_str(), file.name.size() + 1);
  }
  return openFromMemory(path, folder->string(), err);
}

// The folder is used only to word the message; an empty one means that no extension set was
// involved.
bool LoadedImage::openFromMemory(const std::string &path, const std::string &folder,
                                 std::ostream &err) {
  const PCDstatus opened = PCDmemOpen(descriptor_.get(), image_.out());
  if (opened == pcdSuccess) return true;
  err << "pcdtool: " << (path == "-" ? std::string("standard input") : path);
  if (!folder.empty()) err << " with its extension set " << folder;
  err << " is not " << (folder.empty() ? "a readable Image Pac" : "readable") << ": "
      << statusText(opened) << " (status " << opened << ")\n";
  return false;
}

// The texts are string literals, so the pointer stays valid and is not to be freed.
const char *statusText(long long status) {
  switch (status) {
  case pcdSuccess:
    return "success";
  case pcdNoSignature:
    return "not a Photo CD file (signature missing)";
  case pcdBadParameter:
    return "invalid argument";
  case pcdUnsupportedFile:
    return "unsupported file (version below 5 or invalid resolution)";
  case pcdAborted:
    return "stopped";
  case pcdReadFailed:
    return "read failed";
  case pcdSeekFailed:
    return "file cannot be positioned";
  case pcdExtensionOpenFailed:
    return "extension file cannot be opened";
  case pcdNoMemory:
    return "out of memory";
  case pcdResolutionNotOffered:
    return "resolution not offered";
  default:
    return "unknown status";
  }
}

}  // namespace ir::pcdtool

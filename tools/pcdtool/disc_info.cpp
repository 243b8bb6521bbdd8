/*
 * Describes a picture file, a disc information file or a whole folder, either as text through
 * describeImagePac or as JSON assembled here. For a folder, describe takes the disc information
 * file first and then the pictures in order. jsonPicture and jsonDisc stream their object straight
 * to the output and return whether the file could be read; on failure they still close the object
 * with an "error" member, so the surrounding JSON stays well formed. Paths, labels and messages
 * pass through jsonString, which copes with bytes that are not UTF-8.
 */
#include "tools/pcdtool/disc_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/file_diagnosis.h"
#include "tools/pcdtool/image_description.h"
#include "tools/pcdtool/image_file.h"

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and
// code points above U+10FFFF are not well formed).
std::size_t utf8Length(const std::string &text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
  // them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0, a second byte below A0 would spell a code point under U+0800, which fits in two
    // bytes; after ED, one above 9F would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0, a second byte below 90 would stay under U+10000, which needs only three bytes;
    // after F4, one above 8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is checked before the bytes are read, so a sequence cut off by the end of the text,
  // such as E2 82 with nothing after it, counts as malformed.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// UTF-8 passes unchanged; a byte that is not part of well-formed UTF-8 becomes \udcXX, as
// Python's surrogateescape decodes it, so that the bytes can be rebuilt from the string.
std::string jsonString(const std::string &text) {
  std::string quoted = "\"";
  // The loop header does not advance: a multi-byte sequence moves on by its own length and
  // continues, and the other branches reach the single step at the bottom.
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto u = static_cast<unsigned char>(c);
    char escape[8];
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (u < 0x20 || u == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      quoted += escape;
    } else if (u < 0x80) {
      quoted += c;
    } else if (const std::size_t length = utf8Length(text, at); length > 0) {
      quoted.append(text, at, length);
      at += length;
      continue;
    } else {
      std::snprintf(escape, sizeof escape, "\\udc%02x", u);
      quoted += escape;
    }
    ++at;
  }
  return quoted + "\"";
}

namespace {

void jsonFields(std::ostream &out, const std::vector<FieldText> &fields) {
  out << '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out << ", ";
    out << jsonString(fields[i].label) << ": " << jsonString(fields[i].text);
  }
  out << '}';
}

// One picture as a JSON object; false when it cannot be read (the object then has "error").
bool jsonPicture(const fs::path &path, std::ostream &out) {
  out << "{\"file\": " << jsonString(path.string());
  // An empty `reason` means that nothing has failed so far; the steps below add to it, and the
  // loop and the error branch test it.
  std::ostringstream reason;
  LoadedImage image;
  PCDimageInfo info{};
  uint32_t orientation = 0;
  uint64_t mask = 0;
  uint16_t count = 0;
  PCDstatus status = pcdSuccess;
  if (image.open(path.string(), reason)) {
    status = PCDreadImageInfo(image.get(), &info);
    if (status == pcdSuccess) status = PCDgetRotation(image.get(), &orientation);
    if (status == pcdSuccess) status = PCDgetCount(image.get(), &mask, &count);
    if (status != pcdSuccess) {
      reason << "cannot describe " << path.string() << ": " << statusText(status) << " (status "
             << status << ")";
    }
  }
  std::vector<std::pair<uint32_t, PCDrect>> sizes;
  // Bit n of the mask stands for resolution code n, so a mask of binary 1110 gives codes 1, 2 and
  // 3. Testing `reason` before each code ends the loop after the first failure and skips it when
  // the file did not open.
  for (uint32_t code = 0; code < kResolutionCount && reason.str().empty(); ++code) {
    if (((mask >> code) & 1u) == 0) continue;
    PCDrect rect{};
    status = PCDsetResolution(image.get(), code);
    if (status == pcdSuccess) status = PCDgetSize(image.get(), &rect);
    if (status != pcdSuccess) {
      reason << "cannot size resolution " << code << ": " << statusText(status);
    }
    // After a failure this also adds an unusable size, but the error branch returns before sizes
    // are printed.
    sizes.emplace_back(code, rect);
  }
  std::string error = reason.str();
  // The reason may be a message made for the terminal, so trailing line ends and the nine
  // characters of "pcdtool: " are taken off before it becomes a JSON value.
  if (!error.empty()) {
    while (!error.empty() && error.back() == '\n') error.pop_back();
    if (error.rfind("pcdtool: ", 0) == 0) error = error.substr(9);
    out << ", \"error\": " << jsonString(error) << '}';
    return false;
  }
  out << ", \"bytes\": " << image.bytes()
      << ", \"version\": " << jsonString(versionText(info.version[0], info.version[1]))
      << ", \"orientation\": {\"transform\": " << orientation
      << ", \"text\": " << jsonString(orientationText(orientation)) << '}'
      << ", \"extension_set\": " << (image.hasExtension() ? "true" : "false");
  // Sizes were gathered in rising code order, so the last one is the highest resolution.
  if (!sizes.empty()) {
    out << ", \"highest\": " << jsonString(resolutionName(sizes.back().first))
        << ", \"width\": " << (sizes.back().second.right - sizes.back().second.left)
        << ", \"height\": " << (sizes.back().second.bottom - sizes.back().second.top);
  }
  out << ", \"resolutions\": [";
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const PCDrect &rect = sizes[i].second;
    out << (i > 0 ? ", " : "") << "{\"code\": " << sizes[i].first
        << ", \"name\": " << jsonString(resolutionName(sizes[i].first))
        << ", \"width\": " << (rect.right - rect.left)
        << ", \"height\": " << (rect.bottom - rect.top) << '}';
  }
  out << "], \"fields\": ";
  jsonFields(out, headerFields(info));
  out << '}';
  return true;
}

// The disc information file's fields; false with `error` set when it cannot be read.
bool readDiscInfo(const fs::path &path, PCDdiscInfo &info, std::string &error) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(path.string(), 1 << 20, bytes, error)) return false;
  // PCDmemReadInfoFile receives a pointer without a length, so a short buffer has to be turned
  // away before the call.
  if (bytes.size() < 38) {
    error = "too short for a disc information file";
    return false;
  }
  const PCDstatus status = PCDmemReadInfoFile(bytes.data(), &info);
  if (status != pcdSuccess) {
    error = std::string("not a readable disc information file: ") + statusText(status) +
            " (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

// The disc information file as the "disc" member.
bool jsonDisc(const fs::path &file, std::ostream &out) {
  PCDdiscInfo info{};
  std::string error;
  out << "{\"file\": " << jsonString(file.string());
  const bool read = readDiscInfo(file, info, error);
  if (read) {
    out << ", \"version\": " << jsonString(versionText(info.version_high, info.version_low))
        << ", \"fields\": ";
    jsonFields(out, discInfoFields(info));
  } else {
    out << ", \"error\": " << jsonString(error);
  }
  out << '}';
  return read;
}

// Compares the first eight bytes with the signature. A file that cannot be opened or is shorter
// gives false; describe then passes it to jsonPicture, which reports what is wrong.
bool startsAsDiscInfo(const std::string &path) {
  char start[8] = {};
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const bool full = std::fread(start, 1, sizeof start, file) == sizeof start;
  std::fclose(file);
  // The buffer holds exactly the eight signature bytes and no terminator, hence memcmp and not a
  // string comparison.
  return full && std::memcmp(start, "PHOTO_CD", sizeof start) == 0;
}

}  // namespace

int describe(const std::string &path, bool json, std::ostream &out, std::ostream &err) {
  std::error_code ignored;
  if (!fs::is_directory(path, ignored)) {
    if (!json) return describeImagePac(path, out, err);
    bool ok = false;
    if (startsAsDiscInfo(path)) {
      out << "{\"disc\": ";
      ok = jsonDisc(path, out);
      out << '}';
    } else {
      ok = jsonPicture(path, out);
    }
    out << '\n';
    return ok ? kExitOk : kExitFailed;
  }
  bool failed = false;
  const auto disc = photoCdFolder(path);
  // Only a folder laid out as a disc is searched for an information file.
  const std::optional<fs::path> infoFile = disc ? findEntry(*disc, "INFO.PCD") : std::nullopt;
  const std::vector<fs::path> pictures = picturesOf(path);
  if (pictures.empty()) {
    err << "pcdtool: no Photo CD pictures in the folder " << path << '\n';
    failed = true;
  }
  if (json) {
    out << "{\"folder\": " << jsonString(path);
    if (infoFile) {
      out << ", \"disc\": ";
      failed = !jsonDisc(*infoFile, out);
    }
    out << ", \"pictures\": [";
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      out << (i > 0 ? ",\n  " : "\n  ");
      // The call stands left of the ||, so a picture is still described after an earlier one has
      // failed. Swapping the operands would end the list's entries at the first failure.
      failed = !jsonPicture(pictures[i], out) || failed;
    }
    out << "]}\n";
    return failed ? kExitFailed : kExitOk;
  }
  if (infoFile) {
    failed = describeImagePac(infoFile->string(), out, err) != kExitOk;
  } else if (disc) {
    // The absence is mentioned but is not a failure in itself; a plain folder of Image Pacs gets
    // no such line.
    out << path << ": no INFO.PCD in " << disc->string() << '\n';
  }
  out << path << ": " << counted(pictures.size(), "picture") << '\n';
  for (const fs::path &picture : pictures) {
    // As in the JSON loop, the call must come before `failed` to be made for every picture.
    failed = describeImagePac(picture.string(), out, err) != kExitOk || failed;
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace ir::pcdtool

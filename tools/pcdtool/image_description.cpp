/*
 * Describes a Photo CD file in text. describeImagePac looks at the first bytes to choose a path: a
 * file with the disc signature is decoded from those bytes alone, while another file is opened
 * through LoadedImage and asked for its header, rotation and resolutions. Both paths turn raw
 * bytes into labelled FieldText entries with addField and write them with printFields. A failure
 * is worded on the error stream and gives kExitFailed; lines printed before a late failure stay
 * printed.
 */
#include "tools/pcdtool/image_description.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_types.h"
#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/file_diagnosis.h"
#include "tools/pcdtool/image_file.h"

namespace ir::pcdtool {
namespace {

// The space goes in front of each byte but the first, so the bytes 0x0A 0xFF become "0a ff" and an
// empty span gives an empty string.
std::string hexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Trailing zero bytes dropped; printable when every remaining byte is.
void addField(std::vector<FieldText> &fields, const char *what, unsigned first, unsigned last,
              std::span<const uint8_t> bytes) {
  // Only zeros at the end are cut. The bytes 41 00 42 00 00 shrink to 41 00 42, and the zero left
  // inside makes the field print in hexadecimal. The label still names the full range.
  std::size_t used = bytes.size();
  while (used > 0 && bytes[used - 1] == 0) --used;
  // A field of nothing but zeros adds no entry, so the lists hold non-empty fields and callers
  // need no check of their own.
  if (used == 0) return;
  const auto shown = bytes.first(used);
  bool printable = true;
  // The range is ASCII from space to tilde, tested by number so that the locale has no say. One
  // byte outside it turns the whole field to hexadecimal.
  for (uint8_t b : shown) printable = printable && b >= 0x20 && b < 0x7F;
  fields.push_back({std::string(what) + " " + std::to_string(first) + "-" + std::to_string(last),
                    printable ? std::string(shown.begin(), shown.end()) : hexBytes(shown),
                    printable});
}

// The quotes tell text from hexadecimal: the characters 3 and 1 print as "31" in quotes, while the
// single byte 0x01 prints as a bare 01.
void printFields(std::ostream &out, const std::vector<FieldText> &fields) {
  for (const FieldText &field : fields) {
    out << "  " << field.label << ": ";
    if (field.printable) {
      out << '"' << field.text << '"';
    } else {
      out << field.text;
    }
    out << '\n';
  }
}

// Puts the high byte first whatever the machine's own byte order. The cast makes the result
// signed: FF FE is 65534 and comes out as -2.
int16_t bigEndian16(const uint8_t *p) {
  return static_cast<int16_t>((static_cast<unsigned>(p[0]) << 8) | p[1]);
}

// Covers header bytes 225-236, which headerFields leaves out. Offset 0 is header byte 225, so the
// three values at offsets 6, 8 and 10 are header bytes 231, 233 and 235.
void printSceneBalance(std::ostream &out, const PCDimageInfo &info) {
  const uint8_t *sb = info.scene_balance;
  if (std::memcmp(sb, "SBA", 3) != 0) {
    out << "  scene balance: none\n";
    std::vector<FieldText> fields;
    // Without the signature the twelve bytes have no known meaning here, so they are shown raw, or
    // not at all when they are all zero.
    addField(fields, "header bytes", 225, 236, std::span<const uint8_t>(sb, 12));
    printFields(out, fields);
    return;
  }
  out << "  scene balance: red " << bigEndian16(sb + 6) << ", green " << bigEndian16(sb + 8)
      << ", blue " << bigEndian16(sb + 10) << '\n';
}

}  // namespace

// The byte numbers in the labels are written by hand, while the bytes come from the struct
// members. A member that changes in size or place needs its label changed too. The spans point
// into `info`; addField copies what it keeps, so the result outlives it.
std::vector<FieldText> headerFields(const PCDimageInfo &info) {
  std::vector<FieldText> fields;
  const auto bytesOf = [](const auto &field) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&field), sizeof field);
  };
  // The 64-bit fields hold four header bytes each.
  const auto firstFour = [](const uint64_t &field) {
    // Using sizeof here would give eight bytes under a label such as 13-16, which names four.
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&field), 4);
  };
  addField(fields, "header bytes", 9, 10, bytesOf(info.header_9));
  addField(fields, "header bytes", 11, 12, bytesOf(info.header_11));
  addField(fields, "header bytes", 13, 16, firstFour(info.header_13));
  addField(fields, "header bytes", 17, 20, firstFour(info.header_17));
  addField(fields, "header bytes", 21, 21, bytesOf(info.header_21));
  addField(fields, "header bytes", 22, 41, bytesOf(info.header_22));
  addField(fields, "header bytes", 42, 61, bytesOf(info.header_42));
  addField(fields, "header bytes", 62, 77, bytesOf(info.header_62));
  addField(fields, "header bytes", 78, 81, bytesOf(info.header_78));
  addField(fields, "header bytes", 82, 89, bytesOf(info.header_82));
  addField(fields, "header bytes", 90, 109, bytesOf(info.header_90));
  addField(fields, "header bytes", 110, 111, bytesOf(info.header_110));
  addField(fields, "header bytes", 112, 131, bytesOf(info.header_112));
  addField(fields, "header bytes", 132, 132, bytesOf(info.header_132));
  addField(fields, "header bytes", 133, 164, bytesOf(info.header_133));
  addField(fields, "header bytes", 165, 224, bytesOf(info.header_165));
  // The array begins at header byte 225; skipping 12 bytes leads to 237 and leaves 225-236 to
  // printSceneBalance, so no byte is printed twice.
  addField(fields, "header bytes", 237, 330, bytesOf(info.scene_balance).subspan(12));
  addField(fields, "header bytes", 331, 331, bytesOf(info.header_331));
  addField(fields, "header bytes", 332, 361, bytesOf(info.header_332));
  return fields;
}

namespace {

// The start of a file, for telling a disc information file from an Image Pac.
std::vector<uint8_t> leadingBytes(const std::string &path, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(count));
  // A short read puts the stream in a failed state, and gcount then tells how many bytes arrived.
  // A file that cannot be opened gives an empty vector, which isDiscInfo turns down, so
  // LoadedImage::open gets to report the reason.
  bytes.resize(file ? count : static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// One more than 37, the last byte number discInfoFields uses, counting from 0.
constexpr std::size_t kDiscInfoBytes = 38;

// The size is tested first so that memcmp does not read past the end of a very short file.
bool isDiscInfo(const std::vector<uint8_t> &start) {
  return start.size() >= 8 && std::memcmp(start.data(), "PHOTO_CD", 8) == 0;
}

int describeDiscInfo(const std::string &path, const std::vector<uint8_t> &start, std::ostream &out,
                     std::ostream &err) {
  // PCDmemReadInfoFile gets a pointer and no length, so the length has to be settled before the
  // call.
  if (start.size() < kDiscInfoBytes) {
    err << "pcdtool: " << path << " is too short for a disc information file\n";
    return kExitFailed;
  }
  PCDdiscInfo info{};
  const PCDstatus status = PCDmemReadInfoFile(start.data(), &info);
  if (status != pcdSuccess) {
    err << "pcdtool: " << path << " is not a readable disc information file: " << statusText(status)
        << " (status " << status << ")\n";
    return kExitFailed;
  }
  out << path << ": Photo CD disc information, version "
      << versionText(info.version_high, info.version_low) << '\n';
  printFields(out, discInfoFields(info));
  return kExitOk;
}

}  // namespace

std::vector<FieldText> discInfoFields(const PCDdiscInfo &info) {
  const auto bytesOf = [](const auto &field) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&field), sizeof field);
  };
  const auto firstFour = [](const uint64_t &field) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&field), 4);
  };
  std::vector<FieldText> fields;
  addField(fields, "bytes", 10, 17, bytesOf(info.bytes_10));
  addField(fields, "bytes", 18, 21, bytesOf(info.bytes_18));
  addField(fields, "bytes", 22, 25, firstFour(info.bytes_22));
  addField(fields, "bytes", 26, 29, firstFour(info.bytes_26));
  addField(fields, "bytes", 30, 31, bytesOf(info.bytes_30));
  addField(fields, "bytes", 32, 32, bytesOf(info.byte_32));
  addField(fields, "bytes", 33, 33, bytesOf(info.byte_33));
  addField(fields, "bytes", 34, 35, bytesOf(info.bytes_34));
  addField(fields, "bytes", 36, 36, bytesOf(info.byte_36));
  addField(fields, "bytes", 37, 37, bytesOf(info.byte_37));
  return fields;
}

// The texts cover codes 0, 4, 3 and 7. Another code gives "unknown", and describeImagePac prints
// the number beside it, so nothing is lost.
const char *orientationText(uint32_t transform) {
  switch (transform) {
  case 0:
    return "upright as stored";
  case 4:
    return "stored turned, shown turned 90 degrees counter-clockwise";
  case 3:
    return "stored upside down, shown turned 180 degrees";
  case 7:
    return "stored turned, shown turned 90 degrees clockwise";
  default:
    return "unknown";
  }
}

int describeImagePac(const std::string &path, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> start = leadingBytes(path, kDiscInfoBytes);
  if (isDiscInfo(start)) return describeDiscInfo(path, start, out, err);
  LoadedImage image;
  if (!image.open(path, err)) return kExitFailed;

  PCDimageInfo info{};
  uint32_t orientation = 0;
  uint64_t mask = 0;
  uint16_t count = 0;
  // Each query runs only if the one before succeeded, so `status` keeps the first failure and one
  // message serves all three.
  PCDstatus status = PCDreadImageInfo(image.get(), &info);
  if (status == pcdSuccess) status = PCDgetRotation(image.get(), &orientation);
  if (status == pcdSuccess) status = PCDgetCount(image.get(), &mask, &count);
  if (status != pcdSuccess) {
    err << "pcdtool: cannot describe " << path << ": " << statusText(status) << " (status "
        << status << ")\n";
    return kExitFailed;
  }

  out << path << ": Photo CD Image Pac, version " << versionText(info.version[0], info.version[1])
      << '\n';
  out << "  orientation: " << orientationText(orientation) << " (transform " << orientation
      << ")\n";
  // The codes rise, so the last bit found wins: a mask of 0x1F has bits 0 to 4 set and gives 4.
  // With none of the bits 0 to 6 set it stays -1 and the line is left out.
  int highest = -1;
  for (int code = 0; code <= 6; ++code) {
    if ((mask >> code) & 1u) highest = code;
  }
  if (highest >= 0) {
    out << "  highest resolution: " << resolutionName(static_cast<uint32_t>(highest)) << '\n';
  }
  out << "  resolutions offered: " << count << " (width x height as shown)\n";
  for (uint32_t code = 0; code <= 6; ++code) {
    if (((mask >> code) & 1u) == 0) continue;
    PCDrect rect{};
    // The size is asked for after the resolution is set, and the image is left at the last
    // resolution listed.
    status = PCDsetResolution(image.get(), code);
    if (status == pcdSuccess) status = PCDgetSize(image.get(), &rect);
    if (status != pcdSuccess) {
      err << "pcdtool: cannot size resolution " << code << ": " << statusText(status) << '\n';
      return kExitFailed;
    }
    out << "    " << code << "  " << resolutionName(code) << ": " << (rect.right - rect.left)
        << " x " << (rect.bottom - rect.top) << '\n';
  }
  if (image.hasExtension()) out << "  extension set: yes\n";
  printSceneBalance(out, info);
  printFields(out, headerFields(info));
  return kExitOk;
}

}  // namespace ir::pcdtool

/*
 * Builds a Base-size Image Pac and the disc information sector as byte vectors in memory.
 * writeImagePac checks the planes, then places the header and three picture sizes at fixed
 * sectors, the two smaller ones averaged down from the same Base planes. buildHeader packs the
 * options into the header and applies the caller's raw bytes last, while rowPairs puts planes into
 * the stored row order. Sizes and options that cannot be stored throw std::invalid_argument. The
 * sample functions send the built-in scene down the same path.
 */
#include "writer/image_pac_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "writer/sector_image.h"

namespace ir::writer {
namespace {

void putBigEndian16(std::span<uint8_t> out, std::size_t offset, uint16_t value) {
  out[offset] = static_cast<uint8_t>(value >> 8);
  out[offset + 1] = static_cast<uint8_t>(value & 0xFF);
}

// The three balances are signed and stored in two's complement: -12 becomes 0xFFF4.
void putSceneBalance(std::span<uint8_t> head, const SceneBalance &balance) {
  std::copy(balance.signature.begin(), balance.signature.end(),
            head.begin() + header::kSceneBalance);
  std::copy(balance.extra.begin(), balance.extra.end(), head.begin() + header::kSceneBalance + 3);
  putBigEndian16(head, header::kSceneBalance + 6, static_cast<uint16_t>(balance.red));
  putBigEndian16(head, header::kSceneBalance + 8, static_cast<uint16_t>(balance.green));
  putBigEndian16(head, header::kSceneBalance + 10, static_cast<uint16_t>(balance.blue));
}

// Orientation fills bits 0-1, the highest resolution bits 2-3 and the other bits 4-7. Codes 1, 2
// and 3 give 1 + 8 + 48 = 0x39. The range checks keep a value from spilling into its neighbour's
// bits, as an enum can be cast from a larger number.
uint8_t attributeByte(const ImagePacOptions &options) {
  if (options.otherAttributeBits > 0x0F) {
    throw std::invalid_argument("otherAttributeBits holds bits 4-7 and must be 0-15");
  }
  const auto orientation = static_cast<unsigned>(options.orientation);
  const auto highest = static_cast<unsigned>(options.highestResolution);
  if (orientation > 3 || highest > 3) {
    throw std::invalid_argument("orientation and highest resolution are two-bit codes");
  }
  return static_cast<uint8_t>(orientation | (highest << 2) |
                              (static_cast<unsigned>(options.otherAttributeBits) << 4));
}

// Image sectors go in the low four bits, other sectors in the high four: 4 and 2 give 0x24.
uint8_t interleaveByte(const ImagePacOptions &options) {
  const unsigned a = options.interleaveImageSectors;
  const unsigned b = options.interleaveOtherSectors;
  if (a > 15 || b > 15) throw std::invalid_argument("interleave counts are four bits each");
  // With b other sectors per group, a = 0 would put no image sector anywhere.
  if (b != 0 && a == 0) throw std::invalid_argument("interleaving needs image sectors per group");
  return static_cast<uint8_t>(a | (b << 4));
}

void requireSize(const std::vector<uint8_t> &plane, std::size_t expected, const char *what) {
  if (plane.size() != expected) {
    throw std::invalid_argument(std::string(what) + " plane has " + std::to_string(plane.size()) +
                                " samples, expected " + std::to_string(expected));
  }
}

// The size fields and the vectors are independent members, so both are checked: 393216 luma
// samples and 98304 in each chroma plane.
void requireBaseSize(const YccPlanes &base) {
  if (base.width != kBaseWidth || base.height != kBaseHeight) {
    throw std::invalid_argument("an Image Pac is written from 768 x 512 Base planes");
  }
  const auto luma = static_cast<std::size_t>(kBaseWidth) * kBaseHeight;
  requireSize(base.luma, luma, "luma");
  requireSize(base.chroma1, luma / 4, "chroma 1");
  requireSize(base.chroma2, luma / 4, "chroma 2");
}

}  // namespace

// Maps a sector counted among image sectors only to its place when b other sectors follow each
// group of a. With a = 4 and b = 2, sector 9 is number 1 of group 2 and lands at 2 * 6 + 1 = 13. a
// must not be 0 unless b is, because it is the divisor.
uint16_t addInterleave(uint16_t sector, uint8_t a, uint8_t b) {
  if (b == 0) return sector;
  const unsigned x = sector;
  return static_cast<uint16_t>((x / a) * (a + b) + x % a);
}

std::array<uint8_t, kHeaderBytes> buildHeader(const ImagePacOptions &options) {
  std::array<uint8_t, kHeaderBytes> head{};
  // A view of head, so writes through either name reach the same bytes. The array starts zeroed,
  // and fields that are not set stay 0.
  const std::span<uint8_t> out(head);
  static constexpr char kSignature[] = "PCD_IPI";
  std::memcpy(head.data() + header::kSignature, kSignature, 7);
  putBigEndian16(out, header::kVersion, options.version);
  if (options.sceneBalance) putSceneBalance(out, *options.sceneBalance);
  head[header::kAttributes] = attributeByte(options);
  // Without a 16Base section (or an override) both words stay 0.
  putBigEndian16(out, header::kSixteenBaseStart, options.sixteenBaseStartWord.value_or(0));
  putBigEndian16(out, header::kSixteenBasePresence, options.sixteenBasePresenceWord.value_or(0));
  head[header::kInterleave] = interleaveByte(options);
  // Applied after the regular fields so that a patch can override them; where patches overlap, the
  // later one wins.
  for (const HeaderBytes &patch : options.headerBytes) {
    // Testing the offset first keeps the subtraction from wrapping below zero, and no sum is
    // formed that could overflow. Two bytes at offset 2046 fit; three throw.
    if (patch.offset > kHeaderBytes || patch.bytes.size() > kHeaderBytes - patch.offset) {
      throw std::invalid_argument("header bytes at offset " + std::to_string(patch.offset) +
                                  " run past the 2048-byte header");
    }
    std::copy(patch.bytes.begin(), patch.bytes.end(),
              head.begin() + static_cast<std::ptrdiff_t>(patch.offset));
  }
  return head;
}

// Each step writes two luma rows, then the one row of each chroma plane that covers them, 3 *
// width bytes in all. Base planes give 256 groups of 2304 bytes, 589824 in total.
std::vector<uint8_t> rowPairs(const YccPlanes &planes) {
  const auto w = static_cast<std::size_t>(planes.width);
  const auto h = static_cast<std::size_t>(planes.height);
  // The sign is tested on the original ints, since a negative size would become a huge unsigned
  // one. Odd sizes are refused because a chroma sample covers 2 x 2 luma samples.
  if (planes.width <= 0 || planes.height <= 0 || w % 2 != 0 || h % 2 != 0) {
    throw std::invalid_argument("row pairs need positive even sizes");
  }
  requireSize(planes.luma, w * h, "luma");
  requireSize(planes.chroma1, w * h / 4, "chroma 1");
  requireSize(planes.chroma2, w * h / 4, "chroma 2");
  std::vector<uint8_t> out;
  out.reserve(w * h * 3 / 2);
  const auto lumaRow = [&](std::size_t row) {
    const auto first = planes.luma.begin() + static_cast<std::ptrdiff_t>(row * w);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(w));
  };
  const auto chromaRow = [&](const std::vector<uint8_t> &plane, std::size_t row) {
    // row * w is divided last, and w is even, so the offset is exact.
    const auto first = plane.begin() + static_cast<std::ptrdiff_t>(row * w / 2);
    out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(w / 2));
  };
  for (std::size_t k = 0; k < h / 2; ++k) {
    lumaRow(2 * k);
    lumaRow(2 * k + 1);
    chromaRow(planes.chroma1, k);
    chromaRow(planes.chroma2, k);
  }
  return out;
}

std::vector<uint8_t> writeImagePac(const YccPlanes &base, const ImagePacOptions &options) {
  requireBaseSize(base);
  // The header announces the highest resolution, and this function writes nothing above Base, so
  // the two larger values are refused before anything is built.
  if (options.highestResolution == HighestResolution::fourBase ||
      options.highestResolution == HighestResolution::sixteenBase) {
    throw std::invalid_argument(
        "4Base and 16Base files are written from planes of that size "
        "(writeHigherResolutionImagePac)");
  }
  SectorImage file;
  file.place(layout::kHeaderSector, buildHeader(options));
  // The factors 4 and 2 are taken from the Base planes directly, giving 192 x 128 and 384 x 256
  // luma samples, without averaging an already rounded plane again.
  file.place(layout::kBase16Sector, rowPairs(averageDown(base, 4)));
  file.place(layout::kBase4Sector, rowPairs(averageDown(base, 2)));
  file.place(layout::kBaseSector, rowPairs(base));
  file.extendTo(layout::kBaseOnlySectors);
  return file.take();
}

std::vector<uint8_t> writeDiscInfo(const DiscInfoOptions &options) {
  // One zeroed sector: bytes after the signature, the version and the block copied to offset 10
  // stay 0.
  std::vector<uint8_t> out(kSectorBytes, 0);
  static constexpr char kSignature[] = "PHOTO_CD";
  std::memcpy(out.data(), kSignature, 8);
  out[8] = static_cast<uint8_t>(options.version >> 8);
  out[9] = static_cast<uint8_t>(options.version & 0xFF);
  std::copy(options.bytes10to37.begin(), options.bytes10to37.end(), out.begin() + 10);
  return out;
}

ImagePacOptions sampleOptions() {
  ImagePacOptions options;
  SceneBalance balance;
  balance.red = 12;
  balance.green = 0;
  balance.blue = -12;
  options.sceneBalance = balance;
  static constexpr char kText[] = "ir_pcd synthetic";
  // The text goes in without its terminating zero: 16 characters at header bytes 22 to 37.
  options.headerBytes.push_back(
      HeaderBytes{22, std::vector<uint8_t>(kText, kText + sizeof kText - 1)});
  return options;
}

std::vector<uint8_t> writeSampleImagePac() {
  return writeImagePac(syntheticScene(), sampleOptions());
}

}  // namespace ir::writer

/*
 * Puts a failed open or decode into words, from facts read straight from the file together with
 * the toolkit's status. readImagePacFacts opens the file once and records its first bytes, its
 * header sector and its size; whyNotOpened and whyNotDecoded work from that record and do not go
 * back to the file. Both try specific causes before falling back to a general sentence.
 * bytesNeededFor supplies the offsets against which a file is judged to be cut short.
 */
#include "tools/pcdtool/file_diagnosis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ir_pcd/pcd_image.h"
#include "tools/pcdtool/conversion_names.h"

namespace ir::pcdtool {
namespace {

constexpr uint64_t kSector = 2048;
constexpr uint64_t kHeaderStart = kSector;
// The base images lie at fixed places: first byte and bytes per row pair, by resolution 1-3.
// Base/64 is derived from Base/16.
struct StoredBase {
  uint64_t start;
  uint64_t pairBytes;
  uint64_t pairs;
};
// Indexed directly by resolution code, with entry 0 repeating entry 1 because Base/64 has no data
// of its own. A row pair is two luma rows and one half-width row of each chroma: for Base, 2 * 768
// + 2 * 384 = 2304 bytes.
constexpr StoredBase kStoredBases[] = {
    {8192, 576, 64}, {8192, 576, 64}, {47104, 1152, 128}, {196608, 2304, 256}};
// The 4Base rows begin at sector 389.
constexpr uint64_t kFourBaseRows = 389 * kSector;

unsigned bigEndian16(const uint8_t *p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

bool startsWith(const ImagePacFacts &facts, std::initializer_list<uint8_t> bytes) {
  // `start` is zero-filled, so a file shorter than the pattern could match on bytes it does not
  // have: a three-byte file I, I, 42 would pass for the TIFF pattern ending in 0.
  if (facts.startBytes < bytes.size()) return false;
  std::size_t i = 0;
  for (uint8_t b : bytes) {
    if (facts.start[i++] != b) return false;
  }
  return true;
}

// What a file that is no Image Pac seems to be, from its first bytes.
std::string otherKind(const ImagePacFacts &facts) {
  if (startsWith(facts, {0xFF, 0xD8, 0xFF})) return "it is a JPEG picture";
  if (startsWith(facts, {0x89, 'P', 'N', 'G'})) return "it is a PNG picture";
  if (startsWith(facts, {'I', 'I', 42, 0}) || startsWith(facts, {'M', 'M', 0, 42})) {
    return "it is a TIFF picture";
  }
  if (startsWith(facts, {'P', 'H', 'O', 'T', 'O', '_', 'C', 'D'})) {
    return "it is a disc information file (INFO.PCD)";
  }
  return "";
}

// The 16Base start sector the header names, as an Image Pac sector; 0 for none.
uint64_t sixteenBaseStart(const ImagePacFacts &facts) {
  if (!facts.hasHeader) return 0;
  uint16_t words[2] = {static_cast<uint16_t>(bigEndian16(&facts.header[1539])),
                       static_cast<uint16_t>(bigEndian16(&facts.header[1541]))};
  // One byte packs two interleave values, low half first: 0x52 gives 2 and 5.
  const uint8_t interleave = facts.header[1545];
  PCDremoveInterleave(words, 2, static_cast<int16_t>(interleave & 0x0F),
                      static_cast<int16_t>(interleave >> 4));
  // The second word decides whether there is a 16Base start at all; when it is zero, the first
  // word is not used.
  return words[1] != 0 ? words[0] : 0;
}

}  // namespace

ImagePacFacts readImagePacFacts(const std::string &path) {
  ImagePacFacts facts;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    facts.openError = std::strerror(errno);
    return facts;
  }
  facts.opened = true;
  facts.startBytes = std::fread(facts.start.data(), 1, facts.start.size(), file);
  // Seeking beyond the end of a short file can succeed, so it is the full read of 2048 bytes that
  // proves the header is there.
  if (std::fseek(file, static_cast<long>(kHeaderStart), SEEK_SET) == 0) {
    facts.hasHeader =
        std::fread(facts.header.data(), 1, facts.header.size(), file) == facts.header.size();
  }
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    // ftell gives -1 on failure, which must not be cast to a huge unsigned size.
    facts.size = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  std::fclose(file);
  return facts;
}

std::string versionText(uint8_t major, uint8_t minor) {
  return std::to_string(major) + "." + std::to_string(minor);
}

std::string whyNotOpened(const ImagePacFacts &facts, PCDstatus status) {
  if (!facts.opened) return "cannot be read: " + facts.openError;
  if (facts.size == 0) return "is not a Photo CD image: it is empty";
  const std::string kind = otherKind(facts);
  // The Image Pac signature outranks the first bytes: a file with PCD_IPI at byte 2048 is treated
  // as an Image Pac whatever it begins with.
  if (!kind.empty() && !(facts.hasHeader && std::memcmp(facts.header.data(), "PCD_IPI", 7) == 0)) {
    return "is not a Photo CD image: " + kind;
  }
  if (!facts.hasHeader) {
    return "is not a Photo CD image: it is " + std::to_string(facts.size) +
           " bytes long, too short for an Image Pac header (which ends at byte " +
           std::to_string(kHeaderStart + kSector) + ")";
  }
  if (std::memcmp(facts.header.data(), "PCD_IPI", 7) != 0) {
    return "is not a Photo CD image: no Image Pac signature at byte " +
           std::to_string(kHeaderStart);
  }
  if (status == pcdUnsupportedFile) {
    // Major and minor are compared as one number: version 0.4 reads as 4 and is below 5, while 1.0
    // reads as 256.
    const unsigned version = bigEndian16(&facts.header[7]);
    if (version < 5) {
      return "is an Image Pac of version " + versionText(facts.header[7], facts.header[8]) +
             ", older than the toolkit reads (0.5 and later)";
    }
    if (((facts.header[1538] >> 2) & 3u) == 3u) {
      return "is a damaged Image Pac: its header names no highest resolution";
    }
  }
  return "is not a readable Image Pac";
}

uint64_t bytesNeededFor(const ImagePacFacts &facts, uint32_t resolution) {
  if (resolution <= pcdBase) {
    const StoredBase &base = kStoredBases[resolution];
    // For Base this is 196608 + 256 * 2304 = 786432, the first byte after its data.
    return base.start + base.pairs * base.pairBytes;
  }
  if (resolution == pcd4Base) {
    // 4Base ends where 16Base begins. Without a 16Base start only the beginning of the 4Base rows
    // is known, byte 389 * 2048 = 796672, so the result is a lower bound; whyNotDecoded therefore
    // says "at least".
    const uint64_t start = sixteenBaseStart(facts);
    return start > 0 ? start * kSector : kFourBaseRows;
  }
  return 0;
}

std::string whyNotDecoded(const ImagePacFacts &facts, uint32_t resolution, uint32_t row,
                          uint32_t height, PCDstatus status) {
  // Above what the Image Pac holds itself, the residuals come from its extension set.
  const uint32_t held = facts.hasHeader ? 3 + ((facts.header[1538] >> 2) & 3u) : 5;
  // `held` is 3 for Base, 4 for 4Base and 5 for 16Base. Without a header it is taken as 5, so the
  // extension set is blamed only for what lies above 16Base.
  if (resolution > held && resolution > pcdBase) {
    return std::string("the extension set's ") + resolutionName(resolution) +
           (status == pcdExtensionOpenFailed
                ? " data cannot be found: a file it needs is missing from the set"
                : " data is damaged") +
           " (row " + std::to_string(row) + " of " + std::to_string(height) + ")";
  }
  // The higher resolutions stand on Base: a file cut inside it fails there as well.
  const uint32_t stored = resolution <= pcdBase ? resolution : static_cast<uint32_t>(pcdBase);
  // Base is checked first because the higher levels build on it: a file of 500000 bytes asked for
  // 16Base is reported as cut short of 786432. A need of 0 means the end is unknown, and that
  // level is passed over.
  for (const uint32_t level : {stored, resolution}) {
    const uint64_t needed = bytesNeededFor(facts, level);
    if (facts.opened && needed > 0 && facts.size < needed) {
      return "the file is cut short at byte " + std::to_string(facts.size) + " of " +
             (level > pcdBase ? "at least " : "") + std::to_string(needed);
    }
  }
  std::string text = std::string("the ") + resolutionName(resolution) + " data is damaged at row " +
                     std::to_string(row) + " of " + std::to_string(height);
  // Above Base the layout cannot always show that a file was cut, so its actual size is added as a
  // hint.
  if (resolution > pcdBase && facts.opened) {
    text += " (the file ends at byte " + std::to_string(facts.size) + ")";
  }
  return text;
}

}  // namespace ir::pcdtool

/*
 * Ties a picture file to the source it was made from. A record of path, size and leading checksum
 * is built by sourceRecordOf, either from bytes already in memory or by way of sourceRecordOfFile,
 * which reads only the head. addSourceTexts stores the record as three texts and sourceRecordIn
 * parses them back, so both must agree on the keys and number formats. originOf reads the texts of
 * an existing output and compares their record with that of the source at hand.
 */
#include "tools/pcdtool/source_record.h"

#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ir::pcdtool {
namespace {

constexpr const char *kFileKey = "Source file";
constexpr const char *kBytesKey = "Source bytes";
constexpr const char *kCrcKey = "Source head CRC-32";

// Digits only, without sign or space. The limit of 19 digits rules out overflow:
// 9999999999999999999 is still below 2^64.
std::optional<uint64_t> decimal(const std::string &text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Exactly the eight digits that addSourceTexts writes with its zero padding; either letter case is
// read.
std::optional<uint32_t> hexadecimal(const std::string &text) {
  if (text.size() != 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

SourceRecord sourceRecordOf(const std::string &path, uint64_t bytes,
                            std::span<const uint8_t> head) {
  // Cutting a longer head here gives a picture held whole in memory the same CRC as one read from
  // its file.
  const std::span<const uint8_t> covered = head.first(std::min(head.size(), kSourceHeadBytes));
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, covered.data(), static_cast<uInt>(covered.size()));
  std::string absolute = path;
  // "-" stays as it is, since made absolute it would name a file in the current directory. Other
  // paths are normalised by their text alone ("/a/b/../c" becomes "/a/c"), and one that cannot be
  // made absolute is kept as given.
  if (path != "-") {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    if (!ignored) absolute = full.lexically_normal().string();
  }
  return {absolute, bytes, static_cast<uint32_t>(crc)};
}

std::optional<SourceRecord> sourceRecordOfFile(const std::string &path, std::string &error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> head(kSourceHeadBytes);
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  // The error flag has to be read before fclose ends the stream. A short count without it just
  // means a short file.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  std::error_code sizeError;
  const uint64_t bytes = std::filesystem::file_size(path, sizeError);
  if (failed || sizeError) {
    error = failed ? "read failed" : sizeError.message();
    return std::nullopt;
  }
  // Without this the CRC of a short file would also cover the zeros after its end.
  head.resize(got);
  return sourceRecordOf(path, bytes, head);
}

void addSourceTexts(const SourceRecord &source, PictureTexts &texts) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08" PRIx32, source.headCrc);
  texts.push_back({kFileKey, source.path});
  texts.push_back({kBytesKey, std::to_string(source.bytes)});
  texts.push_back({kCrcKey, crc});
}

std::optional<SourceRecord> sourceRecordIn(const PictureTexts &texts) {
  const auto path = textValue(texts, kFileKey);
  const auto bytes = textValue(texts, kBytesKey);
  const auto crc = textValue(texts, kCrcKey);
  if (!path || !bytes || !crc) return std::nullopt;
  const auto size = decimal(*bytes);
  const auto check = hexadecimal(*crc);
  if (!size || !check) return std::nullopt;
  return SourceRecord{*path, *size, *check};
}

Origin originOf(PictureFile kind, const std::string &output, const SourceRecord &source,
                std::string &detail) {
  std::error_code ignored;
  // Raw planes without their texts file: written before outputs recorded their source.
  if (kind == PictureFile::ycc && !std::filesystem::exists(sidecarOf(output), ignored)) {
    detail = "its texts file " + sidecarOf(output) + " is missing";
    return Origin::noRecord;
  }
  std::string error;
  const std::optional<PictureTexts> texts = readPictureTexts(kind, output, error);
  if (!texts) {
    detail = "its source cannot be read from it: " + error;
    return Origin::unknown;
  }
  const std::optional<SourceRecord> recorded = sourceRecordIn(*texts);
  if (!recorded) {
    // A single key present is enough to show that a record was once written, so the result is then
    // unknown and not noRecord.
    const bool none = !textValue(*texts, kFileKey) && !textValue(*texts, kBytesKey) &&
                      !textValue(*texts, kCrcKey);
    detail = none ? "" : "its source record is incomplete or garbled";
    return none ? Origin::noRecord : Origin::unknown;
  }
  if (*recorded == source) return Origin::sameSource;
  if (recorded->path != source.path) {
    detail = "it was made from " + recorded->path;
  } else {
    // The path agrees here, so the size or the CRC differs.
    detail = "it was made from an earlier " + recorded->path + " of " +
             std::to_string(recorded->bytes) + " bytes, or from another file under that name";
  }
  return Origin::otherSource;
}

}  // namespace ir::pcdtool

// What a picture file was made from, so that a batch run again can tell its own earlier output
// from a file made from another picture under the same name (a second disc into the same folder).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/picture_text.h"

namespace ir::pcdtool {

// The head of an Image Pac that the check value covers: sector 0, the header sector, the two
// sectors after it and the Base/16 picture (sectors 4 to 21). Two pictures of one scanning
// session may share every header byte, so the smallest picture is taken in as well.
inline constexpr std::size_t kSourceHeadBytes = 22 * 2048;

struct SourceRecord {
  std::string path;  // absolute, or "-" for standard input
  uint64_t bytes = 0;
  uint32_t headCrc = 0;  // CRC-32 of the first kSourceHeadBytes bytes (all of a shorter file)
  bool operator==(const SourceRecord &) const = default;
};

// The record of an Image Pac held in memory (all of it, or at least its first kSourceHeadBytes
// bytes with `bytes` its whole size).
SourceRecord sourceRecordOf(const std::string &path, uint64_t bytes, std::span<const uint8_t> head);
// The record of an Image Pac file; none with `error` set when it cannot be read.
std::optional<SourceRecord> sourceRecordOfFile(const std::string &path, std::string &error);

// The texts "Source file", "Source bytes" and "Source head CRC-32" (eight hexadecimal digits).
void addSourceTexts(const SourceRecord &source, PictureTexts &texts);
std::optional<SourceRecord> sourceRecordIn(const PictureTexts &texts);

// noRecord: the file holds none of the record's texts (made by an older pcdtool, or by another
// program); unknown: its texts cannot be read, or the record in them is incomplete or garbled.
enum class Origin { sameSource, otherSource, noRecord, unknown };
// Whether the picture file `output` says it was made from `source`. `detail` says what it
// records instead (the other source, or why nothing could be read); for noRecord it is empty, or
// names the missing texts file of raw planes.
Origin originOf(PictureFile kind, const std::string &output, const SourceRecord &source,
                std::string &detail);

}  // namespace ir::pcdtool

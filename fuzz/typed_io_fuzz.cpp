// Struct I/O with fuzzed format strings: records read from a memory stream of fuzzed bytes,
// and written back to a growing memory stream, in the byte order and float format chosen.
//
// Input: byte order, float format, record count, direction, the format as a zero-terminated
// text, then the stream's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ir_pcd/typed_io.h"

namespace {

constexpr uint64_t kRepeatLimit = uint64_t{1} << 28;
constexpr uint64_t kMaxRecordBytes = uint64_t{4} << 20;

// Bytes a record of the format can reach, whatever the layout rules: every item at most
// count × 8 bytes plus 8 of padding, up to the first repeat count that is refused (the
// transfer stops there). Kept loose on purpose: it does not restate the layout, it only
// sizes the caller's buffer so that a reach past every possible layout is caught.
uint64_t recordBound(const std::string &format) {
  uint64_t bound = 8;
  uint64_t count = 0;
  bool digits = false;
  for (const char c : format) {
    if (c >= '0' && c <= '9') {
      count = std::min(count * 10 + static_cast<uint64_t>(c - '0'), kRepeatLimit);
      digits = true;
      continue;
    }
    if (digits && count >= kRepeatLimit) return bound;
    bound += (digits ? count : 1) * 8 + 8;
    count = 0;
    digits = false;
  }
  return bound;
}

// Records read with a format and written back with it give the bytes they were read from.
// Unions move no data when read and cannot be written; fixed-point floats are rounded on the
// way in, so neither takes part.
void checkRoundTrip(const std::string &format, int16_t byteOrder, int16_t floatFormat,
                    const std::vector<uint8_t> &record, int32_t records,
                    std::span<const uint8_t> input, int32_t consumed) {
  if (format.find_first_of("()Pp") != std::string::npos || floatFormat == QMX_FLOAT_FIXED_16_16)
    return;
  if (consumed < 0 || static_cast<size_t>(consumed) > input.size()) std::abort();
  ir::fuzz::MemoryWriteStream out;
  if (out.get() == nullptr) return;
  qmxSetDataFormat(out.get(), byteOrder, floatFormat);
  // Repeat counts of 0 read nothing but are refused on writing.
  if (qmxWriteStruct(out.get(), format.c_str(), record.data(), records) != records) return;
  const int32_t written = qmxSeek(out.get(), 0, 1);
  if (written != consumed) std::abort();
  std::vector<uint8_t> back(static_cast<size_t>(written) + 1);
  if (qmxSeek(out.get(), 0, 0) != 0 || qmxRead(out.get(), back.data(), written) != written)
    std::abort();
  if (written > 0 && std::memcmp(back.data(), input.data(), static_cast<size_t>(written)) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ir::fuzz::Choices choices(std::span<const uint8_t>(data, size));
  const auto byteOrder = static_cast<int16_t>(choices.byte() % 3);
  const auto floatFormat = static_cast<int16_t>(choices.byte() % 3);
  const auto records = static_cast<int32_t>(choices.below(5));
  const bool writing = choices.flag();
  const std::string format = choices.text(256);
  const std::span<const uint8_t> bytes = choices.rest();

  GetPadWidth(format.c_str());
  for (size_t at = format.find('('); at != std::string::npos; at = format.find('(', at + 1)) {
    int32_t unionBytes = 0;
    GetUnionSize(format.c_str() + at, &unionBytes);
  }

  const uint64_t recordBytes =
      recordBound(format) * static_cast<uint64_t>(records > 0 ? records : 1);
  if (recordBytes > kMaxRecordBytes) return 0;
  std::vector<uint8_t> record(static_cast<size_t>(recordBytes));

  if (!writing) {
    ir::fuzz::MemoryReadStream stream(bytes);
    if (stream.get() == nullptr) return 0;
    qmxSetDataFormat(stream.get(), byteOrder, floatFormat);
    const int32_t read = qmxReadStruct(stream.get(), format.c_str(), record.data(), records);
    if (read == records && records > 0)
      checkRoundTrip(format, byteOrder, floatFormat, record, records, bytes,
                     qmxSeek(stream.get(), 0, 1));
  } else {
    for (size_t i = 0; i < record.size(); ++i)
      record[i] = bytes.empty() ? static_cast<uint8_t>(i) : bytes[i % bytes.size()];
    ir::fuzz::MemoryWriteStream stream;
    if (stream.get() == nullptr) return 0;
    qmxSetDataFormat(stream.get(), byteOrder, floatFormat);
    qmxWriteStruct(stream.get(), format.c_str(), record.data(), records);
  }
  return 0;
}

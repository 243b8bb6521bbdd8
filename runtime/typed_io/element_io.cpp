/*
 * Moves arrays of 8, 16, 32 and 64-bit elements between a stream and native memory, converting
 * byte order and, for floats, an optional 16.16 fixed-point form. The typed entry points pass a
 * kind letter to readElements or writeElements, which look up the stream's format once per call
 * and then convert element by element. Reading fills the destination with raw stream bytes and
 * converts them where they lie; writing builds each element in a small buffer, so the source stays
 * untouched. The format lives in the stream record, so a change made through qmxSetDataFormat
 * takes effect from the next call on.
 */
#include "runtime/typed_io/element_io.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "ir_pcd/typed_io.h"
#include "runtime/stream/stream_record.h"

namespace ir::typed_io {
namespace {

struct DataFormat {
  bool bigEndian;
  bool fixedPoint;
};

// Falls back to little-endian and plain float bits when the stream has no record. Any stored byte
// order other than QMX_BYTE_ORDER_BE also counts as little-endian, and any other float format as
// plain bits.
DataFormat formatOf(StreamHandle stream) noexcept {
  const stream::StreamRecord *record = stream::streamRecord(stream);
  if (record == nullptr) return {false, false};
  return {record->byteOrder == QMX_BYTE_ORDER_BE, record->floatFormat == QMX_FLOAT_FIXED_16_16};
}

// Takes the most significant byte first and shifts it up, so the result doesn't depend on the
// host's byte order. Bytes 12 34 (hex) give 0x1234 when big-endian and 0x3412 otherwise. Size must
// not exceed 8.
uint64_t decode(const uint8_t *bytes, int32_t size, bool bigEndian) noexcept {
  uint64_t value = 0;
  for (int32_t i = 0; i < size; ++i) {
    const int32_t index = bigEndian ? i : size - 1 - i;
    value = (value << 8) | bytes[index];
  }
  return value;
}

// The inverse of decode: i counts from the least significant byte, and just the index depends on
// the order. 0x1234 in two bytes becomes 12 34 big-endian or 34 12 little-endian.
void encode(uint8_t *bytes, uint64_t value, int32_t size, bool bigEndian) noexcept {
  for (int32_t i = 0; i < size; ++i) {
    const int32_t index = bigEndian ? size - 1 - i : i;
    bytes[index] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// 16.16 fixed point, truncated toward zero; out-of-range values saturate rather than
// overflow the integer conversion.
int32_t toFixed(float value) noexcept {
  // Multiplying by a power of two in double is exact for a float, so the truncation below is the
  // one place where precision is lost: 1.5 becomes 98304.
  const double scaled = static_cast<double>(value) * 65536.0;
  // NaN fails both range comparisons below and would reach the integer conversion, which is
  // undefined for it.
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

// Repeats qmxRead until count bytes have arrived, since one call may deliver fewer. Zero and
// negative results both end it with false, so the caller can't tell the end of data from an error;
// bytes already received stay in dst.
[[nodiscard]] bool readFully(StreamHandle stream, uint8_t *dst, int32_t count) noexcept {
  int32_t done = 0;
  while (done < count) {
    const int32_t got = qmxRead(stream, dst + done, count - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Overwriting the element is possible because decode has already gathered its bytes into an
// integer. The memcpy calls allow for unaligned record fields. Kinds not listed are left as they
// are.
void convertInPlace(uint8_t *element, char kind, DataFormat format) noexcept {
  switch (kind) {
  case 'S': {
    const auto value = static_cast<uint16_t>(decode(element, 2, format.bigEndian));
    std::memcpy(element, &value, 2);
    break;
  }
  case 'L': {
    const auto value = static_cast<uint32_t>(decode(element, 4, format.bigEndian));
    std::memcpy(element, &value, 4);
    break;
  }
  case 'F': {
    const auto bits = static_cast<uint32_t>(decode(element, 4, format.bigEndian));
    float value;
    if (format.fixedPoint) {
      // The cast to int32_t restores the sign before scaling: 0xFFFF8000 is -32768, which gives
      // -0.5. Double holds every int32_t exactly, so rounding happens just once, on the way to
      // float.
      value = static_cast<float>(static_cast<double>(static_cast<int32_t>(bits)) / 65536.0);
    } else {
      std::memcpy(&value, &bits, 4);
    }
    std::memcpy(element, &value, 4);
    break;
  }
  case 'D': {
    const uint64_t bits = decode(element, 8, format.bigEndian);
    std::memcpy(element, &bits, 8);
    break;
  }
  default:
    break;
  }
}

}  // namespace

// An unknown letter also gives 1, so this can't be used to validate a format; the layout code
// tests elementAlignment for 0 first.
int32_t elementSize(char kind) noexcept {
  switch (kind) {
  case 'S':
    return 2;
  case 'L':
  case 'F':
    return 4;
  case 'D':
    return 8;
  default:
    return 1;
  }
}

// All or nothing in its result: a shortfall in a later chunk returns 0 even though earlier chunks
// are already stored and converted.
int32_t readElements(StreamHandle stream, char kind, uint8_t *dst, int32_t count) noexcept {
  if (stream == nullptr || dst == nullptr || count <= 0) return 0;
  const int32_t size = elementSize(kind);
  const DataFormat format = formatOf(stream);
  // Chunks keep count × size inside 32 bits.
  constexpr int32_t kChunkElements = 1 << 16;
  for (int32_t done = 0; done < count;) {
    const int32_t chunk = count - done < kChunkElements ? count - done : kChunkElements;
    // Widened before multiplying, because the offset into a large array can pass 32 bits even
    // though one chunk can't.
    uint8_t *at = dst + static_cast<size_t>(done) * static_cast<size_t>(size);
    // On failure the current chunk is left unconverted, so dst may hold bytes still in stream
    // order.
    if (!readFully(stream, at, chunk * size)) return 0;
    if (kind != 'C') {
      for (int32_t i = 0; i < chunk; ++i) convertInPlace(at + i * size, kind, format);
    }
    done += chunk;
  }
  return count;
}

// The count is tested before the pointer, so writing nothing from a null source gives 0 rather
// than -1.
int32_t writeElements(StreamHandle stream, char kind, const uint8_t *src, int32_t count) noexcept {
  if (count <= 0) return 0;
  if (src == nullptr) return -1;
  const int32_t size = elementSize(kind);
  const DataFormat format = formatOf(stream);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t *element = src + static_cast<size_t>(i) * static_cast<size_t>(size);
    // Sized for the largest element, the 8-byte 'D'.
    uint8_t bytes[8];
    switch (kind) {
    case 'S': {
      uint16_t value;
      std::memcpy(&value, element, 2);
      encode(bytes, value, 2, format.bigEndian);
      break;
    }
    case 'L': {
      uint32_t value;
      std::memcpy(&value, element, 4);
      encode(bytes, value, 4, format.bigEndian);
      break;
    }
    case 'F': {
      float value;
      std::memcpy(&value, element, 4);
      uint32_t bits;
      if (format.fixedPoint) {
        bits = static_cast<uint32_t>(toFixed(value));
      } else {
        std::memcpy(&bits, &value, 4);
      }
      encode(bytes, bits, 4, format.bigEndian);
      break;
    }
    case 'D': {
      uint64_t value;
      std::memcpy(&value, element, 8);
      encode(bytes, value, 8, format.bigEndian);
      break;
    }
    default:
      bytes[0] = element[0];
      break;
    }
    const int32_t written = qmxWrite(stream, bytes, size);
    // Elements before this one have already been handed to qmxWrite; the result doesn't tell how
    // many.
    if (written <= 0) return written;
  }
  return count;
}

}  // namespace ir::typed_io

using ir::typed_io::readElements;
using ir::typed_io::writeElements;

namespace {
// Goes through void pointers so that static_cast suffices; the overload below keeps const for the
// write side.
template <typename T>
uint8_t *bytesOf(T *p) noexcept {
  return static_cast<uint8_t *>(static_cast<void *>(p));
}
template <typename T>
const uint8_t *bytesOf(const T *p) noexcept {
  return static_cast<const uint8_t *>(static_cast<const void *>(p));
}
}  // namespace

extern "C" {

// Single bytes need no conversion, so the result is that of qmxRead itself, not the count-or-0 of
// the typed reads below.
int32_t qmxReadChar(StreamHandle stream, void *buffer, int32_t count) noexcept {
  return qmxRead(stream, buffer, count);
}
int32_t qmxWriteChar(StreamHandle stream, const void *buffer, int32_t count) noexcept {
  return qmxWrite(stream, buffer, count);
}

int32_t qmxReadShort(StreamHandle stream, int16_t *buffer, int32_t count) noexcept {
  return readElements(stream, 'S', bytesOf(buffer), count);
}
int32_t qmxReadLong(StreamHandle stream, int32_t *buffer, int32_t count) noexcept {
  return readElements(stream, 'L', bytesOf(buffer), count);
}
int32_t qmxReadFloat(StreamHandle stream, float *buffer, int32_t count) noexcept {
  return readElements(stream, 'F', bytesOf(buffer), count);
}
int32_t qmxReadDouble(StreamHandle stream, double *buffer, int32_t count) noexcept {
  return readElements(stream, 'D', bytesOf(buffer), count);
}

int32_t qmxWriteShort(StreamHandle stream, const int16_t *buffer, int32_t count) noexcept {
  return writeElements(stream, 'S', bytesOf(buffer), count);
}
int32_t qmxWriteLong(StreamHandle stream, const int32_t *buffer, int32_t count) noexcept {
  return writeElements(stream, 'L', bytesOf(buffer), count);
}
int32_t qmxWriteFloat(StreamHandle stream, const float *buffer, int32_t count) noexcept {
  return writeElements(stream, 'F', bytesOf(buffer), count);
}
int32_t qmxWriteDouble(StreamHandle stream, const double *buffer, int32_t count) noexcept {
  return writeElements(stream, 'D', bytesOf(buffer), count);
}

// Either output pointer may be null when the caller wants just the other setting.
int32_t qmxGetDataFormat(StreamHandle stream, int16_t *byte_order, int16_t *float_format) noexcept {
  const ir::stream::StreamRecord *record = ir::stream::streamRecord(stream);
  if (record == nullptr) return -1;
  if (byte_order != nullptr) *byte_order = static_cast<int16_t>(record->byteOrder);
  if (float_format != nullptr) *float_format = static_cast<int16_t>(record->floatFormat);
  return 0;
}

int32_t qmxSetDataFormat(StreamHandle stream, int16_t byte_order, int16_t float_format) noexcept {
  ir::stream::StreamRecord *record = ir::stream::streamRecord(stream);
  if (record == nullptr) return -1;
  record->byteOrder = static_cast<uint16_t>(byte_order);
  record->floatFormat = static_cast<uint16_t>(float_format);
  return 0;
}

int32_t qmxNativeToLE(uint8_t *dst, uint32_t value, int32_t n) noexcept {
  if (dst == nullptr || n < 0) return -1;
  // Bytes past the fourth are zero, and the test also keeps the shift below 32, beyond which it
  // would be undefined. 0x01020304 with n = 6 gives 04 03 02 01 00 00; with n = 2 the low half
  // remains, 04 03.
  for (int32_t i = 0; i < n; ++i)
    dst[i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : uint8_t{0};
  return n;
}

// Fills from the end, so padding zeros come first: 0x01020304 with n = 6 gives 00 00 01 02 03 04,
// and with n = 2 gives 03 04.
int32_t qmxNativeToBE(uint8_t *dst, uint32_t value, int32_t n) noexcept {
  if (dst == nullptr || n < 0) return -1;
  for (int32_t i = 0; i < n; ++i) {
    dst[n - 1 - i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : uint8_t{0};
  }
  return n;
}

}  // extern "C"

/*
 * Checks the typed reads and writes of qmx streams: single numbers, whole records laid out by a
 * format string, and the helpers that measure such formats. A typical test puts known packed bytes
 * into a scratch file, reads them as typed values or aligned records, compares, then writes the
 * result back and expects the same packed bytes. The stream position is the state shared by these
 * steps, so tests rewind between a read and a write and use the position to tell how much was
 * moved. Tables of cases drive the conversions, the layouts and the malformed formats, while
 * single tests cover failures, saturation and gap filling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ir_pcd/stream.h"
#include "ir_pcd/typed_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A read-write file stream in the scratch folder, rewound between writing and reading.
class ScratchStream {
 public:
  // Instances share one path unless the environment variable changes between them, so a test that
  // needs a second stream finishes with the first one's contents before making it.
  ScratchStream() {
    const char *tmp = std::getenv("IR_PCD_TEST_TMP");
    path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/typed_io.bin";
    stream_ = qmxOpen(path_.data(), nullptr, QMX_MODE_WRITE);
  }
  ~ScratchStream() {
    qmxClose(stream_);
    std::remove(path_.c_str());
  }
  StreamHandle get() const { return stream_; }
  // Writes raw bytes, so a data format set earlier does not reorder them. A fatal assertion in
  // here returns from this helper only, and the calling test carries on.
  void put(const Bytes &bytes) {
    ASSERT_EQ(qmxWrite(stream_, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    rewind();
  }
  void rewind() { ASSERT_EQ(qmxSeek(stream_, 0, 0), 0); }
  // Seeking by 0 from the current place (last argument 1) moves nothing and returns the offset;
  // rewind passes 0 there to count from the start.
  int32_t position() { return qmxSeek(stream_, 0, 1); }
  // Returns the bytes from the start up to the current position, not up to the end of the file.
  // Call it straight after writing, before any seek; a rewound stream would give an empty result.
  Bytes contents() {
    const int32_t end = position();
    rewind();
    Bytes bytes(static_cast<size_t>(end));
    EXPECT_EQ(qmxRead(stream_, bytes.data(), end), end);
    return bytes;
  }

 private:
  std::string path_;
  StreamHandle stream_ = nullptr;
};

// One number in its stored and its native form. Byte order 1 is big-endian and 0 little-endian;
// float format 1 is 16.16 fixed point and 0 is IEEE.
struct ElementCase {
  const char *name;
  char kind;
  int16_t byteOrder;
  int16_t floatFormat;
  Bytes stored;
  // A double holds every 16-bit and 32-bit integer exactly, so one field serves all four kinds.
  double value;
};

class ElementConversion : public ::testing::TestWithParam<ElementCase> {};

// Each case reads the stored bytes as one element and writes the value back to the same bytes.
TEST_P(ElementConversion, ReadsAndWritesTheStoredBytes) {
  const ElementCase &c = GetParam();
  ScratchStream s;
  ASSERT_NE(s.get(), nullptr);
  ASSERT_EQ(qmxSetDataFormat(s.get(), c.byteOrder, c.floatFormat), 0);
  s.put(c.stored);
  switch (c.kind) {
  case 'S': {
    int16_t v = 0;
    ASSERT_EQ(qmxReadShort(s.get(), &v, 1), 1);
    // Both sides are compared as unsigned, so a table value with the top bit set, such as 0xFFFE,
    // would still match the negative short read from it.
    EXPECT_EQ(static_cast<uint16_t>(v), static_cast<uint16_t>(c.value));
    s.rewind();
    ASSERT_EQ(qmxWriteShort(s.get(), &v, 1), 1);
    break;
  }
  case 'L': {
    int32_t v = 0;
    ASSERT_EQ(qmxReadLong(s.get(), &v, 1), 1);
    EXPECT_EQ(static_cast<uint32_t>(v), static_cast<uint32_t>(c.value));
    s.rewind();
    ASSERT_EQ(qmxWriteLong(s.get(), &v, 1), 1);
    break;
  }
  case 'F': {
    float v = 0;
    ASSERT_EQ(qmxReadFloat(s.get(), &v, 1), 1);
    EXPECT_EQ(static_cast<double>(v), c.value);
    s.rewind();
    ASSERT_EQ(qmxWriteFloat(s.get(), &v, 1), 1);
    break;
  }
  // Any kind other than S, L or F lands here; the table uses D.
  default: {
    double v = 0;
    ASSERT_EQ(qmxReadDouble(s.get(), &v, 1), 1);
    EXPECT_EQ(v, c.value);
    s.rewind();
    ASSERT_EQ(qmxWriteDouble(s.get(), &v, 1), 1);
    break;
  }
  }
  // The position now stands just after the written element, so this compares its length as well as
  // its bytes.
  EXPECT_EQ(s.contents(), c.stored);
}

// Fixed-point rows hold the value times 65536. For -1.5 that is -98304, or 0xFFFE8000, stored
// little-endian as 00 80 FE FF; for 2.25 it is 0x00024000, stored big-endian as 00 02 40 00.
INSTANTIATE_TEST_SUITE_P(
    Table, ElementConversion,
    ::testing::Values(
        ElementCase{"ShortBigEndian", 'S', 1, 0, {0x01, 0x02}, 0x0102},
        ElementCase{"ShortLittleEndian", 'S', 0, 0, {0x01, 0x02}, 0x0201},
        ElementCase{"LongBigEndian", 'L', 1, 0, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
        ElementCase{"LongLittleEndian", 'L', 0, 0, {0x12, 0x34, 0x56, 0x78}, 0x78563412},
        ElementCase{"FixedPointOneAndAHalf", 'F', 0, 1, {0x00, 0x80, 0x01, 0x00}, 1.5},
        ElementCase{"FixedPointMinusOneAndAHalf", 'F', 0, 1, {0x00, 0x80, 0xFE, 0xFF}, -1.5},
        ElementCase{"FixedPointBigEndian", 'F', 1, 1, {0x00, 0x02, 0x40, 0x00}, 2.25},
        ElementCase{"IeeeFloatLittleEndian", 'F', 0, 0, {0x00, 0x00, 0xC0, 0x3F}, 1.5},
        ElementCase{"DoubleBigEndianReversed", 'D', 1, 0, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, 1.5},
        ElementCase{"DoubleLittleEndian", 'D', 0, 0, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5}),
    [](const ::testing::TestParamInfo<ElementCase> &param) {
      // GoogleTest builds the test name from this, so each name in a table must be unique and free
      // of spaces and punctuation.
      return std::string(param.param.name);
    });

TEST(ElementIo, FixedPointWritesSaturateAndNaNBecomesZero) {
  ScratchStream s;
  qmxSetDataFormat(s.get(), 0, 1);
  // A signed 16.16 number stays below 32768, so 40000 is held at 0x7FFFFFFF and -40000 at
  // 0x80000000. NaN has no nearest value and is stored as 0.
  const float values[3] = {40000.0f, -40000.0f, std::numeric_limits<float>::quiet_NaN()};
  ASSERT_EQ(qmxWriteFloat(s.get(), values, 3), 3);
  EXPECT_EQ(s.contents(), (Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}));
}

TEST(ElementIo, ShortReadGivesZeroAndCountZeroIsNothing) {
  ScratchStream s;
  s.put({1, 2, 3, 4, 5, 6});
  int32_t longs[2] = {};
  // The result is 0 although one whole long was available: a partial transfer is not reported as a
  // smaller count.
  EXPECT_EQ(qmxReadLong(s.get(), longs, 2), 0);  // 6 of 8 bytes
  s.rewind();
  // A count of zero must also leave the position alone, since the three shorts read next need all
  // 6 bytes.
  EXPECT_EQ(qmxReadLong(s.get(), longs, 0), 0);
  int16_t shorts[3] = {};
  EXPECT_EQ(qmxReadShort(s.get(), shorts, 3), 3);
  EXPECT_EQ(shorts[2], 0x0605);
  EXPECT_EQ(qmxReadShort(nullptr, shorts, 1), 0);
}

// A callback stream whose writes report nothing written.
int64_t refusingWrites(void *, int32_t operation, void *, int64_t count) {
  if (operation == QMX_CALLBACK_OPEN) return 1;
  if (operation == QMX_CALLBACK_WRITE) return 0;
  return count;
}

TEST(ElementIo, WriteFailureGivesTheFailingWriteResult) {
  StreamSource source{};
  source.callback = refusingWrites;
  char name[] = "refusing";
  StreamHandle s = qmxOpen(name, &source, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  const int32_t values[2] = {1, 2};
  // The caller gets the 0 of the failed write itself, not -1 and not the number of elements asked
  // for.
  EXPECT_EQ(qmxWriteLong(s, values, 2), 0);
  EXPECT_EQ(qmxWriteStruct(s, "2L", values, 1), 0);
  qmxClose(s);
}

TEST(DataFormat, GetReturnsWhatWasSetAndStreamsStartLittleEndianIeee) {
  ScratchStream s;
  // Starting from -1 shows that the getter really stores the zeros expected below.
  int16_t order = -1, fl = -1;
  ASSERT_EQ(qmxGetDataFormat(s.get(), &order, &fl), 0);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(fl, 0);
  ASSERT_EQ(qmxSetDataFormat(s.get(), 1, 1), 0);
  qmxGetDataFormat(s.get(), &order, &fl);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(fl, 1);
  EXPECT_EQ(qmxGetDataFormat(nullptr, &order, &fl), -1);
  EXPECT_EQ(qmxSetDataFormat(nullptr, 0, 0), -1);
}

TEST(NativeBytes, LittleAndBigEndianStores) {
  uint8_t le[6], be[6];
  // The 0xAA filling proves that the two bytes beyond the 4-byte value are written as zeros. They
  // extend the value at its high end: last in little-endian order, first in big-endian order.
  std::memset(le, 0xAA, sizeof le);
  std::memset(be, 0xAA, sizeof be);
  EXPECT_EQ(qmxNativeToLE(le, 0x11223344u, 6), 6);
  EXPECT_EQ(qmxNativeToBE(be, 0x11223344u, 6), 6);
  EXPECT_EQ(Bytes(le, le + 6), (Bytes{0x44, 0x33, 0x22, 0x11, 0, 0}));
  EXPECT_EQ(Bytes(be, be + 6), (Bytes{0, 0, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(qmxNativeToBE(be, 0x1234u, 2), 2);
  EXPECT_EQ(be[0], 0x12);
  EXPECT_EQ(be[1], 0x34);
  EXPECT_EQ(qmxNativeToLE(nullptr, 1, 1), -1);
}

// One format with its two sizes: streamBytes is a record packed without gaps, recordBytes is the
// same record in memory with alignment gaps and end padding. The second is checked in reading rows
// only.
struct LayoutCase {
  const char *name;
  const char *format;
  bool reading;
  int32_t streamBytes;
  int32_t recordBytes;
};

class RecordLayout : public ::testing::TestWithParam<LayoutCase> {};

// Two records each: the stream moves 2 × streamBytes, the second record starts at recordBytes.
TEST_P(RecordLayout, MovesPackedBytesIntoAlignedRecords) {
  const LayoutCase &c = GetParam();
  ScratchStream s;
  Bytes pattern(static_cast<size_t>(2 * c.streamBytes));
  // Values run from 1 to 251 and then start again, so a data byte is never zero and cannot be
  // mistaken for a filled gap.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i % 251 + 1);
  // Room for two of the largest records, 136 bytes each, plus spare bytes that must keep their
  // 0xEE.
  alignas(8) uint8_t records[2 * 136 + 8];
  std::memset(records, 0xEE, sizeof records);
  if (c.reading) {
    s.put(pattern);
    ASSERT_EQ(qmxReadStruct(s.get(), c.format, records, 2), 2);
    EXPECT_EQ(s.position(), 2 * c.streamBytes);
    EXPECT_EQ(records[2 * c.recordBytes], 0xEE) << "nothing written past the second record";
    // The second record begins with the first byte of the second stream record.
    EXPECT_EQ(records[c.recordBytes], pattern[static_cast<size_t>(c.streamBytes)]);
  } else {
    ASSERT_EQ(qmxWriteStruct(s.get(), c.format, records, 2), 2);
    EXPECT_EQ(s.position(), 2 * c.streamBytes);
  }
}

// Items align to their own size, and groups and unions to their widest item. In C(L|D)C the first
// C is at 0, the union takes 8 to 15, the last C is at 16, and the record is padded to 24. The
// union moves no bytes, so the stream holds just 2 per record.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordLayout,
    ::testing::Values(LayoutCase{"DirectoryEntryRead", "64C1S2C3L16C1L2D2L2C", true, 126, 136},
                      LayoutCase{"DirectoryEntryWrite", "64C1S2C3L16C1L2D2L2C2C", false, 128, 136},
                      LayoutCase{"HeaderLowerCase", "8c16c5s10c8l", true, 76, 76},
                      LayoutCase{"HeaderWrite", "8c16c5s10c8l", false, 76, 76},
                      LayoutCase{"UnionReservesWidest", "C(L|D)C", true, 2, 24},
                      LayoutCase{"SkippedItemsKeepTheirPlace", "C[L]C", true, 2, 12},
                      LayoutCase{"NestedGroupAligns", "C{SD}", true, 11, 24}),
    [](const ::testing::TestParamInfo<LayoutCase> &param) {
      return std::string(param.param.name);
    });

TEST(RecordLayout, DirectoryEntryGapsAreZeroFilled) {
  ScratchStream s;
  s.put(Bytes(126, 0x5A));
  alignas(8) uint8_t entry[136];
  std::memset(entry, 0xEE, sizeof entry);
  ASSERT_EQ(qmxReadStruct(s.get(), "64C1S2C3L16C1L2D2L2C", entry, 1), 1);
  for (int i = 0; i < 136; ++i) {
    // The items up to the single L end at 100, and the doubles must start at a multiple of 8,
    // hence 104. The last two characters end at 130, and the record is padded to 136.
    const bool gap = (i >= 100 && i < 104) || i >= 130;
    EXPECT_EQ(entry[i], gap ? 0x00 : 0x5A) << "byte " << i;
  }
}

TEST(RecordLayout, LoneGapBeforeShortIsLeftOtherGapsZeroed) {
  ScratchStream s;
  s.put({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  uint8_t record[16];
  std::memset(record, 0xEE, sizeof record);
  // C at 0, S at 2 (gap byte 1 kept), C at 4, L at 8 (gaps 5..7 zeroed).
  ASSERT_EQ(qmxReadStruct(s.get(), "CSCL", record, 1), 1);
  EXPECT_EQ(Bytes(record, record + 12), (Bytes{1, 0xEE, 2, 3, 4, 0, 0, 0, 5, 6, 7, 8}));
  // Writing skips the gaps: the stream stays packed.
  ScratchStream out;
  ASSERT_EQ(qmxWriteStruct(out.get(), "CSCL", record, 1), 1);
  EXPECT_EQ(out.contents(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RecordLayout, ByteOrderAppliesInsideRecords) {
  ScratchStream s;
  qmxSetDataFormat(s.get(), 1, 0);
  s.put({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  // The compiler leaves two bytes between a and b, the same gap that SL gives, so the format and
  // the struct must be changed together.
  struct {
    uint16_t a;
    uint32_t b;
  } record{};
  ASSERT_EQ(qmxReadStruct(s.get(), "SL", &record, 1), 1);
  EXPECT_EQ(record.a, 0x0102);
  EXPECT_EQ(record.b, 0x03040506u);
}

TEST(RecordLayout, ShortStreamEndsTheTransferWithZero) {
  ScratchStream s;
  s.put({1, 2, 3, 4, 5});
  uint8_t records[8];
  // The first record is complete, but the result is still 0 and not 1, because the second lacks
  // its last byte.
  EXPECT_EQ(qmxReadStruct(s.get(), "SC", records, 2), 0);  // needs 6 bytes
  s.rewind();
  EXPECT_EQ(qmxReadStruct(s.get(), "6C", records, 1), 0) << "a short byte item is not a record";
}

// The pad width is the widest alignment found, whatever the repeat counts, and includes skipped
// and nested items. GetUnionSize returns the index of the closing bracket, 4 for (L|D), and stores
// the size of the largest alternative. It returns -1 when the bracket is never closed or the text
// does not start with one.
TEST(LayoutQueries, PadWidthAndUnionSize) {
  EXPECT_EQ(GetPadWidth("3C"), 1);
  EXPECT_EQ(GetPadWidth("CS"), 2);
  EXPECT_EQ(GetPadWidth("cf"), 4);
  EXPECT_EQ(GetPadWidth("C[D]"), 8);
  EXPECT_EQ(GetPadWidth("{S}D"), 2) << "a group stops at its closing bracket";
  EXPECT_EQ(GetPadWidth("C{S(L|D)}"), 8);
  int32_t size = -1;
  EXPECT_EQ(GetUnionSize("(L|D)", &size), 4);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(GetUnionSize("(3C|S)C", &size), 5);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(GetUnionSize("(C|(L|2D))", &size), 9);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(GetUnionSize("(L|D", &size), -1);
  EXPECT_EQ(GetUnionSize("L", &size), -1);
}

struct GroupFirstCase {
  const char *name;
  const char *format;
  // One record byte per character: D the next stream byte, 0 zero fill, - left as it was.
  const char *recordMask;
  // The format that writes the record back; a union is not written, so its rows use skipped
  // items of the union's size in its place.
  const char *writeFormat;
};

class GroupFirstFormat : public ::testing::TestWithParam<GroupFirstCase> {};

// Two records each, so that a record padded to the wrong width shows in the second one.
TEST_P(GroupFirstFormat, PadsTheRecordToTheWholeFormat) {
  const GroupFirstCase &c = GetParam();
  const std::string mask = c.recordMask;
  const size_t dataBytes = static_cast<size_t>(std::count(mask.begin(), mask.end(), 'D'));
  Bytes stream(2 * dataBytes);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i + 1);
  ScratchStream in;
  in.put(stream);
  alignas(8) uint8_t records[2 * 64 + 8];
  std::memset(records, 0xEE, sizeof records);
  ASSERT_EQ(qmxReadStruct(in.get(), c.format, records, 2), 2);
  EXPECT_EQ(in.position(), static_cast<int32_t>(stream.size()));

  // The extra byte at the end stays 0xEE and catches a write past the second record.
  Bytes expected(2 * mask.size() + 1, 0xEE);
  size_t next = 0;
  for (size_t i = 0; i < 2 * mask.size(); ++i) {
    // The mask covers one record and is used again for the second, while the stream bytes run on.
    const char kind = mask[i % mask.size()];
    if (kind == 'D') expected[i] = stream[next++];
    if (kind == '0') expected[i] = 0;
  }
  EXPECT_EQ(Bytes(records, records + expected.size()), expected);

  ScratchStream out;
  ASSERT_EQ(qmxWriteStruct(out.get(), c.writeFormat, records, 2), 2);
  EXPECT_EQ(out.contents(), stream);
  if (std::strchr(c.format, '(') != nullptr) {
    ScratchStream refused;
    EXPECT_EQ(qmxWriteStruct(refused.get(), c.format, records, 2), 0);
    EXPECT_EQ(refused.position(), 0) << "a union opening the format: nothing before it to write";
  }
}

// For (S)LC the union's 2 bytes are left alone, 2 zeros align L to 4, C sits at 8, and 3 zeros
// fill the record to 12. In NestedStructure even the one-byte gap before the inner group is
// zeroed, unlike the gap before a plain S in the CSCL test.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupFirstFormat,
    ::testing::Values(
        GroupFirstCase{"Structure", "{S}LC", "DD00DDDDD000", "{S}LC"},
        GroupFirstCase{"NestedStructure", "{C{S}}LC", "D0DDDDDDD000", "{C{S}}LC"},
        GroupFirstCase{"StructureOfTheWidestItem", "{D}SC", "DDDDDDDDDDD00000", "{D}SC"},
        GroupFirstCase{"Union", "(S)LC", "--00DDDDD000", "[S]LC"},
        GroupFirstCase{"UnionHoldingAStructure", "(C|{S})LC", "--00DDDDD000", "[S]LC"},
        GroupFirstCase{"UnionInsideAStructure", "{(C|S)}LC", "--00DDDDD000", "{[S]}LC"},
        GroupFirstCase{"Skipped", "[S]LC", "--00DDDDD000", "[S]LC"},
        GroupFirstCase{"SkippedStructure", "[{S}]DC", "--000000DDDDDDDDD0000000", "[{S}]DC"}),
    [](const ::testing::TestParamInfo<GroupFirstCase> &param) {
      return std::string(param.param.name);
    });

// Reading and writing have separate expected results because they treat some formats differently:
// a read skips over a valid union, while a write stops at one with 0.
struct MalformedCase {
  const char *name;
  const char *format;
  int32_t readResult;
  int32_t writeResult;
};

// The table keeps only the character pointer of this string, so it must be defined ahead of the
// table and live for the whole run.
const std::string kTooDeep = std::string(65, '{') + "C" + std::string(65, '}');
// Each stray "}" lets the next "(" pass the nesting check, but the unions still nest 70 deep.
std::string unionsNestedTooDeep() {
  std::string format;
  for (int i = 0; i < 70; ++i) format += "(}";
  return format + "C" + std::string(70, ')');
}
const std::string kUnionsTooDeep = unionsNestedTooDeep();

class MalformedFormat : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFormat, FailsCleanly) {
  const MalformedCase &c = GetParam();
  ScratchStream s;
  s.put(Bytes(64, 7));
  // Only 64 bytes are available here, so the formats with huge counts have to be refused before
  // anything is moved.
  alignas(8) uint8_t record[64] = {};
  EXPECT_EQ(qmxReadStruct(s.get(), c.format, record, 1), c.readResult);
  // The write starts at the first byte again, wherever the read stopped.
  s.rewind();
  EXPECT_EQ(qmxWriteStruct(s.get(), c.format, record, 1), c.writeResult);
}

// Every row with a round bracket, even a stray one, writes 0. In OffsetPast32Bits each count is
// below the limit of 268435456, but three runs of 200000000 doubles reach 4800000000 bytes, past
// 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedFormat,
    ::testing::Values(
        MalformedCase{"UnclosedGroup", "C{S", 1, 1}, MalformedCase{"UnclosedSkip", "C[L", 1, 1},
        MalformedCase{"UnclosedUnion", "C(L|D", 0, 0},
        MalformedCase{"StrayCloseOfStructure", "C}", 1, 1},
        MalformedCase{"StrayCloseOfUnion", "S)", 1, 0},
        MalformedCase{"StrayCloseOfSkip", "C]", 1, 1},
        MalformedCase{"MismatchedBrackets", "{C)", 1, 0},
        MalformedCase{"UnionOnWrite", "(L|D)", 1, 0},
        MalformedCase{"BadLetterInUnion", "2S(X)L", 0, 0},
        MalformedCase{"BadLetterInNestedUnion", "C(S|(L|Q))", 0, 0},
        MalformedCase{"LetterOutsideGrammar", "CX", 0, 0},
        MalformedCase{"PaddingLetterOnWrite", "CP", 1, 0},
        MalformedCase{"TrailingCount", "C12", 0, 0}, MalformedCase{"ZeroCountOnWrite", "0C", 0, -1},
        MalformedCase{"HugeRepeatCount", "99999999999999999999C", -1, -1},
        MalformedCase{"RepeatCountAtLimit", "268435456C", -1, -1},
        MalformedCase{"RepeatCountAtLimitInUnion", "(268435456C)", -1, 0},
        MalformedCase{"OffsetPast32Bits", "[200000000D200000000D200000000D]", -1, -1},
        // The items end at exactly 2^32 - 1; padding the record to 8 passes it.
        MalformedCase{"EndOfRecordAlignmentPast32Bits", "[268435455D268435455D15C]", -1, -1},
        MalformedCase{"TooDeep", kTooDeep.c_str(), -1, -1},
        MalformedCase{"UnionsNestedTooDeep", kUnionsTooDeep.c_str(), -1, 0}),
    [](const ::testing::TestParamInfo<MalformedCase> &param) {
      return std::string(param.param.name);
    });

TEST(MalformedFormat, ItemsBeforeAnUnknownLetterAreStillTransferred) {
  ScratchStream s;
  s.put({9, 8, 7});
  uint8_t record[4] = {};
  // Items move from left to right and are not undone, so the buffer is already changed when the
  // call reports 0.
  EXPECT_EQ(qmxReadStruct(s.get(), "2C?", record, 1), 0);
  EXPECT_EQ(record[0], 9);
  EXPECT_EQ(record[1], 8);
}

// The items before a stray bracket or a bad union move; the records after do not.
TEST(MalformedFormat, StrayBracketsAndBadUnionsMoveTheItemsBeforeThem) {
  ScratchStream s;
  s.put({1, 2, 3, 4, 5, 6, 7, 8});
  int16_t shorts[4] = {};
  // Reading takes the stray bracket as the end of the record, so both records arrive and the
  // position is 2 × 2 bytes.
  EXPECT_EQ(qmxReadStruct(s.get(), "S)", shorts, 2), 2);
  EXPECT_EQ(shorts[0], 0x0201);
  EXPECT_EQ(shorts[1], 0x0403);
  EXPECT_EQ(s.position(), 4);

  s.rewind();
  // The next read expects the same two values, so the old ones are cleared to keep them from
  // passing for new data.
  std::memset(shorts, 0, sizeof shorts);
  EXPECT_EQ(qmxReadStruct(s.get(), "2S(X)L", shorts, 1), 0);
  EXPECT_EQ(shorts[0], 0x0201);
  EXPECT_EQ(shorts[1], 0x0403);
  EXPECT_EQ(s.position(), 4) << "nothing is read for the L after the union";

  ScratchStream out;
  const int16_t values[2] = {0x0102, 0x0304};
  EXPECT_EQ(qmxWriteStruct(out.get(), "S(", values, 2), 0);
  EXPECT_EQ(out.contents(), (Bytes{0x02, 0x01})) << "the short before the bracket, once";
}

}  // namespace

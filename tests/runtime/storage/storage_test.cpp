/*
 * Exercises the storage and stream calls by writing compound documents to scratch files, then
 * reading them back or inspecting their bytes at fixed offsets. Handles nest: a file gives a root
 * storage, which gives streams and further storages, and the tests close them in the reverse order
 * except where early closing is the point. The damage tests patch an in-memory copy of a valid
 * document, save it and expect the open or the read to be refused. The last tests call the sector
 * chain and FAT sizing functions directly and bound the memory spent on a looping directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"
#include "runtime/memory/fault_injection.h"
#include "runtime/storage/compound_document.h"
#include "tests/runtime/storage/compound_test_support.h"

namespace {

using namespace compound_test;

// Where entry i of the directory lies in the file, following the directory chain.
size_t entryOffset(const Bytes &file, uint32_t index) {
  // Only the first FAT sector, named by the header at offset 76, is consulted, so the directory
  // sectors passed on the way must be numbered below 128.
  const uint32_t fatSector = le32(file, 76);
  uint32_t sector = le32(file, 48);
  // A 512-byte sector holds four entries of 128 bytes. Entry 5 therefore follows 5 / 4 = 1 link
  // and lies (5 % 4) * 128 = 128 bytes into the second directory sector.
  for (uint32_t i = 0; i < index / 4; ++i) sector = le32(file, (fatSector + 1) * 512 + 4 * sector);
  // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512.
  return (sector + 1) * 512 + (index % 4) * 128;
}
// Gives the place of a sector's 4-byte link within the first FAT sector, so it holds for sectors 0
// to 127. With the FAT in sector 0, the link of sector 5 is at 512 + 20 = 532.
size_t fatEntryOffset(const Bytes &file, uint32_t sector) {
  return (le32(file, 76) + 1) * 512 + 4 * sector;
}

struct RoundTripCase {
  const char *name;
  Document document;
  int32_t chunk;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryStreamReadsBackByteForByte) {
  const RoundTripCase &c = GetParam();
  const std::string path = scratchPath("roundtrip.cfb");
  ASSERT_EQ(writeDocument(path, c.document, c.chunk), 0);
  // The header and the sectors are 512 bytes each, so a remainder would mean a last sector that
  // was not filled up.
  EXPECT_EQ(fileBytes(path).size() % 512, 0u);
  for (const auto &[streamPath, data] : c.document) {
    Bytes back;
    ASSERT_TRUE(readStream(path, streamPath, back)) << streamPath;
    EXPECT_EQ(back, data) << streamPath;
  }
}

// Sizes sit on both sides of the limits: 63 and 64 around one mini sector, 4095 and 4096 around
// the cutoff, and 12289 one byte past 24 sectors. Six streams of 500 bytes take eight mini sectors
// each, 3072 bytes in total, so the mini stream needs six regular sectors.
INSTANTIATE_TEST_SUITE_P(Table, RoundTrip,
                         ::testing::Values(RoundTripCase{"MiniStreamSizes",
                                                         {{"empty", {}},
                                                          {"one", content(1, 1)},
                                                          {"m63", content(63, 2)},
                                                          {"m64", content(64, 3)},
                                                          {"m4095", content(4095, 4)}},
                                                         1000},
                                           RoundTripCase{"RegularSizes",
                                                         {{"r4096", content(4096, 5)},
                                                          {"r4097", content(4097, 6)},
                                                          {"r12289", content(12289, 7)}},
                                                         777},
                                           RoundTripCase{"NestedStorages",
                                                         {{"top", content(10, 8)},
                                                          {"a/x", content(300, 9)},
                                                          {"a/b/y", content(5000, 10)},
                                                          {"a/b/z", content(70, 11)},
                                                          {"c/w", content(4096, 12)}},
                                                         4096},
                                           RoundTripCase{"ManyMiniStreamsSpanContainerSectors",
                                                         {{"s1", content(500, 13)},
                                                          {"s2", content(500, 14)},
                                                          {"s3", content(500, 15)},
                                                          {"s4", content(500, 16)},
                                                          {"s5", content(500, 17)},
                                                          {"s6", content(500, 18)}},
                                                         1}),
                         [](const ::testing::TestParamInfo<RoundTripCase> &param) {
                           return std::string(param.param.name);
                         });

// The file header and directory entries as written for one stream of 100 bytes.
TEST(WrittenLayout, HeaderAndEntriesOfAOneStreamDocument) {
  const std::string path = scratchPath("layout.cfb");
  ASSERT_EQ(writeDocument(path, {{"data", content(100, 1)}}), 0);
  const Bytes f = fileBytes(path);
  ASSERT_GE(f.size(), 1024u);
  const Bytes signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), signature);
  struct Field {
    size_t offset;
    uint32_t value;
    const char *what;
  };
  // Some entries check two 16-bit fields with one little-endian read: 0x0009FFFE at 28 is the byte
  // order mark 0xFFFE followed by the sector shift 9, for sectors of 1 << 9 = 512 bytes.
  const Field header[] = {{24, 0x0003003E, "minor and major version"},
                          {28, 0x0009FFFE, "byte order, sector shift"},
                          {32, 6, "mini sector shift"},
                          {40, 0, "directory sectors"},
                          {52, 0, "transaction signature"},
                          {56, 4096, "mini stream cutoff"},
                          {64, 1, "mini FAT sectors"},
                          {68, QMX_END_OF_CHAIN, "first DIFAT sector"},
                          {72, 0, "DIFAT sectors"}};
  for (const Field &h : header) {
    EXPECT_EQ(le32(f, h.offset), h.value) << h.what;
  }
  const uint32_t fatSectors = le32(f, 44);
  ASSERT_GE(fatSectors, 1u);
  // The FAT must mark its own sectors as taken by itself, or they would look free or like part of
  // a stream. The header slots from offset 76 on give their numbers.
  for (uint32_t i = 0; i < fatSectors; ++i)
    EXPECT_EQ(le32(f, fatEntryOffset(f, le32(f, 76 + 4 * i))), QMX_FAT_SECT);

  const size_t root = entryOffset(f, 0);
  const char *rootName = "Root Entry";
  // Names are stored as UTF-16 with the low byte first, so an ASCII character is followed by a
  // zero byte.
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(f[root + 2 * i], static_cast<uint8_t>(rootName[i]));
    EXPECT_EQ(f[root + 2 * i + 1], 0);
  }
  // The length is in bytes and counts the terminator: (10 + 1) * 2 = 22.
  EXPECT_EQ(f[root + 64] | f[root + 65] << 8, 22) << "name length";
  EXPECT_EQ(f[root + 66], 5) << "root type";
  EXPECT_EQ(f[root + 80], 0x70) << "root class id";
  // The root's size is that of the mini stream, which grows in units of 64 bytes: 100 bytes take
  // two units, 128 bytes. The entry of the stream itself keeps the exact 100.
  EXPECT_EQ(le32(f, root + 120), 128u) << "root size: two mini sectors";
  const size_t data = entryOffset(f, 1);
  EXPECT_EQ(f[data + 66], 2) << "stream type";
  EXPECT_EQ(f[data + 67], 0) << "stream colour";
  EXPECT_EQ(le32(f, data + 120), 100u);
  EXPECT_EQ(le32(f, data + 116), 0u) << "first mini sector";
  EXPECT_EQ(le32(f, root + 76), 1u) << "root child";
}

TEST(WrittenLayout, StreamOfExactlyTheCutoffGoesToRegularSectors) {
  const std::string path = scratchPath("cutoff.cfb");
  ASSERT_EQ(writeDocument(path, {{"full", content(4096, 2)}}, 4096), 0);
  const Bytes f = fileBytes(path);
  EXPECT_EQ(le32(f, 64), 0u) << "no mini FAT";
  EXPECT_EQ(le32(f, entryOffset(f, 0) + 120), 0u) << "empty mini stream";
  const uint32_t start = le32(f, entryOffset(f, 1) + 116);
  // Rules out an end marker before the number is used to compute a position in the file.
  ASSERT_LT(start, 100u);
  const Bytes data = content(4096, 2);
  // Compares the first sector alone, which the start number locates without following the chain.
  const auto at = f.begin() + (start + 1) * 512;
  EXPECT_EQ(Bytes(at, at + 512), Bytes(data.begin(), data.begin() + 512));
}

TEST(SiblingTree, EntriesGoLeftByShorterNameThenByUpperCasedName) {
  const std::string path = scratchPath("tree.cfb");
  // Inserted in this order: bb, a (shorter: left of bb), ccc (longer: right of bb),
  // BA (same length as bb, smaller: left of bb, then right of a).
  StreamHandle file = openFile(path, QMX_MODE_WRITE);
  StreamHandle root = qmxCreateStorage(file, nullptr, "Root Entry");
  for (const char *name : {"bb", "a", "ccc", "BA"}) {
    StreamHandle s = qmxCreateStream(root, name);
    ASSERT_NE(s, nullptr) << name;
    qmxCloseStream(s);
  }
  ASSERT_EQ(qmxCloseStorage(root), 0);
  qmxClose(file);
  const Bytes f = fileBytes(path);
  // Entries are numbered in order of creation: 0 root, 1 bb, 2 a, 3 ccc, 4 BA. Offset 68 holds the
  // left sibling, 72 the right sibling and 76 the child; an absent link reads as QMX_FREE_SECT.
  auto link = [&](uint32_t entry, size_t field) { return le32(f, entryOffset(f, entry) + field); };
  EXPECT_EQ(link(0, 76), 1u);
  EXPECT_EQ(link(1, 68), 2u);
  EXPECT_EQ(link(1, 72), 3u);
  EXPECT_EQ(link(2, 68), QMX_FREE_SECT);
  EXPECT_EQ(link(2, 72), 4u);
  EXPECT_EQ(link(3, 68), QMX_FREE_SECT);
}

TEST(Names, FoundRegardlessOfCase) {
  const std::string path = scratchPath("names.cfb");
  ASSERT_EQ(writeDocument(path, {{"MixedCase", content(20, 3)}, {"Sub/Inner", content(30, 4)}}), 0);
  Bytes back;
  ASSERT_TRUE(readStream(path, "mixedcase", back));
  EXPECT_EQ(back, content(20, 3));
  ASSERT_TRUE(readStream(path, "SUB/INNER", back));
  EXPECT_EQ(back, content(30, 4));
  EXPECT_FALSE(readStream(path, "missing", back));
}

TEST(Names, RefusedNamesGiveNoHandle) {
  const std::string path = scratchPath("refused.cfb");
  StreamHandle file = openFile(path, QMX_MODE_WRITE);
  // The root's name must match exactly, including case, although lookups ignore case. A refusal
  // leaves the file handle usable, as the successful creation below shows.
  EXPECT_EQ(qmxCreateStorage(file, nullptr, "Root"), nullptr) << "root under another name";
  EXPECT_EQ(qmxCreateStorage(file, nullptr, "root entry"), nullptr);
  StreamHandle root = qmxCreateStorage(file, nullptr, "Root Entry");
  ASSERT_NE(root, nullptr);
  StreamHandle first = qmxCreateStream(root, "Data");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(qmxCreateStream(root, "Data"), nullptr) << "same name";
  // Streams and storages share one set of names within their parent, so a storage cannot take the
  // name of a stream.
  EXPECT_EQ(qmxCreateStorage(file, root, "DATA"), nullptr) << "same name ignoring case";
  EXPECT_EQ(qmxCreateStream(root, ""), nullptr);
  // 32 characters and the terminator need 33 * 2 = 66 bytes, while 31 need exactly the 64 that an
  // entry has.
  EXPECT_EQ(qmxCreateStream(root, std::string(32, 'n').c_str()), nullptr)
      << "does not fit 64 bytes of UTF-16";
  StreamHandle longest = qmxCreateStream(root, std::string(31, 'n').c_str());
  EXPECT_NE(longest, nullptr);
  EXPECT_EQ(qmxCreateStream(first, "x"), nullptr) << "a stream is no storage";
  StreamHandle sub = qmxCreateStorage(file, root, "Sub");
  ASSERT_NE(sub, nullptr);
  StreamHandle inSub = qmxCreateStream(sub, "Data");
  EXPECT_NE(inSub, nullptr) << "the same name in another storage";
  qmxCloseStream(inSub);
  qmxCloseStream(longest);
  qmxCloseStream(first);
  qmxCloseStorage(sub);
  EXPECT_EQ(qmxCloseStorage(root), 0);
  qmxClose(file);
  Bytes back;
  // A stream that was created but not written to exists with size 0: reading it succeeds and
  // yields no bytes.
  EXPECT_TRUE(readStream(path, std::string(31, 'N'), back));
  EXPECT_TRUE(back.empty());
}

// The return value of a seek is the new position, held between 0 and the stream's size. expected
// is changed alongside the stream, so the final comparison shows that the overwrites changed those
// bytes and left the others alone.
TEST(StreamAccess, SeekClampsAndWritesInsideFlushedDataLandInPlace) {
  const std::string path = scratchPath("seek.cfb");
  Bytes expected = content(5000, 9);
  StreamHandle file = openFile(path, QMX_MODE_WRITE);
  StreamHandle root = qmxCreateStorage(file, nullptr, "Root Entry");
  StreamHandle s = qmxCreateStream(root, "s");
  ASSERT_EQ(qmxWrite(s, expected.data(), 5000), 5000);
  EXPECT_EQ(qmxSeek(s, 100, 0), 100);
  ASSERT_EQ(qmxWrite(s, "XYZ", 3), 3);  // in a sector already written
  std::memcpy(expected.data() + 100, "XYZ", 3);
  EXPECT_EQ(qmxSeek(s, 500, 2), 4500) << "origin 2 counts back from the end";
  ASSERT_EQ(qmxWrite(s, "Q", 1), 1);  // still in the buffer
  expected[4500] = 'Q';
  // Origin 0 counts from the start, and 9999 is cut to the size, 5000. Origin 1 then moves from
  // there: 5000 - 10 = 4990, and a step far below zero stops at 0.
  EXPECT_EQ(qmxSeek(s, 9999, 0), 5000);
  EXPECT_EQ(qmxSeek(s, -10, 1), 4990);
  EXPECT_EQ(qmxSeek(s, -99999, 1), 0);
  // An unknown origin is an error rather than a clamped seek.
  EXPECT_EQ(qmxSeek(s, 0, 7), -1);
  EXPECT_EQ(qmxRead(s, expected.data(), 1), -1) << "a stream being written is not read";
  qmxCloseStream(s);
  ASSERT_EQ(qmxCloseStorage(root), 0);
  qmxClose(file);

  file = openFile(path, QMX_MODE_READ);
  root = qmxOpenStorage(file, nullptr);
  ASSERT_NE(root, nullptr);
  s = qmxOpenStream(root, "s");
  ASSERT_NE(s, nullptr);
  // Seeking by 0 from the end returns the size of the stream.
  EXPECT_EQ(qmxSeek(s, 0, 2), 5000);
  EXPECT_EQ(qmxRead(s, expected.data(), 10), 0) << "at the end";
  // Starting one byte early puts the changed byte at 4500 into two[1].
  EXPECT_EQ(qmxSeek(s, 4499, 0), 4499);
  uint8_t two[2];
  ASSERT_EQ(qmxRead(s, two, 2), 2);
  EXPECT_EQ(two[1], 'Q');
  EXPECT_EQ(qmxWrite(s, two, 2), -1) << "a stream opened for reading is not written";
  Bytes back;
  // The two-byte read left the position at 4501, so the stream is rewound before it is read whole.
  qmxSeek(s, 0, 0);
  ASSERT_TRUE(readAll(s, back));
  EXPECT_EQ(back, expected);
  qmxCloseStream(s);
  qmxCloseStorage(root);
  qmxClose(file);
}

// One stream is below the 4096 cutoff and one above it, so closing the root has to finish both the
// mini stream data and the regular sectors.
TEST(StreamAccess, ClosingTheRootFinishesStreamsStillOpen) {
  const std::string path = scratchPath("early.cfb");
  StreamHandle file = openFile(path, QMX_MODE_WRITE);
  StreamHandle root = qmxCreateStorage(file, nullptr, "Root Entry");
  StreamHandle small = qmxCreateStream(root, "small");
  StreamHandle big = qmxCreateStream(root, "big");
  ASSERT_EQ(qmxWrite(small, content(50, 1).data(), 50), 50);
  ASSERT_EQ(qmxWrite(big, content(6000, 2).data(), 6000), 6000);
  EXPECT_EQ(qmxCloseStorage(root), 0);
  EXPECT_EQ(qmxWrite(big, "x", 1), -1) << "the document is finished";
  // The stream handles outlive the root and still have to be closed; doing so after the document
  // is finished reports success.
  EXPECT_EQ(qmxCloseStream(big), 0);
  EXPECT_EQ(qmxCloseStream(small), 0);
  qmxClose(file);
  Bytes back;
  ASSERT_TRUE(readStream(path, "small", back));
  EXPECT_EQ(back, content(50, 1));
  ASSERT_TRUE(readStream(path, "big", back));
  EXPECT_EQ(back, content(6000, 2));
}

TEST(Handles, WrongKindsOfHandleAreRefused) {
  const std::string path = scratchPath("kinds.cfb");
  ASSERT_EQ(writeDocument(path, {{"s", content(10, 1)}}), 0);
  StreamHandle file = openFile(path, QMX_MODE_READ);
  StreamHandle root = qmxOpenStorage(file, nullptr);
  ASSERT_NE(root, nullptr);
  StreamHandle s = qmxOpenStream(root, "s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qmxOpenStorage(s, nullptr), nullptr) << "a storage stream is no file";
  EXPECT_EQ(qmxCreateStream(root, "new"), nullptr) << "document opened for reading";
  // A refused close must leave the handle alive: s is closed properly further down and is expected
  // to return 0 there.
  EXPECT_EQ(qmxCloseStorage(s), -1);
  EXPECT_EQ(qmxCloseStorage(file), -1);
  EXPECT_EQ(qmxCreateStorage(s, nullptr, "Root Entry"), nullptr);
  uint8_t b;
  EXPECT_EQ(qmxRead(root, &b, 1), -1) << "a storage has no data";
  EXPECT_EQ(qmxCloseStream(s), 0);
  EXPECT_EQ(qmxCloseStorage(root), 0);
  qmxClose(file);
}

// A valid document to damage: root, "small" (mini stream), "big" (regular sectors), and
// "sub" holding "inner". Entries: 0 root, 1 small, 2 big, 3 sub, 4 inner.
class DamagedDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratchPath("damaged.cfb");
    ASSERT_EQ(writeDocument(path_, {{"small", content(100, 1)},
                                    {"big", content(5000, 2)},
                                    {"sub/inner", content(10, 3)}}),
              0);
    bytes_ = fileBytes(path_);
  }
  // Finds an entry by the first two characters of its name, which lie two bytes apart in UTF-16;
  // that is enough to tell "small" from "sub". The five entries fill two directory sectors, which
  // gives the eight slots scanned. Names must have at least two characters, and a miss is recorded
  // as a failure and returns 0, the root.
  uint32_t entryIndex(const char *name) {
    for (uint32_t i = 0; i < 8; ++i) {
      const size_t at = entryOffset(bytes_, i);
      if (bytes_[at] == static_cast<uint8_t>(name[0]) &&
          bytes_[at + 2] == static_cast<uint8_t>(name[1]))
        return i;
    }
    ADD_FAILURE() << name;
    return 0;
  }
  size_t field(const char *name, size_t offset) {
    return entryOffset(bytes_, entryIndex(name)) + offset;
  }
  // Patches change bytes_ alone and reach the library only once this has written them to the file.
  void save() { putFileBytes(path_, bytes_); }
  // Tells whether the root storage can be opened, and closes what it opened, so a test can call it
  // repeatedly on newly saved damage.
  bool opens() {
    StreamHandle file = openFile(path_, QMX_MODE_READ);
    StreamHandle root = qmxOpenStorage(file, nullptr);
    const bool ok = root != nullptr;
    if (ok) qmxCloseStorage(root);
    qmxClose(file);
    return ok;
  }
  bool reads(const char *streamPath) {
    Bytes back;
    return readStream(path_, streamPath, back);
  }
  std::string path_;
  Bytes bytes_;
};

// Shows that the undamaged document is readable, so that the refusals in the tests below can be
// put down to their patches.
TEST_F(DamagedDocument, UndamagedDocumentReads) {
  EXPECT_TRUE(reads("small"));
  EXPECT_TRUE(reads("big"));
  EXPECT_TRUE(reads("sub/inner"));
}

TEST_F(DamagedDocument, HeaderChecksRejectTheFile) {
  // A patch replaces four bytes, so entries at 28 repeat the half they leave intact: 0x000CFFFE
  // keeps the byte order and changes the shift from 9 to 12. 0xE011CFD1 alters just the first
  // signature byte, D0 to D1.
  struct Patch {
    size_t offset;
    uint32_t value;
    const char *what;
  };
  const Patch patches[] = {{0, 0xE011CFD1, "signature"},
                           {28, 0x000CFFFE, "sector shift 12"},
                           {28, 0x0009FEFF, "byte order"},
                           {32, 7, "mini sector shift 7"},
                           {56, 2048, "cutoff 2048"},
                           {44, 0x00FFFFFF, "more FAT sectors than the file holds"},
                           {44, 0, "no FAT"},
                           {48, 0x00100000, "directory outside the file"},
                           {76, 0x00100000, "FAT sector outside the file"},
                           {64, 0x00FFFFFF, "more mini FAT sectors than the file holds"},
                           {60, 0x00100000, "mini FAT outside the file"}};
  const Bytes original = bytes_;
  for (const Patch &p : patches) {
    // Starts again from the valid bytes, so that one patch cannot hide the effect of the next.
    bytes_ = original;
    putLe32(bytes_, p.offset, p.value);
    save();
    EXPECT_FALSE(opens()) << p.what;
  }
  bytes_ = original;
  // Leaves the header and 188 bytes of the first sector, so the header itself is whole but the
  // sectors it names are missing.
  bytes_.resize(700);
  save();
  EXPECT_FALSE(opens()) << "truncated file";
}

TEST_F(DamagedDocument, LoopingDirectoryChainIsRejected) {
  const uint32_t directory = le32(bytes_, 48);
  // Makes the first directory sector its own successor, the shortest possible loop.
  putLe32(bytes_, fatEntryOffset(bytes_, directory), directory);
  save();
  EXPECT_FALSE(opens());
}

TEST_F(DamagedDocument, BadStreamChainsRefuseTheStream) {
  struct Damage {
    const char *stream;
    int kind;
    uint32_t value;
    const char *what;
  };
  // kind 0: entry start sector, 1: entry size, 2: FAT link of the start, 3: mini FAT link,
  // 4: root (mini stream) size.
  const Damage damages[] = {{"big", 0, 0x00100000, "start outside the file"},
                            {"big", 2, 0xFFFFFFFF, "self loop"},
                            {"big", 2, QMX_END_OF_CHAIN, "chain shorter than the size"},
                            {"big", 1, 0x7FFFFFFF, "size beyond the chain"},
                            {"big", 1, 0x80000000, "size beyond 2 GiB"},
                            {"small", 3, 0xFFFFFFFF, "mini self loop"},
                            {"small", 0, 0x00FFFFFF, "mini start outside the mini FAT"},
                            {"small", 4, 0x7FFFFFC0, "mini stream longer than its chain"}};
  const Bytes original = bytes_;
  for (const Damage &d : damages) {
    bytes_ = original;
    // Read before the patch. For "big" this is a regular sector number, for "small" a mini sector
    // number, so kind 2 uses it in the FAT and kind 3 in the mini FAT.
    const uint32_t start = le32(bytes_, field(d.stream, 116));
    switch (d.kind) {
    case 0:
      putLe32(bytes_, field(d.stream, 116), d.value);
      break;
    case 1:
      putLe32(bytes_, field(d.stream, 120), d.value);
      break;
    case 2:
      // The start sector is known only at run time, so 0xFFFFFFFF in the table stands for a link
      // to the start itself. An end marker there leaves one sector of chain for 5000 bytes that
      // need ten.
      putLe32(bytes_, fatEntryOffset(bytes_, start), d.value == 0xFFFFFFFF ? start : d.value);
      break;
    case 3:
      // The header gives the first mini FAT sector at offset 60. The value from the table is not
      // used here: the link is pointed at its own mini sector, while 100 bytes need two.
      putLe32(bytes_, (le32(bytes_, 60) + 1) * 512 + 4 * start, start);
      break;
    default:
      putLe32(bytes_, entryOffset(bytes_, 0) + 120, d.value);
      break;
    }
    save();
    // The damage concerns one stream's data, so the document must still open and the refusal must
    // come when that stream is read.
    EXPECT_TRUE(opens()) << d.what;
    EXPECT_FALSE(reads(d.stream)) << d.what;
  }
}

TEST_F(DamagedDocument, DamagedSiblingTreeEndsTheSearch) {
  const Bytes original = bytes_;
  // Changes the low byte of the length field, from the 8 bytes of "sub" with its terminator to
  // 200.
  bytes_[field("sub", 64)] = 200;  // name length beyond 64
  save();
  EXPECT_FALSE(reads("sub/inner"));

  bytes_ = original;
  // Every sibling link points back at the root's first child: a cycle.
  const uint32_t first = le32(bytes_, entryOffset(bytes_, 0) + 76);
  for (const char *name : {"big", "small", "sub"}) {
    putLe32(bytes_, field(name, 68), first);
    putLe32(bytes_, field(name, 72), first);
  }
  save();
  // A name that does not exist keeps the search going: whichever side it takes, it returns to the
  // first child, so the search has to end without meeting an empty link.
  EXPECT_FALSE(reads("nothere"));

  bytes_ = original;
  putLe32(bytes_, entryOffset(bytes_, 0) + 76, 4000);  // child index beyond the directory
  save();
  EXPECT_FALSE(reads("big"));
}

TEST(SectorChains, FollowAndEndOfChain) {
  // 0 -> 2 -> 3 -> end; 1 loops onto itself; 4 points outside the table.
  const uint32_t table[5] = {2, 1, 3, QMX_END_OF_CHAIN, 99};
  // position is a byte offset; divided by 512 it gives the number of links to follow. Offset 511
  // stays in sector 0, 512 reaches sector 2, 1024 reaches 3 and 1536 runs off the end. Going round
  // the loop of sector 1 a thousand times is no error here, whereas a sector number outside the
  // table ends the walk, even as the start.
  struct Case {
    uint32_t start;
    int32_t position;
    uint32_t expected;
  };
  const Case cases[] = {{0, 0, 0},
                        {0, 511, 0},
                        {0, 512, 2},
                        {0, 1024, 3},
                        {0, 1536, QMX_END_OF_CHAIN},
                        {1, 512 * 1000, 1},
                        {4, 512, QMX_END_OF_CHAIN},
                        {7, 0, QMX_END_OF_CHAIN}};
  for (const Case &c : cases) {
    EXPECT_EQ(ir::storage::chainSector(c.start, static_cast<uint32_t>(c.position / 512), table, 5),
              c.expected)
        << c.start << "@" << c.position;
  }
  // chainEnd returns the last sector of the chain, not the marker after it. Looping chains and
  // those that leave the table give QMX_END_OF_CHAIN, while a start of QMX_FREE_SECT comes back
  // unchanged.
  EXPECT_EQ(ir::storage::chainEnd(0, table, 5), 3u);
  EXPECT_EQ(ir::storage::chainEnd(1, table, 5), QMX_END_OF_CHAIN) << "loop";
  EXPECT_EQ(ir::storage::chainEnd(4, table, 5), QMX_END_OF_CHAIN) << "leaves the table";
  EXPECT_EQ(ir::storage::chainEnd(QMX_FREE_SECT, table, 5), QMX_FREE_SECT);

  // The exported forms on a chain that stays inside the table.
  EXPECT_EQ(qmxGetSect(0, 1024, 512, table), 3u);
  EXPECT_EQ(qmxGetSect(0, 1536, 512, table), QMX_END_OF_CHAIN);
  // The sector size is a parameter, so the same table serves mini sectors: 64 / 64 is one link,
  // from 0 to 2. A negative position and a sector size of 0 give the end marker.
  EXPECT_EQ(qmxGetSect(0, 64, 64, table), 2u);
  EXPECT_EQ(qmxGetSect(1, 512 * 1000, 512, table), 1u);
  EXPECT_EQ(qmxGetSect(0, -1, 512, table), QMX_END_OF_CHAIN);
  EXPECT_EQ(qmxGetSect(0, 0, 0, table), QMX_END_OF_CHAIN);
  EXPECT_EQ(qmxGetEndSect(0, table), 3u);
  EXPECT_EQ(qmxGetEndSect(1, table), QMX_END_OF_CHAIN) << "loop";
  // Runs 0, 1, 2, 3, 4, 5 and back to 2. The start is not part of the loop, so comparing sectors
  // with the start alone would not detect it.
  const uint32_t longLoop[6] = {1, 2, 3, 4, 5, 2};
  EXPECT_EQ(qmxGetEndSect(0, longLoop), QMX_END_OF_CHAIN) << "loop away from the start";
  EXPECT_EQ(qmxGetEndSect(QMX_FREE_SECT, table), QMX_FREE_SECT);
  EXPECT_EQ(qmxGetEndSect(0, nullptr), QMX_END_OF_CHAIN);
}

}  // namespace

namespace {

// The FAT reserved at close covers every sector, its own and the DIFAT's included, up to
// the largest document a 32-bit stream can hold.
TEST(FatReservation, CoversAllSectorsUpTo2GiB) {
  const uint32_t sizes[] = {1,     127,    128,     13000,   13824,  16256,
                            16384, 100000, 2064256, 4194176, 4194300};
  for (const uint32_t used : sizes) {
    // A FAT sector holds 128 entries of 4 bytes, so this is the number needed for the used sectors
    // alone, rounded up.
    const uint32_t fatInUse = (used + 127) / 128;
    uint32_t n = 0, d = 0;
    ir::storage::fatReservation(fatInUse, used, n, d);
    // The reserved sectors need FAT entries of their own: 128 used sectors fill one FAT sector
    // exactly, so a second is needed to describe the first.
    EXPECT_GE(uint64_t{n} * 128, uint64_t{used} + n + d) << used;
    // The header lists 109 FAT sectors and a DIFAT sector 127 more, its last slot being the link
    // to the next.
    EXPECT_GE(uint64_t{d} * 127 + 109, n) << used;
    EXPECT_GE(n, fatInUse + fatInUse / 128 + 1) << used;
  }
  uint32_t n = 0, d = 0;
  // With three sectors used, the minimum checked above, 1 + 1 / 128 + 1 = 2, is also the exact
  // result, and two FAT sectors fit in the header without a DIFAT sector.
  ir::storage::fatReservation(1, 3, n, d);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(d, 0u);
}

}  // namespace

namespace big_loop {

// Marks an absent sibling or child in the hand-made root entry.
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// A hand-made document of `sectors` sectors whose header lists fatSectors FAT sectors (all of
// them sector 0, through DIFAT sector 1 that lists sector 0 and links to itself), so that the
// FAT holds far more entries than the file has sectors. The directory chain runs through
// sectors 2 and 3 and then back to 2.
Bytes loopingDocument(uint32_t sectors, uint32_t fatSectors) {
  // One block more than the sectors, for the header; sector n therefore starts at (n + 1) * 512
  // here too.
  Bytes file((size_t{sectors} + 1) * 512, 0);
  const Bytes signature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature.begin(), signature.end(), file.begin());
  putLe32(file, 24, 0x0003003E);
  putLe32(file, 28, 0x0009FFFE);
  putLe32(file, 32, 6);
  putLe32(file, 44, fatSectors);
  putLe32(file, 48, 2);  // first directory sector
  putLe32(file, 56, 4096);
  putLe32(file, 60, QMX_END_OF_CHAIN);
  // Rounds up the FAT sectors that do not fit in the header to whole DIFAT sectors: 8184 leave
  // 8075, which take (8075 + 126) / 127 = 64.
  const uint32_t difatSectors = fatSectors > 109 ? (fatSectors - 109 + 126) / 127 : 0;
  putLe32(file, 68, difatSectors > 0 ? 1 : QMX_END_OF_CHAIN);
  putLe32(file, 72, difatSectors);
  for (uint32_t i = 0; i < 109; ++i) putLe32(file, 76 + 4 * i, 0);
  const size_t fat = 512, difat = 2 * 512;
  // Marks the whole FAT sector free first; the four sectors in use are then set over it.
  for (uint32_t i = 0; i < 128; ++i) putLe32(file, fat + 4 * i, QMX_FREE_SECT);
  putLe32(file, fat + 0, QMX_FAT_SECT);
  putLe32(file, fat + 4, QMX_DIFAT_SECT);
  putLe32(file, fat + 8, 3);
  putLe32(file, fat + 12, 2);  // back to the first directory sector
  for (uint32_t i = 0; i < 127; ++i) putLe32(file, difat + 4 * i, 0);
  // The last slot links to the next DIFAT sector. Pointing it at sector 1 itself lets a single
  // sector stand for the whole claimed number.
  putLe32(file, difat + 4 * 127, 1);
  // A root entry in the first directory sector.
  const size_t root = 3 * 512;
  const char *name = "Root Entry";
  for (size_t i = 0; name[i] != 0; ++i) file[root + 2 * i] = static_cast<uint8_t>(name[i]);
  file[root + 64] = 22;
  file[root + 66] = 5;
  putLe32(file, root + 68, kNoEntry);
  putLe32(file, root + 72, kNoEntry);
  putLe32(file, root + 76, kNoEntry);
  putLe32(file, root + 116, QMX_END_OF_CHAIN);
  return file;
}

}  // namespace big_loop

// A directory chain that loops is refused at its first repeated sector: a document of a few
// MiB whose FAT claims 128 times its sectors makes the open ask the memory layer for little
// more than the file's size, instead of a directory entry block per FAT entry.
TEST(LoopingDirectory, LargeDocumentIsRefusedWithMemoryBoundedByItsSize) {
  const std::string path = scratchPath("looping-directory.cfb");
  const uint32_t sectors = 8 * 1024;  // 4 MiB
  // 8184 FAT sectors claim 8184 * 128 = 1047552 entries for a file of 8192 sectors.
  const Bytes document = big_loop::loopingDocument(sectors, sectors - 8);
  putFileBytes(path, document);
  {
    // Without the loop the same document opens: the refusal is the loop's.
    Bytes unlooped = document;
    // Offset 12 in the FAT is the link of sector 3, so the directory now ends after sectors 2 and
    // 3.
    putLe32(unlooped, 512 + 12, QMX_END_OF_CHAIN);
    putFileBytes(path + ".ok", unlooped);
    StreamHandle file = openFile(path + ".ok", QMX_MODE_READ);
    StreamHandle root = qmxOpenStorage(file, nullptr);
    EXPECT_NE(root, nullptr);
    if (root != nullptr) qmxCloseStorage(root);
    qmxClose(file);
  }
  StreamHandle file = openFile(path, QMX_MODE_READ);
  ASSERT_NE(file, nullptr);
  // Reset after the file is open, so the counters cover the storage open alone. The limit below
  // comes to 9438208 bytes, of which the claimed FAT, at 8184 * 512, takes 4190208.
  ir::memory::faults::reset();
  EXPECT_EQ(qmxOpenStorage(file, nullptr), nullptr);
  // The FAT (sectors × 128 entries × 4 bytes, a fixed part of the file) and the marks and
  // directory blocks bounded by the file's sectors.
  EXPECT_LE(ir::memory::faults::bytesRequested(), 2 * document.size() + (1u << 20));
  // Far below the 8184 FAT sectors claimed, so an allocation for each of them would fail here even
  // if the byte total stayed within its limit.
  EXPECT_LT(ir::memory::faults::allocations(), 100u);
  qmxClose(file);
}

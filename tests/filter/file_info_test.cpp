// File identification, the file information record, and opening the import source.
#include "filter_fixture.h"
#include "ir_pcd/stream.h"

namespace ir::filter::test {
namespace {

FileInfoRecord recordOfSize(int32_t size) {
  FileInfoRecord info;
  std::memset(&info, 0xAA, sizeof info);
  info.size = size;
  return info;
}

TEST(GetFileInfo, ReportsWidthHeightAndBitsOfAnImagePac) {
  FileInfoRecord info = recordOfSize(64);
  ASSERT_EQ(GetFileInfo(sceneFile().c_str(), &info, nullptr, nullptr), 0);
  EXPECT_EQ(info.width, 768);
  EXPECT_EQ(info.height, 512);
  EXPECT_EQ(info.bits_per_pixel, 24);
  EXPECT_EQ(info.mask, 0x004Cu);
  EXPECT_EQ(info.item1, 0.0);  // everything the filter does not set is cleared
  EXPECT_EQ(info.item9, 0);
}

TEST(GetFileInfo, ReadsAMemoryBlockOrACallbackSource) {
  MemHandle block = memoryBlock(sceneImagePac());
  FileInfoRecord info = recordOfSize(64);
  EXPECT_EQ(GetFileInfo("", &info, block, nullptr), 0);
  EXPECT_EQ(info.width, 768);
  GlobalFree(block);

  CallbackSource source{&sceneImagePac()};
  info = recordOfSize(64);
  EXPECT_EQ(GetFileInfo("host object", &info, &source, &serveSource), 0);
  EXPECT_EQ(info.height, 512);
  EXPECT_EQ(std::vector<int>({source.opens, source.closes}), (std::vector<int>{1, 1}));
}

TEST(GetFileInfo, RefusesWhatItCannotStoreOrRead) {
  struct Case {
    int32_t size;
    std::string path;
    int32_t result;
  };
  const std::string text = scratchPath("text.txt");
  writeText(text, std::string(4096, 't'));
  const Case cases[] = {{20, sceneFile(), 0x4602},  // the height does not fit
                        {0, sceneFile(), 0x4603},
                        {65, sceneFile(), 0x4603},
                        {64, text, 7},
                        {64, scratchPath("missing.pcd"), 7}};
  for (const Case &c : cases) {
    FileInfoRecord info = recordOfSize(c.size);
    EXPECT_EQ(GetFileInfo(c.path.c_str(), &info, nullptr, nullptr), c.result)
        << c.size << " " << c.path;
  }
  // Only the bytes the host declared are touched.
  FileInfoRecord small = recordOfSize(20);
  GetFileInfo(sceneFile().c_str(), &small, nullptr, nullptr);
  EXPECT_EQ(small.width, 768);
  EXPECT_EQ(small.reserved20, 0xAAAAAAAAu);
  EXPECT_EQ(small.mask, 0xAAAAAAAAu);
}

TEST(InfoPut, ChecksItemValueAndRecordSize) {
  struct Case {
    int32_t size, item;
    double real;
    int32_t integer;
    int32_t result;
    uint32_t mask;
  };
  const Case cases[] = {
      {64, 8, 0, 2, 0x4602, 0},    {64, 8, 0, 1, 0, 0x80},     {64, 10, 0, 1, 0x4601, 0},
      {64, 0, 0, 1, 0x4601, 0},    {64, 1, 0.0, 0, 0x4602, 0}, {64, 1, 2.5, 0, 0, 0x1},
      {64, 2, -1.0, 0, 0x4602, 0}, {64, 9, 0, 0, 0x4602, 0},   {64, 5, 0, 3, 0, 0x10},
      {40, 7, 0, 24, 0x4601, 0},   {48, 7, 0, 24, 0, 0},       {60, 9, 0, 4, 0, 0x100},
  };
  for (const Case &c : cases) {
    FileInfoRecord info{};
    info.size = c.size;
    const void *value =
        (c.item == 1 || c.item == 2) ? static_cast<const void *>(&c.real) : &c.integer;
    EXPECT_EQ(InfoPut(&info, c.item, value), c.result) << "item " << c.item << " size " << c.size;
    EXPECT_EQ(info.mask, c.mask) << "item " << c.item;
  }
  FileInfoRecord info{};
  info.size = 64;
  const double real = 3.5;
  ASSERT_EQ(InfoPut(&info, 2, &real), 0);
  EXPECT_EQ(info.item2, 3.5);
}

TEST(IoFileOpenInit, OpensTheSourceTheSetupNames) {
  ImportContext import;
  uint64_t handle = 77;
  EXPECT_EQ(ioFileOpenInit(nullptr, "r", nullptr, &handle), 0);
  EXPECT_EQ(handle, 0u);

  SetupRecord &setup = import.setup();
  setup.interpret_structure = &import.context();
  setup.status_record = &import.status();
  ir::filter::copyField(setup.source_path, sceneFile().c_str());
  // A mode that is neither read nor write opens nothing and says so.
  handle = 77;
  EXPECT_EQ(ioFileOpenInit(&setup, "a", nullptr, &handle), 0);
  EXPECT_EQ(handle, 0u);

  ASSERT_EQ(ioFileOpenInit(&setup, "r", nullptr, &handle), 1);
  auto stream = reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(handle));
  uint8_t start[16] = {};
  EXPECT_EQ(qmxSeek(stream, 2048, 0), 2048);
  EXPECT_EQ(qmxRead(stream, start, 16), 16);
  EXPECT_EQ(std::memcmp(start, sceneImagePac().data() + 2048, 16), 0);
  qmxClose(stream);

  // With an empty path the status record's block is the source.
  setup.source_path[0] = '\0';
  import.useMemorySource(sceneImagePac());
  ASSERT_EQ(ioFileOpenInit(&setup, "r", nullptr, &handle), 1);
  stream = reinterpret_cast<StreamHandle>(static_cast<uintptr_t>(handle));
  EXPECT_EQ(qmxSeek(stream, 0, 2), static_cast<int32_t>(sceneImagePac().size()));
  qmxClose(stream);
}

}  // namespace
}  // namespace ir::filter::test

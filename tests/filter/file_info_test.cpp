// File identification, the file information record, and opening the import source.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// Runs the call in a child process that an alarm ends after a few seconds, so that a call that
// waits for ever fails the test instead of hanging it. The child's exit code is the call's
// result modulo 256; -1 when the child did not exit by itself.
int resultInChild(const std::function<int32_t()> &call) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);
    _exit(call() & 0xFF);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A name that is no regular file is refused before it is opened, with the status of a file that
// is no Image Pac: a FIFO nobody writes to would block the open for ever.
TEST(NamedSources, OnlyRegularFilesAreOpened) {
  const std::string fifo = scratchPath("nobody_writes.pcd");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = scratchPath("socket.pcd");
  unlink(socketPath.c_str());
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const std::string folder = scratchPath("folder.pcd");
  mkdir(folder.c_str(), 0700);

  useDriverFolder(true);
  for (const std::string &name : {fifo, socketPath, folder, std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(resultInChild([&] {
                FileInfoRecord info = recordOfSize(64);
                return GetFileInfo(name.c_str(), &info, nullptr, nullptr);
              }),
              kSourceUnusable);
    EXPECT_EQ(resultInChild([&] {
                ImportContext import;
                return import.run(name);
              }),
              kSourceUnusable);
    for (int32_t resolution : {3, 6}) {
      EXPECT_EQ(resultInChild([&] {
                  ImportContext import(11, resolution);
                  return import.run(name);
                }),
                kSourceUnusable)
          << "resolution " << resolution;
    }
  }
  close(listening);
  unlink(socketPath.c_str());

  // The process's own standard input is the caller's stream and still works.
  EXPECT_EQ(resultInChild([&] {
              const int file = open(sceneFile().c_str(), O_RDONLY);
              if (file < 0 || dup2(file, 0) != 0) return 100;
              FileInfoRecord info = recordOfSize(64);
              const int32_t code = GetFileInfo("stdin", &info, nullptr, nullptr);
              return code == 0 && info.width == 768 ? 0 : 101;
            }),
            0);
  unlink(fifo.c_str());
}

}  // namespace
}  // namespace ir::filter::test

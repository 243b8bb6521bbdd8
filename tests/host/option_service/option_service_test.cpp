// The option service stand-in as libir_pcd meets it: found in the process by name, answering
// what the test set, and counting the native memory it hands out.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/option_service/option_service_control.h"
#include "ir_pcd/profile.h"
#include "runtime/host_services/host_services.h"

namespace {

// The service keeps its options, counters and planned failures for the whole process, so each test
// resets them before and after itself.
class OptionService : public ::testing::Test {
 protected:
  void SetUp() override { OptionServiceReset(); }
  void TearDown() override { OptionServiceReset(); }

  static OptionServiceCounts counts() {
    OptionServiceCounts c{};
    OptionServiceGetCounts(&c);
    return c;
  }
};

// A global, because the hook is a plain function pointer and can carry no state of its own.
int32_t hookCalls = 0;
int32_t makeNothing(void **object, const char *, uint32_t) {
  ++hookCalls;
  *object = nullptr;
  return 5;
}

TEST_F(OptionService, LibraryFindsTheServicesAndTheHookSet) {
  // Every service is there, looked up the way libir_pcd looks it up.
  EXPECT_NE(ir::host::getGlobalOption(), nullptr);
  EXPECT_NE(ir::host::getGlobalOptionSet(), nullptr);
  EXPECT_NE(ir::host::getOption(), nullptr);
  EXPECT_NE(ir::host::nativeAlloc(), nullptr);
  EXPECT_NE(ir::host::nativeFree(), nullptr);
  EXPECT_NE(ir::host::nativeLock(), nullptr);
  EXPECT_NE(ir::host::nativeUnlock(), nullptr);

  // The hook is asked for anew on each call, so setting or clearing it takes effect at once.
  EXPECT_EQ(ir::host::fileCreationHook(), nullptr);
  OptionServiceSetFileCreationHook(&makeNothing);
  ir::host::FileCreationHook hook = ir::host::fileCreationHook();
  ASSERT_EQ(hook, &makeNothing);
  void *object = &hookCalls;
  EXPECT_EQ(hook(&object, "name", 0), 5);
  EXPECT_EQ(hookCalls, 1);
  OptionServiceSetFileCreationHook(nullptr);
  EXPECT_EQ(ir::host::fileCreationHook(), nullptr);
  // One for each of the three fileCreationHook calls; finding the services above adds none.
  EXPECT_EQ(counts().global_option_calls, 3);
}

TEST_F(OptionService, AnswersOnlyWhatWasSetAndChecksTheRoom) {
  const uint8_t value[3] = {1, 2, 3};
  ASSERT_EQ(OptionServiceSetGlobalOption(12, value, sizeof value), 0);
  uint8_t out[8] = {};
  uint32_t size = sizeof out;
  EXPECT_EQ(UTGetGlobalOption(12, out, &size), OPTION_SERVICE_OK);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(out, value, 3), 0);
  // The size goes in as the room and comes out as the length needed, so a caller that is refused
  // learns that 3 bytes would do.
  size = 2;
  EXPECT_EQ(UTGetGlobalOption(12, out, &size), OPTION_SERVICE_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(UTGetGlobalOption(12, nullptr, &size), OPTION_SERVICE_BAD_ARGUMENT);
  EXPECT_EQ(UTGetGlobalOption(13, out, &size), OPTION_SERVICE_NOT_SET);
  OptionServiceClearGlobalOption(12);
  EXPECT_EQ(UTGetGlobalOption(12, out, &size), OPTION_SERVICE_NOT_SET);

  // Options of the set are separate from the global ones and need the set itself.
  EXPECT_EQ(UTGetGlobalOptionSet(), nullptr);
  // The folder can be set before the set is made available; it is kept until a caller can ask for
  // it.
  ASSERT_EQ(OptionServiceSetTemporaryFolder("/some/folder"), 0);
  OptionServiceSetOptionSetAvailable(1);
  void *set = UTGetGlobalOptionSet();
  ASSERT_NE(set, nullptr);
  char block[264];
  size = sizeof block;
  EXPECT_EQ(UTGetOption(set, OPTION_SERVICE_TEMPORARY_FOLDER, block, &size), OPTION_SERVICE_OK);
  EXPECT_STREQ(block + OPTION_SERVICE_TEMPORARY_FOLDER_TEXT_OFFSET, "/some/folder");
  // Any pointer other than the set is answered as if the option were not set.
  EXPECT_EQ(UTGetOption(block, OPTION_SERVICE_TEMPORARY_FOLDER, block, &size),
            OPTION_SERVICE_NOT_SET);
  EXPECT_EQ(UTGetGlobalOption(OPTION_SERVICE_TEMPORARY_FOLDER, block, &size),
            OPTION_SERVICE_NOT_SET);

  // 255 characters is the longest folder accepted, and one more is refused.
  EXPECT_EQ(OptionServiceSetTemporaryFolder(std::string(255, 'a').c_str()), 0);
  EXPECT_EQ(OptionServiceSetTemporaryFolder(std::string(256, 'a').c_str()), -1);
  EXPECT_EQ(OptionServiceSetOption(1, block, OPTION_SERVICE_MAX_VALUE_BYTES + 1), -1);
  // Fills every place there is, so a further option number is refused.
  for (int32_t option = 0; option < OPTION_SERVICE_MAX_OPTIONS; ++option)
    EXPECT_EQ(OptionServiceSetGlobalOption(option, value, 1), 0);
  EXPECT_EQ(OptionServiceSetGlobalOption(99, value, 1), -1);
}

TEST_F(OptionService, NativeBlocksAreLockedForTheirDataAndCounted) {
  void *block = SYSNativeAlloc(16);
  ASSERT_NE(block, nullptr);
  auto *data = static_cast<uint8_t *>(SYSNativeLock(block));
  ASSERT_NE(data, nullptr);
  // The handle is not the data address: the bytes may be reached only through a lock.
  EXPECT_NE(static_cast<void *>(data), block);
  EXPECT_EQ(data[0], 0xCD);  // not zeroed
  EXPECT_EQ(data[15], 0xCD);
  SYSNativeUnlock(block);
  // The extra unlock is counted as a misuse and not as an unlock, which is why the unlocks below
  // stay at 1.
  SYSNativeUnlock(block);  // one too many
  SYSNativeLock(block);
  // Freeing a locked block is the second misuse, yet it still counts as a free.
  SYSNativeFree(block);  // still locked
  const OptionServiceCounts c = counts();
  EXPECT_EQ(c.native_allocations, 1);
  EXPECT_EQ(c.native_locks, 2);
  EXPECT_EQ(c.native_unlocks, 1);
  EXPECT_EQ(c.native_frees, 1);
  EXPECT_EQ(c.native_misuses, 2);

  OptionServiceFailNativeLock(1);
  block = SYSNativeAlloc(4);
  EXPECT_EQ(SYSNativeLock(block), nullptr);
  // The lock failed, so the block is freed without an unlock.
  SYSNativeFree(block);
  OptionServiceFailNativeAlloc(1);
  EXPECT_EQ(SYSNativeAlloc(4), nullptr);
  // The first block and the one whose lock failed; the refused allocation is not counted.
  EXPECT_EQ(counts().native_allocations, 2);
}

// The temporary-file name of the profile layer, with the host's folder coming from here.
TEST_F(OptionService, TemporaryNamesGoToTheHostFolder) {
  // Takes TMPDIR out of the environment, so that only the host's folder can explain where the name
  // lands.
  ASSERT_EQ(unsetenv("TMPDIR"), 0);
  const std::filesystem::path folder = std::getenv("IR_PCD_TEST_TMP");
  ASSERT_EQ(OptionServiceSetTemporaryFolder(folder.c_str()), 0);
  OptionServiceSetOptionSetAvailable(1);

  char name[TEMP_FILE_NAME_BYTES] = {};
  ASSERT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, name), 1);
  EXPECT_EQ(std::filesystem::path(name).parent_path(), folder);
  std::filesystem::remove(name);
  OptionServiceCounts c = counts();
  // One option read with one block, which must be unlocked as often as locked and freed once.
  EXPECT_EQ(c.option_calls, 1);
  EXPECT_EQ(c.native_allocations, 1);
  EXPECT_EQ(c.native_frees, 1);
  EXPECT_EQ(c.native_locks, c.native_unlocks);
  EXPECT_EQ(c.native_misuses, 0);

  // Without native memory the host's folder cannot be read: the name falls back to /tmp.
  OptionServiceFailNativeAlloc(1);
  ASSERT_EQ(QMXGetTempFileName(nullptr, nullptr, 0, name), 1);
  EXPECT_EQ(std::filesystem::path(name).parent_path(), "/tmp");
  std::filesystem::remove(name);
  // Still 1: the allocation fails before the option is asked for.
  EXPECT_EQ(counts().option_calls, 1);
}

}  // namespace

// Host stream objects from the host's file-creation hook, with a stand-in option service.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ir_pcd/stream.h"
#include "runtime/stream/stream_record.h"

using ir::stream::HostStreamObject;

namespace {

// The table stands first because a stream holds a HostStreamObject pointer and fake() casts it
// back to the whole FakeObject; that works only while both share one address.
struct FakeObject {
  HostStreamObject functions;
  std::vector<uint8_t> data;
  int32_t position = 0;
  std::vector<std::string> log;
  // A non-zero value makes the open clear the caller's name buffer, as the first test checks.
  int32_t controlResult = 0;
  // Returned by fakeRead after it has copied bytes and moved the position, so a status set here
  // changes the answer, not the copying.
  int32_t readStatus = 0;
};

FakeObject *fake(HostStreamObject *self) { return reinterpret_cast<FakeObject *>(self); }

int32_t fakeClose(HostStreamObject *self) {
  fake(self)->log.push_back("close");
  return 0;
}
int32_t fakeRead(HostStreamObject *self, void *destination, int32_t count, int32_t *got) {
  FakeObject *f = fake(self);
  f->log.push_back("read");
  const auto available = static_cast<int32_t>(f->data.size()) - f->position;
  // A read near the end is cut to what is left: with 6 bytes held, position 2 and count 8, n is 4.
  const int32_t n = available < count ? available : count;
  std::memcpy(destination, f->data.data() + f->position, static_cast<size_t>(n));
  f->position += n;
  *got = n;
  return f->readStatus;
}
int32_t fakeWrite(HostStreamObject *self, const void *source, int32_t count, int32_t *written) {
  FakeObject *f = fake(self);
  f->log.push_back("write");
  const auto *bytes = static_cast<const uint8_t *>(source);
  // Bytes go to the end of data wherever the position stands, and the position is not moved.
  f->data.insert(f->data.end(), bytes, bytes + count);
  *written = count;
  return 0;
}
int32_t fakeSeek(HostStreamObject *self, int16_t origin, int32_t offset) {
  FakeObject *f = fake(self);
  f->log.push_back("seek " + std::to_string(origin) + " " + std::to_string(offset));
  // Origin 2 counts from the end of data; any other origin is taken as from the start.
  f->position = (origin == 2 ? static_cast<int32_t>(f->data.size()) : 0) + offset;
  return 0;
}
int32_t fakeTell(HostStreamObject *self, int32_t *position) {
  fake(self)->log.push_back("tell");
  *position = fake(self)->position;
  return 0;
}
int32_t fakeControl(HostStreamObject *self, int32_t request, char *name) {
  fake(self)->log.push_back("control " + std::to_string(request) + " " + name);
  return fake(self)->controlResult;
}

FakeObject object;
bool hookOffered = false;
int32_t hookResult = 0;
std::vector<std::string> hookCalls;

// Logs the call before deciding, so a refused open is counted too. The object is handed out only
// when the result is 0.
int32_t fileCreationHook(void **made, const char *name, uint32_t mode) {
  hookCalls.push_back(std::string(name) + " " + std::to_string(mode));
  if (hookResult == 0) *made = &object;
  return hookResult;
}

// Replaces the object as a whole, which drops the log, data and results of the test before. Set
// controlResult or readStatus after this call, or they are lost.
void resetHost(bool offered, int32_t result) {
  object = FakeObject{};
  object.functions = {fakeClose, fakeRead, fakeWrite, fakeSeek, fakeTell, fakeControl};
  hookOffered = offered;
  hookResult = result;
  hookCalls.clear();
}

std::string scratch(const std::string &leaf) {
  const char *dir = std::getenv("IR_PCD_TEST_TMP");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + leaf;
}

}  // namespace

// Stand-in for the host's option service; found by name at run time, so it must be visible
// (the build hides symbols by default).
extern "C" IR_PCD_API int32_t UTGetGlobalOption(int32_t option, void *value, uint32_t *size) {
  // A non-zero answer means there is no such option. The caller must offer exactly 8 bytes, the
  // size of the function pointer copied below.
  if (!hookOffered || option != 67 || *size != 8) return 1;
  auto hook = &fileCreationHook;
  std::memcpy(value, &hook, sizeof hook);
  return 0;
}

namespace {

TEST(HostStream, ObjectFromTheFileCreationHook) {
  resetHost(true, 0);
  object.controlResult = 1;
  char name[] = "out.pcd";
  StreamHandle s = qmxOpen(name, nullptr, QMX_MODE_WRITE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(hookCalls, std::vector<std::string>{"out.pcd 4097"});
  EXPECT_EQ(name[0], '\0');  // control answered non-zero
  EXPECT_EQ(ir::stream::streamRecord(s)->object, &object);
  EXPECT_EQ(ir::stream::streamRecord(s)->lineFormat, 0);

  EXPECT_EQ(qmxWrite(s, "abcdef", 6), 6);
  EXPECT_EQ(ir::stream::streamRecord(s)->length, 6);
  EXPECT_EQ(qmxSeek(s, 2, 0), 2);
  char back[8] = {};
  EXPECT_EQ(qmxRead(s, back, 8), 4);
  EXPECT_STREQ(back, "cdef");
  // The fake is at position 6 of 6 by now, so it reports a count of 0 together with this status,
  // and the stream answers 0 instead of an error.
  object.readStatus = -9;
  EXPECT_EQ(qmxRead(s, back, 8), 0);  // -9: nothing was read
  EXPECT_EQ(qmxClose(s), 0);
  // The order matters here. The seek to the end and the tell after the write find position 6, the
  // stream's length; the next pair serves the seek to 2.
  const std::vector<std::string> expected{"control 6 out.pcd",
                                          "write",
                                          "seek 2 0",
                                          "tell",
                                          "seek 0 2",
                                          "tell",
                                          "read",
                                          "read",
                                          "close"};
  EXPECT_EQ(object.log, expected);
}

TEST(HostStream, DeleteModeIsHandledByTheHost) {
  resetHost(true, 0);
  const std::string path = scratch("kept.bin");
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The open may clear the name it is given, so it gets a copy and path stays usable for the check
  // below.
  std::string name = path;
  // The handle carries the number 1 here, not a stream, so it must not be read or closed.
  EXPECT_EQ(reinterpret_cast<intptr_t>(qmxOpen(name.data(), nullptr, QMX_MODE_DELETE)), 1);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}

TEST(HostStream, FilesWhenTheHookDeclinesOrIsAbsent) {
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered);
    // Result 1 makes the hook decline when it is offered; in the second round the option service
    // refuses first, so the hook is not called at all.
    resetHost(offered, 1);
    std::string name = scratch("plain.bin");
    StreamHandle s = qmxOpen(name.data(), nullptr, QMX_MODE_WRITE);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(ir::stream::streamRecord(s)->stdioStream, nullptr);
    EXPECT_EQ(hookCalls.size(), offered ? 1u : 0u);
    EXPECT_EQ(qmxWrite(s, "x", 1), 1);
    EXPECT_EQ(qmxClose(s), 0);
    // An empty log shows that the write and the close went to the file and not to the fake object.
    EXPECT_TRUE(object.log.empty());
  }
}

}  // namespace

// Shared pieces of the filter tests: scratch files, Image Pacs from the project's writer, the
// recording output driver, a recording status function, and a ready import context.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/filter_internal.h"
#include "ir_pcd/filter.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/stream.h"
#include "recording_driver.h"
#include "writer/image_pac_writer.h"
#include "writer/residual_writer.h"

namespace ir::filter::test {

using Bytes = std::vector<uint8_t>;

inline std::string scratchPath(const std::string &name) {
  const char *dir = std::getenv("IR_PCD_TEST_TMP");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

inline void writeFile(const std::string &path, const Bytes &bytes) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

inline void writeText(const std::string &path, const std::string &text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

inline std::string readText(const std::string &path) {
  std::string text;
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
  }
  return text;
}

// The synthetic scene as a Base-only Image Pac, written once per program.
inline const Bytes &sceneImagePac() {
  static const Bytes bytes = writer::writeImagePac(writer::syntheticScene());
  return bytes;
}

inline std::string sceneFile() {
  static const std::string path = [] {
    std::string p = scratchPath("scene.pcd");
    writeFile(p, sceneImagePac());
    return p;
  }();
  return path;
}

// The same scene up to 16Base, written once per program.
inline std::string sixteenBaseFile() {
  static const std::string path = [] {
    std::string p = scratchPath("scene16.pcd");
    writeFile(p, writer::writeHigherResolutionImagePac(writer::syntheticScene16Base()).bytes);
    return p;
  }();
  return path;
}

// A memory block as a host hands it over: the bytes, then the end marker of memory streams.
inline MemHandle memoryBlock(const Bytes &bytes) {
  MemHandle block = GlobalAlloc(0x42, static_cast<uint32_t>(bytes.size() + 1));
  auto *data = static_cast<uint8_t *>(GlobalLock(block));
  std::memcpy(data, bytes.data(), bytes.size());
  data[bytes.size()] = 0xFF;
  return block;
}

// A source served through the stream callback interface from bytes in memory.
struct CallbackSource {
  const Bytes *bytes;
  int64_t position = 0;
  int opens = 0, closes = 0;
};

inline int64_t serveSource(void *object, int32_t operation, void *buffer, int64_t count) {
  if (operation == QMX_CALLBACK_OPEN) {
    auto *source = static_cast<CallbackSource *>(object);
    ++source->opens;
    source->position = 0;
    return reinterpret_cast<intptr_t>(source);
  }
  auto &source = *static_cast<CallbackSource *>(object);
  const auto size = static_cast<int64_t>(source.bytes->size());
  switch (operation) {
  case QMX_CALLBACK_READ: {
    const int64_t n = std::max<int64_t>(0, std::min(count, size - source.position));
    std::memcpy(buffer, source.bytes->data() + source.position, static_cast<size_t>(n));
    source.position += n;
    return n;
  }
  case QMX_CALLBACK_SEEK: {
    const int64_t offset = *static_cast<int32_t *>(buffer);
    const int64_t base = count == 0 ? 0 : count == 1 ? source.position : size;
    if (base + offset < 0) return -1;
    source.position = base + offset;
    return source.position;
  }
  case QMX_CALLBACK_CLOSE:
    ++source.closes;
    return 0;
  default:
    return -1;
  }
}

// The recording driver, held loaded by the test so that its record outlives each import.
class DriverModule {
 public:
  DriverModule() {
    handle_ = dlopen(RECORDING_DRIVER_PATH, RTLD_NOW);
    if (handle_ == nullptr) return;
    void *symbol = dlsym(handle_, "recording_driver_state");
    RecordingDriverAccess access = nullptr;
    std::memcpy(&access, &symbol, sizeof access);
    state_ = access != nullptr ? access() : nullptr;
    if (state_ != nullptr) state_->reset();
  }
  ~DriverModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  DriverModule(const DriverModule &) = delete;
  DriverModule &operator=(const DriverModule &) = delete;
  RecordingDriver *operator->() { return state_; }
  RecordingDriver &state() { return *state_; }
  bool loaded() const { return state_ != nullptr; }

 private:
  void *handle_ = nullptr;
  RecordingDriver *state_ = nullptr;
};

struct StatusCall {
  int32_t kind, code, value1, value2, reportClass;
  std::vector<uint64_t> arguments;
};

// Records every status call; answers non-zero to the n-th progress report when asked to.
struct StatusLog {
  std::vector<StatusCall> calls;
  int stopAtProgressReport = 0;  // 1-based; 0 never
  int32_t progressAnswer = 1;
  int32_t confirmAnswer = 1;
  int32_t reportAnswer = 0;
  int progressReports = 0;

  std::vector<int32_t> progress() const {
    std::vector<int32_t> values;
    for (const StatusCall &c : calls)
      if (c.kind == 0 && c.code == 0) values.push_back(c.value1);
    return values;
  }
  std::vector<int32_t> reportedCodes() const {
    std::vector<int32_t> codes;
    for (const StatusCall &c : calls)
      if (c.kind == 3) codes.push_back(c.code);
    return codes;
  }
};

inline int32_t recordStatus(void *context, int32_t kind, int32_t code, int32_t value1,
                            int32_t value2, int32_t reportClass, const uint64_t *arguments) {
  auto &log = *static_cast<StatusLog *>(context);
  StatusCall call{kind, code, value1, value2, reportClass, {}};
  if (arguments != nullptr) call.arguments.assign(arguments, arguments + kReportArguments);
  log.calls.push_back(call);
  if (kind == 0 && code == 0) {
    ++log.progressReports;
    return log.progressReports == log.stopAtProgressReport ? log.progressAnswer : 0;
  }
  if (kind == 2 && code == kStopped) return log.confirmAnswer;
  return kind == 0 ? 0 : log.reportAnswer;
}

// Points the driver search at a folder: the recording driver's, or one without any driver.
inline void useDriverFolder(bool withDriver) {
  static const std::string empty = [] {
    std::string p = scratchPath("no_driver");
    mkdir(p.c_str(), 0700);
    return p;
  }();
  setenv("LD_LIBRARY_PATH", withDriver ? RECORDING_DRIVER_DIR : empty.c_str(), 1);
}

// Profiles are looked for in a scratch folder of their own.
inline std::string profileFolder() {
  static const std::string dir = [] {
    std::string p = scratchPath("profiles");
    mkdir(p.c_str(), 0700);
    return p;
  }();
  setenv("INIDIR", dir.c_str(), 1);
  return dir;
}

// A setup from the defaults and the host records of one import around it.
class ImportContext {
 public:
  explicit ImportContext(int32_t format = 11, int32_t resolution = 3, int32_t transform = 0) {
    profileFolder();
    handle_ = xCreateSetup(nullptr, "no_such_profile.ini", nullptr);
    setup().options.output_format = format;
    setup().options.resolution = resolution;
    setup().options.transform = transform;
    status_.context = &log;
    status_.status_function = &recordStatus;
    context_.setup = handle_;
    context_.driver_open_argument = 0x5151;
    context_.driver_strings[0] = "first";
    context_.driver_strings[2] = "third";
    context_.status_record = &status_;
  }
  ~ImportContext() {
    xDestroySetup(handle_);
    GlobalFree(status_.source_block);
  }
  ImportContext(const ImportContext &) = delete;
  ImportContext &operator=(const ImportContext &) = delete;

  SetupRecord &setup() { return *static_cast<SetupRecord *>(GlobalLock(handle_)); }
  MemHandle handle() const { return handle_; }
  StatusRecord &status() { return status_; }
  InterpretStructure &context() { return context_; }
  void useMemorySource(const Bytes &bytes) { status_.source_block = memoryBlock(bytes); }

  int32_t run(const std::string &path) {
    return ImportFile(nullptr, "arg two", "arg one", path.c_str(), &context_);
  }

  StatusLog log;

 private:
  MemHandle handle_ = nullptr;
  StatusRecord status_{};
  InterpretStructure context_{};
};

}  // namespace ir::filter::test

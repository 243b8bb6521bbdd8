// A whole import as a host runs it: the filter's entry table, a setup whose resolution, output
// format and transform come from the input, a fuzzed Image Pac handed over as a memory block,
// and the output written by the real output driver into a picture file.
//
// Input: kImportControlBytes of choices (resolution, format, transform, a spare), then the
// Image Pac.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ir_pcd/filter.h"
#include "ir_pcd/loader.h"
#include "ir_pcd/memory.h"

namespace {

constexpr size_t kImportControlBytes = 4;

using ImportEntry = int32_t (*)(void *, const char *, const char *, const char *,
                                InterpretStructure *);
using CreateEntry = MemHandle (*)(void *, const char *, const char *);
using DestroyEntry = int32_t (*)(MemHandle);
using EscapeEntry = int32_t (*)(MemHandle, int32_t, int32_t, void *, void *, int32_t);

struct Entries {
  ImportEntry importFile = nullptr;
  CreateEntry createSetup = nullptr;
  DestroyEntry destroySetup = nullptr;
  EscapeEntry escapeSetup = nullptr;
};

template <typename Fn>
Fn entry(const LibraryRecord &record, const char *name) {
  for (int16_t i = 0; i < record.entry_count; ++i)
    if (std::strcmp(record.entries[i].name, name) == 0) {
      Fn fn = nullptr;
      std::memcpy(&fn, &record.entries[i].address, sizeof fn);
      return fn;
    }
  std::abort();
}

Entries entries;
std::string scratchFolder;
std::string outputPath;

// The host's answer to every report: go on.
int32_t goOn(void *, int32_t, int32_t, int32_t, int32_t, int32_t, const uint64_t *) { return 0; }

// Mostly Base/16, Base/4 and Base; now and then Base/64, 4Base, 16Base or a value the setup
// refuses.
int32_t resolutionFor(uint8_t choice) {
  if (choice < 240) return 1 + choice % 3;
  if (choice < 248) return 0;
  if (choice < 252) return 4;
  if (choice < 254) return 5;
  return choice == 254 ? 6 : -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char folder[] = "/tmp/ir_pcd_import_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  scratchFolder = folder;
  outputPath = scratchFolder + "/out.ppm";
  std::atexit([] { rmdir(scratchFolder.c_str()); });
  // No profile is found: every setup starts from the defaults.
  setenv("INIDIR", folder, 1);
  // The filter's driver search finds the stand-in driver along this path.
  setenv("LD_LIBRARY_PATH", OUTPUT_DRIVER_DIR, 1);
  // The driver is instrumented too: held loaded for good, so that the filter unloading it after
  // each import does not take away coverage counters the fuzzer still reads.
  if (dlopen(OUTPUT_DRIVER_DIR "/libvq_unx2.so", RTLD_NOW | RTLD_NODELETE) == nullptr) std::abort();
  LibraryRecord record{};
  if (fltLoadPointers(&record) == nullptr) std::abort();
  entries.importFile = entry<ImportEntry>(record, "ImportFile");
  entries.createSetup = entry<CreateEntry>(record, "CreateSetup");
  entries.destroySetup = entry<DestroyEntry>(record, "DestroySetup");
  entries.escapeSetup = entry<EscapeEntry>(record, "EscapeSetup");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kImportControlBytes) return -1;
  MemHandle setup = entries.createSetup(nullptr, "ir_pcd_fuzz_none.ini", nullptr);
  if (setup == nullptr) return 0;
  int32_t resolution = resolutionFor(data[0]);
  int32_t format = 10 + data[1] % 5;  // 14 is refused
  int32_t transform = data[2] % 9;    // 8 is refused
  entries.escapeSetup(setup, 24, 4, &resolution, nullptr, 0);
  entries.escapeSetup(setup, 22, 4, &format, nullptr, 0);
  entries.escapeSetup(setup, 23, 4, &transform, nullptr, 0);

  // The bytes, then the end marker of memory streams.
  const size_t pacBytes = size - kImportControlBytes;
  MemHandle block = GlobalAlloc(0x42, static_cast<uint32_t>(pacBytes + 1));
  if (block == nullptr) std::abort();
  auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
  if (pacBytes > 0) std::memcpy(bytes, data + kImportControlBytes, pacBytes);
  bytes[pacBytes] = 0xFF;
  GlobalUnlock(block);

  StatusRecord status{};
  status.status_function = &goOn;
  status.source_block = block;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  entries.importFile(nullptr, "", outputPath.c_str(), "", &context);
  entries.destroySetup(setup);
  GlobalFree(block);
  unlink(outputPath.c_str());
  return 0;
}

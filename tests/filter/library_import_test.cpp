// The shared library as a host uses it: loaded at run time into a process that has none of the
// host's libraries, reached only through its entry table, importing into the recording driver.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ir_pcd/filter.h"
#include "recording_driver.h"
#include "writer/image_pac_writer.h"

namespace ir::filter::test {
namespace {

// Loads the library with dlopen, asks it for its record and calls CreateSetup, ImportFile and
// DestroySetup through addresses looked up there by name. Settings reach the setup through a
// profile written beforehand, and the result is judged by the strips the recording driver kept.
// The environment variables and the profile must be in place before the setup is created.
// entryAs() turns untyped addresses into callable pointers, and Loaded releases record and library
// when the test returns.
template <typename Fn>
Fn entryAs(void *address) {
  Fn fn = nullptr;
  // Copies the pointer's bytes, since a cast between object and function pointers is only
  // conditionally supported in C++.
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

struct Loaded {
  void *handle = nullptr;
  LibraryRecord *record = nullptr;
  void (*freeLibrary)(LibraryRecord *) = nullptr;
  void *entry(const char *name) const {
    for (int16_t i = 0; i < record->entry_count; ++i)
      if (std::strcmp(record->entries[i].name, name) == 0) return record->entries[i].address;
    return nullptr;
  }
  ~Loaded() {
    // The record goes first, because freeLibrary is code inside the library that dlclose may
    // unmap.
    if (record != nullptr) freeLibrary(record);
    if (handle != nullptr) dlclose(handle);
  }
};

int32_t quietStatus(void *, int32_t, int32_t, int32_t, int32_t, int32_t, const uint64_t *) {
  return 0;
}

TEST(LibraryImport, ImportsThroughTheEntryTableWithoutHostLibraries) {
  // RTLD_NOLOAD loads nothing: null means that the process does not hold the library yet.
  ASSERT_EQ(dlopen("libkp_ut.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
  ASSERT_EQ(dlopen("librj_core.so", RTLD_NOW | RTLD_NOLOAD), nullptr);
  const std::string scratch = std::getenv("IR_PCD_TEST_TMP");
  const std::string profiles = scratch + "/profiles";
  mkdir(profiles.c_str(), 0700);
  setenv("INIDIR", profiles.c_str(), 1);
  setenv("LD_LIBRARY_PATH", RECORDING_DRIVER_DIR, 1);
  // The library finds its profile by its own name, which the loader gave it.
  if (FILE *f = std::fopen((profiles + "/libir_pcd.ini").c_str(), "w")) {
    std::fputs("[IR_PCD]\n~Mode=Small\n[Small]\nDriver=IR_PCD.1\nResolution=1\nOutputFormat=10\n",
               f);
    std::fclose(f);
  }
  const std::vector<uint8_t> pac = writer::writeImagePac(writer::syntheticScene());
  const std::string source = scratch + "/library_scene.pcd";
  if (FILE *f = std::fopen(source.c_str(), "wb")) {
    std::fwrite(pac.data(), 1, pac.size(), f);
    std::fclose(f);
  }

  // This handle keeps the module loaded when the import drops its own, so driver stays valid until
  // the dlclose at the end.
  void *driverModule = dlopen(RECORDING_DRIVER_PATH, RTLD_NOW);
  ASSERT_NE(driverModule, nullptr);
  RecordingDriver &driver =
      *entryAs<RecordingDriverAccess>(dlsym(driverModule, "recording_driver_state"))();
  driver.reset();

  Loaded library;
  library.handle = dlopen(LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library.handle, nullptr) << dlerror();
  auto load = entryAs<LibraryRecord *(*)(const char *)>(dlsym(library.handle, "UnxLoadSharedLib"));
  // Fetched before load is called, so that the Loaded destructor has it as soon as a record
  // exists.
  library.freeLibrary =
      entryAs<void (*)(LibraryRecord *)>(dlsym(library.handle, "UnxFreeSharedLib"));
  ASSERT_NE(load, nullptr);
  library.record = load(LIBRARY_PATH);
  ASSERT_NE(library.record, nullptr);
  ASSERT_EQ(library.record->entry_count, 8);
  EXPECT_STREQ(static_cast<const char *>(library.entry("szDLLName")), LIBRARY_PATH);

  // decltype takes only the type from the declaration, so the test needs no link to the function
  // itself.
  auto create = entryAs<decltype(&xCreateSetup)>(library.entry("CreateSetup"));
  auto destroy = entryAs<decltype(&xDestroySetup)>(library.entry("DestroySetup"));
  auto import = entryAs<decltype(&ImportFile)>(library.entry("ImportFile"));
  MemHandle setup = create(nullptr, nullptr, nullptr);
  ASSERT_NE(setup, nullptr);

  StatusRecord status{};
  status.status_function = &quietStatus;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  EXPECT_EQ(import(nullptr, "", "", source.c_str(), &context), 0);
  // Base/16 in one byte per pixel: one strip of 128 rows of 192 pixels.
  size_t strips = 0;
  for (const DriverCall &call : driver.calls)
    if (call.entry == 107) {
      ++strips;
      EXPECT_EQ(call.pixels.size(), 192u * 128u);
    }
  EXPECT_EQ(strips, 1u);
  EXPECT_EQ(destroy(setup), 0);
  dlclose(driverModule);
}

}  // namespace
}  // namespace ir::filter::test

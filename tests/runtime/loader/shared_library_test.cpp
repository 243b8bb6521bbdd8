/*
 * Loads test modules through the loader, looks up entries in the table a library may fill in, and
 * unloads them again. UnxFreeSharedLib returns nothing that is checked here, so the tests ask the
 * dynamic loader whether the library is still in the process. A positive answer from the unload
 * entry keeps it there; the test that brings this about closes the handle itself, so that its next
 * load starts afresh.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ir_pcd/loader.h"

namespace {

template <typename Fn>
Fn asFunction(void *address) {
  Fn fn = nullptr;
  // Copying the bytes avoids a direct cast from an object pointer to a function pointer, which C++
  // supports only conditionally.
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

bool stillLoaded(const char *path) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle still adds a
  // reference. Without the dlclose below, the question itself would keep the library loaded.
  void *handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(SharedLibrary, LoadsLooksUpByExactNameAndUnloads) {
  LibraryRecord *library = UnxLoadSharedLib(TEST_MODULE_PATH);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->entry_count, 3);

  void *openCgi = UnxGetProcAddr(library, "C_OpenCGI");
  ASSERT_NE(openCgi, nullptr);
  EXPECT_EQ(asFunction<int32_t (*)()>(openCgi)(), 42);
  EXPECT_EQ(UnxGetProcAddr(library, "c_opencgi"), nullptr);
  EXPECT_EQ(UnxGetProcAddr(library, "C_OpenCG"), nullptr);
  EXPECT_EQ(UnxGetProcAddr(library, nullptr), nullptr);
  EXPECT_EQ(UnxGetProcAddr(nullptr, "C_OpenCGI"), nullptr);

  // The loader tells the library where it was loaded from.
  EXPECT_STREQ(static_cast<const char *>(UnxGetProcAddr(library, "szDLLName")), TEST_MODULE_PATH);

  UnxFreeSharedLib(library);
  EXPECT_FALSE(stillLoaded(TEST_MODULE_PATH));
}

void setUnloadAnswer(LibraryRecord *library, int16_t answer) {
  asFunction<void (*)(int16_t)>(dlsym(library->handle, "test_module_keep_loaded"))(answer);
}

TEST(SharedLibrary, OnlyAPositiveUnloadAnswerKeepsTheLibraryLoaded) {
  LibraryRecord *library = UnxLoadSharedLib(TEST_MODULE_PATH);
  ASSERT_NE(library, nullptr);
  // The handle is copied first because the record is not to be read once it has been passed to
  // UnxFreeSharedLib.
  void *handle = library->handle;
  setUnloadAnswer(library, 1);
  UnxFreeSharedLib(library);
  EXPECT_TRUE(stillLoaded(TEST_MODULE_PATH));
  dlclose(handle);
  ASSERT_FALSE(stillLoaded(TEST_MODULE_PATH));

  library = UnxLoadSharedLib(TEST_MODULE_PATH);
  ASSERT_NE(library, nullptr);
  setUnloadAnswer(library, -1);
  UnxFreeSharedLib(library);
  EXPECT_FALSE(stillLoaded(TEST_MODULE_PATH));
}

TEST(SharedLibrary, LibraryWithoutEntryTableLoadsWithNothingToLookUp) {
  LibraryRecord *library = UnxLoadSharedLib(TEST_BARE_MODULE_PATH);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->entry_count, 0);
  EXPECT_EQ(UnxGetProcAddr(library, "C_OpenCGI"), nullptr);
  EXPECT_EQ(UnxGetProcAddr(library, "szDLLName"), nullptr);
  UnxFreeSharedLib(library);
  EXPECT_FALSE(stillLoaded(TEST_BARE_MODULE_PATH));
}

TEST(SharedLibrary, FailuresGiveNull) {
  EXPECT_EQ(UnxLoadSharedLib(nullptr), nullptr);
  EXPECT_EQ(UnxLoadSharedLib("/nonexistent/libnothing.so"), nullptr);
  UnxFreeSharedLib(nullptr);

  // A path the library's name buffer cannot hold is refused rather than cut.
  std::string path = TEST_MODULE_PATH;
  size_t slash = path.rfind('/');
  // Each "/." adds two characters but still names the same directory, so the length of the path is
  // the reason for the refusal, not a wrong name.
  std::string padded = path.substr(0, slash);
  while (padded.size() + path.size() - slash < LIBRARY_NAME_BUFFER_BYTES) padded += "/.";
  padded += path.substr(slash);
  ASSERT_GE(padded.size(), size_t{LIBRARY_NAME_BUFFER_BYTES});
  EXPECT_EQ(UnxLoadSharedLib(padded.c_str()), nullptr);
  EXPECT_FALSE(stillLoaded(TEST_MODULE_PATH));
}

}  // namespace

// Every allocation of a task failing in turn: the memory layer built for tests makes the n-th
// allocation fail, for n = 1 up to the number the task makes when nothing fails. Each time the
// task must report a failure or deliver exactly what it delivers without one, give back every
// block it took, and leave no file behind half-written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ir_pcd/filter.h"
#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_extension.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/profile.h"
#include "ir_pcd/storage.h"
#include "ir_pcd/stream.h"
#include "runtime/memory/fault_injection.h"
#include "writer/image_pac_writer.h"
#include "writer/sixty_four_base_writer.h"

namespace {

namespace faults = ir::memory::faults;
namespace w = ir::writer;
using Bytes = std::vector<uint8_t>;

// What a task gave: its status (0 success) and what it delivered.
struct Outcome {
  int64_t status = 0;
  Bytes output;
};

std::string scratch(const std::string &name) {
  const char *dir = std::getenv("IR_PCD_TEST_TMP");
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

std::string folder(const std::string &name) {
  const std::string path = scratch(name);
  mkdir(path.c_str(), 0700);
  return path;
}

Bytes fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putFile(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> namesIn(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// Runs the task without a failure, then with each of its allocations failing in turn. The
// check sees each failed run's outcome beside the undisturbed one.
void failEachAllocation(const std::function<Outcome()> &task,
                        const std::function<void(const Outcome &, const Outcome &)> &check = {}) {
  task();  // process-wide tables and caches are built once and kept
  const int64_t blocksBefore = faults::liveBlocks();
  faults::reset();
  const Outcome undisturbed = task();
  const uint64_t allocations = faults::allocations();
  ASSERT_EQ(undisturbed.status, 0) << "the task fails without an injected failure";
  ASSERT_EQ(faults::liveBlocks(), blocksBefore) << "the task keeps blocks without a failure";
  ASSERT_GT(allocations, 0u);
  std::map<int64_t, int> statuses;
  for (uint64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << allocations);
    faults::reset();
    faults::failAllocation(n);
    const Outcome failed = task();
    ASSERT_TRUE(faults::failureHappened()) << "fewer allocations than without a failure";
    EXPECT_EQ(faults::liveBlocks(), blocksBefore) << "blocks not given back";
    if (failed.status == 0) {
      EXPECT_TRUE(failed.output == undisturbed.output) << "success with other output";
    }
    if (check) check(failed, undisturbed);
    ++statuses[failed.status];
  }
  faults::reset();
  std::printf("%llu allocations; statuses:", static_cast<unsigned long long>(allocations));
  for (const auto &[status, count] : statuses)
    std::printf(" %lld x%d", static_cast<long long>(status), count);
  std::printf("\n");
}

// --- Photo CD pictures

const w::SixtyFourBaseSet &pictureSet() {
  static const w::SixtyFourBaseSet set = w::writeSixtyFourBaseSet(w::syntheticScene64Base());
  return set;
}

const std::string &imagePacFile() {
  static const std::string path = [] {
    const std::string p = scratch("picture.pcd");
    putFile(p, pictureSet().imagePac);
    return p;
  }();
  return path;
}

// A rectangle in the middle of the picture at resolution r, in blue-green-red.
Outcome decodeRectangle(PCDimageHandle image, uint32_t resolution) {
  Outcome outcome;
  outcome.status = PCDsetResolution(image, resolution);
  if (outcome.status == 0) outcome.status = PCDsetFormat(image, pcdFormatBGR);
  PCDrect whole{};
  if (outcome.status == 0) outcome.status = PCDgetSize(image, &whole);
  if (outcome.status != 0) return outcome;
  const auto top = static_cast<int16_t>(whole.bottom / 2),
             left = static_cast<int16_t>(whole.right / 3);
  const PCDrect rect{top, left, static_cast<int16_t>(top + 6), static_cast<int16_t>(left + 10)};
  outcome.output.resize(6 * 10 * 3);
  outcome.status = PCDgetBlock(image, &rect, outcome.output.data(), 10 * 3);
  return outcome;
}

// Opens the Image Pac from its file, describes it, and decodes one resolution.
Outcome openFileAndDecode(uint32_t resolution) {
  std::string name = imagePacFile();
  StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (file == nullptr) return {-1, {}};
  PCDimageHandle image = nullptr;
  Outcome outcome;
  outcome.status =
      PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file)), nullptr, &image);
  if (outcome.status != 0) return outcome;
  PCDimageInfo info{};
  outcome.status = PCDreadImageInfo(image, &info);
  if (outcome.status == 0) {
    outcome = decodeRectangle(image, resolution);
    const auto *raw = reinterpret_cast<const uint8_t *>(&info);
    outcome.output.insert(outcome.output.end(), raw, raw + sizeof info);
  }
  PCDclose(image);
  return outcome;
}

// Opens the Image Pac from memory with its extension files, reads the 64Base class's
// description and decodes one resolution.
Outcome openWithExtensionAndDecode(uint32_t resolution) {
  const PCDmemDescriptor descriptor = w::memoryDescriptor(pictureSet());
  PCDimageHandle image = nullptr;
  Outcome outcome;
  outcome.status = PCDmemOpen(&descriptor, &image);
  if (outcome.status != 0) return outcome;
  outcome.status = PCDIPEopen(image, 6);
  if (outcome.status == 0) outcome = decodeRectangle(image, resolution);
  PCDrefClose(image);
  return outcome;
}

// The toolkit reports every allocation it could not make as pcdNoMemory (-1: the test's own
// stream could not be opened).
void expectNoMemory(const Outcome &failed, const Outcome &) {
  if (failed.status != 0 && failed.status != -1) {
    EXPECT_EQ(failed.status, pcdNoMemory);
  }
}

// Base/64 to 16Base from the Image Pac's file; 64Base needs the extension files.
class DecodeFromAFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DecodeFromAFile, EachAllocationFailing) {
  failEachAllocation([] { return openFileAndDecode(GetParam()); }, expectNoMemory);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, DecodeFromAFile, ::testing::Range(0u, 6u));

// Base/64 to 64Base from memory, with the extension files.
class DecodeWithTheExtension : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DecodeWithTheExtension, EachAllocationFailing) {
  failEachAllocation([] { return openWithExtensionAndDecode(GetParam()); }, expectNoMemory);
}

INSTANTIATE_TEST_SUITE_P(Resolutions, DecodeWithTheExtension, ::testing::Range(0u, 7u));

// The first strips of a walk: without the memory for what the walk holds (the whole picture
// when turned, a band of rows when upright) the strips come the usual way, the same pixels.
// From a file, the walk keeps the residual sectors it reads; without the memory for one, the
// passes read it from the file again. Rows up to `bottom`: the second band of an upright walk at
// 16Base starts at row 112.
Outcome walkStrips(uint32_t resolution, uint32_t transform, bool fromFile = false,
                   int16_t bottom = 15) {
  const PCDmemDescriptor descriptor = w::memoryDescriptor(pictureSet());
  PCDimageHandle image = nullptr;
  Outcome outcome;
  if (fromFile) {
    std::string name = imagePacFile();
    StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
    if (file == nullptr) return {-1, {}};
    outcome.status =
        PCDopen(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file)), nullptr, &image);
  } else {
    outcome.status = PCDmemOpen(&descriptor, &image);
  }
  if (outcome.status != 0) return outcome;
  outcome.status = PCDsetResolution(image, resolution);
  if (outcome.status == 0) outcome.status = PCDsetFormat(image, pcdFormatBGR);
  if (outcome.status == 0) outcome.status = PCDsetTransform(image, transform);
  PCDrect whole{};
  if (outcome.status == 0) outcome.status = PCDgetSize(image, &whole);
  const int64_t rowBytes = int64_t{whole.right} * 3;
  std::vector<uint8_t> strip(static_cast<size_t>(rowBytes * 5));
  for (int16_t top = 0; outcome.status == 0 && top < bottom; top += 5) {
    const PCDrect rect{top, 0, static_cast<int16_t>(top + 5), whole.right};
    outcome.status = PCDgetBlock(image, &rect, strip.data(), rowBytes);
    outcome.output.insert(outcome.output.end(), strip.begin(), strip.end());
  }
  if (fromFile) {
    PCDclose(image);
  } else {
    PCDrefClose(image);
  }
  return outcome;
}

TEST(Walk, OfTurnedStripsEachAllocationFailing) {
  failEachAllocation([] { return walkStrips(pcd4Base, 4); }, expectNoMemory);
}

// An upright 16Base walk builds its band through the passes done band by band.
TEST(Walk, OfUprightStripsEachAllocationFailing) {
  failEachAllocation([] { return walkStrips(pcd16Base, 0); }, expectNoMemory);
}

TEST(Walk, OfUprightStripsFromAFileIntoItsSecondBandEachAllocationFailing) {
  failEachAllocation([] { return walkStrips(pcd16Base, 0, true, 120); }, expectNoMemory);
}

// --- An import through the filter into the host's output driver

int32_t goOn(void *, int32_t, int32_t, int32_t, int32_t, int32_t, const uint64_t *) { return 0; }

Outcome importPicture(const std::string &output, int32_t resolution) {
  Outcome outcome;
  MemHandle setup = xCreateSetup(nullptr, "ir_pcd_faults_none.ini", nullptr);
  if (setup == nullptr) return {-1, {}};
  int32_t format = 11, transform = 1;
  xEscapeSetup(setup, 24, 4, &resolution, nullptr, 0);
  xEscapeSetup(setup, 22, 4, &format, nullptr, 0);
  xEscapeSetup(setup, 23, 4, &transform, nullptr, 0);
  StatusRecord status{};
  status.status_function = &goOn;
  InterpretStructure context{};
  context.setup = setup;
  context.status_record = &status;
  outcome.status = ImportFile(nullptr, "", output.c_str(), imagePacFile().c_str(), &context);
  xDestroySetup(setup);
  outcome.output = fileBytes(output);
  return outcome;
}

TEST(Import, OfAPictureIntoTheOutputDriver) {
  setenv("INIDIR", folder("profiles-none").c_str(), 1);
  setenv("LD_LIBRARY_PATH", OUTPUT_DRIVER_DIR, 1);
  const std::string output = scratch("import.ppm");
  unlink(output.c_str());
  failEachAllocation(
      [&] {
        // Base: every allocation of an import is met there, strip after strip; the higher
        // resolutions' own allocations are the decode cases'.
        Outcome outcome = importPicture(output, 3);
        unlink(output.c_str());
        return outcome;
      },
      [&](const Outcome &failed, const Outcome &) {
        if (failed.status != 0) {
          EXPECT_TRUE(failed.output.empty()) << "a failed import left a picture file";
        }
      });
}

// --- A profile rewrite

TEST(Profile, RewriteKeepsTheProfileWholeAndLeavesNoTemporaryFile) {
  const std::string dir = folder("profile");
  const std::string temporary = folder("profile-tmp");
  for (const std::string &name : namesIn(temporary)) unlink((temporary + "/" + name).c_str());
  setenv("TMPDIR", temporary.c_str(), 1);
  const std::string path = dir + "/QMX.INI";
  const std::string before = "[Photo CD]\nResolution=3\nFormat=11\n\n[Output]\nPath=/tmp/out\n";
  const Bytes original(before.begin(), before.end());
  failEachAllocation(
      [&] {
        putFile(path, original);
        Outcome outcome;
        outcome.status = WritePrivateProfileString("Photo CD", "Resolution", "5", path.c_str());
        outcome.output = fileBytes(path);
        return outcome;
      },
      [&](const Outcome &failed, const Outcome &undisturbed) {
        // A reported failure leaves the profile as it was; a success made the whole change.
        if (failed.status != 0)
          EXPECT_TRUE(failed.output == original) << "a failed rewrite changed the profile";
        else
          EXPECT_TRUE(failed.output == undisturbed.output) << "the profile was left cut short";
        EXPECT_EQ(namesIn(dir), std::set<std::string>{"QMX.INI"});
        EXPECT_TRUE(namesIn(temporary).empty()) << "a temporary file was left behind";
      });
  unsetenv("TMPDIR");
}

// --- Compound documents

// A document with a mini stream, a regular stream and a nested storage.
Outcome writeDocument(const std::string &path) {
  Outcome outcome;
  std::string name = path;
  StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_WRITE);
  if (file == nullptr) return {-1, {}};
  const auto fail = [&](int64_t step) {
    if (outcome.status == 0) outcome.status = step;
  };
  Bytes data(9000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  StreamHandle root = qmxCreateStorage(file, nullptr, QMX_ROOT_ENTRY_NAME);
  if (root == nullptr) {
    fail(1);
  } else {
    StreamHandle small = qmxCreateStream(root, "Small");
    if (small == nullptr || qmxWrite(small, data.data(), 300) != 300) fail(2);
    if (small != nullptr && qmxCloseStream(small) != 0) fail(3);
    StreamHandle sub = qmxCreateStorage(file, root, "Pictures");
    StreamHandle big = sub != nullptr ? qmxCreateStream(sub, "Big") : nullptr;
    if (big == nullptr || qmxWrite(big, data.data(), 9000) != 9000) fail(4);
    if (big != nullptr && qmxCloseStream(big) != 0) fail(5);
    if (sub == nullptr || qmxCloseStorage(sub) != 0) fail(6);
    if (qmxCloseStorage(root) != 0) fail(7);
  }
  if (qmxClose(file) != 0) fail(8);
  outcome.output = fileBytes(path);
  return outcome;
}

// Reads both streams of the document back.
Outcome readDocument(const std::string &path) {
  Outcome outcome;
  std::string name = path;
  StreamHandle file = qmxOpen(name.data(), nullptr, QMX_MODE_READ);
  if (file == nullptr) return {-1, {}};
  StreamHandle root = qmxOpenStorage(file, nullptr);
  StreamHandle sub = root != nullptr ? qmxOpenStorage(root, "pictures") : nullptr;
  for (const auto &[storage, stream] : {std::pair{root, "Small"}, std::pair{sub, "Big"}}) {
    StreamHandle s = storage != nullptr ? qmxOpenStream(storage, stream) : nullptr;
    if (s == nullptr) {
      outcome.status = 1;
      continue;
    }
    uint8_t block[1000];
    for (int32_t got; (got = qmxRead(s, block, sizeof block)) != 0;) {
      if (got < 0) {
        outcome.status = 2;
        break;
      }
      outcome.output.insert(outcome.output.end(), block, block + got);
    }
    qmxCloseStream(s);
  }
  if (sub != nullptr) qmxCloseStorage(sub);
  if (root != nullptr) qmxCloseStorage(root);
  qmxClose(file);
  return outcome;
}

TEST(CompoundDocument, WriteReportsItsFailure) {
  const std::string path = scratch("document.cfb");
  failEachAllocation([&] {
    Outcome outcome = writeDocument(path);
    // What a written document holds, read back.
    if (outcome.status == 0) {
      const Outcome back = readDocument(path);
      outcome.output.insert(outcome.output.end(), back.output.begin(), back.output.end());
      if (back.status != 0) outcome.status = 100 + back.status;
    }
    unlink(path.c_str());
    return outcome;
  });
}

TEST(CompoundDocument, ReadReportsItsFailure) {
  const std::string path = scratch("document-read.cfb");
  ASSERT_EQ(writeDocument(path).status, 0);
  failEachAllocation([&] { return readDocument(path); });
}

}  // namespace

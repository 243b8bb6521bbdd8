/*
 * Checks how colour buttons and tone maps are stored in image and disk records, read back, and
 * refused when arguments are missing or out of range. The button tests call the image and disk
 * functions directly. The tone-map tests are written once and run for both record kinds: a table
 * of function pointers picks the calls, and an owner object supplies the matching handle and
 * colour record. Expectations look into the colour record itself as well as at the values read
 * back, so a setter and getter that were wrong in the same way would still show.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <ostream>
#include <string>

#include "ir_pcd/pcd_colour.h"
#include "pcd/colour/colour_fixtures.h"

namespace ir::pcd {
namespace {

using test::CallerMap;
using test::ColourImage;

// Every field is nonzero and different, so a dropped or swapped field breaks the comparison; 0x101
// has both bytes set, so losing either one shows too.
constexpr PCDcolorButtons kButtons{-30, 12, -7, 4, 55, 0x101, 1};

// Compares raw bytes, so any padding added to the struct would take part in the result.
bool sameButtons(const PCDcolorButtons &a, const PCDcolorButtons &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ColourButtons, ImageRoundTrip) {
  ColourImage image;
  ASSERT_EQ(PCDsetColorButtons(image.handle(), &kButtons), pcdSuccess);
  EXPECT_TRUE(sameButtons(image.colours().buttons, kButtons));
  PCDcolorButtons out{};
  ASSERT_EQ(PCDgetColorButtons(image.handle(), &out), pcdSuccess);
  EXPECT_TRUE(sameButtons(out, kButtons));
}

TEST(ColourButtons, MissingArgumentsAreRefused) {
  ColourImage image;
  PCDcolorButtons out{};
  EXPECT_EQ(PCDsetColorButtons(nullptr, &kButtons), pcdBadParameter);
  EXPECT_EQ(PCDsetColorButtons(image.handle(), nullptr), pcdBadParameter);
  EXPECT_EQ(PCDgetColorButtons(nullptr, &out), pcdBadParameter);
  EXPECT_EQ(PCDgetColorButtons(image.handle(), nullptr), pcdBadParameter);
  EXPECT_EQ(PCDOsetColorButtons(nullptr, &kButtons), pcdBadParameter);
  EXPECT_EQ(PCDOgetColorButtons(nullptr, &out), pcdBadParameter);
  // The record started zeroed and kButtons has no zero field, so even a partial write by a refused
  // call would show here.
  EXPECT_TRUE(sameButtons(image.colours().buttons, PCDcolorButtons{}));
}

// A disk record as a caller provides it, with its colour record.
class Disk {
 public:
  Disk() : handle_(reinterpret_cast<PCDdiskHandle>(NewHandle(sizeof(PCDdisk)))) {
    (*handle_)->colours = NewHandle(sizeof(PCDcolors));
  }
  ~Disk() {
    // The tone map is reachable only through the colour record, and that only through the disk
    // record, so disposal runs from the innermost outwards.
    DisposHandle(colours().toneMap);
    DisposHandle((*handle_)->colours);
    DisposHandle(reinterpret_cast<DataHandle>(handle_));
  }
  // A copy would dispose the same handles a second time.
  Disk(const Disk &) = delete;
  Disk &operator=(const Disk &) = delete;
  PCDdiskHandle handle() const { return handle_; }
  PCDcolors &colours() const { return *static_cast<PCDcolors *>(*(*handle_)->colours); }

 private:
  PCDdiskHandle handle_;
};

TEST(ColourButtons, DiskRoundTrip) {
  Disk disk;
  ASSERT_EQ(PCDOsetColorButtons(disk.handle(), &kButtons), pcdSuccess);
  EXPECT_TRUE(sameButtons(disk.colours().buttons, kButtons));
  PCDcolorButtons out{};
  ASSERT_EQ(PCDOgetColorButtons(disk.handle(), &out), pcdSuccess);
  EXPECT_TRUE(sameButtons(out, kButtons));
  PCDdisk *record = *disk.handle();
  DataHandle colours = record->colours;
  record->colours = nullptr;  // a disk without a colour record
  EXPECT_EQ(PCDOsetColorButtons(disk.handle(), &kButtons), pcdBadParameter);
  // Must be put back before the test ends: the destructor dereferences this handle to reach the
  // tone map.
  record->colours = colours;
}

// The image and disk tone-map operations, run through one table of cases.
struct ToneMapOps {
  // Also chooses the owner in SetUp, where anything but "image" gets a disk, and becomes the test
  // name suffix.
  const char *name;
  // The owner is untyped so that both record kinds fit one signature; it must be the handle kind
  // that the entry's lambdas cast back to.
  PCDstatus (*set)(void *owner, DataHandle map, int16_t count);
  PCDstatus (*get)(void *owner, DataHandle *map, int16_t *count);
};
void PrintTo(const ToneMapOps &c, std::ostream *os) { *os << c.name; }

// Deleted through a base pointer by the fixture, so the virtual destructor is what lets the
// derived owner's handles be released.
struct Owner {
  virtual ~Owner() = default;
  virtual void *handle() = 0;
  virtual PCDcolors &colours() = 0;
};
struct ImageOwner : Owner {
  ColourImage image;
  void *handle() override { return image.handle(); }
  PCDcolors &colours() override { return image.colours(); }
};
struct DiskOwner : Owner {
  Disk disk;
  void *handle() override { return disk.handle(); }
  PCDcolors &colours() override { return disk.colours(); }
};

const ToneMapOps kImageOps{"image",
                           [](void *o, DataHandle m, int16_t n) {
                             return PCDsetLutHandle(static_cast<PCDimageHandle>(o), m, n);
                           },
                           [](void *o, DataHandle *m, int16_t *n) {
                             return PCDgetLutHandle(static_cast<PCDimageHandle>(o), m, n);
                           }};
const ToneMapOps kDiskOps{"disk",
                          [](void *o, DataHandle m, int16_t n) {
                            return PCDOsetLutHandle(static_cast<PCDdiskHandle>(o), m, n);
                          },
                          [](void *o, DataHandle *m, int16_t *n) {
                            return PCDOgetLutHandle(static_cast<PCDdiskHandle>(o), m, n);
                          }};

class ToneMapTest : public ::testing::TestWithParam<ToneMapOps> {
 protected:
  void SetUp() override {
    // Wrapped in a string because comparing two char pointers would compare addresses, not text.
    if (std::string(GetParam().name) == "image") {
      owner_ = std::make_unique<ImageOwner>();
    } else {
      owner_ = std::make_unique<DiskOwner>();
    }
  }
  PCDstatus set(DataHandle map, int16_t count) {
    return GetParam().set(owner_->handle(), map, count);
  }
  PCDstatus get(DataHandle *map, int16_t *count) {
    return GetParam().get(owner_->handle(), map, count);
  }
  PCDcolors &colours() { return owner_->colours(); }

  std::unique_ptr<Owner> owner_;
};

TEST_P(ToneMapTest, ShortMapIsFilledWithItsLastEntry) {
  CallerMap caller(256);
  std::iota(caller.bytes(), caller.bytes() + 256, uint8_t{0});
  ASSERT_EQ(set(caller.handle(), 256), pcdSuccess);
  ASSERT_NE(colours().toneMap, nullptr);
  EXPECT_NE(colours().toneMap, caller.handle());  // copied, the caller keeps its own
  EXPECT_EQ(colours().toneMapLength, 256);
  const auto *map = static_cast<const uint8_t *>(*colours().toneMap);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(map[i], i);
  // The caller's last entry, number 255, holds 255 and is repeated through entry 511.
  for (int i = 256; i < 512; ++i) ASSERT_EQ(map[i], 255);
  caller.bytes()[3] = 99;
  EXPECT_EQ(map[3], 3);

  DataHandle copy = nullptr;
  // Starts at a value no valid map can have, so a count that was never written shows.
  int16_t count = -1;
  ASSERT_EQ(get(&copy, &count), pcdSuccess);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, colours().toneMap);
  EXPECT_EQ(count, 256);
  // The block may be larger than requested, hence a lower bound and not equality.
  EXPECT_EQ(GlobalSize(GlobalHandle(*copy)) >= 256, true);
  EXPECT_EQ(std::memcmp(*copy, map, 256), 0);
  // The getter hands out a separate copy, which the test has to dispose.
  DisposHandle(copy);
}

TEST_P(ToneMapTest, FullMapAndSingleEntryMap) {
  CallerMap caller(512);
  // The cast keeps the low byte, so the values fall from 255 to 0 twice: entries 0 and 256 are
  // both 255, entry 511 is 0.
  for (int i = 0; i < 512; ++i) caller.bytes()[i] = static_cast<uint8_t>(511 - i);
  ASSERT_EQ(set(caller.handle(), 512), pcdSuccess);
  EXPECT_EQ(std::memcmp(*colours().toneMap, caller.bytes(), 512), 0);

  caller.bytes()[0] = 77;
  ASSERT_EQ(set(caller.handle(), 1), pcdSuccess);  // replaces (and frees) the previous map
  EXPECT_EQ(colours().toneMapLength, 1);
  const auto *map = static_cast<const uint8_t *>(*colours().toneMap);
  // With a count of 1 only entry 0 is taken; the caller's remaining bytes differ from 77, so
  // reading them would fail here.
  for (int i = 0; i < 512; ++i) ASSERT_EQ(map[i], 77);
}

TEST_P(ToneMapTest, CountsOutsideTheMapAreRefused) {
  CallerMap first(512);
  first.bytes()[0] = 9;
  ASSERT_EQ(set(first.handle(), 10), pcdSuccess);
  const DataHandle installed = colours().toneMap;
  // Large enough to back a count of 513, so that refusal comes from the limit of 512 and not from
  // a short block.
  CallerMap caller(1024);
  for (const int16_t count :
       {int16_t{0}, int16_t{-1}, int16_t{513}, int16_t{INT16_MAX}, int16_t{INT16_MIN}}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(set(caller.handle(), count), pcdBadParameter);
    EXPECT_EQ(colours().toneMap, installed);
    EXPECT_EQ(colours().toneMapLength, 10);
  }
  void *nothing = nullptr;
  // The count is valid here, which leaves the null data pointer as the only ground for refusal.
  EXPECT_EQ(set(&nothing, 10), pcdBadParameter);  // a handle without data
  EXPECT_EQ(colours().toneMap, installed);
}

TEST_P(ToneMapTest, NullMapReturnsToTheDefault) {
  CallerMap caller(512);
  ASSERT_EQ(set(caller.handle(), 300), pcdSuccess);
  // A count of 0 is accepted only together with a null map; with a real map it is refused.
  ASSERT_EQ(set(nullptr, 0), pcdSuccess);
  EXPECT_EQ(colours().toneMap, nullptr);
  EXPECT_EQ(colours().toneMapLength, 0);

  // Preset to a non-null handle to prove that the getter writes null; the caller map still owns
  // that handle.
  DataHandle copy = caller.handle();
  int16_t count = 42;
  ASSERT_EQ(get(&copy, &count), pcdSuccess);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 42);  // untouched
}

TEST_P(ToneMapTest, MissingArgumentsAreRefused) {
  CallerMap caller(512);
  DataHandle copy = nullptr;
  int16_t count = 0;
  // Goes past the fixture's helpers, which always pass the owner's handle.
  EXPECT_EQ(GetParam().set(nullptr, caller.handle(), 10), pcdBadParameter);
  EXPECT_EQ(GetParam().get(nullptr, &copy, &count), pcdBadParameter);
  EXPECT_EQ(get(nullptr, &count), pcdBadParameter);
  // Refused although no map is installed and the count would not be written.
  EXPECT_EQ(get(&copy, nullptr), pcdBadParameter);
}

INSTANTIATE_TEST_SUITE_P(Records, ToneMapTest, ::testing::Values(kImageOps, kDiskOps),
                         [](const auto &tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace ir::pcd

/*
 * Covers the functions that set and report an image's parameters: resolution, transform, format,
 * plane layout and the sharpen and chroma switches. Each test makes a BareImage, calls the setters
 * and checks the getters or the record fields behind them. Several parameters depend on each
 * other: resolution and transform together shape the image rectangle, and the format adjusts the
 * column stride and plane offset. The last test runs one table of calls against null images and
 * null outputs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "pcd/core/bare_image.h"
#include "pcd/core/image_record.h"

namespace {

using ir::pcd::test::BareImage;

bool sameRect(const PCDrect &a, const PCDrect &b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(ListResolution, GivesStoredColumnsAndRowsOrRefusesUnknownCodes) {
  const struct {
    uint32_t code;
    uint16_t width, height;
  } cases[] = {{0, 96, 64},     {1, 192, 128},   {2, 384, 256},  {3, 768, 512},
               {4, 1536, 1024}, {5, 3072, 2048}, {6, 6144, 4096}};
  for (const auto &c : cases) {
    // Starting at 1 makes the zeros written for an unknown code visible further down.
    uint16_t w = 1, h = 1;
    EXPECT_EQ(PCDlistResolution(c.code, &w, &h), pcdSuccess);
    EXPECT_EQ(w, c.width) << c.code;
    EXPECT_EQ(h, c.height) << c.code;
  }
  uint16_t w = 1, h = 1;
  EXPECT_EQ(PCDlistResolution(7, &w, &h), pcdBadParameter);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = 5;
  // A missing output is refused before anything is written, so w keeps its 5; an unknown code
  // instead zeroes both outputs.
  EXPECT_EQ(PCDlistResolution(3, &w, nullptr), pcdBadParameter);
  EXPECT_EQ(w, 5);
}

TEST(SetResolution, ResetsTheImageRectangleForTheTransform) {
  const struct {
    uint32_t resolution, transform;
    // Given as top, left, bottom, right. Transforms 4, 5 and 7 swap the sides: resolution 0 is 96
    // columns by 64 rows, so its bottom is 64 under transform 0 and 96 under transform 5.
    PCDrect rect;
  } cases[] = {{0, 0, {0, 0, 64, 96}},   {0, 5, {0, 0, 96, 64}},     {3, 3, {0, 0, 512, 768}},
               {3, 7, {0, 0, 768, 512}}, {6, 4, {0, 0, 6144, 4096}}, {5, 1, {0, 0, 2048, 3072}}};
  for (const auto &c : cases) {
    BareImage image{std::span<const uint8_t>{}};
    ASSERT_EQ(PCDsetTransform(image.handle(), c.transform), pcdSuccess);
    // Stale corner values show that setting the resolution resets all four sides, whereas setting
    // the transform leaves top and left alone.
    image.record().imageRect.top = 7;
    image.record().imageRect.left = 9;
    ASSERT_EQ(PCDsetResolution(image.handle(), c.resolution), pcdSuccess);
    PCDrect rect{};
    ASSERT_EQ(PCDgetSize(image.handle(), &rect), pcdSuccess);
    EXPECT_TRUE(sameRect(rect, c.rect))
        << c.resolution << "/" << c.transform << ": " << rect.top << "," << rect.left << ","
        << rect.bottom << "," << rect.right;
  }
}

TEST(SetTransform, RewritesOnlyBottomAndRight) {
  BareImage image{std::span<const uint8_t>{}};
  ASSERT_EQ(PCDsetResolution(image.handle(), 3), pcdSuccess);
  image.record().imageRect.top = 10;
  image.record().imageRect.left = 20;
  ASSERT_EQ(PCDsetTransform(image.handle(), 4), pcdSuccess);
  // Bottom and right take the full swapped size, 768 and 512; they are not shifted by the top of
  // 10 or the left of 20.
  EXPECT_TRUE(sameRect(image.record().imageRect, PCDrect{10, 20, 768, 512}));
  uint32_t transform = 0;
  ASSERT_EQ(PCDgetTransform(image.handle(), &transform), pcdSuccess);
  EXPECT_EQ(transform, 4u);

  // A refused value must leave the stored transform, the rectangle and the resolution as they
  // were.
  EXPECT_EQ(PCDsetTransform(image.handle(), 8), pcdBadParameter);
  EXPECT_EQ(image.record().transform, 4u);
  EXPECT_TRUE(sameRect(image.record().imageRect, PCDrect{10, 20, 768, 512}));
  EXPECT_EQ(PCDsetResolution(image.handle(), 7), pcdBadParameter);
  EXPECT_EQ(image.record().resolution, 3u);
}

TEST(SetFormat, AdaptsColumnStrideAndResetsPlaneOffset) {
  BareImage image{std::span<const uint8_t>{}};
  PCDimageHandle h = image.handle();
  int64_t plane = 0;
  int16_t stride = 0;

  // Format 10 brings the stride to 1, a known start from which format 11 has to raise it to 3.
  ASSERT_EQ(PCDsetFormat(h, 10), pcdSuccess);
  ASSERT_EQ(PCDsetFormat(h, 11), pcdSuccess);
  ASSERT_EQ(PCDgetPlaneColumn(h, &plane, &stride), pcdSuccess);
  EXPECT_EQ(stride, 3);
  EXPECT_EQ(plane, 1);

  // A stride of 4 chosen by the caller survives the change to format 12, but the plane offset of
  // 4096 does not and returns to 1.
  ASSERT_EQ(PCDsetPlaneColumn(h, 4096, 4), pcdSuccess);
  ASSERT_EQ(PCDsetFormat(h, 12), pcdSuccess);
  ASSERT_EQ(PCDgetPlaneColumn(h, &plane, &stride), pcdSuccess);
  EXPECT_EQ(stride, 4);
  EXPECT_EQ(plane, 1);

  ASSERT_EQ(PCDsetFormat(h, 10), pcdSuccess);
  EXPECT_EQ(image.record().columnStride, 1);

  EXPECT_EQ(PCDsetFormat(h, 13), pcdBadParameter);
  EXPECT_EQ(PCDsetFormat(h, 9), pcdBadParameter);
  uint32_t format = 0;
  ASSERT_EQ(PCDgetFormat(h, &format), pcdSuccess);
  EXPECT_EQ(format, 10u);

  // A negative stride is accepted and keeps its sign in the row size: 768 x -3 = -2304.
  ASSERT_EQ(PCDsetPlaneColumn(h, 1, -3), pcdSuccess);
  int64_t bytes = 0;
  ASSERT_EQ(PCDgetBytesPerRow(h, 768, &bytes), pcdSuccess);
  EXPECT_EQ(bytes, -2304);
}

// Codes 0 up to the highest resolution are offered from the start, and flag bit n adds code n + 1.
// With highest 3, flags 0x18 add codes 4 and 5, giving mask 0x3F and count 6; flag 0x10 alone adds
// nothing, because code 4 is missing before code 5.
TEST(GetCount, OffersCodesUpToTheFirstGap) {
  const struct {
    uint32_t highest;
    uint16_t flags;  // extension resolution flags; 0xFFFF: no extension record
    uint64_t mask;
    uint16_t count;
  } cases[] = {
      {3, 0xFFFF, 0x0F, 4}, {4, 0xFFFF, 0x1F, 5}, {5, 0xFFFF, 0x3F, 6}, {5, 0x20, 0x7F, 7},
      {5, 0x40, 0x3F, 6},   {3, 0x08, 0x1F, 5},   {3, 0x10, 0x0F, 4},   {3, 0x18, 0x3F, 6},
      {5, 0xE0, 0x1FF, 9},  {4, 0x30, 0x7F, 7},   {3, 0x20, 0x0F, 4},
  };
  for (const auto &c : cases) {
    BareImage image{std::span<const uint8_t>{}};
    image.record().highestResolution = c.highest;
    DataHandle extension = nullptr;
    if (c.flags != 0xFFFF) {
      extension = NewHandle(64);
      // A handle points to a pointer, so one dereference reaches the extension data whose head
      // holds the flags.
      static_cast<ir::pcd::ExtensionRecordHead *>(*extension)->resolutionFlags = c.flags;
      image.record().extension = extension;
    }
    uint64_t mask = 0;
    uint16_t count = 0;
    EXPECT_EQ(PCDgetCount(image.handle(), &mask, &count), pcdSuccess);
    EXPECT_EQ(mask, c.mask) << c.highest << "/" << c.flags;
    EXPECT_EQ(count, c.count) << c.highest << "/" << c.flags;
    // Detached first, so that the record does not keep a handle to disposed memory. Without an
    // extension the handle disposed here is null.
    image.record().extension = nullptr;
    DisposHandle(extension);
  }
}

TEST(GetResolution, RefusesACodeTheImageDoesNotOffer) {
  BareImage image{std::span<const uint8_t>{}};
  image.record().highestResolution = 4;
  ASSERT_EQ(PCDsetResolution(image.handle(), 5), pcdSuccess);  // stored unchecked
  uint32_t code = 99;
  EXPECT_EQ(PCDgetResolution(image.handle(), &code), pcdResolutionNotOffered);
  // The resolution is checked before the output pointer: a null output gives
  // pcdResolutionNotOffered here, and pcdBadParameter only once the stored code is one the image
  // offers.
  EXPECT_EQ(PCDgetResolution(image.handle(), nullptr), pcdResolutionNotOffered);
  EXPECT_EQ(code, 99u);

  ASSERT_EQ(PCDsetResolution(image.handle(), 4), pcdSuccess);
  EXPECT_EQ(PCDgetResolution(image.handle(), &code), pcdSuccess);
  EXPECT_EQ(code, 4u);
  EXPECT_EQ(PCDgetResolution(image.handle(), nullptr), pcdBadParameter);
}

TEST(Switches, AreStoredAndReported) {
  BareImage image{std::span<const uint8_t>{}};
  uint8_t value = 0;
  ASSERT_EQ(PCDsetSharpen(image.handle(), 1), pcdSuccess);
  ASSERT_EQ(PCDgetSharpen(image.handle(), &value), pcdSuccess);
  EXPECT_EQ(value, 1);
  // The value 2 comes back as 2, so the switch is stored as given and not reduced to 0 or 1.
  ASSERT_EQ(PCDsetFullChroma(image.handle(), 2), pcdSuccess);
  ASSERT_EQ(PCDgetFullChroma(image.handle(), &value), pcdSuccess);
  EXPECT_EQ(value, 2);
  // PCDgetRotation reports the orientation held in the record, which setting a transform does not
  // touch.
  image.record().orientation = 7;
  uint32_t orientation = 0;
  ASSERT_EQ(PCDsetTransform(image.handle(), 0), pcdSuccess);
  ASSERT_EQ(PCDgetRotation(image.handle(), &orientation), pcdSuccess);
  EXPECT_EQ(orientation, 7u);
}

TEST(ImageParameters, RefuseNullImagesAndNullOutputs) {
  BareImage image{std::span<const uint8_t>{}};
  const PCDimageHandle h = image.handle();
  // The order matters for the real image: setResolution comes first and stores code 3, which
  // BareImage offers, so getResolution then fails on its null output and not on the resolution.
  // Getters with two outputs get a null only for the second one.
  const std::vector<std::pair<const char *, std::function<PCDstatus(PCDimageHandle, bool)>>> calls =
      {
          // Each call gets a null image, or the real image with null outputs when `outputs` is set.
          {"setResolution", [](PCDimageHandle i, bool) { return PCDsetResolution(i, 3); }},
          {"getResolution",
           [](PCDimageHandle i, bool) {
             uint32_t v;
             // Chooses by the image instead of the flag, with the same effect, since the flag is
             // set only for the real image.
             return PCDgetResolution(i, i ? nullptr : &v);
           }},
          {"getCount",
           [](PCDimageHandle i, bool o) {
             uint64_t m;
             uint16_t c;
             return PCDgetCount(i, &m, o ? nullptr : &c);
           }},
          {"getSize",
           [](PCDimageHandle i, bool o) {
             PCDrect r;
             return PCDgetSize(i, o ? nullptr : &r);
           }},
          {"setFormat", [](PCDimageHandle i, bool) { return PCDsetFormat(i, 11); }},
          {"getFormat",
           [](PCDimageHandle i, bool o) {
             uint32_t v;
             return PCDgetFormat(i, o ? nullptr : &v);
           }},
          {"setPlaneColumn", [](PCDimageHandle i, bool) { return PCDsetPlaneColumn(i, 1, 3); }},
          {"getPlaneColumn",
           [](PCDimageHandle i, bool o) {
             int64_t p;
             int16_t s;
             return PCDgetPlaneColumn(i, &p, o ? nullptr : &s);
           }},
          {"getBytesPerRow",
           [](PCDimageHandle i, bool o) {
             int64_t b;
             return PCDgetBytesPerRow(i, 5, o ? nullptr : &b);
           }},
          {"setTransform", [](PCDimageHandle i, bool) { return PCDsetTransform(i, 0); }},
          {"getTransform",
           [](PCDimageHandle i, bool o) {
             uint32_t v;
             return PCDgetTransform(i, o ? nullptr : &v);
           }},
          {"getRotation",
           [](PCDimageHandle i, bool o) {
             uint32_t v;
             return PCDgetRotation(i, o ? nullptr : &v);
           }},
          {"setSharpen", [](PCDimageHandle i, bool) { return PCDsetSharpen(i, 1); }},
          {"getSharpen",
           [](PCDimageHandle i, bool o) {
             uint8_t v;
             return PCDgetSharpen(i, o ? nullptr : &v);
           }},
          {"setFullChroma", [](PCDimageHandle i, bool) { return PCDsetFullChroma(i, 1); }},
          {"getFullChroma",
           [](PCDimageHandle i, bool o) {
             uint8_t v;
             return PCDgetFullChroma(i, o ? nullptr : &v);
           }},
      };
  // A handle that is valid itself but leads to no record must be refused just like a null handle.
  PCDimage *none = nullptr;
  for (const auto &[name, call] : calls) {
    EXPECT_EQ(call(nullptr, false), pcdBadParameter) << name;
    EXPECT_EQ(call(&none, false), pcdBadParameter) << name;
    const PCDstatus withOutputsNull = call(h, true);
    // Setters have no outputs to refuse, so they must succeed on the real image. They are told
    // apart by name alone, so a new entry has to start with "set" exactly when it is a setter.
    const bool isSetter = std::string_view(name).substr(0, 3) == "set";
    EXPECT_EQ(withOutputsNull, isSetter ? pcdSuccess : pcdBadParameter) << name;
  }
}

}  // namespace

// The output driver library as the filter sees it: loaded by path, bound through its entry
// table, driven through the GDSF table in the order an import uses, and judged by the file it
// writes and the errors it hands out through entry 300.
#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/output_driver_binding.h"
#include "host/output_driver/output_driver.h"
#include "ir_pcd/filter.h"
#include "ir_pcd/loader.h"

namespace {

namespace gdsf = ir::gdsf;
namespace od = ir::output_driver;

// Object and function pointers are distinct kinds in C++, so the bits are copied with memcpy
// instead of cast. The size check stops the build where the two differ. A null address comes out
// as a null function pointer, which is why callers test the converted result and not what dlsym or
// a lookup returned.
template <typename Fn>
Fn asFunction(void *address) {
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof address);
  std::memcpy(&fn, &address, sizeof fn);
  return fn;
}

// IR_PCD_TEST_TMP must be set in the environment: getenv returns null otherwise, and a path cannot
// be built from a null pointer.
std::filesystem::path scratch() { return std::getenv("IR_PCD_TEST_TMP"); }

// Holds the failure request in the environment for the life of the object. A null value sets
// nothing, but the destructor removes the variable in either case and does not put an earlier
// value back, so these objects must not be nested.
class ScopedFailAt {
 public:
  explicit ScopedFailAt(const char *value) {
    if (value != nullptr) setenv(od::kFailAtVariable, value, 1);
  }
  ~ScopedFailAt() { unsetenv(od::kFailAtVariable); }
  // A copy would unset the variable when it died, while the original was still meant to hold it.
  ScopedFailAt(const ScopedFailAt &) = delete;
  ScopedFailAt &operator=(const ScopedFailAt &) = delete;
};

// The defaulted comparison covers the three fields, so a report without an error equals kNoError
// only if its number and detail are zero too. fetchError keeps to that by returning kNoError
// itself whenever nothing is pending.
struct ErrorReport {
  bool pending = false;
  int16_t number = 0;
  int16_t detail = 0;
  bool operator==(const ErrorReport &) const = default;
};
// googletest finds this by argument lookup and uses it in failure messages, so a mismatch reads
// "error 161/0" instead of a dump of bytes.
void PrintTo(const ErrorReport &e, std::ostream *out) {
  *out << (e.pending ? "error " + std::to_string(e.number) + "/" + std::to_string(e.detail)
                     : "no error");
}
constexpr ErrorReport kNoError{};
constexpr ErrorReport error(int16_t number, int16_t detail = 0) {
  return ErrorReport{true, number, detail};
}

// The driver library opened by path with one CGI context, bound as the filter binds it.
class Driver {
 public:
  // The steps depend on each other: the entry pointers fill the record, the record yields the two
  // functions, and the context must exist before the table can be asked for. It returns false at
  // the first step that fails.
  bool load() {
    handle_ = dlopen(OUTPUT_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return false;
    // fltLoadPointers fills the caller's record and returns its entry list. A returned pointer
    // that differs from record_.entries counts as a failed load.
    auto loadPointers = asFunction<LibraryLoadPointersFunction>(dlsym(handle_, "fltLoadPointers"));
    if (loadPointers == nullptr || loadPointers(&record_) != record_.entries) return false;
    auto openCgi = asFunction<gdsf::OpenCgiFunction>(lookUp(gdsf::kOpenCgiName));
    auto getTable = asFunction<gdsf::GetTableFunction>(lookUp(gdsf::kGetTableName));
    if (openCgi == nullptr || getTable == nullptr) return false;
    context_ = openCgi(0);
    // The context gives out a slot for the library record. It has to be there, because the next
    // statement stores the address of record_ through it, before the table is fetched.
    if (context_ == nullptr || static_cast<gdsf::CgiContext *>(context_)->library_slot == nullptr)
      return false;
    *static_cast<gdsf::CgiContext *>(context_)->library_slot = &record_;
    table_ = getTable(context_);
    return table_ != nullptr;
  }
  // The context is closed before dlclose, since the entry that closes it is code inside the
  // library. After a play the context is already null, so it is not closed a second time.
  ~Driver() {
    if (context_ != nullptr) closeDriver();
    if (handle_ != nullptr) dlclose(handle_);
  }

  // Compares names exactly, upper and lower case included, over the entry_count entries that
  // load() had filled in. An unknown name gives null.
  void *lookUp(const char *name) const {
    for (int16_t i = 0; i < record_.entry_count; ++i)
      if (std::strcmp(record_.entries[i].name, name) == 0) return record_.entries[i].address;
    return nullptr;
  }
  const LibraryRecord &record() const { return record_; }

  // The cast is unchecked: Fn must be the signature that belongs to the index, and load() must
  // have succeeded so that table_ is set.
  template <typename Fn>
  Fn entry(gdsf::Entry index) const {
    return reinterpret_cast<Fn>(table_[index]);
  }
  int16_t plain(gdsf::Entry index) const { return entry<gdsf::PlainEntry>(index)(context_); }

  int16_t driverStrings() const {
    return entry<gdsf::DriverStringsEntry>(gdsf::kDriverStrings)(context_, "a", "", "c");
  }
  // The entry also takes a status record, which is dropped here. Tests judge the call by its
  // return value, 0 meaning that the name was accepted.
  int16_t open(const std::string &name) const {
    StatusRecord status{};
    return entry<gdsf::OpenDeviceEntry>(gdsf::kOpenDevice)(context_, name.c_str(), "", 0, 0,
                                                           &status);
  }
  // Nothing comes back from this call, so a failed activation shows only through a following
  // fetchError.
  void activate(const std::string &name) const {
    entry<gdsf::ActivateDeviceEntry>(gdsf::kActivateDevice)(context_, name.c_str());
  }
  // The two codes are the number and the detail, and they count only when the pending flag is
  // non-zero. Fetching also clears the error in the driver, so a second call in a row reports
  // nothing until something else fails.
  ErrorReport fetchError() const {
    int32_t pending = 0;
    int16_t codes[2] = {0, 0};
    entry<gdsf::FetchErrorEntry>(gdsf::kFetchError)(context_, 1, &pending, codes);
    return pending != 0 ? error(codes[0], codes[1]) : kNoError;
  }
  void beginPicture() const {
    entry<gdsf::BeginPictureEntry>(gdsf::kBeginPicture)(context_, "PICTURE 1");
  }
  void extent(int16_t x0, int16_t y0, int16_t x1, int16_t y1) const {
    const gdsf::ExtentPoints points{{gdsf::integerCell(x0), gdsf::integerCell(y0),
                                     gdsf::integerCell(x1), gdsf::integerCell(y1)}};
    entry<gdsf::ExtentEntry>(gdsf::kExtent)(context_, points.cells);
  }
  // Sets the mode first and then the viewport from 0,0 to width,height. Only the status of the
  // second call is returned.
  int16_t viewport(int16_t width, int16_t height) const {
    entry<gdsf::ViewportModeEntry>(gdsf::kViewportMode)(context_, 2, 0x3FF0000000000000);
    const gdsf::ExtentPoints cells{{0, 0, gdsf::integerCell(width), gdsf::integerCell(height)}};
    return entry<gdsf::ViewportEntry>(gdsf::kViewport)(context_, cells.cells);
  }
  // P is the corner where the first cell lies, R the far end of the first row, and Q the corner
  // opposite P. With y growing upwards, {0,2, 4,0, 4,2} fills a 4 x 2 area from its top left
  // corner, row by row downwards.
  struct Cells {
    int16_t px, py, qx, qy, rx, ry;
    int16_t columns, rows;
  };
  // Announces the array before strips are sent. The points and dimensions are locals handed over
  // by address, so they last only for the duration of the call.
  void beginCells(const Cells &c, int16_t precision) const {
    const auto [points, dimensions] = records(c);
    entry<gdsf::CellArrayBeginEntry>(gdsf::kCellArrayBegin)(
        context_, points.cells, &dimensions.columns, precision, 1, 1, 3, 0);
  }
  // No length is passed to the driver, so the vector must hold columns x rows x channels bytes. A
  // strip of 8 columns and 2 rows with three bytes a cell needs 48.
  void cells(const Cells &c, int16_t precision, const std::vector<uint8_t> &bytes) const {
    const auto [points, dimensions] = records(c);
    entry<gdsf::CellArrayEntry>(gdsf::kCellArray)(context_, points.cells, &dimensions.columns,
                                                  precision, 1, bytes.data());
  }
  // The context is forgotten even when the status is not zero, as in the case that makes entry 308
  // return -5; otherwise the destructor would call the entry again on it.
  int16_t closeDriver() {
    const int16_t status = plain(gdsf::kCloseDriver);
    context_ = nullptr;
    return status;
  }

 private:
  static std::pair<gdsf::CellArrayPoints, gdsf::CellArrayDimensions> records(const Cells &c) {
    using gdsf::integerCell;
    return {gdsf::CellArrayPoints{{integerCell(c.px), integerCell(c.py), integerCell(c.qx),
                                   integerCell(c.qy), integerCell(c.rx), integerCell(c.ry)}},
            gdsf::CellArrayDimensions{gdsf::integerDimension(c.columns),
                                      gdsf::integerDimension(c.rows)}};
  }

  void *handle_ = nullptr;
  // The context keeps the address of this member in its library slot, so the record has to stay
  // where it is for as long as the context is open.
  LibraryRecord record_{};
  void *context_ = nullptr;
  const gdsf::TableAddress *table_ = nullptr;
};

// Pixels run row by row from the top without padding, with the channels of a pixel side by side.
// Both readers and expectedPicture use this layout, so the byte vectors can be compared directly.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;
};

std::optional<Image> readPng(const std::filesystem::path &path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  Image image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // The channel count is taken from the file's own format before that field is overwritten with
  // the wanted output format. A grey picture stored as colour therefore shows up as 3 channels and
  // fails the comparison.
  image.channels = (png.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
  png.format = image.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  image.bytes.resize(static_cast<size_t>(image.width * image.height * image.channels));
  // A row stride of 0 asks libpng for tightly packed rows, which matches the size given to the
  // vector above.
  if (png_image_finish_read(&png, nullptr, image.bytes.data(), 0, nullptr) == 0)
    return std::nullopt;
  return image;
}

// Reads the plain header form only: P6, width, height and 255, with no comment lines. Anything
// else yields no image, so a malformed file cannot pass as a picture with other contents.
std::optional<Image> readPpm(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maximum;
  // Exactly one character is taken after the maximum and it must be a newline. Skipping white
  // space here could swallow pixel bytes, since a pixel may hold the value of a blank or a
  // newline.
  if (!in || magic != "P6" || maximum != 255 || in.get() != '\n') return std::nullopt;
  image.channels = 3;
  image.bytes.resize(static_cast<size_t>(image.width * image.height * 3));
  in.read(reinterpret_cast<char *>(image.bytes.data()),
          static_cast<std::streamsize>(image.bytes.size()));
  // The data must end with the last pixel: a short file fails on the count, a longer one on the
  // peek.
  if (in.gcount() != static_cast<std::streamsize>(image.bytes.size()) || in.peek() != EOF)
    return std::nullopt;
  return image;
}

// Only a lower-case ".png" goes to the PNG reader. Other names are read as PPM, including
// "grey.PPM".
std::optional<Image> readPicture(const std::filesystem::path &path) {
  return path.extension() == ".png" ? readPng(path) : readPpm(path);
}

// A test picture: every pixel different, in both grey and colour.
uint8_t sample(int x, int y, int k) { return static_cast<uint8_t>(1 + 37 * x + 71 * y + 101 * k); }

// Values wrap at 256. Pixel (0,0) starts with 1, its right neighbour with 38 and the one below
// with 72, while pixel (5,4) has 1 + 185 + 284 + 202 = 672 in its third channel, stored as 160.
// Grey pictures use channel 0 alone.
Image expectedPicture(int width, int height, int channels) {
  Image image{width, height, channels, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < channels; ++k) image.bytes.push_back(sample(x, y, channels == 1 ? 0 : k));
  return image;
}

// One import as the filter plays it. What the driver reports is recorded as "<where>: n/d"
// for errors fetched through entry 300 and "<entry>: status n" for non-zero statuses; like the
// filter, the play turns to closing at the first error.
struct Play {
  // Relative to the scratch folder. The ending also decides which reader checks the result.
  std::string file;
  int16_t width, height;
  // Chooses the bytes per cell as well: three for kPrecisionThreeBytes, one for any other value.
  int16_t precision;
  int16_t columns;  // cells per strip row; at least the width in colour, the width in grey
  // Must be above zero, because the strip loop steps down by this amount and would otherwise never
  // reach the bottom.
  int16_t rows_per_strip;
  // Strips count from 1. Left empty, it equals no strip number and no bad strip is sent.
  std::optional<int> bad_strip_after;  // sends a strip below the extent after this strip
};

// Runs one whole import and returns what was reported, so an empty list means that nothing went
// wrong. Unless opening fails, the context is closed at the end and the driver can't be used for a
// second play.
std::vector<std::string> play(Driver &driver, const Play &p) {
  std::vector<std::string> events;
  auto status = [&](const char *entry, int16_t value) {
    if (value != 0) events.push_back(std::string(entry) + ": status " + std::to_string(value));
    return value == 0;
  };
  // Because fetching clears the error, it is recorded under the first place that asks after it
  // arose, which need not be the entry that caused it.
  auto check = [&](const std::string &where) {
    const ErrorReport report = driver.fetchError();
    if (report.pending)
      events.push_back(where + ": " + std::to_string(report.number) + "/" +
                       std::to_string(report.detail));
    return !report.pending;
  };
  const int channels = p.precision == gdsf::kPrecisionThreeBytes ? 3 : 1;
  const int16_t x = channels == 3 ? p.columns : p.width;  // the cell array's width
  const std::string path = (scratch() / p.file).string();

  driver.driverStrings();
  // A refused open is recorded as a status, and the fetch is then skipped. Either failure returns
  // before activation and leaves the context to the Driver destructor.
  if (!status("303", driver.open(path)) || !check("open")) return events;
  driver.activate(path);
  bool ok = check("activate");
  if (ok) {
    driver.beginPicture();
    ok = check("begin");
  }
  if (ok) {
    driver.extent(0, 0, p.width, p.height);
    // A non-zero viewport status is recorded but does not stop the play; the Viewport case relies
    // on this and still expects the file.
    status("310", driver.viewport(p.width, p.height));
    driver.plain(gdsf::kBeginPictureBody);
    // Describes the whole picture at once, from the top left corner at y = height down to y = 0.
    // The strips sent afterwards cover parts of that area.
    driver.beginCells({0, p.height, x, 0, x, p.height, p.columns, p.height}, p.precision);
    int strip = 0;
    // Here top is the y of the strip's upper edge, counted from the bottom. A height of 5 with 2
    // rows per strip gives tops 5, 3 and 1 with 2, 2 and 1 rows; the minimum keeps the last strip
    // inside the picture.
    for (int16_t top = p.height; ok && top > 0;
         top = static_cast<int16_t>(top - p.rows_per_strip)) {
      const int16_t rows = std::min(p.rows_per_strip, top);
      // Converts the upward y into a row counted from the top, as sample() expects: with height 5,
      // top 3 becomes row 2.
      const int16_t first = static_cast<int16_t>(p.height - top);
      std::vector<uint8_t> bytes;
      for (int y = first; y < first + rows; ++y)
        for (int column = 0; column < p.columns; ++column)
          for (int k = 0; k < channels; ++k)
            bytes.push_back(column < p.width ? sample(column, y, channels == 1 ? 0 : k)
                                             : 0xEE);  // padding
      driver.cells({0, top, x, static_cast<int16_t>(top - rows), x, top, p.columns, rows},
                   p.precision, bytes);
      ok = check("strip " + std::to_string(++strip));
      // The strip reaches from y = 1 to y = -1, so its second row lies below the extent.
      if (p.bad_strip_after == strip) {
        driver.cells({0, 1, x, -1, x, 1, p.columns, 2}, p.precision,
                     std::vector<uint8_t>(size_t(p.columns) * 2 * size_t(channels), 0xAA));
        // The first check collects the error and the second shows that it was reported once.
        // Neither result goes into ok, so the remaining strips are still sent.
        check("bad strip");
        check("after bad strip");
      }
    }
    // After a failed strip the cell array is left unfinished and the picture is ended all the
    // same. The strip failure cases expect no file from that.
    if (ok) driver.plain(gdsf::kCellArrayEnd);
    driver.plain(gdsf::kEndPicture);
  }
  // A false ok comes from a check that has just recorded an event, so the list is not empty here.
  // A failed activation leaves nothing to deactivate, and the device is closed directly.
  if (!ok && events.back().starts_with("activate")) {
    status("307", driver.plain(gdsf::kCloseDevice));
  } else {
    // Nothing is fetched right after the end of the picture, so an error raised there is picked up
    // by the check that follows this call. The EndPicture case expects it as "close: 1/0" for that
    // reason.
    driver.plain(gdsf::kDeactivateDevice);
    check("close");
    status("307", driver.plain(gdsf::kCloseDevice));
  }
  status("308", driver.closeDriver());
  return events;
}

// googletest builds a new fixture for each test, so every test gets its own context and a play
// that closes it does not affect the next one. A failed assertion in SetUp keeps the test body
// from running.
class OutputDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopedFailAt none(nullptr);
    ASSERT_TRUE(driver.load()) << dlerror();
  }
  Driver driver;
};

TEST_F(OutputDriver, EntryTableHoldsTheBindingEntries) {
  EXPECT_EQ(driver.record().entry_count, 3);
  EXPECT_NE(driver.lookUp("C_OpenCGI"), nullptr);
  EXPECT_NE(driver.lookUp("C_GetGDSFAddr"), nullptr);
  EXPECT_NE(driver.lookUp("UnLoadGDSF"), nullptr);
  // The table carries no length, so the indexes in use are probed one by one. kAcknowledgeError is
  // in the list although the helpers here never call it.
  for (gdsf::Entry used :
       {gdsf::kBeginPicture, gdsf::kBeginPictureBody, gdsf::kEndPicture, gdsf::kViewportMode,
        gdsf::kExtent, gdsf::kCellArray, gdsf::kCellArrayBegin, gdsf::kCellArrayEnd,
        gdsf::kFetchError, gdsf::kAcknowledgeError, gdsf::kOpenDevice, gdsf::kActivateDevice,
        gdsf::kDeactivateDevice, gdsf::kCloseDevice, gdsf::kCloseDriver, gdsf::kViewport,
        gdsf::kDriverStrings})
    EXPECT_NE(driver.entry<gdsf::PlainEntry>(used), nullptr) << used;
}

struct RenderCase {
  const char *name;
  Play play;
};

void PrintTo(const RenderCase &c, std::ostream *out) { *out << c.name; }

class RendersStrips : public OutputDriver, public ::testing::WithParamInterface<RenderCase> {};

// The file holds the picture the play sends, pixel for pixel.
void expectPictureFile(const Play &p) {
  // A missing or unreadable file ends this helper, not the calling test, so nothing that depends
  // on the picture should follow the call.
  const std::optional<Image> written = readPicture(scratch() / p.file);
  ASSERT_TRUE(written.has_value());
  // A PNG keeps grey cells grey; a PPM is always colour.
  const bool grey = p.precision == gdsf::kPrecisionOneByte;
  const int channels = grey && p.file.ends_with(".png") ? 1 : 3;
  Image expected = expectedPicture(p.width, p.height, grey ? 1 : 3);
  // In a PPM a grey cell fills three equal channels, so an expected 38 becomes 38, 38, 38 before
  // the comparison.
  if (channels == 3 && grey) {
    std::vector<uint8_t> rgb;
    for (uint8_t value : expected.bytes) rgb.insert(rgb.end(), 3, value);
    expected.bytes = rgb;
  }
  EXPECT_EQ(written->width, p.width);
  EXPECT_EQ(written->height, p.height);
  EXPECT_EQ(written->channels, channels);
  EXPECT_EQ(written->bytes, expected.bytes);
}

// The file is deleted first, so that one left by an earlier run cannot satisfy the comparison. It
// is read after the play has closed the device and the driver.
TEST_P(RendersStrips, FilePixelsAreTheCellsSent) {
  const Play &p = GetParam().play;
  std::filesystem::remove(scratch() / p.file);
  EXPECT_EQ(play(driver, p), std::vector<std::string>{});
  expectPictureFile(p);
}

// The grey cases have no padding: 5 rows in strips of 3 come out as 3 and 2, and the last case
// sends its 3 rows in one strip. The upper-case ending checks that the driver accepts it as a PPM
// name.
INSTANTIATE_TEST_SUITE_P(
    Files, RendersStrips,
    ::testing::Values(
        // Colour rows padded to 8 cells, cut off at the extent's right edge; strips 2, 2, 1.
        RenderCase{"ColourPng", {"colour.png", 6, 5, gdsf::kPrecisionThreeBytes, 8, 2, {}}},
        RenderCase{"GreyPng", {"grey.png", 6, 5, gdsf::kPrecisionOneByte, 6, 3, {}}},
        RenderCase{"ColourPpm", {"colour.ppm", 6, 5, gdsf::kPrecisionThreeBytes, 8, 2, {}}},
        RenderCase{"GreyPpm", {"grey.PPM", 5, 3, gdsf::kPrecisionOneByte, 5, 3, {}}}),
    [](const auto &test) { return std::string(test.param.name); });

// The bad strip follows strip 1. A single event proves that the error was fetched once and that
// strips 2 and 3 still went through, and the file must match the picture as if the bad strip had
// not been sent.
TEST_F(OutputDriver, StripOutsideTheExtentIsReportedOnceAndDrawsNothing) {
  const Play p{"outside.png", 6, 5, gdsf::kPrecisionThreeBytes, 8, 2, 1};
  std::filesystem::remove(scratch() / p.file);
  EXPECT_EQ(play(driver, p), (std::vector<std::string>{"bad strip: 161/0"}));
  expectPictureFile(p);
}

// One cell array on a 4 x 2 grey picture, laid in the directions the points give.
struct PlacementCase {
  const char *name;
  Driver::Cells cells;
  // Cells in sending order, first row first. Where they end up depends on the points alone.
  std::vector<uint8_t> sent;
  std::vector<uint8_t> expected;  // top row first
};

void PrintTo(const PlacementCase &c, std::ostream *out) { *out << c.name; }

class PlacesCells : public OutputDriver, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacesCells, AsThePointsSay) {
  const PlacementCase &c = GetParam();
  const std::string path = (scratch() / "placed.png").string();
  ASSERT_EQ(driver.open(path), 0);
  driver.activate(path);
  driver.beginPicture();
  driver.extent(0, 0, 4, 2);
  driver.plain(gdsf::kBeginPictureBody);
  // The array is announced in the plain direction for each case; only the points of the next call
  // differ, so they alone decide the placement.
  driver.beginCells({0, 2, 4, 0, 4, 2, 4, 2}, gdsf::kPrecisionOneByte);
  driver.cells(c.cells, gdsf::kPrecisionOneByte, c.sent);
  EXPECT_EQ(driver.fetchError(), kNoError);
  driver.plain(gdsf::kCellArrayEnd);
  driver.plain(gdsf::kEndPicture);
  EXPECT_EQ(driver.fetchError(), kNoError);

  // The file is read while the device is still open, so the driver must have written it completely
  // by the end of the picture. The fixture closes the context later.
  const std::optional<Image> written = readPng(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->bytes, c.expected);
}

// With two columns over four pixels, 1 2 becomes 1 1 2 2. Starting at x = 4 turns 1 2 3 4 into 4 3
// 2 1, and starting at y = 0 puts the first row at the bottom. The last case covers y 1 to 0 only,
// and the untouched top row reads as 0.
INSTANTIATE_TEST_SUITE_P(Directions, PlacesCells,
                         ::testing::Values(PlacementCase{"Downwards",
                                                         {0, 2, 4, 0, 4, 2, 4, 2},
                                                         {1, 2, 3, 4, 5, 6, 7, 8},
                                                         {1, 2, 3, 4, 5, 6, 7, 8}},
                                           PlacementCase{"TwoPixelsACell",
                                                         {0, 2, 4, 0, 4, 2, 2, 2},
                                                         {1, 2, 5, 6},
                                                         {1, 1, 2, 2, 5, 5, 6, 6}},
                                           PlacementCase{"Mirrored",
                                                         {4, 2, 0, 0, 0, 2, 4, 2},
                                                         {1, 2, 3, 4, 5, 6, 7, 8},
                                                         {4, 3, 2, 1, 8, 7, 6, 5}},
                                           PlacementCase{"Upwards",
                                                         {0, 0, 4, 2, 4, 0, 4, 2},
                                                         {1, 2, 3, 4, 5, 6, 7, 8},
                                                         {5, 6, 7, 8, 1, 2, 3, 4}},
                                           PlacementCase{"BottomRowOnly",
                                                         {0, 1, 4, 0, 4, 1, 4, 1},
                                                         {9, 8, 7, 6},
                                                         {0, 0, 0, 0, 9, 8, 7, 6}}),
                         [](const auto &test) { return std::string(test.param.name); });

// Opening only looks at the name and succeeds; the missing folder matters first at activation.
// With no active device, beginning a picture is then a bad request, yet the device can be closed
// without deactivating it.
TEST_F(OutputDriver, UnwritableFileIsReportedAtActivationAndNothingIsWritten) {
  const std::string path = (scratch() / "no such folder" / "x.png").string();
  ASSERT_EQ(driver.open(path), 0);
  driver.activate(path);
  EXPECT_EQ(driver.fetchError(), error(od::kOutputFile, od::kOutputFileDetail));
  EXPECT_EQ(driver.fetchError(), kNoError);  // fetching clears it
  driver.beginPicture();
  EXPECT_EQ(driver.fetchError(), error(od::kBadRequest));
  EXPECT_EQ(driver.plain(gdsf::kCloseDevice), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OutputDriver, WriteFailureAtEndOfPictureIsReported) {
  // The file is made at activation; a folder put in its place makes the final write fail.
  const std::filesystem::path path = scratch() / "replaced.ppm";
  // Clears whatever an earlier run left under this name, a folder included, so that activation can
  // make its file.
  std::filesystem::remove_all(path);
  ASSERT_EQ(driver.open(path.string()), 0);
  driver.activate(path.string());
  ASSERT_EQ(driver.fetchError(), kNoError);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  driver.beginPicture();
  driver.extent(0, 0, 1, 1);
  driver.plain(gdsf::kBeginPictureBody);
  driver.beginCells({0, 1, 1, 0, 1, 1, 1, 1}, gdsf::kPrecisionOneByte);
  driver.cells({0, 1, 1, 0, 1, 1, 1, 1}, gdsf::kPrecisionOneByte, {7});
  driver.plain(gdsf::kCellArrayEnd);
  // Ending the cell array does not yet touch the file. The failure has to appear at the end of the
  // picture, where the write happens.
  EXPECT_EQ(driver.fetchError(), kNoError);
  driver.plain(gdsf::kEndPicture);
  EXPECT_EQ(driver.fetchError(), error(od::kOutputFile, od::kOutputFileDetail));
  std::filesystem::remove(path);
}

TEST_F(OutputDriver, RefusesUnusableNamesAndCallsOutOfOrder) {
  EXPECT_EQ(driver.open((scratch() / "picture.gif").string()), od::kUnsupported);
  // This name is just "png" without a dot, so it has no ending that could select a format.
  EXPECT_EQ(driver.open((scratch() / "png").string()), od::kUnsupported);
  EXPECT_EQ(driver.open(""), od::kUnsupported);
  driver.beginPicture();  // before the device is open
  EXPECT_EQ(driver.fetchError(), error(od::kBadRequest));

  const std::string path = (scratch() / "order.png").string();
  ASSERT_EQ(driver.open(path), 0);
  // One device at a time: a second open, even with the same name, is refused until the first is
  // closed.
  EXPECT_EQ(driver.open(path), od::kBadRequest);
  driver.activate(path);
  driver.beginPicture();
  driver.plain(gdsf::kBeginPictureBody);
  driver.beginCells({0, 2, 2, 0, 2, 2, 2, 2}, gdsf::kPrecisionOneByte);  // no extent yet
  EXPECT_EQ(driver.fetchError(), error(od::kBadRequest));
  driver.extent(0, 0, 2, 2);
  // The extent is now set, so the refusal comes from the precision, and with a different number
  // than the missing extent gave. Neither refusal ends the picture, as the next attempt succeeds.
  driver.beginCells({0, 2, 2, 0, 2, 2, 2, 2}, -16);
  EXPECT_EQ(driver.fetchError(), error(od::kUnsupported));
  driver.beginCells({0, 2, 2, 0, 2, 2, 2, 2}, gdsf::kPrecisionOneByte);
  EXPECT_EQ(driver.fetchError(), kNoError);

  // The first error waits until fetched; later ones are dropped.
  driver.cells({0, 2, 2, 0, 2, 2, 2, 2}, gdsf::kPrecisionThreeBytes, std::vector<uint8_t>(12));
  // R lies straight below P here, so a row of cells would run down the picture instead of across.
  // This error arrives while the precision mismatch from the call before is still waiting, and is
  // lost.
  driver.cells({0, 2, 2, 0, 0, 0, 2, 2}, gdsf::kPrecisionOneByte,
               std::vector<uint8_t>(4));  // skewed
  EXPECT_EQ(driver.fetchError(), error(od::kBadRequest));
  EXPECT_EQ(driver.fetchError(), kNoError);
  // The same skewed cells again, now with no error waiting, show that the earlier call had an
  // error of its own.
  driver.cells({0, 2, 2, 0, 0, 0, 2, 2}, gdsf::kPrecisionOneByte, std::vector<uint8_t>(4));
  EXPECT_EQ(driver.fetchError(), error(od::kUnsupported));

  // A picture ended before its cell array is dropped, and the file with it.
  driver.plain(gdsf::kEndPicture);
  driver.plain(gdsf::kDeactivateDevice);
  EXPECT_EQ(driver.fetchError(), kNoError);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(driver.plain(gdsf::kCloseDevice), 0);
  EXPECT_EQ(driver.plain(gdsf::kCloseDevice), od::kBadRequest);
}

struct FailureCase {
  const char *name;
  // Entry number, call count, error number and detail, separated by colons. "107:3:20:4" makes the
  // third call of entry 107 fail with 20/4. Without a count the first call is hit, and without
  // further numbers the error is 1/0.
  const char *fail_at;
  std::vector<std::string> events;
  bool file_written;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.fail_at; }

// Not built on the OutputDriver fixture, because the request must be in the environment before the
// library is loaded.
class FailsOnRequest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailsOnRequest, AtTheChosenEntry) {
  const FailureCase &c = GetParam();
  Driver driver;
  {
    // The variable is gone again before the play starts, so the driver has to take the request in
    // during load().
    ScopedFailAt failAt(c.fail_at);
    ASSERT_TRUE(driver.load());
  }
  // Six rows in strips of two make three strips. A request for the second or third strip is met,
  // while one for the ninth never is and leaves a normal import.
  const Play p{"requested.png", 4, 6, gdsf::kPrecisionOneByte, 4, 2, {}};
  std::filesystem::remove(scratch() / p.file);
  EXPECT_EQ(play(driver, p), c.events);
  EXPECT_EQ(std::filesystem::exists(scratch() / p.file), c.file_written);
}

// A file is expected where the picture was finished before the failure, or where the viewport
// status was merely noted. A request that cannot be parsed or names an entry out of range is not
// ignored: opening then returns 303.
INSTANTIATE_TEST_SUITE_P(
    Entries, FailsOnRequest,
    ::testing::Values(FailureCase{"SecondStrip", "107:2", {"strip 2: 1/0"}, false},
                      FailureCase{"StripWithNumber", "107:3:20:4", {"strip 3: 20/4"}, false},
                      FailureCase{"OpenStatus", "303::305", {"303: status 305"}, false},
                      FailureCase{"FetchAfterOpen", "300:1:76", {"open: 76/0"}, false},
                      FailureCase{"Activation", "305:1:302:269", {"activate: 302/269"}, false},
                      FailureCase{"EndPicture", "7", {"close: 1/0"}, false},
                      FailureCase{"Viewport", "310:1:9", {"310: status 9"}, true},
                      FailureCase{"CloseDevice", "307:1:165", {"307: status 165"}, true},
                      FailureCase{"CloseDriver", "308:1:-5", {"308: status -5"}, true},
                      FailureCase{"NotThisCall", "107:9", {}, true},
                      FailureCase{"Malformed", "107:x", {"303: status 303"}, false},
                      FailureCase{"EntryOutOfRange", "317", {"303: status 303"}, false}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(OutputDriverLibrary, LoadsThroughTheRuntimeLoaderAndReleasesOpenContexts) {
  LibraryRecord *library = UnxLoadSharedLib(OUTPUT_DRIVER_PATH);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->entry_count, 3);
  // The runtime lookup distinguishes upper and lower case, so this spelling must find nothing.
  EXPECT_EQ(UnxGetProcAddr(library, "c_opencgi"), nullptr);
  auto openCgi = asFunction<gdsf::OpenCgiFunction>(UnxGetProcAddr(library, "C_OpenCGI"));
  auto getTable = asFunction<gdsf::GetTableFunction>(UnxGetProcAddr(library, "C_GetGDSFAddr"));
  auto unload = asFunction<LibraryUnloadFunction>(UnxGetProcAddr(library, "UnLoadGDSF"));
  ASSERT_TRUE(openCgi != nullptr && getTable != nullptr && unload != nullptr);

  // Two contexts never closed with entry 308: one bound to this record, one to another.
  void *bound = openCgi(0);
  void *other = openCgi(0);
  ASSERT_TRUE(bound != nullptr && other != nullptr);
  *static_cast<gdsf::CgiContext *>(bound)->library_slot = library;
  LibraryRecord stranger{};
  *static_cast<gdsf::CgiContext *>(other)->library_slot = &stranger;
  const gdsf::TableAddress *table = getTable(bound);
  ASSERT_NE(table, nullptr);
  // Contexts share one table; what differs between them is the context passed to the entries.
  EXPECT_EQ(getTable(other), table);

  EXPECT_EQ(unload(&stranger), 0);  // releases only the other context; a 0 lets the library go
  // The bound context must still answer after the other was released. Closing a device that was
  // never opened gives the ordinary refusal.
  EXPECT_EQ(reinterpret_cast<gdsf::PlainEntry>(table[gdsf::kCloseDevice])(bound), od::kBadRequest);
  UnxFreeSharedLib(library);  // releases the bound one
}

}  // namespace

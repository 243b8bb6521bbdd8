// Imports played into the recording driver: the pictures, the strips and progress, the call
// order, the import sources, and every way an import can end early.
#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

#include "filter_fixture.h"
#include "ir_pcd/pcd_image.h"
#include "ir_pcd/pcd_pipeline.h"
#include "ir_pcd/stream.h"

namespace ir::filter::test {
namespace {

// Runs ImportFile against a driver that records its calls, then compares that record and the
// status log with expected values. pipelinePicture() decodes the same source directly through the
// PCD calls, so the pixel tests compare two routes to one picture rather than stored images. A
// test creates DriverModule first, which resets the record, then points the driver search at the
// recording driver, then builds an ImportContext and runs it. The driver folder is an environment
// variable shared by the whole process, so a test that needs the driver sets it itself.
struct Picture {
  int width = 0, height = 0, bytesPerPixel = 1;
  Bytes pixels;  // rows top first, no padding
};

// The picture the pipeline itself gives for the settings, in the driver's byte order.
Picture pipelinePicture(uint32_t resolution, uint32_t format, uint32_t transform,
                        const std::string &path = sceneFile()) {
  Picture picture;
  uint64_t file = 0;
  // The checks are EXPECT because the fatal ASSERT macros only compile in functions returning
  // void; after a failed step the caller goes on with whatever picture results.
  EXPECT_EQ(ioFileOpen(path.c_str(), "r", nullptr, &file), 1);
  PCDimageHandle image = nullptr;
  EXPECT_EQ(PCDopen(file, nullptr, &image), pcdSuccess);
  uint32_t stored = 0;
  PCDrect rect{};
  EXPECT_EQ(PCDsetResolution(image, resolution), pcdSuccess);
  EXPECT_EQ(PCDgetTransform(image, &stored), pcdSuccess);
  // OR adds the requested bits to those PCDgetTransform reports instead of replacing them. This
  // comes before PCDgetSize so that a turn that swaps the sides is already in the rectangle.
  EXPECT_EQ(PCDsetTransform(image, stored | transform), pcdSuccess);
  EXPECT_EQ(PCDsetFormat(image, format), pcdSuccess);
  EXPECT_EQ(PCDgetSize(image, &rect), pcdSuccess);
  picture.width = rect.right;
  picture.height = rect.bottom;
  picture.bytesPerPixel = format == 10 ? 1 : 3;
  const int64_t rowBytes = picture.width * picture.bytesPerPixel;
  picture.pixels.resize(static_cast<size_t>(rowBytes * picture.height));
  EXPECT_EQ(PCDgetBlock(image, nullptr, picture.pixels.data(), rowBytes), pcdSuccess);
  PCDclose(image);
  // Only format 11 has the first and third byte of a pixel exchanged; format 12 is compared just
  // as the pipeline returns it.
  if (format == 11)
    for (size_t i = 0; i + 2 < picture.pixels.size(); i += 3)
      std::swap(picture.pixels[i], picture.pixels[i + 2]);
  return picture;
}

// Keeps the recorded order. The pointers lead into driver.calls itself, so use them before the
// record is reset or the driver module is closed.
std::vector<const DriverCall *> callsOf(const RecordingDriver &driver, int entry) {
  std::vector<const DriverCall *> calls;
  for (const DriverCall &call : driver.calls)
    if (call.entry == entry) calls.push_back(&call);
  return calls;
}

size_t countOf(const RecordingDriver &driver, int entry) { return callsOf(driver, entry).size(); }

// Joins the strips in call order with nothing trimmed or sorted, so the result equals a whole
// picture only if they arrive top first and without row padding.
Bytes deliveredPixels(const RecordingDriver &driver) {
  Bytes pixels;
  for (const DriverCall *call : callsOf(driver, gdsf::kCellArray))
    pixels.insert(pixels.end(), call->pixels.begin(), call->pixels.end());
  return pixels;
}

struct PictureCase {
  uint32_t resolution, format, transform;
  // GoogleTest finds PrintTo through the argument type and shows a failing case as, for instance,
  // 3/11/0.
  friend void PrintTo(const PictureCase &c, std::ostream *os) {
    *os << c.resolution << "/" << c.format << "/" << c.transform;
  }
};

class ImportPicture : public ::testing::TestWithParam<PictureCase> {};

// Columns and rows are checked besides the pixels, because the same bytes cut into rows of another
// length would pass the pixel comparison alone.
TEST_P(ImportPicture, DeliversWhatThePipelineGives) {
  const PictureCase c = GetParam();
  DriverModule driver;
  ASSERT_TRUE(driver.loaded());
  useDriverFolder(true);
  ImportContext import(static_cast<int32_t>(c.format), static_cast<int32_t>(c.resolution),
                       static_cast<int32_t>(c.transform));
  ASSERT_EQ(import.run(sceneFile()), 0);
  const Picture expected = pipelinePicture(c.resolution, c.format, c.transform);
  const auto begin = callsOf(driver.state(), gdsf::kCellArrayBegin);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0]->values[6], expected.width);  // columns: no padding at Photo CD widths
  EXPECT_EQ(begin[0]->values[7], expected.height);
  EXPECT_TRUE(deliveredPixels(driver.state()) == expected.pixels);
  EXPECT_TRUE(import.log.reportedCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(FilterPictures, ImportPicture,
                         ::testing::Values(PictureCase{0, 10, 0}, PictureCase{0, 11, 0},
                                           PictureCase{1, 10, 0}, PictureCase{1, 11, 0},
                                           PictureCase{2, 10, 0}, PictureCase{2, 11, 0},
                                           PictureCase{3, 10, 0}, PictureCase{3, 11, 0},
                                           // turned and mirrored, and unconverted components
                                           PictureCase{1, 11, 4}, PictureCase{2, 10, 3},
                                           PictureCase{1, 12, 0}),
                         [](const ::testing::TestParamInfo<PictureCase> &param) {
                           // Parameter names may hold only letters, digits and underscores and
                           // must be unique in the suite, hence resolution1_format11_transform4.
                           const PictureCase &c = param.param;
                           return "resolution" + std::to_string(c.resolution) + "_format" +
                                  std::to_string(c.format) + "_transform" +
                                  std::to_string(c.transform);
                         });

// 4Base and 16Base, assembled strip by strip from an Image Pac that holds them.
class ImportHigherPicture : public ::testing::TestWithParam<PictureCase> {};

// Import and comparison both need sixteenBaseFile(): sceneFile(), the default of
// pipelinePicture(), holds no resolution 4 and ends with code 14 in the resolution_not_held case.
TEST_P(ImportHigherPicture, DeliversWhatThePipelineGives) {
  const PictureCase c = GetParam();
  DriverModule driver;
  ASSERT_TRUE(driver.loaded());
  useDriverFolder(true);
  ImportContext import(static_cast<int32_t>(c.format), static_cast<int32_t>(c.resolution),
                       static_cast<int32_t>(c.transform));
  ASSERT_EQ(import.run(sixteenBaseFile()), 0);
  const Picture expected = pipelinePicture(c.resolution, c.format, c.transform, sixteenBaseFile());
  const auto begin = callsOf(driver.state(), gdsf::kCellArrayBegin);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0]->values[6], expected.width);
  EXPECT_EQ(begin[0]->values[7], expected.height);
  EXPECT_TRUE(deliveredPixels(driver.state()) == expected.pixels);
  EXPECT_TRUE(import.log.reportedCodes().empty());
}

INSTANTIATE_TEST_SUITE_P(FilterHigherPictures, ImportHigherPicture,
                         ::testing::Values(PictureCase{4, 10, 0}, PictureCase{4, 11, 0},
                                           PictureCase{5, 10, 0}, PictureCase{5, 11, 0},
                                           PictureCase{4, 11, 4}),
                         [](const ::testing::TestParamInfo<PictureCase> &param) {
                           const PictureCase &c = param.param;
                           return "resolution" + std::to_string(c.resolution) + "_format" +
                                  std::to_string(c.format) + "_transform" +
                                  std::to_string(c.transform);
                         });

// The rows must add up to the height: for 3/11, 36 strips of 14 rows and a last one of 8 give 504
// + 8 = 512. A row there is 768 * 3 = 2304 bytes, so 14 rows take 32256 bytes and 15 would exceed
// 32768. The precision is -8 for the one-byte format and -24 for the three-byte ones.
struct StripCase {
  uint32_t resolution, format;
  int width, height, rowsPerStrip, strips, lastRows, precision;
  friend void PrintTo(const StripCase &c, std::ostream *os) {
    *os << c.resolution << "/" << c.format;
  }
};

class ImportStrips : public ::testing::TestWithParam<StripCase> {};

// Follows the strips with a y that starts at the picture height and falls to 0, because the rows
// are sent top first while the driver's y grows upwards.
TEST_P(ImportStrips, CutsThePictureAndReportsProgress) {
  const StripCase c = GetParam();
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(static_cast<int32_t>(c.format), static_cast<int32_t>(c.resolution));
  ASSERT_EQ(import.run(sceneFile()), 0);
  const RecordingDriver &d = driver.state();

  const auto extent = callsOf(d, gdsf::kExtent);
  ASSERT_EQ(extent.size(), 1u);
  EXPECT_EQ(extent[0]->values, (std::vector<int64_t>{0, 0, c.width, c.height}));
  EXPECT_EQ(callsOf(d, gdsf::kViewport)[0]->values, extent[0]->values);
  const auto begin = callsOf(d, gdsf::kCellArrayBegin);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0]->values, (std::vector<int64_t>{0, c.height, c.width, 0, c.width, c.height,
                                                    c.width, c.height, c.precision, 1, 1, 3, 0}));

  const auto strips = callsOf(d, gdsf::kCellArray);
  ASSERT_EQ(strips.size(), static_cast<size_t>(c.strips));
  std::vector<int32_t> progress;
  int y = c.height;
  for (int k = 0; k < c.strips; ++k) {
    const int r = k + 1 == c.strips ? c.lastRows : c.rowsPerStrip;
    // For 3/11 the first strip runs from y 512 down to 498, the second from 498 to 484 and the
    // last from 8 to 0.
    EXPECT_EQ(strips[static_cast<size_t>(k)]->values,
              (std::vector<int64_t>{0, y, c.width, y - r, c.width, y, c.width, r, c.precision, 1}))
        << "strip " << k;
    y -= r;
    // Integer division rounds down: 37 strips report 2, 5, 8 and so on, and only the last one
    // reaches 100.
    progress.push_back(100 * (k + 1) / c.strips);
  }
  EXPECT_EQ(y, 0);
  EXPECT_EQ(import.log.progress(), progress);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(import.setup().progress, 100);
}

// In format 10, 42 rows of 768 bytes again make 32256. The 192 by 128 picture needs just 24576
// bytes and fits in one strip, so its last strip is also its first.
INSTANTIATE_TEST_SUITE_P(FilterStrips, ImportStrips,
                         ::testing::Values(StripCase{3, 11, 768, 512, 14, 37, 8, -24},
                                           StripCase{3, 10, 768, 512, 42, 13, 8, -8},
                                           StripCase{1, 10, 192, 128, 128, 1, 128, -8},
                                           StripCase{1, 13, 192, 128, 56, 3, 16, -24}),
                         [](const ::testing::TestParamInfo<StripCase> &param) {
                           return "resolution" + std::to_string(param.param.resolution) +
                                  "_format" + std::to_string(param.param.format);
                         });

// Resolution 1 in format 10 fits in one strip, so 107 occurs once and the whole sequence can be
// written out.
TEST(Import, CallsTheDriverInOrder) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(10, 1);
  ASSERT_EQ(import.run(sceneFile()), 0);
  const RecordingDriver &d = driver.state();
  // Errors surface at 300, which does not follow every entry: one left by 58 shows only after 6,
  // and one left by 144 only after 306. Moving a check changes the point at which such an error
  // ends the import.
  EXPECT_EQ(d.entries(), (std::vector<int>{316, 303, 300, 305, 300, 5, 300, 58,  51,  310, 6,
                                           300, 143, 107, 300, 144, 7, 306, 300, 307, 308}));
  EXPECT_EQ(d.events, (std::vector<std::string>{"C_OpenCGI", "C_GetGDSFAddr", "UnLoadGDSF"}));
  EXPECT_NE(d.librarySlot, nullptr);

  // ImportContext fills strings 0 and 2 only; the unset one between them arrives as an empty text,
  // so the positions are kept.
  EXPECT_EQ(callsOf(d, 316)[0]->texts, (std::vector<std::string>{"first", "", "third"}));
  // run() passes "arg two" ahead of "arg one" to ImportFile, but the driver receives them the
  // other way round. The values include driver_open_argument and the address of the caller's own
  // status record, not of a copy.
  const DriverCall &open = *callsOf(d, 303)[0];
  EXPECT_EQ(open.texts, (std::vector<std::string>{"arg one", "arg two"}));
  EXPECT_EQ(open.values,
            (std::vector<int64_t>{0, 0x5151, reinterpret_cast<intptr_t>(&import.status())}));
  EXPECT_EQ(callsOf(d, 305)[0]->texts, (std::vector<std::string>{"arg one"}));
  EXPECT_EQ(callsOf(d, 5)[0]->texts, (std::vector<std::string>{"PICTURE 1"}));
  // The values are recorded as integers, so the double 1.0 is compared by its bit pattern.
  EXPECT_EQ(callsOf(d, 51)[0]->values, (std::vector<int64_t>{2, std::bit_cast<int64_t>(1.0)}));

  // The progress range first, then one progress report per strip; nothing reported.
  ASSERT_EQ(import.log.calls.size(), 2u);
  const StatusCall &range = import.log.calls[0];
  EXPECT_EQ(std::vector<int32_t>({range.kind, range.code, range.value1, range.value2}),
            (std::vector<int32_t>{0, -1, 0, 100}));
  EXPECT_EQ(import.log.progress(), (std::vector<int32_t>{100}));
  // The binding belongs to one import and must be gone once the library is released, while the
  // source path stays in the setup.
  EXPECT_EQ(import.setup().driver_binding, nullptr);
  EXPECT_STREQ(import.setup().source_path, sceneFile().c_str());
}

TEST(Import, ReadsAMemorySource) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(11, 2);
  import.useMemorySource(sceneImagePac());
  // The source is the block in the status record. The expected picture comes from sceneFile(),
  // which holds the same bytes.
  ASSERT_EQ(import.run(""), 0);
  EXPECT_TRUE(deliveredPixels(driver.state()) == pipelinePicture(2, 11, 0).pixels);
}

TEST(Import, ReadsACallbackSourceSetByEscape) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(10, 1);
  CallbackSource source{&sceneImagePac()};
  void *callback = nullptr;
  StreamCallback fn = &serveSource;
  // xEscapeSetup takes a void pointer, so the function pointer is copied over bytewise instead of
  // being cast.
  std::memcpy(&callback, &fn, sizeof callback);
  ASSERT_EQ(xEscapeSetup(import.handle(), 81, 8, callback, nullptr, 0), 0);
  import.context().source_object = &source;
  // Here the text names no file: serveSource() finds its bytes through source_object.
  ASSERT_EQ(import.run("host object"), 0);
  EXPECT_EQ(source.opens, 1);
  EXPECT_EQ(source.closes, 1);
  EXPECT_TRUE(deliveredPixels(driver.state()) == pipelinePicture(1, 10, 0).pixels);
}

// Ways an import ends early: the code it returns, the codes reported, and which of the
// picture and device calls it still made.
struct FailureCase {
  const char *name;
  // Runs after the driver record is reset and just before the import. The source path comes by
  // reference so that a case can replace it.
  std::function<void(RecordingDriver &, ImportContext &, std::string &)> prepare;
  int32_t result;
  std::vector<int32_t> reported;
  // The test checks driverBound by counting kCloseDriver and deviceClosed by counting
  // kDeactivateDevice. A begin_picture failure thus has picture true, endPicture false and
  // deviceClosed true.
  bool driverBound, picture, endPicture, deviceClosed;
  friend void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }
};

class ImportFailure : public ::testing::TestWithParam<FailureCase> {};

// onCall counts the calls of that entry from 1, so 2 lets the first strip through. The detail can
// change the resulting code: 302 on a strip gives 9 with detail 269 but 14 with detail 0.
void failAt(RecordingDriver &d, int entry, int16_t number, int16_t detail = 0, int onCall = 1) {
  d.failEntry = entry;
  d.failNumber = number;
  d.failDetail = detail;
  d.failOnCall = onCall;
}

TEST_P(ImportFailure, EndsWithItsCodeReportedOnce) {
  const FailureCase &c = GetParam();
  DriverModule driver;
  ASSERT_TRUE(driver.loaded());
  useDriverFolder(true);
  ImportContext import(11, 3);
  std::string source = sceneFile();
  c.prepare(driver.state(), import, source);
  EXPECT_EQ(import.run(source), c.result);
  // Only calls of kind 3 are listed. A confirmed stop is asked as kind 2, so it returns 61 with an
  // empty list.
  EXPECT_EQ(import.log.reportedCodes(), c.reported);
  const RecordingDriver &d = driver.state();
  EXPECT_EQ(countOf(d, gdsf::kBeginPicture), c.picture ? 1u : 0u);
  EXPECT_EQ(countOf(d, gdsf::kEndPicture), c.endPicture ? 1u : 0u);
  EXPECT_EQ(countOf(d, gdsf::kDeactivateDevice), c.deviceClosed ? 1u : 0u);
  EXPECT_EQ(countOf(d, gdsf::kCloseDriver), c.driverBound ? 1u : 0u);
  // A library that was loaded is unloaded again, whatever happened.
  const bool loaded = std::count(d.events.begin(), d.events.end(), "C_OpenCGI") != 0;
  // A case that never opens the library, such as format_9, must not unload it either.
  EXPECT_EQ(std::count(d.events.begin(), d.events.end(), "UnLoadGDSF"), loaded ? 1 : 0);
  EXPECT_EQ(import.setup().driver_binding, nullptr);
}

using D = RecordingDriver;
using I = ImportContext;
using S = std::string;

// The flags show how far the import got and what it must still undo. A failed activation closes
// the driver without deactivating the device; once kBeginPicture has succeeded, a failure still
// ends picture, device and driver. Errors while closing differ: one at 307 turns the result into
// 19, one at 308 leaves it 0.
INSTANTIATE_TEST_SUITE_P(
    FilterPaths, ImportFailure,
    ::testing::Values(
        FailureCase{"format_9", [](D &, I &i, S &) { i.setup().options.output_format = 9; }, -1, {-1}, false, false,
                    false, false},
        FailureCase{"format_14", [](D &, I &i, S &) { i.setup().options.output_format = 14; }, -1, {-1}, false,
                    false, false, false},
        FailureCase{"no_driver_library", [](D &, I &, S &) { useDriverFolder(false); }, 27, {27}, false, false, false,
                    false},
        FailureCase{"driver_without_table", [](D &d, I &, S &) { d.withoutTable = true; }, 27, {27}, false, false,
                    false, false},
        // Errors left by entries whose results are not looked at surface at the next check.
        FailureCase{"driver_strings", [](D &d, I &, S &) { failAt(d, 316, 21); }, 12, {12}, true, false, false,
                    false},
        FailureCase{"extent", [](D &d, I &, S &) { failAt(d, 58, 161); }, 13, {13}, true, true, true, true},
        FailureCase{"cell_array_begin", [](D &d, I &, S &) { failAt(d, 143, 168); }, 25, {25}, true, true, true,
                    true},
        FailureCase{"cell_array_end", [](D &d, I &, S &) { failAt(d, 144, 20); }, 65, {65}, true, true, true, true},
        FailureCase{"device_open_status", [](D &d, I &, S &) { failAt(d, 303, 303); }, 15, {15}, true, false, false,
                    false},
        FailureCase{"device_open_warning", [](D &d, I &, S &) { failAt(d, 303, 76); }, 0, {}, true, true, true, true},
        FailureCase{"device_activation", [](D &d, I &, S &) { failAt(d, 305, 20); }, 65, {65}, true, false, false,
                    false},
        FailureCase{"begin_picture", [](D &d, I &, S &) { failAt(d, 5, 161); }, 13, {13}, true, true, false, true},
        FailureCase{"begin_picture_body", [](D &d, I &, S &) { failAt(d, 6, 168); }, 25, {25}, true, true, true,
                    true},
        FailureCase{"second_strip", [](D &d, I &, S &) { failAt(d, 107, 302, 269, 2); }, 9, {9}, true, true, true,
                    true},
        FailureCase{"device_deactivation", [](D &d, I &, S &) { failAt(d, 306, 21); }, 12, {12}, true, true, true,
                    true},
        FailureCase{"device_close_status", [](D &d, I &, S &) { failAt(d, 307, 304); }, 19, {19}, true, true, true,
                    true},
        FailureCase{"driver_close_status", [](D &d, I &, S &) { failAt(d, 308, 300); }, 0, {}, true, true, true,
                    true},
        FailureCase{"not_a_photo_cd",
                    [](D &, I &, S &s) {
                      s = scratchPath("not_a_photo_cd.pcd");
                      // The file opens but holds no Image Pac. The flags place this failure after
                      // the device is activated and before kBeginPicture, so no picture is begun
                      // for it.
                      writeText(s, std::string(8192, 'x'));
                    },
                    7, {7}, true, false, false, true},
        FailureCase{"missing_source", [](D &, I &, S &s) { s = scratchPath("missing.pcd"); }, 7, {7}, true, false,
                    false, true},
        FailureCase{"resolution_not_held", [](D &, I &i, S &) { i.setup().options.resolution = 4; }, 14, {14}, true,
                    true, true, true},
        FailureCase{"stop_after_third_strip", [](D &, I &i, S &) { i.log.stopAtProgressReport = 3; }, 61, {}, true,
                    true, true, true},
        FailureCase{"stop_not_confirmed",
                    [](D &, I &i, S &) {
                      i.log.stopAtProgressReport = 3;
                      // The third progress report still asks for a stop, but answering 0 to the
                      // confirmation withdraws it, and the import runs on to result 0.
                      i.log.confirmAnswer = 0;
                    },
                    0, {}, true, true, true, true}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

TEST(Import, StopsAfterTheStripAskedFor) {
  DriverModule driver;
  useDriverFolder(true);
  // escape_state is set beforehand so that finding 0 afterwards shows that the import cleared it.
  ImportContext import(11, 3);
  import.setup().escape_state = 5;
  import.log.stopAtProgressReport = 3;
  ASSERT_EQ(import.run(sceneFile()), 61);
  // The stop takes effect once the third of 37 strips is delivered, at 8 percent, and
  // kCellArrayEnd is skipped.
  EXPECT_EQ(countOf(driver.state(), gdsf::kCellArray), 3u);
  EXPECT_EQ(countOf(driver.state(), gdsf::kCellArrayEnd), 0u);
  EXPECT_EQ(import.setup().escape_state, 0);
  // The question must be the last call logged, so neither progress nor a report may follow it.
  const StatusCall &confirmation = import.log.calls.back();
  EXPECT_EQ(std::vector<int32_t>({confirmation.kind, confirmation.code}),
            (std::vector<int32_t>{2, 61}));
  EXPECT_EQ(confirmation.arguments, std::vector<uint64_t>(kReportArguments, 0));
}

TEST(Import, ReportsABadFormatWithItsValue) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(9, 3);
  ASSERT_EQ(import.run(sceneFile()), -1);
  // A single call means that the format is refused before even the progress range is sent.
  ASSERT_EQ(import.log.calls.size(), 1u);
  EXPECT_EQ(import.log.calls[0].arguments[0], 9u);
  EXPECT_TRUE(driver->events.empty());
}

TEST(Import, AcknowledgesAStripErrorToTheDriver) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(10, 3);
  failAt(driver.state(), 107, 302, 0, 2);
  ASSERT_EQ(import.run(sceneFile()), 14);
  const std::vector<int> entries = driver->entries();
  // Searching from one past the first 107 finds the second strip, the one set to fail.
  const auto second =
      std::find(std::find(entries.begin(), entries.end(), 107) + 1, entries.end(), 107);
  ASSERT_NE(second, entries.end());
  // 301 follows the check only after an error; the order in CallsTheDriverInOrder does not contain
  // it. The picture is then ended by 7 without 144.
  EXPECT_EQ(std::vector<int>(second, second + 4), (std::vector<int>{107, 300, 301, 7}));
}

TEST(Import, RunsWithoutAStatusRecord) {
  DriverModule driver;
  useDriverFolder(true);
  ImportContext import(10, 0);
  import.context().status_record = nullptr;
  // With no status record the import has nowhere to send progress, yet must deliver the same
  // pixels.
  ASSERT_EQ(import.run(sceneFile()), 0);
  EXPECT_TRUE(deliveredPixels(driver.state()) == pipelinePicture(0, 10, 0).pixels);
  EXPECT_TRUE(import.log.calls.empty());
}

TEST(Import, WithoutASetupIsRefused) {
  InterpretStructure context{};
  // The zeroed context has a null setup, and the second call has no context at all. Both give 27,
  // as a driver library that cannot be found does.
  EXPECT_EQ(ImportFile(nullptr, "", "", "", &context), 27);
  EXPECT_EQ(ImportFile(nullptr, "", "", "", nullptr), 27);
}

}  // namespace
}  // namespace ir::filter::test

// Driver error mapping, the status function exchanges and the device calls, on a table of
// entries made here.
#include <bit>

#include "filter_fixture.h"

namespace ir::filter::test {
namespace {

TEST(Maperror, MapsDriverNumbersToFilterCodes) {
  struct Case {
    uint32_t number;
    int32_t detail, code;
  };
  // Many cases sit on the edges of a range: 20 gives 65, 21 and 26 give 12, and 27 is back at 26.
  // The detail matters for 302, where 269 gives 9 and 0 gives 14. The negative number arrives as a
  // large unsigned one and gets 26.
  const Case cases[] = {{0, 0, 0},    {1, 0, 26},   {19, 0, 26},
                        {20, 0, 65},  {21, 0, 12},  {26, 0, 12},
                        {27, 0, 26},  {76, 0, 0},   {160, 0, 26},
                        {161, 0, 13}, {165, 0, 13}, {166, 0, 13},
                        {167, 0, 26}, {168, 0, 25}, {169, 0, 26},
                        {300, 0, 27}, {301, 0, 23}, {302, 269, 9},
                        {302, 0, 14}, {303, 0, 15}, {304, 0, 19},
                        {305, 0, 19}, {306, 0, 26}, {900, 0, 26},
                        {901, 0, 61}, {902, 0, 26}, {static_cast<uint32_t>(-5), 0, 26}};
  for (const Case &c : cases)
    EXPECT_EQ(maperror(c.number, c.detail), c.code) << c.number << "/" << c.detail;
}

// Wires setup to status and status to log, all inside one object. A copy would still point into
// the original, so use it in place.
struct Harness {
  SetupRecord setup{};
  StatusRecord status{};
  StatusLog log;
  Harness() {
    status.context = &log;
    status.status_function = &recordStatus;
    setup.status_record = &status;
  }
};

TEST(StatusExchange, ReportsCarryTheClassOfTheirCode) {
  Harness h;
  EXPECT_EQ(qmxgen_error(h.setup, 60, {7, 8}), 0);
  EXPECT_EQ(message(h.setup, 784), 0);
  EXPECT_EQ(ask_yesno(h.setup, 7), 0);
  ASSERT_EQ(h.log.calls.size(), 3u);
  EXPECT_EQ(h.log.calls[0].kind, 3);
  EXPECT_EQ(h.log.calls[0].reportClass, 1);
  // The report hands over a full-length argument list: the two values given come first and the
  // rest must be zero.
  std::vector<uint64_t> arguments(kReportArguments, 0);
  arguments[0] = 7;
  arguments[1] = 8;
  EXPECT_EQ(h.log.calls[0].arguments, arguments);
  EXPECT_EQ(std::vector<int32_t>({h.log.calls[1].kind, h.log.calls[1].reportClass}),
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(std::vector<int32_t>({h.log.calls[2].kind, h.log.calls[2].reportClass}),
            (std::vector<int32_t>{2, 0}));
  // A non-zero answer to a report stops.
  h.log.reportAnswer = 1;
  // The result is the stop code 61, not the reported code 14.
  EXPECT_EQ(qmxgen_error(h.setup, 14), 61);
}

TEST(StatusExchange, ProgressStopsOnlyWhenConfirmed) {
  Harness h;
  h.setup.progress = 40;
  h.setup.escape_state = 3;
  h.log.stopAtProgressReport = 1;
  // Refuses the question that follows the stop request, so the import goes on and escape_state
  // keeps its 3.
  h.log.confirmAnswer = 0;
  EXPECT_EQ(esc_chk(h.setup), 0);
  EXPECT_EQ(h.setup.escape_state, 3);
  // One progress report, then the question whether to stop, which is kind 2 with code 61.
  ASSERT_EQ(h.log.calls.size(), 2u);
  EXPECT_EQ(h.log.calls[0].value1, 40);
  EXPECT_EQ(std::vector<int32_t>({h.log.calls[1].kind, h.log.calls[1].code}),
            (std::vector<int32_t>{2, 61}));

  // Brings back the default answer to the question, which confirms the stop. The log is assigned
  // in place, so the status record still points to it.
  h.log = StatusLog{};
  h.log.stopAtProgressReport = 1;
  EXPECT_EQ(esc_chk(h.setup), 61);
  EXPECT_EQ(h.setup.escape_state, 0);
}

TEST(StatusExchange, WithoutAStatusFunctionNothingIsReported) {
  Harness h;
  // The links are cut one after another: first the function, then the status record, and last a
  // call with null pointers. Each returns 0 and logs nothing.
  h.status.status_function = nullptr;
  EXPECT_EQ(esc_chk(h.setup), 0);
  EXPECT_EQ(qmxgen_error(h.setup, 14), 0);
  h.setup.status_record = nullptr;
  EXPECT_EQ(esc_chk(h.setup), 0);
  EXPECT_EQ(CallGetSet_Status(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(h.log.calls.empty());
}

// A table of entries recording into one list.
std::vector<std::pair<int, std::vector<int64_t>>> entryLog;
// The status that openDevice returns, set by a test after its harness is built, since the
// constructor clears it.
int16_t openStatus = 0;

int16_t viewportMode(void *, int16_t mode, int64_t bits) {
  entryLog.push_back({51, {mode, bits}});
  return 0;
}
int16_t viewport(void *, const gdsf::CoordinateCell *cells) {
  entryLog.push_back({310,
                      {static_cast<int64_t>(cells[0]), static_cast<int64_t>(cells[1]),
                       static_cast<int64_t>(cells[2]), static_cast<int64_t>(cells[3])}});
  // A distinct non-zero value, so the tests can see SetViewport pass the entry's status on.
  return 9;
}
int16_t openDevice(void *, const char *, const char *, int32_t, uint64_t, void *) {
  entryLog.push_back({303, {}});
  return openStatus;
}
int16_t activate(void *, const char *) {
  entryLog.push_back({305, {}});
  return 0;
}

// The log and open status are globals because the entries are plain functions, so each harness
// clears them. The binding points into this object's own table.
struct TableHarness : Harness {
  gdsf::TableAddress table[gdsf::kTableEntries] = {};
  gdsf::DriverBinding binding{nullptr, nullptr, table};
  TableHarness() {
    entryLog.clear();
    openStatus = 0;
    table[51] = reinterpret_cast<gdsf::TableAddress>(&viewportMode);
    table[310] = reinterpret_cast<gdsf::TableAddress>(&viewport);
    table[303] = reinterpret_cast<gdsf::TableAddress>(&openDevice);
    table[305] = reinterpret_cast<gdsf::TableAddress>(&activate);
    setup.driver_binding = &binding;
  }
};

TEST(DeviceCalls, ViewportTakesIntegerCellsAndSkipsModeOne) {
  TableHarness h;
  // The high bits tell the two forms apart. With second argument 0 just the low 16 bits arrive, so
  // 0xABCD0000FFFE becomes 0xFFFE and 0x10007 becomes 7; with 1 the cell arrives whole.
  const uint64_t points[4] = {0xABCD0000FFFEull, 5, 0x10007, 768};
  EXPECT_EQ(SetViewport(h.setup, 0, points, 1), 9);
  ASSERT_EQ(entryLog.size(), 1u);
  EXPECT_EQ(entryLog[0].second, (std::vector<int64_t>{0xFFFE, 5, 7, 768}));

  entryLog.clear();
  // Mode 2 is sent to entry 51 before the viewport, with the scale 1.0 as the bits of a double.
  // Mode 1 above made no such call.
  EXPECT_EQ(SetViewport(h.setup, 1, points, 2), 9);
  ASSERT_EQ(entryLog.size(), 2u);
  EXPECT_EQ(entryLog[0].second, (std::vector<int64_t>{2, std::bit_cast<int64_t>(1.0)}));
  EXPECT_EQ(entryLog[1].second[0], static_cast<int64_t>(0xABCD0000FFFEull));
}

TEST(DeviceCalls, AnOpenStatusThatMapsToZeroLeavesTheDeviceOpen) {
  TableHarness h;
  // 76 is a non-zero driver number that maperror turns into 0, so the open counts as successful.
  openStatus = 76;
  EXPECT_EQ(OpenDevice(h.setup), 0);
  ASSERT_EQ(entryLog.size(), 1u);
  EXPECT_EQ(entryLog[0].first, 303);
  // The host heard of the progress range and of nothing else.
  ASSERT_EQ(h.log.calls.size(), 1u);
  EXPECT_EQ(h.log.calls[0].code, -1);
}

TEST(DriverBinding, AMissingLibraryIsReportedOnStandardError) {
  useDriverFolder(false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenGDSF(nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error: unable to find filter: libvq_unx2.so\n");
}

TEST(DriverBinding, BindsAndReleasesTheRecordingDriver) {
  DriverModule driver;
  useDriverFolder(true);
  gdsf::DriverBinding *binding = OpenGDSF(nullptr);
  ASSERT_NE(binding, nullptr);
  // Shows that the filter stored its library record through the context the driver gave it.
  EXPECT_EQ(driver->librarySlot, binding->library);
  // Entry 308 returns its failure as a status, so -3 comes straight back from CloseGDSF. The
  // library must be unloaded all the same, as the last event shows.
  driver->failEntry = 308;
  driver->failNumber = -3;
  EXPECT_EQ(CloseGDSF(binding), -3);
  EXPECT_EQ(driver->events.back(), "UnLoadGDSF");
}

}  // namespace
}  // namespace ir::filter::test

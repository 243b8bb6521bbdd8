// One device of the driver: the state behind a CGI context, from device open to close.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "filter/output_driver_binding.h"
#include "host/output_driver/output_driver.h"
#include "host/output_driver/picture.h"
#include "host/output_driver/picture_file.h"

namespace ir::output_driver {

struct DriverError {
  int16_t number;
  int16_t detail;
};

// One planned failure: the call-th call of entry fails with error.
struct FailurePlan {
  int32_t entry = -1;  // none
  int32_t call = 1;
  DriverError error{kInjectedFailure, 0};
  bool malformed = false;
};

// "<entry>[:<call>[:<number>[:<detail>]]]"; null or empty gives no failure.
FailurePlan parseFailurePlan(const char *text) noexcept;

class Device {
 public:
  explicit Device(const FailurePlan &plan) noexcept : plan_(plan) {}

  // Counts the call and tells whether it is the planned failure; the caller then fails
  // with plannedError().
  bool failsNow(gdsf::Entry entry) noexcept;
  DriverError plannedError() const noexcept { return plan_.error; }

  // Keeps the first error until it is fetched.
  void raise(DriverError error) noexcept;
  void raise(int16_t number) noexcept { raise(DriverError{number, 0}); }
  std::optional<DriverError> fetchError() noexcept;

  int16_t open(const char *output_name) noexcept;  // status
  void activate(const char *output_name) noexcept;
  void beginPicture() noexcept;
  void setExtent(const gdsf::CoordinateCell *cells) noexcept;
  void beginBody() noexcept;
  void beginCellArray(const gdsf::CoordinateCell *points, const gdsf::DimensionCell *dimensions,
                      int16_t precision) noexcept;
  void drawCells(const gdsf::CoordinateCell *points, const gdsf::DimensionCell *dimensions,
                 int16_t precision, const uint8_t *rows) noexcept;
  void endCellArray() noexcept;
  void endPicture() noexcept;
  void deactivate() noexcept;
  int16_t close() noexcept;  // status

 private:
  enum class Stage { kClosed, kOpen, kActive, kPicture, kBody, kCells, kCellsEnded };

  bool pictureBegun() const noexcept { return stage_ >= Stage::kPicture; }
  void dropPicture() noexcept;

  FailurePlan plan_;
  std::array<int32_t, gdsf::kTableEntries> calls_{};
  std::optional<DriverError> pending_;

  Stage stage_ = Stage::kClosed;
  std::array<char, 4096> output_name_{};
  FileKind kind_ = FileKind::kPng;
  bool file_created_ = false;
  bool picture_written_ = false;

  std::optional<Extent> extent_;
  int16_t precision_ = 0;
  Picture picture_;
};

}  // namespace ir::output_driver

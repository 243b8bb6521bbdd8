/*
 * Drives one output file through a strict sequence of stages: open, activate, begin picture, set
 * extent, begin body, begin, draw and end the cell array, end picture, deactivate, close. A call
 * made at the wrong stage is refused. Opening and closing return their error directly, while the
 * calls between them leave it pending for fetchError. Cells are drawn into a picture in memory,
 * which reaches the file only when the picture ends. A failure plan parsed from text names one
 * entry and the call at which it is to fail.
 */
#include "host/output_driver/device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ir::output_driver {
namespace {

// One field of the plan; an empty field keeps the default. False for anything but a decimal
// number within [low, high].
bool parseField(const char *&cursor, int64_t low, int64_t high, int64_t &value) noexcept {
  // The cursor stays on the separator or the end, and value keeps what the caller put there.
  if (*cursor == ':' || *cursor == '\0') return true;
  char *end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  const long long parsed = std::strtoll(cursor, &end, 10);
  if (end == cursor || errno != 0 || parsed < low || parsed > high) return false;
  if (*end != ':' && *end != '\0') return false;
  value = parsed;
  cursor = end;
  return true;
}

// Cells come in x, y pairs, so index counts points: point 1 is read from cells 2 and 3.
Point pointAt(const gdsf::CoordinateCell *cells, size_t index) noexcept {
  return Point{gdsf::cellInteger(cells[2 * index]), gdsf::cellInteger(cells[2 * index + 1])};
}

// 0 means the precision is not supported; beginCellArray relies on that.
int32_t channelsFor(int16_t precision) noexcept {
  if (precision == gdsf::kPrecisionThreeBytes) return 3;
  if (precision == gdsf::kPrecisionOneByte) return 1;
  return 0;
}

constexpr DriverError kOutputFileError{kOutputFile, kOutputFileDetail};

}  // namespace

// Reads entry:call:number:detail, where only the entry is required and later fields may be empty
// or left off. For example, "5::-3" picks entry 5, keeps the default call and detail, and sets the
// error number to -3. Null or empty text gives the default plan.
FailurePlan parseFailurePlan(const char *text) noexcept {
  FailurePlan plan;
  if (text == nullptr || *text == '\0') return plan;
  constexpr int64_t kShortLow = std::numeric_limits<int16_t>::min();
  constexpr int64_t kShortHigh = std::numeric_limits<int16_t>::max();
  int64_t entry = -1;
  int64_t call = plan.call;
  int64_t number = plan.error.number;
  int64_t detail = plan.error.detail;
  const char *cursor = text;
  bool ok = *cursor != ':' && parseField(cursor, 0, gdsf::kTableEntries - 1, entry);
  int64_t *const rest[] = {&call, &number, &detail};
  const int64_t lows[] = {1, kShortLow, kShortLow};
  const int64_t highs[] = {std::numeric_limits<int32_t>::max(), kShortHigh, kShortHigh};
  for (size_t i = 0; ok && i < 3 && *cursor == ':'; ++i) {
    ++cursor;
    ok = parseField(cursor, lows[i], highs[i], *rest[i]);
  }
  // Text left over, such as a fifth field, is malformed too. The plan then keeps its defaults
  // apart from the flag, on which open refuses to start.
  if (!ok || *cursor != '\0') {
    plan.malformed = true;
    return plan;
  }
  plan.entry = static_cast<int32_t>(entry);
  plan.call = static_cast<int32_t>(call);
  plan.error = DriverError{static_cast<int16_t>(number), static_cast<int16_t>(detail)};
  return plan;
}

// Must run once for each call of an entry, since it does the counting. With a planned call of 3,
// the first two calls pass, the third fails and the fourth passes again. The count stops at the
// largest int32_t rather than overflow.
bool Device::failsNow(gdsf::Entry entry) noexcept {
  const auto index = static_cast<size_t>(entry);
  if (calls_[index] < std::numeric_limits<int32_t>::max()) ++calls_[index];
  return plan_.entry == entry && calls_[index] == plan_.call;
}

void Device::raise(DriverError error) noexcept {
  // The first error wins, so follow-on errors cannot hide the cause; fetchError clears it and
  // makes room for the next.
  if (!pending_) pending_ = error;
}

std::optional<DriverError> Device::fetchError() noexcept {
  std::optional<DriverError> error = pending_;
  pending_.reset();
  return error;
}

int16_t Device::open(const char *output_name) noexcept {
  if (stage_ != Stage::kClosed || plan_.malformed || output_name == nullptr) return kBadRequest;
  // A length equal to the buffer size means there is no room for the terminator, which the copy
  // below takes along with its length + 1 bytes.
  const size_t length = strnlen(output_name, output_name_.size());
  if (length == 0 || length == output_name_.size() || !fileKindFor(output_name, kind_))
    return kUnsupported;
  std::memcpy(output_name_.data(), output_name, length + 1);
  file_created_ = false;
  picture_written_ = false;
  stage_ = Stage::kOpen;
  return 0;
}

// The file is made here so that an unusable output name fails before any picture is sent.
void Device::activate(const char *) noexcept {
  if (stage_ != Stage::kOpen) return raise(kBadRequest);
  std::FILE *file = std::fopen(output_name_.data(), "wb");
  if (file == nullptr) return raise(kOutputFileError);
  std::fclose(file);
  file_created_ = true;
  // Reached only once the file exists; after a failure the device stays open and can be activated
  // again.
  stage_ = Stage::kActive;
}

void Device::beginPicture() noexcept {
  if (stage_ != Stage::kActive) return raise(kBadRequest);
  stage_ = Stage::kPicture;
}

void Device::setExtent(const gdsf::CoordinateCell *cells) noexcept {
  // Refused once the cell array has begun, because the picture is sized from the extent. Before
  // that, a later extent replaces an earlier one.
  if ((stage_ != Stage::kPicture && stage_ != Stage::kBody) || cells == nullptr)
    return raise(kBadRequest);
  const Point low = pointAt(cells, 0);
  const Point high = pointAt(cells, 1);
  // Both sides must be longer than zero, so an empty or reversed extent is refused and the
  // previous one is kept.
  if (low.x >= high.x || low.y >= high.y) return raise(kBadRequest);
  extent_ = Extent{low.x, low.y, high.x, high.y};
}

void Device::beginBody() noexcept {
  if (stage_ != Stage::kPicture) return raise(kBadRequest);
  stage_ = Stage::kBody;
}

void Device::beginCellArray(const gdsf::CoordinateCell *points,
                            const gdsf::DimensionCell *dimensions, int16_t precision) noexcept {
  if (stage_ != Stage::kBody || !extent_ || points == nullptr || dimensions == nullptr)
    return raise(kBadRequest);
  const int32_t channels = channelsFor(precision);
  if (channels == 0) return raise(kUnsupported);
  // Sized by the extent, not by the cell dimensions. The stage moves on only after the pixels are
  // allocated.
  picture_ = makePicture(*extent_, channels);
  if (!picture_.pixels) return raise(kNoMemory);
  precision_ = precision;
  stage_ = Stage::kCells;
}

void Device::drawCells(const gdsf::CoordinateCell *points, const gdsf::DimensionCell *dimensions,
                       int16_t precision, const uint8_t *rows) noexcept {
  // May be called repeatedly until the array ends, but with the precision it began with, since
  // that fixed the picture's channels.
  if (stage_ != Stage::kCells || points == nullptr || dimensions == nullptr ||
      precision != precision_)
    return raise(kBadRequest);
  const CellArray cells{pointAt(points, 0),
                        pointAt(points, 1),
                        pointAt(points, 2),
                        gdsf::cellInteger(dimensions[0]),
                        gdsf::cellInteger(dimensions[1]),
                        picture_.channels,
                        rows};
  switch (drawCellArray(picture_, *extent_, cells)) {
  case DrawResult::kDrawn:
    return;
  case DrawResult::kBadCells:
    return raise(kBadRequest);
  case DrawResult::kSkewed:
    return raise(kUnsupported);
  case DrawResult::kBeyondExtent:
    return raise(kOutsideExtent);
  }
}

void Device::endCellArray() noexcept {
  if (stage_ != Stage::kCells) return raise(kBadRequest);
  stage_ = Stage::kCellsEnded;
}

// Only a picture whose cell array was ended is written: an import that stops or fails on the
// way leaves no half-drawn file behind.
void Device::endPicture() noexcept {
  if (!pictureBegun()) return raise(kBadRequest);
  if (stage_ == Stage::kCellsEnded) {
    if (writePicture(output_name_.data(), kind_, picture_))
      picture_written_ = true;
    else
      raise(kOutputFileError);
  }
  // Runs whether or not the file was written, so the device returns to the active stage either
  // way.
  dropPicture();
}

void Device::deactivate() noexcept {
  // Relies on the order of the stages: closed and open come before active.
  if (stage_ < Stage::kActive) return raise(kBadRequest);
  if (pictureBegun()) dropPicture();
  // Removes the file made by activate when no picture reached it, so no empty file remains.
  if (file_created_ && !picture_written_) std::remove(output_name_.data());
  file_created_ = false;
  stage_ = Stage::kOpen;
}

int16_t Device::close() noexcept {
  if (stage_ == Stage::kClosed) return kBadRequest;
  // Closing early still goes through deactivate, so an unfinished picture and its unwritten file
  // are cleaned up.
  if (stage_ >= Stage::kActive) deactivate();
  stage_ = Stage::kClosed;
  return 0;
}

// Also sets the stage back to active, so deactivate must call it before setting its own stage. The
// next picture needs a new extent.
void Device::dropPicture() noexcept {
  picture_ = Picture{};
  extent_.reset();
  precision_ = 0;
  stage_ = Stage::kActive;
}

}  // namespace ir::output_driver

// Exchanges with the host's status function: progress and the stop check, and the error,
// message and question reports.
#include <algorithm>
#include <array>

#include "filter/filter_internal.h"

namespace ir::filter {
namespace {

using Arguments = std::array<uint64_t, kReportArguments>;

// The host gets a pointer without a count, so the array has kReportArguments words whatever the
// caller gave: missing ones are zero and surplus ones are dropped.
Arguments collect(ReportArguments arguments) noexcept {
  Arguments words{};
  std::copy_n(arguments.begin(), std::min(arguments.size(), words.size()), words.begin());
  return words;
}

StatusFunction statusFunction(const SetupRecord &setup) noexcept {
  return setup.status_record != nullptr ? setup.status_record->status_function : nullptr;
}

void *statusContext(const SetupRecord &setup) noexcept {
  return setup.status_record != nullptr ? setup.status_record->context : nullptr;
}

}  // namespace

// Kind 0 with code 0 is a progress report; for other calls the host's answer is returned as it
// came. A non-zero answer to progress leads to a second call, of kind 2 with kStopped, and only
// its answer counts: zero there lets the import go on.
int32_t CallGetSet_Status(StatusFunction function, void *context, int32_t kind, int32_t code,
                          int32_t value1, int32_t value2, int32_t reportClass,
                          const uint64_t *address) noexcept {
  if (function == nullptr) return 0;
  const int32_t answer = function(context, kind, code, value1, value2, reportClass, address);
  if (answer == 0) return 0;
  if (kind != 0 || code != 0) return answer;
  // A progress report answered non-zero: the user asked to stop; have it confirmed.
  const Arguments none{};
  return function(context, 2, kStopped, 0, 0, 0, none.data());
}

int32_t reportClass(int32_t code) noexcept {
  switch (code) {
  case 9:
  case 56:
  case 60:
  case 4867:
    return 1;
  case 57:
  case 59:
  case 527:
  case 775:
  case 784:
    return 2;
  default:
    return 0;
  }
}

// Folds the host's answer into two values: non-zero becomes kStopped, zero stays 0. A setup
// without a status function gives 0, the same as an answer to go on.
int32_t err_hand(SetupRecord &setup, int32_t code, int32_t kind,
                 const uint64_t *arguments) noexcept {
  const int32_t cls = reportClass(code);
  StatusFunction function = statusFunction(setup);
  if (function == nullptr) return 0;
  return CallGetSet_Status(function, statusContext(setup), kind, code, 0, 0, cls, arguments) != 0
             ? kStopped
             : 0;
}

int32_t qmxgen_error(SetupRecord &setup, int32_t code, ReportArguments arguments) noexcept {
  const Arguments words = collect(arguments);
  return err_hand(setup, code, 3, words.data());
}

int32_t ask_yesno(SetupRecord &setup, int32_t code, ReportArguments arguments) noexcept {
  const Arguments words = collect(arguments);
  return err_hand(setup, code, 2, words.data());
}

int32_t message(SetupRecord &setup, int32_t code, ReportArguments arguments) noexcept {
  const Arguments words = collect(arguments);
  return err_hand(setup, code, 1, words.data());
}

// A stop came from the host, so it is not reported back as an error. The answer to the report is
// dropped; callers such as fail return their own code.
void reportFailure(SetupRecord &setup, int32_t code, ReportArguments arguments) noexcept {
  if (code != 0 && code != kStopped) qmxgen_error(setup, code, arguments);
}

int32_t esc_chk(SetupRecord &setup) noexcept {
  StatusFunction function = statusFunction(setup);
  if (function == nullptr) return 0;
  if (CallGetSet_Status(function, statusContext(setup), 0, 0, setup.progress, 0, 0, nullptr) == 0)
    return 0;
  setup.escape_state = 0;
  return kStopped;
}

// The stop check comes first, so after a stop the driver's error is not fetched here. A fetched
// error is acknowledged to the driver and its code returned unreported; playPicture hands it to
// fail.
int32_t chk_esc(SetupRecord &setup) noexcept {
  if (esc_chk(setup) == kStopped) return kStopped;
  int16_t codes[2] = {0, 0};
  const int32_t code = cgierror(setup, codes);
  if (code == 0) return 0;
  if (auto acknowledge = driverEntry<gdsf::PlainEntry>(setup, gdsf::kAcknowledgeError))
    acknowledge(driverContext(setup));
  return code;
}

void set_err(SetupRecord &setup, int32_t value) noexcept { setup.escape_state = value; }

}  // namespace ir::filter

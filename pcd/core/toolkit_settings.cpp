// Process-wide switches of the toolkit: memory allowance, dither, version text.
#include <cstring>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/toolkit_state.h"

namespace ir::pcd {

ToolkitState toolkitState;

void resetToolkitState() noexcept {
  // The two owned blocks must be carried over before the assignment, or their pointers would be
  // overwritten and lost.
  ToolkitState fresh;
  fresh.ycctabshandle = toolkitState.ycctabshandle;
  fresh.gDataFiles = toolkitState.gDataFiles;
  toolkitState = fresh;
}

namespace {
constexpr char kVersionText[] = "PCDTK UNIX v3.0.10";

int64_t saturatingAdd(int64_t a, int64_t b) noexcept {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only operands of the same sign can overflow, so the sign of b tells which limit was passed.
  return b > 0 ? INT64_MAX : INT64_MIN;
}
}  // namespace

}  // namespace ir::pcd

// Moves the remaining part by the change in the grant, so what is already accounted for stays so.
// With 262144 granted and 100000 remaining, a new grant of 100000 leaves -62144: pcdNoMemory is
// returned, yet the new grant stays in force.
PCDstatus PCDsetAllowance(int64_t amount) noexcept {
  using namespace ir::pcd;
  if (amount < kMinimumAllowance) amount = kMinimumAllowance;
  // amount and the allowance are both at least the minimum, so the difference cannot overflow.
  toolkitState.pcdAllowanceRemaining =
      saturatingAdd(toolkitState.pcdAllowanceRemaining, amount - toolkitState.ToolkitAllowance);
  // Stored only after the difference above has used the old grant.
  toolkitState.ToolkitAllowance = amount;
  return toolkitState.pcdAllowanceRemaining < 0 ? pcdNoMemory : pcdSuccess;
}

PCDstatus PCDgetAllowance(int64_t *amount) noexcept {
  if (amount == nullptr) return pcdBadParameter;
  *amount = ir::pcd::toolkitState.ToolkitAllowance;
  return pcdSuccess;
}

PCDstatus PCDnoAllowance(void) noexcept { return pcdSuccess; }

PCDstatus PCDsetDither(uint8_t dither) noexcept {
  ir::pcd::toolkitState.gDitherFlag = dither;
  return pcdSuccess;
}

PCDstatus PCDgetDither(uint8_t *dither) noexcept {
  if (dither == nullptr) return pcdBadParameter;
  *dither = ir::pcd::toolkitState.gDitherFlag;
  return pcdSuccess;
}

// Releases nothing and leaves the process-wide record as it is.
PCDstatus PCDcloseToolkit(void) noexcept { return pcdSuccess; }

PCDstatus PCDgetInternalVersion(char *text) noexcept {
  if (text == nullptr) return pcdBadParameter;
  // sizeof counts the terminating NUL, so the caller's buffer must hold at least 19 bytes.
  std::memcpy(text, ir::pcd::kVersionText, sizeof ir::pcd::kVersionText);
  return pcdSuccess;
}

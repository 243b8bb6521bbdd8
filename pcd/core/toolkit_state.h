// The toolkit's process-wide values. Unguarded: one request runs in a process at a time.
#pragma once

#include <cstdint>
#include <ctime>

namespace ir::pcd {

inline constexpr int64_t kInitialAllowance = 262144;
inline constexpr int64_t kMinimumAllowance = 0x12000;

extern int64_t ToolkitAllowance;       // the memory allowance granted to the toolkit
extern int64_t pcdAllowanceRemaining;  // the part of it not yet accounted for
extern uint8_t gDitherFlag;            // stored and reported only
extern time_t pcdLastTime;             // when an abort callback was last asked; 0 = never

}  // namespace ir::pcd

// The toolkit's process-wide values, gathered in one record. Unguarded: one request runs in a
// process at a time. Each layer keeps the meaning of its own fields; the record only gives
// them one home and tests one way back to the starting values.
#pragma once

#include <cstdint>
#include <ctime>

#include "ir_pcd/memory.h"
#include "ir_pcd/pcd_colour.h"

namespace ir::pcd {

inline constexpr int64_t kInitialAllowance = 262144;
inline constexpr int64_t kMinimumAllowance = 0x12000;

struct DataFileTable;

struct ToolkitState {
  // Settings (toolkit_settings.cpp, callbacks.cpp).
  int64_t ToolkitAllowance = kInitialAllowance;       // the memory allowance granted
  int64_t pcdAllowanceRemaining = kInitialAllowance;  // the part of it not yet accounted for
  uint8_t gDitherFlag = 1;                            // stored and reported only
  time_t pcdLastTime = 0;  // when an abort callback was last asked; 0 = never

  // Row readers (pcd/access): which slot of a two-slot row buffer receives the next pair; 1
  // while slot 0 is the output slot (and, in format 10, while the current pair is unread).
  uint8_t rowPairSlot = 1;

  // YCC conversion (pcd/colour).
  MemHandle ycctabshandle = nullptr;  // null before the first build and after PCDFreeYCChandles
  PCDcolors curColors{};              // the record the tables were last built from
  uint8_t curColorsValid = 0;         // 1 when curColors holds a record
  uint8_t sharedLuma = 0;             // 1 when the three luma tables are identical
  // A pointer to the built-in tone map, so that it can stand where a DataHandle goes; nobody
  // writes through either.
  void *defaultLutP = nullptr;
  DataHandle defaultLutH = nullptr;  // null until first installed
  DataHandle curLutH = nullptr;      // the tone map chosen by the running conversion call
  int16_t curLutLen = 0;

  // Extension sets (pcd/extension): null between PCDIPEinit and PCDIPEFree of its owner.
  DataFileTable *gDataFiles = nullptr;
};

extern ToolkitState toolkitState;

// Gives every plain value its starting value, for tests. The blocks the record owns, the YCC
// table block and the data-file table, are kept: release them through PCDFreeYCChandles and
// PCDIPEFree first where a test needs them gone.
void resetToolkitState() noexcept;

}  // namespace ir::pcd

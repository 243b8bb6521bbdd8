// The state of the recording output driver, shared by the driver module and the tests that
// load it. The tests reach it through the module's "recording_driver_state" export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir_pcd/loader.h"

namespace ir::filter::test {

struct DriverCall {
  int entry = 0;
  std::vector<std::string> texts;  // string arguments
  std::vector<int64_t> values;     // integer arguments and the integers of point cells
  std::vector<uint8_t> pixels;     // entry 107: the strip's rows as handed over
};

struct RecordingDriver {
  std::vector<DriverCall> calls;
  std::vector<std::string> events;  // "C_OpenCGI", "C_GetGDSFAddr", "UnLoadGDSF"
  bool withoutTable = false;        // the entry table lacks "C_GetGDSFAddr"
  // The n-th call (1-based) of failEntry fails with failNumber: entries 303, 307 and 308
  // return it as their status, every other entry leaves it pending for entry 300.
  int failEntry = 0;
  int failOnCall = 1;
  int16_t failNumber = 0;
  int16_t failDetail = 0;
  bool pending = false;
  int16_t pendingNumber = 0;
  int16_t pendingDetail = 0;
  LibraryRecord *librarySlot = nullptr;  // what the filter stored through the context

  void reset() { *this = RecordingDriver{}; }
  std::vector<int> entries() const {
    std::vector<int> result;
    for (const DriverCall &call : calls) result.push_back(call.entry);
    return result;
  }
};

using RecordingDriverAccess = RecordingDriver *(*)();

}  // namespace ir::filter::test

// What this process has had from read system calls so far, as the system counts them in
// /proc/self/io: the calls and the bytes they brought; -1 where the system does not say. Asking
// reads that file, so a count taken before and after something includes one asking's calls.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace ir::test {

struct ReadCounts {
  int64_t calls = -1, bytes = -1;

  static ReadCounts now() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    ReadCounts r;
    while (io >> key >> value) {
      if (key == "syscr:") r.calls = value;
      if (key == "rchar:") r.bytes = value;
    }
    return r;
  }
  ReadCounts operator-(const ReadCounts &before) const {
    return {calls - before.calls, bytes - before.bytes};
  }
  void add(const ReadCounts &more) {
    calls += more.calls;
    bytes += more.bytes;
  }
};

}  // namespace ir::test

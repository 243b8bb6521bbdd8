/*
 * Counts the usable processors and divides them among worker processes.
 */
#include "tools/pcdtool/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace ir::pcdtool {

unsigned processorsAvailable() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // When the affinity mask cannot be read or is empty, the processors online are counted instead.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

unsigned threadsPerWorker(unsigned processors, unsigned workers) {
  // 8 processors and 3 workers give 2; no workers count as one, which avoids dividing by zero.
  return std::max(1u, processors / std::max(1u, workers));
}

}  // namespace ir::pcdtool

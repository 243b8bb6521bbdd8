// How many processors pcdtool may use: those this process may run on, which a scheduler (a
// Slurm task, a container's CPU set, taskset) may have limited to fewer than the machine has.
#pragma once

namespace ir::pcdtool {

// At least 1.
unsigned processorsAvailable();

// PNG compression threads for each of `workers` worker processes running side by side, so that
// together they use the processors once: processors / workers, at least 1.
unsigned threadsPerWorker(unsigned processors, unsigned workers);

}  // namespace ir::pcdtool

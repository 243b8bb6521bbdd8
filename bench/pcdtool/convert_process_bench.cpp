// The whole pcdtool process: `pcdtool convert -r 16base grain.pcd out.ppm`, loading the library,
// decoding a 16Base Image Pac with rich residuals (a smooth scene with film-like grain) to RGB
// and writing it. Each iteration starts the tool afresh and waits for it; the time reported is
// the wall-clock time of the process, and the counters give the CPU time it used (user and
// system, in milliseconds) and its peak resident memory (MiB).
//
//   taskset -c 8 build/normal/bench/pcdtool/convert_process_bench
//
// Each benchmark is one run repeated ten times (info: twenty); "_min" is the best of them.
//
// PCDTOOL=path times another build of the tool (an earlier one, say) on the same picture; run
// the two alternately when comparing. "replace:1" writes over the output of the previous run,
// which on ext4 also starts the write-back of the new file when it takes the old one's name;
// "replace:0" removes the output before each run (outside the timing).
//
// infoProcess times `pcdtool info grain.pcd`: the start-up (loading the tool and its libraries,
// setting up the command line) with little work after it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/pcdtool/picture_output.h"

extern char **environ;

namespace {

namespace pt = ir::pcdtool;

std::string toolPath() {
  const char *given = std::getenv("PCDTOOL");
  return given != nullptr && *given != '\0' ? given : PCDTOOL_PATH;
}

struct Run {
  bool ok = false;
  double wallSeconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  double peakMiB = 0;
};

// Runs the program with its output thrown away and waits for it. The peak memory a child reports
// includes the high-water mark of the process it was started from, as the kernel keeps it across
// the exec; it is only the tool's own when started from a process smaller than the tool.
Run spawnAndWait(const std::vector<std::string> &arguments, int output) {
  std::vector<char *> argv;
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const auto seconds = [](const timeval &time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  run.userSeconds = seconds(usage.ru_utime);
  run.systemSeconds = seconds(usage.ru_stime);
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

constexpr const char *kStarterFlag = "--start-and-report";

// This benchmark holds the picture it made and the libraries of the writer, more than `pcdtool
// info` ever uses: the tool is started from a fresh copy of this program (a starter, small after
// its exec), which reports the run on a pipe.
Run runTool(const std::vector<std::string> &arguments) {
  std::vector<std::string> starter = {"/proc/self/exe", kStarterFlag};
  starter.insert(starter.end(), arguments.begin(), arguments.end());
  int pipe_[2];
  if (pipe(pipe_) != 0) return Run{};
  Run started = spawnAndWait(starter, pipe_[1]);
  close(pipe_[1]);
  char line[256] = {};
  const ssize_t got = read(pipe_[0], line, sizeof line - 1);
  close(pipe_[0]);
  Run run;
  int ok = 0;
  if (!started.ok || got <= 0 ||
      std::sscanf(line, "%d %lf %lf %lf %lf", &ok, &run.wallSeconds, &run.userSeconds,
                  &run.systemSeconds, &run.peakMiB) != 5) {
    return Run{};
  }
  run.ok = ok != 0;
  return run;
}

// The starter: runs the tool and prints what it used.
int startAndReport(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  const Run run = spawnAndWait(arguments, -1);
  std::printf("%d %.9f %.9f %.9f %.6f\n", run.ok ? 1 : 0, run.wallSeconds, run.userSeconds,
              run.systemSeconds, run.peakMiB);
  return 0;
}

std::filesystem::path benchFolder() {
  return std::filesystem::temp_directory_path() /
         ("convert_process_bench-" + std::to_string(getpid()));
}

// A 3072 x 2048 scene of slow waves with grain of about 4 levels, as a PNG (stored, not
// compressed), encoded by the tool into an Image Pac. Made once; empty when that fails.
const std::filesystem::path &grainPicture() {
  static const std::filesystem::path made = [] {
    const std::filesystem::path folder = benchFolder();
    std::filesystem::create_directories(folder);
    constexpr uint32_t kWidth = 3072;
    constexpr uint32_t kHeight = 2048;
    pt::PictureShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    pt::Compression compression;
    compression.pngLevel = 0;
    std::string error;
    const std::string png = (folder / "grain.png").string();
    auto writer = pt::createPictureWriter(pt::PictureFile::png, png, shape, compression, error);
    if (writer == nullptr) return std::filesystem::path();
    std::mt19937 random(1);
    std::normal_distribution<float> grain(0.0f, 4.0f);
    std::vector<uint8_t> row(std::size_t{kWidth} * 3);
    for (uint32_t y = 0; y < kHeight && writer != nullptr; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const float fx = static_cast<float>(x);
        const float fy = static_cast<float>(y);
        const float value[3] = {128 + 90 * std::sin(fx / 300) * std::cos(fy / 200),
                                128 + 80 * std::sin((fx + fy) / 400),
                                128 + 70 * std::cos(fx / 150 - fy / 500)};
        for (std::size_t c = 0; c < 3; ++c) {
          const float noisy = value[c] + grain(random);
          row[std::size_t{x} * 3 + c] = static_cast<uint8_t>(noisy < 0     ? 0
                                                             : noisy > 255 ? 255
                                                                           : noisy);
        }
      }
      if (!writer->writeRows(row)) writer.reset();
    }
    if (writer == nullptr || !writer->finish()) return std::filesystem::path();
    const std::filesystem::path pcd = folder / "grain.pcd";
    if (!runTool({toolPath(), "encode", png, pcd.string()}).ok) return std::filesystem::path();
    std::filesystem::remove(png);
    return pcd;
  }();
  return made;
}

// Runs the tool once an iteration, each run's wall time the iteration's time, and reports the
// per-run CPU times (ms) and the peak resident memory (MiB) as counters. `beforeEach` runs
// outside the timing. False (the benchmark skipped) when a run fails.
template <class BeforeEach>
bool timeRuns(benchmark::State &state, const std::vector<std::string> &arguments,
              BeforeEach beforeEach) {
  double user = 0;
  double system = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    beforeEach();
    state.ResumeTiming();
    const Run run = runTool(arguments);
    if (!run.ok) {
      state.SkipWithError(("pcdtool " + arguments[1] + " failed").c_str());
      return false;
    }
    state.SetIterationTime(run.wallSeconds);
    user += run.userSeconds;
    system += run.systemSeconds;
    peak = std::max(peak, run.peakMiB);
  }
  const auto perRun = [&](double seconds) {
    return benchmark::Counter(seconds * 1e3 / static_cast<double>(state.iterations()));
  };
  state.counters["user_ms"] = perRun(user);
  state.counters["sys_ms"] = perRun(system);
  state.counters["cpu_ms"] = perRun(user + system);
  state.counters["peak_MiB"] = peak;
  return true;
}

// Argument: 1 to write over the previous run's output, 0 to write a new file each time.
void convertProcess(benchmark::State &state) {
  const std::filesystem::path &pcd = grainPicture();
  if (pcd.empty()) {
    state.SkipWithError("cannot make the picture (pcdtool encode failed)");
    return;
  }
  const bool replace = state.range(0) != 0;
  const std::filesystem::path output = pcd.parent_path() / "out.ppm";
  const std::vector<std::string> arguments = {toolPath(), "convert",    "-r",
                                              "16base",   pcd.string(), output.string()};
  if (replace) runTool(arguments);
  if (timeRuns(state, arguments, [&] {
        if (!replace) std::filesystem::remove(output);
      })) {
    std::filesystem::remove(output);
  }
}

void infoProcess(benchmark::State &state) {
  const std::filesystem::path &pcd = grainPicture();
  if (pcd.empty()) {
    state.SkipWithError("cannot make the picture (pcdtool encode failed)");
    return;
  }
  timeRuns(state, {toolPath(), "info", pcd.string()}, [] {});
}

BENCHMARK(convertProcess)
    ->ArgName("replace")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("min", [](const std::vector<double> &values) {
      return *std::min_element(values.begin(), values.end());
    });
BENCHMARK(infoProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("min", [](const std::vector<double> &values) {
      return *std::min_element(values.begin(), values.end());
    });

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::string(argv[1]) == kStarterFlag) return startAndReport(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(benchFolder(), ignored);
  return 0;
}

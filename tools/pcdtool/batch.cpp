/*
 * Converts many Photo CD pictures by running the program itself once for each, as a separate
 * worker process. runBatch checks the settings, gathers the pictures, keeps those of its shard,
 * and gives each an output path, setting aside those whose output clashes or exists. One poll loop
 * then starts workers up to the job limit, collects their standard error through pipes and reaps
 * them, while the bar counts pictures and bytes. The signal handler only sets a flag, which that
 * loop reads. Exit statuses and messages decide how pictures are counted in the summary and the
 * exit code.
 */
#include "tools/pcdtool/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "tools/pcdtool/conversion_names.h"
#include "tools/pcdtool/disc_layout.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/processors.h"
#include "tools/pcdtool/source_record.h"

// Handed to posix_spawn, so that workers run with the environment of this process.
extern char **environ;

namespace ir::pcdtool {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  fs::path input;
  fs::path output;
  uint64_t bytes = 0;   // Image Pac and extension set
  std::string failure;  // set before any work: the picture is not converted
  int place = 0;        // in the whole batch, from 1; {number} of a picture without one
};

struct Failure {
  std::string input;
  std::string reason;
};

// A note on a picture converted: what salvage filled, or the resolution it was not sharpened at.
struct PictureNote {
  std::string input;
  std::string note;
};

// The worker's "INPUT salvaged: ..." line without its start, or empty.
std::string salvageNote(const std::string &messages, const std::string &input) {
  // The input has to be spelled as it was passed to the worker, since the whole start is searched
  // for as text. For input a.pcd, "pcdtool: a.pcd salvaged: two rows" gives "two rows".
  const std::string start = "pcdtool: " + input + " salvaged: ";
  const std::size_t at = messages.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  const std::size_t end = messages.find('\n', from);
  return messages.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The resolution named in the worker's note that --sharpen had no effect ("Base"), or empty.
std::string unsharpenedAt(const std::string &messages) {
  const std::string start = "--sharpen has no effect at ";
  const std::size_t at = messages.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  // The name ends at a semicolon or at the end of the line, so "--sharpen has no effect at Base;
  // ..." gives "Base".
  const std::size_t end = messages.find_first_of(";\n", from);
  return messages.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A handler may interrupt the program at any point, so it does no more than set this flag;
// stopping the workers is left to the loop in runBatch. volatile makes the loop read it afresh.
volatile sig_atomic_t gStopRequested = 0;
void onStopSignal(int) { gStopRequested = 1; }

// The name of the folder that holds the disc: the parent of its PHOTO_CD folder.
std::string discNameOf(const fs::path &picture) {
  // Made absolute first, so that a relative path also shows the folders above the working
  // directory. /media/Holiday/PHOTO_CD/IMAGES/IMG0001.PCD gives "Holiday"; without a PHOTO_CD
  // folder above it, a picture takes the name of its own folder.
  const fs::path folder = fs::absolute(picture).lexically_normal().parent_path();
  // The root's parent is the root itself, so the climb has to stop there or it would not end.
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (sameLetters(at.filename().string(), "PHOTO_CD")) {
      const std::string name = at.parent_path().filename().string();
      // Empty when PHOTO_CD lies directly under the root; a fixed name then keeps {disc} from
      // expanding to nothing.
      return name.empty() ? "disc" : name;
    }
  }
  return folder.filename().string();
}

std::string fourDigits(int number) {
  char text[16];
  // Four is the least width, not the most: 7 gives "0007" and 12345 keeps all its digits.
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

// Expands the pattern; none with `error` set for an unknown placeholder or a name that would
// leave the output folder.
std::optional<std::string> outputName(const std::string &pattern, const fs::path &picture,
                                      int place, std::string &error) {
  // Goes through the pattern once and does not look at inserted text again, so a brace in a file
  // name is harmless. A } outside a placeholder is copied as it is. With disc "Holiday" and number
  // 12, "{disc}-{number}" gives "Holiday-0012".
  std::string name;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] != '{') {
      name += pattern[at];
      continue;
    }
    const std::size_t end = pattern.find('}', at);
    if (end == std::string::npos) {
      error = "an unclosed { in the name pattern \"" + pattern + "\"";
      return std::nullopt;
    }
    const std::string key = pattern.substr(at + 1, end - at - 1);
    if (key == "name") {
      name += picture.stem().string();
    } else if (key == "number") {
      // A picture without a number of its own takes its place in the batch.
      name += fourDigits(pictureNumberOf(picture).value_or(place));
    } else if (key == "disc") {
      name += discNameOf(picture);
    } else {
      error = "unknown placeholder {" + key +
              "} in the name pattern; the placeholders are "
              "{name}, {number} and {disc}";
      return std::nullopt;
    }
    // Moves to the closing brace; the loop's own step then goes past it.
    at = end;
  }
  // Tested after expansion, so a slash is refused whether it stood in the pattern or came in with
  // a placeholder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error = "the name pattern \"" + pattern + "\" gives \"" + name +
            "\", which is not a file name in the output folder";
    return std::nullopt;
  }
  return name;
}

uint64_t bytesOf(const fs::path &picture) {
  std::error_code ignored;
  uint64_t bytes = fs::file_size(picture, ignored);
  // On an error file_size returns the largest value of its type, which would spoil the total. Zero
  // will do, since the sizes serve the progress bar alone.
  if (ignored) bytes = 0;
  if (const auto folder = extensionFolderOf(picture)) {
    std::string error;
    for (const ExtensionFile &file : extensionFilesOf(*folder, error)) bytes += file.size;
  }
  return bytes;
}

std::string sizeText(double bytes) {
  char text[32];
  // Units are decimal: 1,500,000 bytes give "1.5 MB" and 2,500,000,000 give "2.50 GB".
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  }
  return text;
}

std::string durationText(double seconds) {
  const auto whole = static_cast<long>(std::lround(seconds));
  char text[32];
  // 75 seconds give "1:15" and 3725 seconds give "1:02:05"; the minutes are padded only after an
  // hour.
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// One line on standard error, redrawn in place.
class ProgressBar {
 public:
  ProgressBar(bool shown, std::size_t pictures, uint64_t bytes)
      : shown_(shown), pictures_(pictures), bytes_(bytes), start_(Clock::now()) {}

  void update(std::size_t picturesDone, uint64_t bytesDone) {
    if (!shown_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    // Progress goes by bytes, since pictures differ in size. When no size is known it goes by
    // pictures, and an empty batch counts as finished.
    const double fraction =
        bytes_ > 0
            ? static_cast<double>(bytesDone) / static_cast<double>(bytes_)
            : (pictures_ > 0 ? static_cast<double>(picturesDone) / static_cast<double>(pictures_)
                             : 1.0);
    constexpr int kWidth = 24;
    // Rounds down, so half the work fills 12 of the 24 places. The clamp keeps both string lengths
    // from going negative.
    const int filled = std::clamp(static_cast<int>(fraction * kWidth), 0, kWidth);
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
                       std::to_string(picturesDone) + "/" + std::to_string(pictures_) +
                       " pictures, " + sizeText(static_cast<double>(bytesDone)) + " of " +
                       sizeText(static_cast<double>(bytes_));
    // Waits for half a second and some finished bytes: the rate is then not zero and can be
    // divided by. With 300 of 900 MB done in 10 seconds the rate is 30 MB/s and 20 seconds are
    // left.
    if (elapsed > 0.5 && bytesDone > 0) {
      const double rate = static_cast<double>(bytesDone) / elapsed;
      // The unsigned difference cannot wrap: the total is the sum of the same sizes that runBatch
      // adds to bytesDone once for each picture.
      line += ", " + sizeText(rate) + "/s, " +
              durationText(static_cast<double>(bytes_ - bytesDone) / rate) + " left";
    }
    // Erases to the end of the line, where a longer earlier text would otherwise remain visible.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  // Clears the line so that a message can be printed.
  void clear() {
    // With a hidden bar nothing has been drawn, so no escape codes reach a standard error that
    // goes to a file.
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  std::size_t pictures_;
  uint64_t bytes_;
  Clock::time_point start_;
  bool drawn_ = false;
};

// The worker's command line: the single-picture convert with the batch's settings.
std::vector<std::string> workerArguments(const BatchRequest &request, const Picture &picture) {
  // Settings still at their defaults are left out, and the worker applies the same defaults
  // itself. The first argument is the program's own path, as argv[0].
  const ConvertRequest &s = request.settings;
  std::vector<std::string> args = {request.self, "convert", "-r", s.resolution, "-t", s.transform};
  if (!s.format.empty()) {
    args.push_back("-f");
    args.push_back(s.format);
  }
  if (s.sharpen) args.push_back("--sharpen");
  if (s.atMost) args.push_back("--at-most");
  if (s.salvage) args.push_back("--salvage");
  // An adjustment is passed on whenever it is set, so an explicit 0 still reaches the worker.
  const auto button = [&](const char *name, const std::optional<int16_t> &value) {
    if (value) {
      args.push_back(name);
      args.push_back(std::to_string(*value));
    }
  };
  button("--brightness", s.brightness);
  button("--red", s.red);
  button("--green", s.green);
  button("--blue", s.blue);
  button("--saturation", s.saturation);
  if (s.sceneBalance) args.push_back("--scene-balance");
  if (s.depth != 8) args.insert(args.end(), {"--depth", std::to_string(s.depth)});
  const Compression defaults;
  if (s.compression.pngLevel != defaults.pngLevel) {
    args.insert(args.end(), {"--png-compression", std::to_string(s.compression.pngLevel)});
  }
  if (s.compression.pngThreads != 0) {
    args.insert(args.end(), {"--png-threads", std::to_string(s.compression.pngThreads)});
  }
  if (s.compression.jpegQuality != defaults.jpegQuality) {
    args.insert(args.end(), {"--quality", std::to_string(s.compression.jpegQuality)});
  }
  // Ends the options, so that a path beginning with a dash is taken as a path.
  args.push_back("--");
  args.push_back(picture.input.string());
  args.push_back(picture.output.string());
  return args;
}

// The loop in runBatch owns the descriptor and the process: it closes the first and waits for the
// second. `picture` is an index into the list of all pictures, not into those to convert.
struct Worker {
  pid_t pid = -1;
  int errors = -1;  // read end of the worker's standard error
  std::size_t picture = 0;
  std::string messages;
};

// Starts a worker with standard output discarded and standard error into a pipe.
std::optional<Worker> startWorker(const BatchRequest &request, const Picture &picture,
                                  std::size_t index, std::string &error) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the programs started from here. The copy that dup2 makes on
  // descriptor 2 does not carry the flag, so it is the one end the worker keeps.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  const std::vector<std::string> args = workerArguments(request, picture);
  std::vector<char *> argv;
  // The pointers refer to the strings in `args`, which must stay unchanged until posix_spawn has
  // returned. The cast is needed for its parameter type; the strings are not written to.
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, request.self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end: while it is open, the read end does not report end of
  // file, and runBatch would not notice that the worker has ended.
  close(fds[1]);
  // posix_spawn returns the error number itself, so the text comes from that value and not from
  // errno.
  if (spawned != 0) {
    close(fds[0]);
    error = "cannot start " + request.self + ": " + std::strerror(spawned);
    return std::nullopt;
  }
  return Worker{pid, fds[0], index, {}};
}

// The worker's last message without the program name, or how it ended.
std::string failureReason(const Worker &worker, int status, const std::string &input) {
  // A worker killed by a signal may have left unrelated or unfinished messages, so the signal is
  // given as the reason.
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char *name = strsignal(signal);
    return "the worker stopped on signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")";
  }
  std::string text = worker.messages;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The last line is taken as the reason; earlier lines may be notes.
  const std::size_t lastLine = text.rfind('\n');
  if (lastLine != std::string::npos) text = text.substr(lastLine + 1);
  const std::string prefix = "pcdtool: ";
  if (text.compare(0, prefix.size(), prefix) == 0) text = text.substr(prefix.size());
  // The summary names the picture already.
  for (const std::string &named : {" of " + input, input + " "}) {
    // For input a.pcd, "cannot read the header of a.pcd" becomes "cannot read the header", and
    // "a.pcd is too short" becomes "is too short".
    if (const std::size_t at = text.find(named); at != std::string::npos)
      text.erase(at, named.size());
  }
  if (text.empty()) text = "the worker ended with status " + std::to_string(WEXITSTATUS(status));
  return text;
}

// An output that exists counts as converted only when it records this very source (path, size
// and check value); otherwise `reason` says why the picture is not converted.
bool alreadyConverted(PictureFile type, const Picture &picture, std::string &reason) {
  std::string error;
  // The source is read anew for its record, so an input that cannot be read is reported here and
  // not taken as converted.
  const std::optional<SourceRecord> source = sourceRecordOfFile(picture.input.string(), error);
  if (!source) {
    reason = "cannot read it: " + error;
    return false;
  }
  std::string detail;
  const Origin origin = originOf(type, picture.output.string(), *source, detail);
  if (origin == Origin::sameSource) return true;
  if (origin == Origin::noRecord) {
    // Most often a folder converted before outputs recorded their source: one run with
    // --overwrite makes outputs that later runs recognise.
    reason = "its output " + picture.output.string() +
             " exists and was made without a source record, perhaps by an older pcdtool or "
             "another program" +
             (detail.empty() ? std::string() : " (" + detail + ")") +
             "; use --overwrite once to replace it with an output that records its source, or "
             "--name '{disc}-{number}' to give each disc's pictures names of their own";
    return false;
  }
  reason = "its output " + picture.output.string() + " exists and was not made from it (" + detail +
           "); use --name '{disc}-{number}' to give each disc's pictures names of their own, or "
           "--overwrite to replace it";
  return false;
}

// Folders give their pictures; anything that gives none is a failure of its own.
std::vector<Picture> gather(const BatchRequest &request, std::vector<Failure> &failures) {
  // Keeps the order of the inputs, on which the numbering in runBatch rests. A file named directly
  // is taken without a look at its contents; if it is no picture, its worker reports that.
  std::vector<Picture> pictures;
  for (const std::string &input : request.inputs) {
    std::error_code error;
    if (fs::is_directory(input, error)) {
      const std::vector<fs::path> found = picturesOf(input);
      if (found.empty()) failures.push_back({input, "no Photo CD pictures in this folder"});
      for (const fs::path &path : found) pictures.push_back({path, {}, 0, {}});
    } else if (fs::exists(input, error)) {
      pictures.push_back({input, {}, 0, {}});
    } else {
      failures.push_back({input, "no such file or folder"});
    }
  }
  return pictures;
}

}  // namespace

int runBatch(const BatchRequest &request, std::ostream &out, std::ostream &err) {
  const std::optional<PictureFile> type = pictureFileNamed(request.type);
  if (!type) {
    err << "pcdtool: unknown output type \"" << request.type
        << "\"; the types are png, tif, jpg, ppm, pgm and ycc\n";
    return kExitUsage;
  }
  if (request.settings.depth == 16 && !holds(*type, 3, 16)) {
    err << "pcdtool: --depth 16 renders rgb into a PNG or TIFF file; use --to png or --to tif\n";
    return kExitUsage;
  }
  if (!parseResolution(request.settings.resolution)) {
    err << "pcdtool: unknown resolution \"" << request.settings.resolution
        << "\"; the resolutions are " << resolutionNameList() << '\n';
    return kExitUsage;
  }
  std::string patternError;
  // A trial with a made-up picture reports a faulty pattern once, before any folder is made, and
  // not again for each picture.
  if (!outputName(request.pattern, "IMG0001.PCD", 1, patternError)) {
    err << "pcdtool: " << patternError << '\n';
    return kExitUsage;
  }
  std::error_code error;
  fs::create_directories(request.outputFolder, error);
  // Also tested when no error was reported, because the workers need a real folder to write into.
  if (error || !fs::is_directory(request.outputFolder)) {
    err << "pcdtool: cannot make the output folder " << request.outputFolder << ": "
        << (error ? error.message() : "not a folder") << '\n';
    return kExitFailed;
  }

  std::vector<Failure> failures;
  std::vector<Picture> pictures = gather(request, failures);
  // Places are given before the shard is taken, so {number} means the same in every shard: one
  // that takes positions 2 and 5, counted from 0, keeps places 3 and 6 and does not clash with the
  // others.
  for (std::size_t i = 0; i < pictures.size(); ++i) pictures[i].place = static_cast<int>(i + 1);
  if (request.shard) {
    std::vector<fs::path> paths;
    for (const Picture &picture : pictures) paths.push_back(picture.input);
    std::vector<Picture> taken;
    // The positions refer to `paths`, which has the same order as `pictures`, so they index both.
    for (const std::size_t at : shardPositions(paths, *request.shard)) {
      taken.push_back(pictures[at]);
    }
    pictures = std::move(taken);
  }
  // Below 4Base the toolkit does not sharpen: said once when -r asks for that for every picture,
  // else for each picture that holds less (in the summary).
  bool allBelowSharpening = false;
  if (request.settings.sharpen) {
    const auto resolution = parseResolution(request.settings.resolution);
    if (resolution && *resolution < 4) {
      allBelowSharpening = true;
      err << "pcdtool: note: --sharpen has no effect below 4Base; the pictures are converted "
             "unsharpened\n";
    }
  }
  // Maps each output path to the input that claimed it first. A later picture with the same output
  // becomes a failure, so two workers do not write to one file.
  std::map<fs::path, fs::path> taken;
  std::vector<std::size_t> toConvert;
  std::size_t skipped = 0;
  uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    Picture &picture = pictures[i];
    const auto name = outputName(request.pattern, picture.input, picture.place, patternError);
    picture.output = fs::path(request.outputFolder) /
                     (name.value_or("picture") + "." + pictureFileExtension(*type));
    // Absolute and normalized, so that different spellings of one path compare equal.
    const fs::path key = fs::absolute(picture.output).lexically_normal();
    const auto [slot, fresh] = taken.emplace(key, picture.input);
    if (!fresh) {
      failures.push_back(
          {picture.input.string(), "its output " + picture.output.string() + " is also that of " +
                                       slot->second.string() +
                                       " in this batch (use --name with {disc} or {number})"});
      continue;
    }
    // With --overwrite an existing output is not examined at all. Otherwise it counts as skipped
    // when it records this source, and as a failure in all other cases.
    if (!request.overwrite && fs::exists(picture.output, error)) {
      std::string reason;
      if (alreadyConverted(*type, picture, reason)) {
        ++skipped;
      } else {
        failures.push_back({picture.input.string(), reason});
      }
      continue;
    }
    picture.bytes = bytesOf(picture.input);
    totalBytes += picture.bytes;
    toConvert.push_back(i);
  }

  // In automatic mode the bar appears only when standard error is a terminal.
  const bool shown = request.progress == ProgressMode::always ||
                     (request.progress == ProgressMode::automatic && isatty(2) != 0);
  ProgressBar bar(shown, toConvert.size(), totalBytes);
  const unsigned processors = processorsAvailable();
  const unsigned jobs = request.jobs != 0 ? request.jobs : processors;
  // Each worker compresses its PNG on threads of its own: the workers share the processors
  // instead of each taking all of them.
  BatchRequest spawned = request;
  if (*type == PictureFile::png && spawned.settings.compression.pngThreads == 0) {
    // A small batch runs fewer workers than there are jobs: with 16 processors and 2 pictures the
    // processors are shared between 2 workers, not 16.
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(jobs, toConvert.size()));
    spawned.settings.compression.pngThreads = threadsPerWorker(processors, workers);
  }

  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  struct sigaction previousInt {
  }, previousTerm{};
  // The earlier handlers are kept and put back after the loop, so a signal is caught by the flag
  // only while workers may be running.
  sigaction(SIGINT, &stop, &previousInt);
  sigaction(SIGTERM, &stop, &previousTerm);

  std::vector<Worker> running;
  std::vector<PictureNote> salvagedPictures;
  // Pictures converted below 4Base with --sharpen, and their resolution.
  std::vector<PictureNote> unsharpened;
  // `done` counts every picture that is finished with, whether converted, failed or interrupted;
  // `interrupted` is a part of it.
  std::size_t next = 0, done = 0, converted = 0, interrupted = 0;
  uint64_t bytesDone = 0;
  bool stopped = false;
  bar.update(0, 0);
  while (next < toConvert.size() || !running.empty()) {
    // The workers get SIGTERM once and no more are started, but the loop goes on until those
    // running have ended and been reaped.
    if (gStopRequested != 0 && !stopped) {
      stopped = true;
      for (const Worker &worker : running) kill(worker.pid, SIGTERM);
    }
    while (!stopped && running.size() < jobs && next < toConvert.size()) {
      const std::size_t index = toConvert[next++];
      std::string startError;
      if (auto worker = startWorker(spawned, pictures[index], index, startError)) {
        running.push_back(std::move(*worker));
      } else {
        // A picture whose worker cannot start still counts as done with its bytes, so that the bar
        // can reach its end.
        failures.push_back({pictures[index].input.string(), startError});
        ++done;
        bytesDone += pictures[index].bytes;
      }
    }
    if (running.empty()) {
      // After a stop, pictures may remain that will not be started; without this break the loop
      // would turn forever.
      if (stopped) break;
      continue;
    }
    std::vector<pollfd> polls;
    // Built in the order of `running`, so polls[w] belongs to running[w].
    for (const Worker &worker : running) polls.push_back({worker.errors, POLLIN, 0});
    // The timeout redraws the bar at least twice a second or so and bounds the wait before a stop
    // is noticed. A signal also ends the wait with a negative result, and the next turn reads the
    // flag.
    const int ready = poll(polls.data(), polls.size(), 500);
    if (ready <= 0) {
      bar.update(done, bytesDone);
      continue;
    }
    // Goes from back to front, so that erasing a finished worker moves only those already handled
    // and the lower indices still match `polls`.
    for (std::size_t w = running.size(); w-- > 0;) {
      if ((polls[w].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Worker &worker = running[w];
      char chunk[4096];
      // One read for each report from poll, which does not block; further output is picked up on
      // the next turn.
      const ssize_t got = read(worker.errors, chunk, sizeof chunk);
      if (got > 0) {
        // Only the last messages are kept: they carry the reason.
        worker.messages.append(chunk, static_cast<std::size_t>(got));
        if (worker.messages.size() > 65536) worker.messages.erase(0, worker.messages.size() - 4096);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Reached at end of file, once the worker's standard error is closed, or on a read error.
      // waitpid then gives the status and removes the ended process; it is repeated when a signal
      // interrupts it.
      close(worker.errors);
      int status = 0;
      while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
      }
      const Picture &picture = pictures[worker.picture];
      ++done;
      bytesDone += picture.bytes;
      // A worker stopped by the signal either dies of it or ends with the stop status.
      const bool stoppedBySignal =
          gStopRequested != 0 &&
          ((WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM)) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == kExitInterrupted));
      // Success is tested before the stop, so a worker that still finished after the signal counts
      // as converted.
      if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOk) {
        ++converted;
        if (const std::string note = salvageNote(worker.messages, picture.input.string());
            !note.empty()) {
          salvagedPictures.push_back({picture.input.string(), note});
        }
        if (const std::string at = unsharpenedAt(worker.messages);
            !at.empty() && !allBelowSharpening) {
          unsharpened.push_back({picture.input.string(), at});
        }
      } else if (stoppedBySignal) {
        // Not a fault of the picture: it counts among those the stop left unconverted.
        std::remove((picture.output.string() + ".part-" + std::to_string(worker.pid)).c_str());
        ++interrupted;
      } else {
        // A worker that did not end by itself leaves its passing file behind.
        std::remove((picture.output.string() + ".part-" + std::to_string(worker.pid)).c_str());
        const std::string reason = failureReason(worker, status, picture.input.string());
        failures.push_back({picture.input.string(), reason});
        // The bar's line is erased first, so that the message does not run into it; the update
        // below draws it again.
        bar.clear();
        err << "pcdtool: " << picture.input.string() << ": " << reason << '\n';
      }
      // Comes last because it ends the life of `worker`, which the code above still uses.
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(w));
      bar.update(done, bytesDone);
    }
  }
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
  bar.clear();

  // Workers end in no fixed order, so sorting makes the summary repeatable. Failures of the same
  // input keep the order in which they were recorded.
  std::stable_sort(failures.begin(), failures.end(),
                   [](const Failure &a, const Failure &b) { return a.input < b.input; });
  out << "converted " << converted << ", skipped " << skipped << " (already converted), failed "
      << failures.size();
  if (stopped) {
    // Pictures not started plus those interrupted: with 10 to convert and 6 done, 2 of them
    // interrupted, it is 10 - 6 + 2 = 6.
    out << ", not converted " << (toConvert.size() - done + interrupted) << " (stopped)";
  }
  out << '\n';
  for (const Failure &failure : failures) {
    out << "  failed " << failure.input << ": " << failure.reason << '\n';
  }
  std::sort(salvagedPictures.begin(), salvagedPictures.end(),
            [](const PictureNote &a, const PictureNote &b) { return a.input < b.input; });
  for (const PictureNote &salvaged : salvagedPictures) {
    out << "  salvaged " << salvaged.input << ": " << salvaged.note << '\n';
  }
  std::sort(unsharpened.begin(), unsharpened.end(),
            [](const PictureNote &a, const PictureNote &b) { return a.input < b.input; });
  for (const PictureNote &picture : unsharpened) {
    out << "  not sharpened " << picture.input << ": converted at " << picture.note
        << ", where --sharpen has no effect (the toolkit sharpens 4Base and above)\n";
  }
  // A stop takes precedence over failures in the exit code.
  if (stopped) return kExitInterrupted;
  return failures.empty() ? kExitOk : kExitFailed;
}

}  // namespace ir::pcdtool

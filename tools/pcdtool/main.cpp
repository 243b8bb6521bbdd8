// pcdtool: describes Photo CD discs and Image Pacs, converts them into picture files (one or a
// batch), draws contact sheets, encodes PNG pictures as Image Pacs, writes the built-in sample.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ir_pcd/pcd_image.h"
#include "tools/pcdtool/batch.h"
#include "tools/pcdtool/check.h"
#include "tools/pcdtool/commands.h"
#include "tools/pcdtool/contact.h"
#include "tools/pcdtool/convert.h"
#include "tools/pcdtool/disc_files.h"
#include "tools/pcdtool/disc_info.h"
#include "tools/pcdtool/exit_codes.h"
#include "tools/pcdtool/help_text.h"
#include "tools/pcdtool/import.h"
#include "tools/pcdtool/man_page.h"
#include "tools/pcdtool/sanitizer.h"
#include "tools/pcdtool/shard.h"

namespace {

using namespace ir::pcdtool;

// Each line of the examples is a command, two spaces and what it does. The first pair of spaces
// parts the two, and the explanation goes on a line of its own, indented further: "a b  c d" gives
// "  a b" and then "      c d". A line without such a pair is printed whole, so a command in the
// examples must not hold two spaces in a row itself.
std::string commandFooter(const help::Command &command) {
  std::string footer = "\n";
  if (command.details[0] != '\0') footer += std::string(command.details) + "\n\n";
  footer += "Examples:\n";
  const std::string text = command.examples;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline runs to the end of the text; at then becomes size() + 1, which
    // ends the loop as well.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t split = line.find("  ");
    footer += "  " + line.substr(0, split) + "\n";
    if (split != std::string::npos) footer += "      " + line.substr(split + 2) + "\n";
    at = end + 1;
  }
  return footer;
}

// The commands whose options are set up: the one named first on the command line, or all of them
// when none is (--man, --help, a misspelt command). The others need their names and summaries
// alone, for the list in --help and to be refused as a second command; setting up the options
// that a run never reads was a good part of the tool's start-up.
class CommandSetUp {
 public:
  // Only argv[1] is looked at. With an option in front of the command no name matches, only_ stays
  // null and every command is set up, which is slower but leaves no option out.
  CommandSetUp(int argc, char **argv) {
    if (argc < 2) return;
    const std::string first = argv[1];
    // --version is answered as soon as it is read, before any command.
    if (first == "--version") {
      none_ = true;
      return;
    }
    for (const help::Command *command : help::kCommands) {
      if (first == command->name) only_ = command;
    }
  }
  // Commands are compared by address, so addCommand has to be given the very objects that
  // kCommands points to; a copy with the same name would not count as the command named.
  bool wanted(const help::Command &command) const {
    return !none_ && (only_ == nullptr || only_ == &command);
  }

 private:
  // Null stands for no command named first, so that all are set up; none_ overrules it.
  const help::Command *only_ = nullptr;
  bool none_ = false;
};

// Registers the name and the summary in any case, but builds the footer only for a command that is
// wanted. The options are left to the caller, which has to put its add_option calls behind the
// same wanted() test.
CLI::App *addCommand(CLI::App &app, const help::Command &command, const CommandSetUp &setUp) {
  CLI::App *sub = app.add_subcommand(command.name, command.summary);
  if (setUp.wanted(command)) sub->footer(commandFooter(command));
  return sub;
}

std::string versionText() {
  char toolkit[32] = {};
  PCDgetInternalVersion(toolkit);
  return std::string("pcdtool ") + PCDTOOL_VERSION + " (toolkit " + toolkit + ")";
}

// There are three outcomes: an empty text gives no shard, meaning the whole list; a good one gives
// its shard; a bad one prints the reason and sets refused. Callers have to test refused, because
// an empty result alone also means that no shard was asked for.
std::optional<Shard> shardOf(const std::string &text, bool &refused) {
  refused = false;
  if (text.empty()) return std::nullopt;
  std::string error;
  std::optional<Shard> shard = parseShard(text, error);
  if (!shard) {
    std::cerr << "pcdtool: " << error << '\n';
    refused = true;
  }
  return shard;
}

// The link /proc/self/exe leads to the running program even when the shell found it through PATH
// and argv[0] is a bare name. Where the link cannot be read, argv[0] has to do.
std::string selfPath(const char *argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}

// Ends the process once a command is done. Every file a command writes is closed and checked by
// the command itself; what is left (the command line's objects, the toolkit's memory, the
// libraries' own clean-up) the kernel takes back anyway, so only the output buffers are flushed.
// Under AddressSanitizer the process ends as usual, for its leak check to run at exit.
int leave(int status) {
  if (kUnderAddressSanitizer) return status;
  // _exit runs no destructors or exit handlers and does not flush stdio, so text still waiting in
  // a buffer would be lost without these three calls. fflush(nullptr) covers all open C output
  // streams.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{help::kProgram};
  app.name("pcdtool");
  app.footer(std::string("\nExit status:\n") + help::kExitStatus);
  // At most one command; a missing one is reported below, so that a misspelt command is
  // named in the message instead of being taken for a missing one.
  app.require_subcommand(0, 1);
  // Made before the commands, because addCommand and the option blocks below ask it what to set
  // up.
  const CommandSetUp setUp(argc, argv);
  bool man = false;
  app.add_flag("--man", man, "Print the manual page (roff) and exit");
  app.set_version_flag("--version", versionText(), "Print the version of pcdtool and its toolkit");

  // CLI11 keeps references to the variables given to add_option and add_flag and writes to them in
  // app.parse. They are therefore declared in main itself, outside the blocks that add the
  // options, and must stay in place until the parse is done.
  std::string infoFile;
  bool infoJson = false;
  CLI::App *info = addCommand(app, help::kInfo, setUp);
  if (setUp.wanted(help::kInfo)) {
    info->add_option("PATH", infoFile, "Image Pac, disc information file, or a disc's folder")
        ->required();
    info->add_flag("--json", infoJson, "One JSON object instead of text");
  }

  std::string pngIn;
  std::string pcdOut;
  CLI::App *encode = addCommand(app, help::kEncode, setUp);
  if (setUp.wanted(help::kEncode)) {
    encode->add_option("IN.png", pngIn, "PNG picture")->required();
    encode->add_option("OUT.pcd", pcdOut, "Image Pac to write")->required();
  }

  std::string sampleOut;
  // capture_default_str copies the value at the time of the call into the help, so a default has
  // to be in the variable before its option is added.
  std::string sampleHighest = "base";
  CLI::App *sample = addCommand(app, help::kSample, setUp);
  if (setUp.wanted(help::kSample)) {
    sample->add_option("OUT.pcd", sampleOut, "Image Pac to write")->required();
    sample
        ->add_option("--highest", sampleHighest,
                     "Highest resolution it holds: base, 4base or 16base")
        ->capture_default_str()
        ->check(CLI::IsMember({"base", "4base", "16base"}, CLI::ignore_case));
  }

  ConvertRequest convertRequest;
  BatchRequest batch;
  std::vector<std::string> convertPaths;
  // The resolution is kept out of convertRequest so that an empty text can stand for an option not
  // given; the single picture and the batch each turn that into "highest" below.
  std::string resolution, convertShard;
  bool showProgress = false, hideProgress = false;
  CLI::App *convert = addCommand(app, help::kConvert, setUp);
  if (setUp.wanted(help::kConvert)) {
    convert
        ->add_option("PATHS", convertPaths,
                     "IN.pcd OUT (one picture; - for standard input or output), or Image Pacs "
                     "and folders to convert into --output-dir; OUT ends in .png, .tif, .tiff, "
                     ".jpg, .jpeg, .ppm (three components), .pgm (luma) or .ycc (raw planes)")
        ->required();
    convert->add_option("-o,--output-dir", batch.outputFolder,
                        "Convert every picture of PATHS into this folder (made when missing); a "
                        "last name that is a folder, or ends in /, is taken as this folder");
    convert
        ->add_option("--name", batch.pattern,
                     "Output file name in a batch, without extension: {name} the picture's "
                     "name, {number} its number (IMGnnnn, else its place), {disc} the disc's "
                     "folder")
        ->capture_default_str();
    convert
        ->add_option("--to", batch.type,
                     "Output type in a batch, and of standard output (-): png, tif, jpg, ppm, pgm, "
                     "ycc")
        ->capture_default_str();
    convert
        ->add_option(
            "--depth", convertRequest.depth,
            "Bits per sample: 8, or 16 for PNG and TIFF rendered from the YCC samples with "
            "the highlights above reference white kept (see 16-BIT PICTURES)")
        ->check(CLI::IsMember({8u, 16u}))
        ->capture_default_str();
    convert->add_option("--quality", convertRequest.compression.jpegQuality, "JPEG quality, 1-100")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
    convert
        ->add_option("--png-compression", convertRequest.compression.pngLevel,
                     "PNG compression 0-9: 0 stores, 1 is fastest (for each part of the picture "
                     "runs alone, which suit the grain of film, or zlib's level 2, whichever is "
                     "smaller), 2-9 are zlib's levels, slower and smaller")
        ->check(CLI::Range(0, 9))
        ->capture_default_str();
    convert
        ->add_option("-j,--jobs", batch.jobs,
                     "Worker processes in a batch (default: one per processor this process may "
                     "use); the workers share the processors for PNG compression, each on "
                     "processors / workers threads (at least one)")
        ->check(CLI::Range(1u, 1024u));
    convert->add_flag("--overwrite", batch.overwrite, "Convert pictures whose output exists too");
    convert->add_flag("--progress", showProgress,
                      "Show the progress bar even when standard error is no terminal");
    convert->add_flag("--no-progress", hideProgress, "Never show the progress bar");
    convert->add_option("-r,--resolution", resolution,
                        "Base/64, Base/16, Base/4, Base, 4Base, 16Base, 64Base, the code 0-6, or "
                        "highest (the default); in a batch the highest wanted: a picture that "
                        "holds less is converted at its own highest");
    convert->add_option("-f,--format", convertRequest.format,
                        "rgb (11), luma (10: grey) or ycc (12: Y, C1, C2 unconverted, written as "
                        "the three samples of an RGB file); default rgb, ycc for .ycc files");
    convert
        ->add_option("-t,--transform", convertRequest.transform,
                     "Applied to the picture as stored: none, flip (upside down), mirror, "
                     "rotate-180, rotate-90 (counter-clockwise), transpose, transverse, "
                     "rotate-270 (clockwise), or the code 0-7; upright is the Image Pac's own "
                     "orientation")
        ->capture_default_str();
    convert->add_flag("--sharpen", convertRequest.sharpen,
                      "Sharpen the luma (4Base and above; below, a note says it has no effect, "
                      "and a batch's summary names each picture converted below 4Base)");
    convert->add_flag(
        "--salvage", convertRequest.salvage,
        "Write a damaged picture anyway: the rows that decode as they are, the others "
        "filled from the highest lower resolution that decodes there, enlarged with "
        "the toolkit's interpolation; the report and the picture's text say which "
        "rows were filled and from what");
    convert
        ->add_option("--shard", convertShard,
                     "K/N: convert only pictures K, K+N, K+2N ... (from 0) of the batch's list "
                     "sorted by path, so that N runs, one per machine, cover it once")
        ->type_name("K/N");
    // An empty group hides an option: CLI11 leaves it out of --help, and writeOptions leaves it
    // out of the manual page. The same is done for --at-most.
    convert
        ->add_option("--png-threads", convertRequest.compression.pngThreads,
                     "PNG compression threads (the batch's share for each worker)")
        ->check(CLI::Range(1u, 1024u))
        ->group("");
    convert
        ->add_flag("--at-most", convertRequest.atMost,
                   "The resolution is the highest wanted (the batch's workers)")
        ->group("");
    // The number is read as an int and checked before it is narrowed, so 32768 is refused instead
    // of wrapping to -32768. The optional stays empty when the option is not given, which keeps
    // that apart from a button set to 0. The inner lambda runs during app.parse, long after button
    // has returned; its captured reference still holds then, because it refers to the field of
    // convertRequest and not to the parameter.
    const auto button = [&](const char *name, std::optional<int16_t> &value, const char *what) {
      convert
          ->add_option_function<int>(
              name, [&value](const int &given) { value = static_cast<int16_t>(given); }, what)
          ->check(CLI::Range(-32768, 32767));
    };
    button("--brightness", convertRequest.brightness,
           "Brightness button: every 10 multiply all channels by 1.15931");
    button("--red", convertRequest.red, "Red balance button");
    button("--green", convertRequest.green, "Green balance button");
    button("--blue", convertRequest.blue, "Blue balance button");
    button("--saturation", convertRequest.saturation,
           "Saturation button: chroma gain 1 + 0.005 x value (-200 gives grey)");
    convert->add_flag("--scene-balance", convertRequest.sceneBalance,
                      "Apply the Image Pac's scene-balance gains");
    convert->add_option("--extension", convertRequest.extension,
                        "The folder of the picture's extension set (INFO.IPE and the class "
                        "folders such as 64BASE), for 64Base; one picture only (default: looked "
                        "for beside the picture)");
  }

  std::vector<std::string> checkPaths;
  std::string checkShard;
  CLI::App *check = addCommand(app, help::kCheck, setUp);
  if (setUp.wanted(help::kCheck)) {
    check->add_option("PATHS", checkPaths, "Image Pacs, discs and folders of Image Pacs")
        ->required();
    check
        ->add_option(
            "--shard", checkShard,
            "K/N: check only pictures K, K+N, K+2N ... (from 0) of the list sorted by path")
        ->type_name("K/N");
  }

  std::string discFolder;
  bool discOverwrite = false;
  CLI::App *disc = addCommand(app, help::kDisc, setUp);
  if (setUp.wanted(help::kDisc)) {
    disc->add_option("DIR", discFolder,
                     "A disc's folder (its root or PHOTO_CD) or a folder of Image "
                     "Pacs")
        ->required();
    disc->add_flag("--overwrite", discOverwrite,
                   "Replace INFO.PCD and OVERVIEW.PCD when they exist");
  }

  std::string contactDisc, contactOut;
  int contactColumns = 6;
  CLI::App *contact = addCommand(app, help::kContact, setUp);
  if (setUp.wanted(help::kContact)) {
    contact
        ->add_option("DISC", contactDisc, "The disc's folder, its PHOTO_CD folder or OVERVIEW.PCD")
        ->required();
    contact->add_option("OUT.png", contactOut, "Contact sheet to write")->required();
    contact->add_option("--columns", contactColumns, "Pictures to a row")
        ->check(CLI::Range(1, 100))
        ->capture_default_str();
  }

  ImportRequest importRequest;
  CLI::App *import = addCommand(app, help::kImport, setUp);
  if (setUp.wanted(help::kImport)) {
    import->add_option("IN.pcd", importRequest.input, "Image Pac")->required();
    import->add_option("OUT", importRequest.output, "Picture to write: .png or .ppm")->required();
    import
        ->add_option("-r,--resolution", importRequest.resolution,
                     "Base/16, Base/4, Base, 4Base, 16Base, 64Base, highest or the code 1-6")
        ->capture_default_str();
    import->add_option("-f,--format", importRequest.format, "rgb or luma")->capture_default_str();
    import
        ->add_option("-t,--transform", importRequest.transform,
                     "Turned as for convert, from the Image Pac's own orientation")
        ->capture_default_str();
    import->add_flag("--progress", importRequest.progress,
                     "Show the progress bar even when standard error is no terminal");
  }

  // The status comes from a lambda called on the spot, so that each early return in it still
  // passes through leave() below.
  const int status = [&]() -> int {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
      // CLI11 throws for --help and --version as well; app.exit prints their text and returns 0.
      // For a real error it prints the message and returns a code of its own, which is replaced by
      // kExitUsage so that callers see only the tool's exit codes.
      const int code = app.exit(e);
      return code == 0 ? kExitOk : kExitUsage;
    }

    // A second try block, because an exception from a running command means a failed run
    // (kExitFailed) and not a wrong command line.
    try {
      // Tested before the commands, since --man needs none. With --man as the first argument
      // CommandSetUp has set up all commands, so the page can list the options of each.
      if (man) {
        writeManPage(app, std::cout);
        return kExitOk;
      }
      // At most one parsed() is true, owing to require_subcommand(0, 1), so the order of these
      // tests does not matter. When none is, control falls through to the message at the end.
      if (info->parsed()) return describe(infoFile, infoJson, std::cout, std::cerr);
      if (encode->parsed()) return runEncode(pngIn, pcdOut, std::cout, std::cerr);
      if (sample->parsed()) {
        // The check on --highest ignores case but leaves the text as it was typed, so it is
        // lowered before it is compared: "4BASE" becomes "4base" and gives 4. Only three values
        // get past the check, so whatever is neither 16base nor 4base is base, code 3, in the same
        // numbering as convert's --resolution.
        const std::string h = CLI::detail::to_lower(sampleHighest);
        const uint32_t highest = h == "16base" ? 5 : h == "4base" ? 4 : 3;
        return runSample(sampleOut, highest, std::cout, std::cerr);
      }
      if (import->parsed()) return runImport(importRequest, std::cout, std::cerr);
      if (check->parsed()) {
        bool refused = false;
        const std::optional<Shard> shard = shardOf(checkShard, refused);
        if (refused) return kExitUsage;
        return runCheck(checkPaths, shard, std::cout, std::cerr);
      }
      if (disc->parsed()) return runDisc(discFolder, discOverwrite, std::cout, std::cerr);
      if (contact->parsed()) {
        return runContact(contactDisc, contactOut, contactColumns, std::cout, std::cerr);
      }
      if (convert->parsed()) {
        // Tested before the single picture and the batch part ways, so the pair is a usage error
        // for both, although only the batch reads the flags below.
        if (showProgress && hideProgress) {
          std::cerr << "pcdtool: --progress and --no-progress exclude each other\n";
          return kExitUsage;
        }
        // The shard is read before it is known whether this is a batch, so that --shard with a
        // single picture can be refused below instead of being passed over.
        bool refused = false;
        batch.shard = shardOf(convertShard, refused);
        if (refused) return kExitUsage;
        // With an error code is_directory returns false for a path that is missing or cannot be
        // examined, where the other form could throw. Such a name is then an output file, unless
        // it ends in /.
        std::error_code ignored;
        // A last name ending in / is a folder, made when missing, as one that exists is.
        const bool lastIsFolder = convertPaths.size() >= 2 &&
                                  (std::filesystem::is_directory(convertPaths.back(), ignored) ||
                                   convertPaths.back().ends_with('/'));
        // Here one picture and a batch part. Without --output-dir, "a.pcd b.png" is one picture,
        // "a.pcd out/" is a batch into out/, and "a.pcd b.pcd c.png" is refused, having three
        // names and no folder at the end. A single path is refused too, even if it is a folder,
        // because lastIsFolder needs two names. With --output-dir it is a batch whatever the
        // number of paths.
        if (batch.outputFolder.empty() && !lastIsFolder) {
          if (convertPaths.size() != 2) {
            std::cerr << "pcdtool: convert takes IN.pcd OUT, or pictures and folders with "
                         "--output-dir DIR (see pcdtool convert --help)\n";
            return kExitUsage;
          }
          if (batch.shard) {
            std::cerr << "pcdtool: --shard divides a batch (files and folders with "
                         "--output-dir); one picture is one run\n";
            return kExitUsage;
          }
          convertRequest.input = convertPaths[0];
          convertRequest.output = convertPaths[1];
          // batch.type holds a default, so its value cannot tell whether --to was given; count()
          // can. Without the option the batch's default stays out of the single conversion.
          if (convert->count("--to") > 0) convertRequest.type = batch.type;
          convertRequest.resolution = resolution.empty() ? "highest" : resolution;
          return runConvert(convertRequest, std::cout, std::cerr);
        }
        // When --output-dir is given, a folder named last stays an input. Otherwise the last name
        // is the output folder and has to leave the list before batch.inputs is filled, or it
        // would be taken as a folder to convert. At least one input remains, since lastIsFolder
        // needs two names.
        if (batch.outputFolder.empty()) {
          batch.outputFolder = convertPaths.back();
          convertPaths.pop_back();
        }
        if (!convertRequest.extension.empty()) {
          std::cerr << "pcdtool: --extension names the extension set of one picture; a batch "
                       "finds each picture's set beside it\n";
          return kExitUsage;
        }
        batch.inputs = convertPaths;
        // The options were parsed into convertRequest whichever way the command runs. This
        // assignment has to come before the two below it, which it would otherwise overwrite.
        batch.settings = convertRequest;
        batch.settings.resolution = resolution.empty() ? "highest" : resolution;
        // Makes the resolution an upper bound: with 16Base asked for, a picture that holds no more
        // than Base is converted at Base. A single picture gets this only through the hidden
        // --at-most.
        batch.settings.atMost = true;
        // Both flags together were refused above, so at most one of these tests holds; with
        // neither flag the mode is automatic.
        batch.progress = showProgress   ? ProgressMode::always
                         : hideProgress ? ProgressMode::never
                                        : ProgressMode::automatic;
        batch.self = selfPath(argv[0]);
        return runBatch(batch, std::cout, std::cerr);
      }
    } catch (const std::exception &e) {
      std::cerr << "pcdtool: " << e.what() << '\n';
      return kExitFailed;
    }
    // Reached when the line parsed without naming a command, as for "pcdtool" alone. A misspelt
    // command has already ended in the parse error above.
    std::cerr << "pcdtool: a command is required: info, check, encode, sample, convert, contact, "
                 "disc or import (see --help)\n";
    return kExitUsage;
  }();
  return leave(status);
}

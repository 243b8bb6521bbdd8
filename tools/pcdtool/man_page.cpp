/*
 * Writes the manual page as roff, from the help texts and from the options held by the command
 * line's own CLI11 object. writeManPage goes through the page section by section, has writeOptions
 * list each command's options and passes the texts through roff(). Every command has to be set up
 * beforehand, or its options are missing from the page.
 */
#include "tools/pcdtool/man_page.h"

#include <CLI/CLI.hpp>

#include <string>

#include "tools/pcdtool/help_text.h"

namespace ir::pcdtool {
namespace {

// Backslashes doubled, hyphens as minus signs, and no line starting with a control character.
std::string roff(const std::string &text) {
  std::string escaped;
  bool lineStart = true;
  for (const char c : text) {
    // roff takes a line that starts with . or ' as a request; the zero-width \& in front makes it
    // plain text, so a line starting with ".ycc" is written as "\&.ycc".
    if (lineStart && (c == '.' || c == '\'')) escaped += "\\&";
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
    lineStart = c == '\n';
  }
  return escaped;
}

void writeOptions(CLI::App &command, std::ostream &out) {
  for (const CLI::Option *option : command.get_options()) {
    const std::string name = option->get_name(true, true);
    // Leaves out the help flag that CLI11 gives each command, and hidden options, whose group is
    // empty.
    if (name == "-h,--help" || name == "--help" || option->get_group().empty()) continue;
    out << ".TP\n.B " << roff(name) << '\n' << roff(option->get_description()) << '\n';
  }
}

}  // namespace

void writeManPage(CLI::App &app, std::ostream &out) {
  out << ".TH PCDTOOL 1 \"\" \"ir_pcd\" \"User Commands\"\n"
      << ".SH NAME\npcdtool \\- " << roff(help::kProgram) << '\n'
      << ".SH SYNOPSIS\n.B pcdtool\n.I command\n[\\fIoptions\\fR] \\fIarguments\\fR\n"
      << ".SH DESCRIPTION\n"
      << roff(help::kDescription) << '\n'
      << ".SH COMMANDS\n";
  for (const help::Command *text : help::kCommands) {
    // CLI11 throws when no subcommand has this name, so each entry of kCommands needs its
    // addCommand in main.
    CLI::App *command = app.get_subcommand(text->name);
    out << ".SS " << roff(text->name) << '\n' << roff(text->summary) << ".\n";
    if (text->details[0] != '\0') out << ".PP\n" << roff(text->details) << '\n';
    writeOptions(*command, out);
    out << ".PP\nExamples:\n.RS\n";
    const std::string examples = text->examples;
    std::size_t at = 0;
    while (at < examples.size()) {
      std::size_t end = examples.find('\n', at);
      if (end == std::string::npos) end = examples.size();
      const std::string line = examples.substr(at, end - at);
      // The same split at two spaces as in commandFooter; a new form for the examples has to be
      // made in both.
      const std::size_t split = line.find("  ");
      out << ".TP\n.B " << roff(line.substr(0, split)) << '\n'
          << (split == std::string::npos ? "" : roff(line.substr(split + 2))) << '\n';
      at = end + 1;
    }
    out << ".RE\n";
  }
  for (const help::Section *section : {&help::kSixteenBitSection, &help::kSourceSection}) {
    out << ".SH " << roff(section->title) << '\n';
    const std::string text = section->text;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out << ".PP\n" << roff(text.substr(at, end - at)) << '\n';
      at = end + 1;
    }
  }
  out << ".SH EXIT STATUS\n";
  const std::string status = help::kExitStatus;
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string::npos) end = status.size();
    out << ".PP\n" << roff(status.substr(at, end - at)) << '\n';
    at = end + 1;
  }
}

}  // namespace ir::pcdtool

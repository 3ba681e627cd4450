// The commands and options of the `quorin` client, the one table that its parser, its help, its
// man page and its completion are made from, and that its one-key path reads the options of
// `next` from. No Qt.
#pragma once

#include "CommandLine.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorin {

struct TCommandSpec {
  TCommand Command;
  const char* Name;
  const char* Summary;      // one line, for the program's help
  const char* Description;  // the command's own help
};

struct TOptionSpec {
  const char* Name;
  const char* Short;      // a one-letter name, or ""
  const char* ValueName;  // nullptr: a flag
  const char* Description;
  const char* Default;  // nullptr: none to show
  std::vector<TCommand> Commands;
  // Sets the option, with its value, in a command line; raises TUsageError for a value that
  // it refuses.
  std::function<void(TCommandLine&, const std::string&)> Apply;
};

std::span<const TCommandSpec> Commands();
const TCommandSpec& SpecOf(TCommand Command);
// The options of every command.
const std::vector<TOptionSpec>& Options();
// The program's own options, before a command.
const std::vector<TOptionSpec>& ProgramOptions();
// Those of Command, or the program's own when none.
std::vector<const TOptionSpec*> OptionsOf(std::optional<TCommand> Command);

}  // namespace quorin

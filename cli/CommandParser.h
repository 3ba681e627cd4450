// The parser of the `quorin` client's command line, checked before anything touches a key
// table, and the texts made from the same table of options (CommandOptions.h): each
// command's help, the man page and the bash completion. Parsed by Qt's QCommandLineParser:
// --opt value and --opt=value, "--" ends the options, numbers are plain decimal digits.
#pragma once

#include "CommandLine.h"

#include <optional>
#include <string>
#include <vector>

namespace quorin {

// Parses the arguments after the program's name. Throws TUsageError.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

// The full help of one command, or of the program when Command is empty: its options with
// their defaults and its exit statuses.
std::string UsageText(std::optional<TCommand> Command);
// "quorin 1.0.0\n", then the library that each engine runs on, a line each ("SQLite 3.53.4\n").
std::string VersionText();
// The man page quorin.1 (roff) and the bash completion script.
std::string ManPage();
std::string BashCompletion();

}  // namespace quorin

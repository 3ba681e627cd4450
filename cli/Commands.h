// The commands of the `quorin` client, run on a parsed command line.
#pragma once

#include "CommandLine.h"

#include <iosfwd>
#include <optional>

namespace quorin {

enum TExitStatus { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitLocked = 3, ExitUnavailable = 4 };

// Writes the help text of Command (of the client when none) to Out; a help text that cannot
// be written is a failure, said on Err.
TExitStatus WriteUsage(std::optional<TCommand> Command, std::ostream& Out, std::ostream& Err);

// Runs the command; keys and tables go to Out, errors to Err. REQUIRES a QCoreApplication.
TExitStatus RunCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err);

}  // namespace quorin

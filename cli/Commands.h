// The commands of the `quorin` client, run on a parsed command line.
#pragma once

#include "CommandLine.h"

#include <iosfwd>

enum TExitStatus { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitLocked = 3 };

// Runs the command; keys and tables go to Out, errors to Err. REQUIRES a QCoreApplication.
TExitStatus RunCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err);

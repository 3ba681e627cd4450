// `quorin bench`: several client processes request keys from one table for a while, and the
// figures of all of them are printed together, so that an operator measures the disk or
// server the table is on before going live.
#pragma once

#include "CommandLine.h"

#include <iosfwd>

namespace quorin {

// Starts the clients (this program again, each told by the environment that it is one),
// waits for them and prints their figures on Out. Failures are raised.
void BenchCommand(const TCommandLine& Line, std::ostream& Out);
// In a client started by BenchCommand: requests keys until the end of the run and prints
// what it measured on Out as one JSON object. False when it is no such client.
bool RunBenchClient(const TCommandLine& Line, std::ostream& Out);

}  // namespace quorin

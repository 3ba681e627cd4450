// `quorin health`: a key table checked the way an operator would before trusting it, printed
// as lines, JSON or OpenMetrics text. Changes nothing in the table.
#pragma once

#include "CommandLine.h"

#include <iosfwd>

namespace quorin {

// True when every check holds. The checks go to Out; in JSON and OpenMetrics, each check
// that does not hold is also said on Err.
bool HealthCommand(const TCommandLine& Line, std::ostream& Out, std::ostream& Err);

}  // namespace quorin

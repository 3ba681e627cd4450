// `quorin raise`: the last key raised to a value or to the highest of a column, never lowered.
#pragma once

#include "CommandLine.h"

#include <iosfwd>

namespace quorin {

// Says on Out whether the last key was raised or left as it was. Failures are raised.
void RaiseCommand(const TCommandLine& Line, std::ostream& Out);

}  // namespace quorin

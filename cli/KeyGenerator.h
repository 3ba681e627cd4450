// The component as the client's commands use it: pointed at the table of the command line,
// with its field, retries and reserve.
#pragma once

#include "CommandLine.h"
#include "quorin/Quorin.h"

namespace quorin {

void SetUpKeyGenerator(TQuorin& KeyGen, const TCommandLine& Line);

}  // namespace quorin

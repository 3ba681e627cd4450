// Starting another program for a measurement, its standard output discarded (the measuring
// program's own carries the figures). Exits with status 2, saying so, when it cannot start.
#pragma once

#include <sys/types.h>

namespace quorin {

pid_t StartQuiet(char** Command);

}  // namespace quorin

// One block of keys from a table in a file, the commonest run of `quorin next` in a script,
// taken without Qt: loading Qt's libraries costs a process more time and memory than the
// request itself. It takes only the plain case; whatever else it meets, it hands nothing out
// and leaves the whole run to the client (a table that is busy, on a server, or whose key
// field would not take the block; a command line with anything but the table's names, its
// field and the reserve; a trace that may be asked for).
#pragma once

#include "CommandLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

// The command line that Args (those after the program's name) give, when they are a `next`
// with no option but --database, --table, --field and --reserve, each once and valid. The
// options are read by the client's own table of options, so that a value means the same
// here as there.
std::optional<TCommandLine> QuickNextLine(const std::vector<std::string>& Args);

// Whether Qt's logging may have been told to trace requests: by its environment variables or
// by a qtlogging.ini where Qt looks for one.
bool RequestTraceMayBeOn();

struct TQuickKeys {
  int32_t First;         // the block is First to First+Reserve-1
  std::string Location;  // where it was taken, for a message
};

// Takes Line's block of keys, on disk when this returns; none when the table is not a file
// that gives it at once: nothing was handed out then.
std::optional<TQuickKeys> TakeKeysQuickly(const TCommandLine& Line);

}  // namespace quorin

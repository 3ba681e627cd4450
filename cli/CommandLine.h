// The command line of the `quorin` client: a command and its options, as the parser
// (CommandParser.h) and the one-key path (QuickNext.h) read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

enum class TCommand { Next, Create, Show, Raise, Health, Bench };

enum class TFormat { Text, Json, OpenMetrics };

struct TCommandLine {
  // None: the program's own --help, --version or --list-aliases, before any command.
  std::optional<TCommand> Command = TCommand::Next;
  bool Help = false;
  bool Version = false;
  bool ListAliases = false;
  bool Verbose = false;
  bool Json = false;  // show; for health and bench, Format Json
  TFormat Format = TFormat::Text;
  std::string DatabaseName;
  std::string TableName = "quorin1.db";
  int16_t FieldNo = 0;
  int32_t Reserve = 1;
  int16_t MaxRetries = 10;
  bool KeepTrying = false;
  int32_t TimeoutSeconds = 60;  // with KeepTrying: how long the whole run may last
  int32_t Count = 1;
  std::string FieldName = "LastKey";
  int32_t Start = 0;
  bool Stats = false;  // next: the figures on standard error at the end
  std::optional<int32_t> RaiseTo;
  std::string RaiseToMaxOf;  // TABLE.COLUMN
  std::optional<int64_t> MinKeysLeft;  // health; none: a hundredth of the field's range
  int32_t SampleSeconds = 0;           // health: how long to watch the table for its rate
  int32_t Processes = 4;
  int32_t Seconds = 10;
};

// A command line that cannot be run; the message says why, and Command's usage (the
// program's when none) tells how.
struct TUsageError {
  std::string Message;
  std::optional<TCommand> Command;
};

}  // namespace quorin

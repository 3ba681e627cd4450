// The command line of the `quorin` client: a command and its options, checked before
// anything touches a key table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommand { Next, Create, Show };

struct TCommandLine {
  TCommand Command = TCommand::Next;
  bool Help = false;
  std::string DatabaseName;
  std::string TableName = "quorin1.db";
  int16_t FieldNo = 0;
  int32_t Reserve = 1;
  int16_t MaxRetries = 10;
  bool KeepTrying = false;
  int32_t TimeoutSeconds = 60;  // with KeepTrying: how long a request tries to reach an absent server
  int32_t Count = 1;
  std::string FieldName = "LastKey";
  int32_t Start = 0;
};

// A command line that cannot be run; the message says why.
struct TUsageError {
  std::string Message;
};

// Parses the arguments after the program's name. Throws TUsageError.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args);

// The usage text of one command, or of the program when Command is empty.
std::string UsageText(std::optional<TCommand> Command);

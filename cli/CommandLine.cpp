/*
 * Turns the client's arguments into a TCommandLine, or throws a TUsageError with the reason, and
 * supplies the usage texts. The first argument selects the command; each later one is looked up in
 * Options, which decides whether that command accepts it and whether a value follows, and Apply
 * then converts and stores it. Rules that join two options are checked after the loop, since
 * options may come in any order. A new option needs a row in Options, a branch in Apply and a
 * place in UsageText.
 */
#include "CommandLine.h"

#include "quorin/Exceptions.h"
#include "SysUtils.h"

#include <algorithm>
#include <limits>

namespace {

// Indexed by TCommand: the names must stay in the order of its enumerators, because
// ParseCommandLine casts the index to the command and back.
const char* const CommandNames[] = {"next", "create", "show"};

struct TOption {
  const char* Name;
  bool TakesValue;
  std::vector<TCommand> Commands;
};

// An option without a row is refused before Apply sees it; a row without a branch there would be
// accepted and do nothing.
const TOption Options[] = {
    {"--database", true, {TCommand::Next, TCommand::Create, TCommand::Show}},
    {"--table", true, {TCommand::Next, TCommand::Create, TCommand::Show}},
    {"--field", true, {TCommand::Next}},
    {"--reserve", true, {TCommand::Next}},
    {"--retries", true, {TCommand::Next}},
    {"--count", true, {TCommand::Next}},
    {"--keep-trying", false, {TCommand::Next}},
    {"--timeout", true, {TCommand::Next}},
    {"--field-name", true, {TCommand::Create}},
    {"--start", true, {TCommand::Create}},
    {"--help", false, {TCommand::Next, TCommand::Create, TCommand::Show}},
};

// Converts Text and checks it against Min and Max, both allowed. StrToInt also reads hexadecimal,
// so "$10" gives 16. Its conversion error becomes a TUsageError that begins with the option's
// name.
int32_t Number(const std::string& Option, const std::string& Text, int32_t Min, int32_t Max) {
  int32_t Value;
  try {
    Value = StrToInt(Text);
  } catch (const EConvertError& E) {
    throw TUsageError{Option + ": " + E.Message()};
  }
  if (Value < Min || Value > Max)
    throw TUsageError{Option + ": " + Text + " is outside " + IntToStr(Min) + " to " + IntToStr(Max)};
  return Value;
}

// Stores one option that Options has already admitted for the command; Value is empty for those
// that take none. An option given twice keeps its last value.
void Apply(TCommandLine& Line, const std::string& Option, const std::string& Value) {
  // Number checks against these limits before the casts to int16_t, so 70000 is refused and not
  // cut to 4464.
  constexpr int32_t Int16Min = std::numeric_limits<int16_t>::min();
  constexpr int32_t Int16Max = std::numeric_limits<int16_t>::max();
  constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();
  if (Option == "--database") Line.DatabaseName = Value;
  else if (Option == "--table") Line.TableName = Value;
  else if (Option == "--field") Line.FieldNo = static_cast<int16_t>(Number(Option, Value, 0, Int16Max));
  else if (Option == "--reserve") Line.Reserve = Number(Option, Value, 1, Int32Max);
  else if (Option == "--retries") Line.MaxRetries = static_cast<int16_t>(Number(Option, Value, Int16Min, Int16Max));
  else if (Option == "--count") Line.Count = Number(Option, Value, 1, Int32Max);
  else if (Option == "--keep-trying") Line.KeepTrying = true;
  else if (Option == "--timeout") Line.TimeoutSeconds = Number(Option, Value, 1, 24 * 60 * 60);
  else if (Option == "--field-name") Line.FieldName = Value;
  else if (Option == "--start") Line.Start = Number(Option, Value, std::numeric_limits<int32_t>::min(), Int32Max);
  else if (Option == "--help") Line.Help = true;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line;
  if (Args.empty()) throw TUsageError{"no command given"};
  bool Known = false;
  for (int I = 0; I < 3; ++I)
    if (Args[0] == CommandNames[I]) {
      Line.Command = static_cast<TCommand>(I);
      Known = true;
    }
  if (!Known) throw TUsageError{"unknown command '" + Args[0] + "'"};

  for (size_t I = 1; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    const TOption* Found = nullptr;
    for (const TOption& O : Options)
      if (Arg == O.Name) Found = &O;
    // An option of another command gets the same message as one that does not exist: --start is
    // unknown for next, though create takes it.
    if (!Found || std::find(Found->Commands.begin(), Found->Commands.end(), Line.Command) == Found->Commands.end())
      throw TUsageError{"unknown option '" + Arg + "' for " + CommandNames[static_cast<int>(Line.Command)]};
    std::string Value;
    if (Found->TakesValue) {
      if (I + 1 == Args.size()) throw TUsageError{Arg + " needs a value"};
      Value = Args[++I];
    }
    Apply(Line, Arg, Value);
  }
  // Args is searched because TimeoutSeconds is 60 by default and cannot tell whether the option
  // was given.
  if (!Line.KeepTrying && std::find(Args.begin(), Args.end(), "--timeout") != Args.end())
    throw TUsageError{"--timeout bounds --keep-trying: give both"};
  // Without a timed attempt, every further wait would try the busy table again at once.
  if (Line.KeepTrying && Line.MaxRetries < 1)
    throw TUsageError{"--retries: " + IntToStr(Line.MaxRetries) + " is outside 1 to " +
                      IntToStr(std::numeric_limits<int16_t>::max()) + " with --keep-trying"};
  return Line;
}

std::string UsageText(std::optional<TCommand> Command) {
  const std::string Where = "[--database DIR|ALIAS] [--table NAME]";
  if (!Command)
    return "usage: quorin next|create|show [options]  (quorin COMMAND --help for each)\n";
  switch (*Command) {
    case TCommand::Next:
      // The default of 60 seconds is written out here and has to follow
      // TCommandLine::TimeoutSeconds.
      return "usage: quorin next " + Where +
             " [--field N] [--reserve N] [--retries N] [--keep-trying [--timeout SECONDS]] [--count N]\n"
             "  requests a block of keys and prints its first key (one line per request)\n"
             "  --keep-trying    waits for a busy table as long as it takes, and reconnects to a database\n"
             "                   server that is unavailable (a failover, say), waiting a little longer\n"
             "                   each time, for up to --timeout seconds per request (default 60)\n"
             "  exit status: 0 every key printed; 1 a failure; 2 a wrong command line; 3 the table\n"
             "  stayed busy; 4 the database server was unavailable (it could not be reached, the\n"
             "  connection was lost, it did not answer in time, or it is a standby): nothing was\n"
             "  handed out by that request\n";
    case TCommand::Create:
      return "usage: quorin create " + Where +
             " [--field-name NAME] [--start N]\n"
             "  creates a key table holding one record whose integer field holds N\n";
    case TCommand::Show:
      return "usage: quorin show " + Where + "\n  prints the fields, their classes and the first record's values\n";
  }
  // Reached only by a value that is none of the enumerators.
  return {};
}

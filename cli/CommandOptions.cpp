/*
 * Holds the table of commands and options, and turns the text of an option into a checked field of
 * a TCommandLine. A row of the option table carries its names, its help text, the commands that
 * take it and a function that stores its value; the numeric ones go through Decimal, which refuses
 * bad text with a TUsageError. Callers get the rows that apply to a command from OptionsOf and run
 * Apply on those they find on the command line. The tables live as long as the program and are not
 * changed once built, so pointers and references to their rows may be kept. The errors raised here
 * name no command: the caller knows it and fills it in.
 */
#include "CommandOptions.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quorin {

namespace {

// The limits are 64 bits wide, as is the value that Decimal compares with them, so a number too
// large for its field is seen as such before it is narrowed.
constexpr int64_t Int16Max = std::numeric_limits<int16_t>::max();
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();

// The whole option text, only digits after an optional minus: StrToInt's "$10" and " 3"
// are no numbers here.
int64_t Decimal(const std::string& Option, const std::string& Text, int64_t Min, int64_t Max) {
  // Digits is the index of the first digit: 1 for "-5", 0 for "5". An empty text and a lone "-"
  // both have exactly that size, so the test below refuses them before the digits are looked at;
  // all_of alone would accept an empty range.
  const size_t Digits = !Text.empty() && Text[0] == '-' ? 1 : 0;
  if (Text.size() == Digits ||
      !std::all_of(Text.begin() + static_cast<std::ptrdiff_t>(Digits), Text.end(),
                   [](char C) { return C >= '0' && C <= '9'; }))
    throw TUsageError{"--" + Option + ": '" + Text + "' is not a decimal number", std::nullopt};
  int64_t Value = 0;
  // Digits that overflow even 64 bits come back as an error from from_chars and leave Value at 0,
  // so the error has to be tested besides the range. The message quotes Text, not Value, for the
  // same reason.
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < Min || Value > Max)
    throw TUsageError{"--" + Option + ": " + Text + " is outside " + std::to_string(Min) + " to " +
                      std::to_string(Max), std::nullopt};
  // From here on the value lies within Min to Max, which is what lets the callers cast it to a
  // narrower type without loss.
  return Value;
}

// The rows that apply to every command copy this list when Options is first called, so that call
// must come after this file's own constants are initialised, as it does from main on. A new
// TCommand has to be added here too, or it gets neither --database, --table nor --help.
const std::vector<TCommand> All = {TCommand::Next,  TCommand::Create, TCommand::Show,
                                   TCommand::Raise, TCommand::Health, TCommand::Bench};

// The rows must stand in the order of the enumerators of TCommand, because SpecOf uses the
// enumerator as an index. The same order is the one in which the help, the man page and the
// completion list the commands.
const TCommandSpec CommandTable[] = {
    {TCommand::Next, "next", "request blocks of keys and print the first key of each",
     "Requests blocks of keys from a key table, one after the other, and prints the first key of each "
     "block on a line of its own once the block's last key is on disk: the caller owns KEY to "
     "KEY+RESERVE-1."},
    {TCommand::Create, "create", "create a key table holding one record",
     "Creates a key table holding one record whose integer field holds the start value. An existing "
     "table is left as it is, and is an error."},
    {TCommand::Show, "show", "print a key table's fields and its first record",
     "Prints where the key table lives, then a line per field: its number, name, type and the "
     "first record's value."},
    {TCommand::Raise, "raise", "raise the last key, never lowering it",
     "Sets the key table's last key to a value when it is below it, under the table's lock, and otherwise "
     "changes nothing; says which. With --to-max-of, the value is the highest of a column of a table of the "
     "same database, read while the key table is locked: in a directory, a table of the key table's own "
     "file, else the file TABLE names beside it (orders.db for orders), opened read-only and never created; "
     "on PostgreSQL, in the same transaction, TABLE or SCHEMA.TABLE. After a restore of an older copy of the "
     "key table, or rows inserted with explicit ids, the next key is above all of them."},
    {TCommand::Health, "health", "check a key table the way an operator would",
     "Checks that the key table is reachable and writable (a write of the same value, undone), the "
     "engine's settings, and the keys left before the end of the key field's range; prints a line per check. "
     "Changes nothing. Exit status 0 only when every check holds."},
    {TCommand::Bench, "bench", "measure key requests from several processes on a table",
     "Runs --processes clients of the key table, child processes of this one, requesting keys for --seconds, "
     "then prints the requests per second, the latency (p50, p99, max), the spread between the processes "
     "and their figures together. Takes real keys from the table: use a table of its own."},
};

}  // namespace

// Built on the first call and kept. The order of the rows matters twice: it is the order in the
// help, and the parser applies the options in it, whatever their order on the command line. A row
// added here reaches the parser, the help, the man page and the completion without a change there.
const std::vector<TOptionSpec>& Options() {
  static const std::vector<TOptionSpec> Specs = {
      {"database", "", "DIR|ALIAS",
       "where the key table lives: a directory (a name holding \"/\"), or an alias of the alias file",
       "the current directory", All, [](TCommandLine& L, const std::string& V) { L.DatabaseName = V; }},
      {"table", "", "NAME", "the key table: a file in the directory (\".db\" added without an extension), or a table of the alias's database",
       "quorin1.db", All, [](TCommandLine& L, const std::string& V) { L.TableName = V; }},
      {"field", "", "N", "the key field's number, 0 for the first", "0",
       {TCommand::Next, TCommand::Raise, TCommand::Health, TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
         // The range is checked before the cast: 40000 is refused here, where a bare cast to 16
         // bits would make it -25536.
         L.FieldNo = static_cast<int16_t>(Decimal("field", V, 0, Int16Max));
       }},
      {"reserve", "", "N", "keys per request", "1", {TCommand::Next, TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
         L.Reserve = static_cast<int32_t>(Decimal("reserve", V, 1, Int32Max));
       }},
      {"retries", "", "N",
       "timed attempts while another workstation holds the table, the first after 200 ms, the others 100 to 599 ms apart",
       "10", {TCommand::Next, TCommand::Raise, TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
         // 0 is accepted here, since a row sees one option at a time; ParseCommandLine refuses it
         // when --keep-trying is given as well.
         L.MaxRetries = static_cast<int16_t>(Decimal("retries", V, 0, Int16Max));
       }},
      {"keep-trying", "", nullptr,
       "wait for a busy table as long as it takes, and reconnect to a database server that is unavailable "
       "(a failover, say), waiting a little longer each time, or on the next host of an alias that names several, "
       "until --timeout seconds have passed since the start",
       nullptr, {TCommand::Next}, [](TCommandLine& L, const std::string&) { L.KeepTrying = true; }},
      {"timeout", "", "SECONDS",
       "with --keep-trying: how long the whole run may last; every wait, for a busy table or an unavailable server, "
       "ends by then",
       "60", {TCommand::Next},
       [](TCommandLine& L, const std::string& V) {
         // The upper bound is a day, 86400 seconds.
         L.TimeoutSeconds = static_cast<int32_t>(Decimal("timeout", V, 1, 24 * 60 * 60));
       }},
      {"count", "", "N", "requests to make, one line each", "1", {TCommand::Next},
       [](TCommandLine& L, const std::string& V) {
         L.Count = static_cast<int32_t>(Decimal("count", V, 1, Int32Max));
       }},
      {"field-name", "", "NAME", "the name of the key field", "LastKey", {TCommand::Create},
       [](TCommandLine& L, const std::string& V) { L.FieldName = V; }},
      {"start", "", "N", "the value the key field starts with: the first key handed out is N+1", "0",
       {TCommand::Create},
       [](TCommandLine& L, const std::string& V) {
         // The one range that reaches below zero, and so the one place where the minus that
         // Decimal lets through can lead to an accepted value: -5 is stored, and the first key is
         // then -4.
         L.Start = static_cast<int32_t>(Decimal("start", V, Int32Min, Int32Max));
       }},
      {"json", "", nullptr,
       "print one JSON object (show: location, and fields with index, name, type and value); the same as "
       "--format json",
       nullptr, {TCommand::Show, TCommand::Health, TCommand::Bench},
       [](TCommandLine& L, const std::string&) {
         // Both fields are set, so that code reading either one sees JSON. For health, the row of
         // --format comes later and is applied after this one: "--format text --json" ends as
         // text, in either order of typing.
         L.Json = true;
         L.Format = TFormat::Json;
       }},
      {"format", "", "text|json|openmetrics",
       "how to print the checks: a line each, one JSON object, or OpenMetrics text for a node_exporter textfile "
       "collector",
       "text", {TCommand::Health},
       [](TCommandLine& L, const std::string& V) {
         // The names are compared exactly, so "JSON" is refused like any unknown format.
         if (V == "text") L.Format = TFormat::Text;
         else if (V == "json") L.Format = TFormat::Json;
         else if (V == "openmetrics") L.Format = TFormat::OpenMetrics;
         else throw TUsageError{"--format: '" + V + "' is none of text, json, openmetrics", std::nullopt};
         // Keeps Json in step with Format, also downwards: text or openmetrics clears a Json that
         // --json has just set.
         L.Json = L.Format == TFormat::Json;
       }},
      {"stats", "", nullptr,
       "at the end, print this process's figures of the table as one JSON object on standard error: requests, "
       "keys, busy attempts, retries, waits and their time, max retries, reconnects, lock hold times",
       nullptr, {TCommand::Next}, [](TCommandLine& L, const std::string&) { L.Stats = true; }},
      {"to", "", "N", "the value to raise the last key to, 1 to 2147483647", nullptr, {TCommand::Raise},
       [](TCommandLine& L, const std::string& V) { L.RaiseTo = static_cast<int32_t>(Decimal("to", V, 1, Int32Max)); }},
      {"to-max-of", "", "TABLE.COLUMN",
       "raise the last key to the highest value of this column of a table of the same database: of the key "
       "table's file, else of the file TABLE beside it; on PostgreSQL also SCHEMA.TABLE.COLUMN (names as "
       "written, the last \".\" before the column)",
       nullptr, {TCommand::Raise}, [](TCommandLine& L, const std::string& V) { L.RaiseToMaxOf = V; }},
      {"min-keys-left", "", "N", "the keys that must be left before the end of the key field's range",
       "a hundredth of the range", {TCommand::Health},
       [](TCommandLine& L, const std::string& V) { L.MinKeysLeft = Decimal("min-keys-left", V, 0, Int32Max); }},
      {"sample", "", "SECONDS",
       "watch the table this long after the checks and tell the rate at which keys were taken, and how long the "
       "keys left last at it",
       "0, no watch: the rate unknown", {TCommand::Health},
       [](TCommandLine& L, const std::string& V) {
         L.SampleSeconds = static_cast<int32_t>(Decimal("sample", V, 0, 3600));
       }},
      {"processes", "", "N", "client processes", "4", {TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
         L.Processes = static_cast<int32_t>(Decimal("processes", V, 1, 256));
       }},
      {"seconds", "", "S", "how long the clients request keys", "10", {TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
         L.Seconds = static_cast<int32_t>(Decimal("seconds", V, 1, 3600));
       }},
      {"verbose", "v", nullptr,
       "trace each request on standard error: its attempts, the waits between them, the retries and how long "
       "it held the table (also QT_LOGGING_RULES=quorin.request.debug=true)",
       nullptr, {TCommand::Next}, [](TCommandLine& L, const std::string&) { L.Verbose = true; }},
      {"help", "h", nullptr, "print this help and exit", nullptr, All,
       [](TCommandLine& L, const std::string&) { L.Help = true; }},
  };
  return Specs;
}

// The lists of commands are empty because OptionsOf does not look at them when there is no
// command. --help stands in both tables, since the part before the command and the part after it
// are parsed separately, each with its own options.
const std::vector<TOptionSpec>& ProgramOptions() {
  static const std::vector<TOptionSpec> Specs = {
      {"help", "h", nullptr, "print this help and exit", nullptr, {},
       [](TCommandLine& L, const std::string&) { L.Help = true; }},
      {"version", "", nullptr, "print the version and exit", nullptr, {},
       [](TCommandLine& L, const std::string&) { L.Version = true; }},
      {"list-aliases", "", nullptr,
       "print the name of each alias of the alias files, one a line, in the order they are looked up", nullptr, {},
       [](TCommandLine& L, const std::string&) { L.ListAliases = true; }},
  };
  return Specs;
}

// Keeps the order of the table. For raise the result is database, table, field, retries, to,
// to-max-of and help.
std::vector<const TOptionSpec*> OptionsOf(std::optional<TCommand> Command) {
  std::vector<const TOptionSpec*> Result;
  // Both arms are references to the same type, so O refers to a row of the static vector itself.
  // Were a copy made here, the pointers collected below would dangle after the loop.
  for (const TOptionSpec& O : Command ? Options() : ProgramOptions())
    if (!Command || std::find(O.Commands.begin(), O.Commands.end(), *Command) != O.Commands.end())
      Result.push_back(&O);
  return Result;
}

std::span<const TCommandSpec> Commands() { return CommandTable; }

// An index, with no search and no bounds check: Raise is 3 and finds the fourth row.
const TCommandSpec& SpecOf(TCommand Command) { return CommandTable[static_cast<int>(Command)]; }

}  // namespace quorin

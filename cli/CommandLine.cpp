/*
 * Turns the arguments of the quorin program into a TCommandLine, and writes its help, version
 * text, man page and bash completion. Two tables, one of commands and one of options, feed both
 * sides: OptionsOf picks the options that apply, Parse runs their setters on the line, and the
 * text builders print the same entries. ParseCommandLine goes through the arguments twice, first
 * for the program's own options up to the command name, then for that command's options, and
 * checks last how options fit together. A wrong command line leaves as a TUsageError, which
 * carries the command once one is known.
 */
#include "CommandLine.h"

#include "TableEngine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

namespace quorin {

namespace {

// The limits are held in 64 bits so that Decimal can compare a parsed value with them before it is
// narrowed to the field's type.
constexpr int64_t Int16Max = std::numeric_limits<int16_t>::max();
constexpr int64_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t Int32Max = std::numeric_limits<int32_t>::max();

// Summary appears in the program's help, Description in the command's own help and in the man
// page. Both are kept as plain text: Wrap folds them for the terminal and Roff escapes them for
// the man page.
struct TCommandSpec {
  TCommand Command;
  const char* Name;
  const char* Summary;      // one line, for the program's help
  const char* Description;  // the command's own help
};

// SpecOf uses a TCommand's value as an index here, so the rows must stand in the order of the
// enumerators. Help, man page and completion list the commands in this order too.
const TCommandSpec Commands[] = {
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

// One option: how it is spelled, how it is described and what it does to the line. Default is text
// for the help and is assigned nowhere here, so an option that is not given leaves its
// TCommandLine field as constructed, and the two have to be changed together. Apply gets the
// option's value as text; the setters of flags ignore it.
struct TOptionSpec {
  const char* Name;
  const char* Short;      // a one-letter name, or ""
  const char* ValueName;  // nullptr: a flag
  const char* Description;
  const char* Default;  // nullptr: none to show
  std::vector<TCommand> Commands;
  std::function<void(TCommandLine&, const std::string&)> Apply;
};

// The whole option text, only digits after an optional minus: StrToInt's "$10" and " 3"
// are no numbers here.
int64_t Decimal(const std::string& Option, const std::string& Text, int64_t Min, int64_t Max) {
  // Digits is the index of the first digit: 1 after a minus, else 0. An empty text and a lone "-"
  // both have a size equal to it, so they are refused before all_of, which would accept an empty
  // range. Leading zeros pass: "007" is 7.
  const size_t Digits = !Text.empty() && Text[0] == '-' ? 1 : 0;
  if (Text.size() == Digits ||
      !std::all_of(Text.begin() + static_cast<std::ptrdiff_t>(Digits), Text.end(),
                   [](char C) { return C >= '0' && C <= '9'; }))
    throw TUsageError{"--" + Option + ": '" + Text + "' is not a decimal number", std::nullopt};
  // After the check above, from_chars can fail only by overflow. So 99999999999 for --reserve,
  // which fits 64 bits but not the range, and a number of thirty digits, which does not fit at
  // all, get the same message about the range.
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < Min || Value > Max)
    throw TUsageError{"--" + Option + ": " + Text + " is outside " + std::to_string(Min) + " to " +
                      std::to_string(Max), std::nullopt};
  // The value lies within Min and Max, and the setters rely on that when they cast it to 16 or 32
  // bits. A setter's range must therefore never be wider than the type it casts to.
  return Value;
}

// For options that every command takes. A new command has to be added here as well as to Commands,
// or its parser would not know --database, --table and --help, and Parse asks for "help" by name.
const std::vector<TCommand> All = {TCommand::Next,  TCommand::Create, TCommand::Show,
                                   TCommand::Raise, TCommand::Health, TCommand::Bench};

const std::vector<TOptionSpec>& Options() {
  // The order of the entries is the order in the help, the man page and the completion, and also
  // the order in which Parse applies the options found, whatever their order on the command line.
  // A new entry reaches all of these without further code, unless its value deserves completions
  // of its own.
  static const std::vector<TOptionSpec> Specs = {
      {"database", "", "DIR|ALIAS",
       "where the key table lives: a directory (a name holding \"/\"), or an alias of the alias file",
       "the current directory", All, [](TCommandLine& L, const std::string& V) { L.DatabaseName = V; }},
      {"table", "", "NAME", "the key table: a file in the directory (\".db\" added without an extension), or a table of the alias's database",
       "quorin1.db", All, [](TCommandLine& L, const std::string& V) { L.TableName = V; }},
      {"field", "", "N", "the key field's number, 0 for the first", "0",
       {TCommand::Next, TCommand::Raise, TCommand::Health, TCommand::Bench},
       [](TCommandLine& L, const std::string& V) {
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
         // 0 is accepted here, for a request without timed attempts. ParseCommandLine refuses it
         // together with --keep-trying, which can be judged only after all options have been
         // applied.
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
         // The upper bound is one day, 86400 seconds.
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
         // The one range here that goes below zero, which is why Decimal accepts a minus at all.
         L.Start = static_cast<int32_t>(Decimal("start", V, Int32Min, Int32Max));
       }},
      {"json", "", nullptr,
       "print one JSON object (show: location, and fields with index, name, type and value); the same as "
       "--format json",
       nullptr, {TCommand::Show, TCommand::Health, TCommand::Bench},
       [](TCommandLine& L, const std::string&) {
         // Json and Format say the same thing in two fields, so --json and --format each set both.
         // Since --format stands after --json in this table, it is applied later and decides when
         // a health command gives both.
         L.Json = true;
         L.Format = TFormat::Json;
       }},
      {"format", "", "text|json|openmetrics",
       "how to print the checks: a line each, one JSON object, or OpenMetrics text for a node_exporter textfile "
       "collector",
       "text", {TCommand::Health},
       [](TCommandLine& L, const std::string& V) {
         // The three words are matched exactly, in lower case. They are repeated in the bash
         // completion, which has to follow when a format is added.
         if (V == "text") L.Format = TFormat::Text;
         else if (V == "json") L.Format = TFormat::Json;
         else if (V == "openmetrics") L.Format = TFormat::OpenMetrics;
         else throw TUsageError{"--format: '" + V + "' is none of text, json, openmetrics", std::nullopt};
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

// The program's own options, before a command.
const std::vector<TOptionSpec>& ProgramOptions() {
  // The command lists stay empty, as OptionsOf does not look at them when there is no command. The
  // man page names these options in its synopsis by hand, so a new one has to be added there too.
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

// The options a command accepts, or the program's own without a command, in table order. The
// pointers lead into the static tables and stay valid until the program ends. That depends on both
// functions returning references: a table returned by value would leave the pointers dangling.
std::vector<const TOptionSpec*> OptionsOf(std::optional<TCommand> Command) {
  std::vector<const TOptionSpec*> Result;
  for (const TOptionSpec& O : Command ? Options() : ProgramOptions())
    if (!Command || std::find(O.Commands.begin(), O.Commands.end(), *Command) != O.Commands.end())
      Result.push_back(&O);
  return Result;
}

// Takes the enumerator's value as the row number, without a check: each TCommand needs its row in
// Commands, at its own place.
const TCommandSpec& SpecOf(TCommand Command) { return Commands[static_cast<int>(Command)]; }

struct TExitSpec {
  int Status;
  const char* Meaning;
};

// The statuses as they apply to one command, or with nullopt the full list for the program's help
// and the man page. Comparing an empty optional with a command gives false, so the program's 0
// falls through to plain "done".
std::vector<TExitSpec> ExitStatuses(std::optional<TCommand> Command) {
  std::vector<TExitSpec> Result = {{0, Command == TCommand::Next     ? "every key printed"
                                       : Command == TCommand::Health ? "every check holds"
                                       : Command == TCommand::Raise  ? "done, raised or left as it was"
                                                                     : "done"},
                                   {1, !Command || *Command == TCommand::Health
                                           ? "a failure, said on standard error; for health, a check that does not hold"
                                           : "a failure, said on standard error"},
                                   {2, "a wrong command line"}};
  // Statuses 3 and 4 are listed for next, raise and the program as a whole; the help of the other
  // commands ends at 2.
  if (!Command || *Command == TCommand::Next || *Command == TCommand::Raise) {
    Result.push_back({3, "the key table stayed busy (next, raise)"});
    Result.push_back({4, "the database server was unavailable (next): it could not be reached, the connection "
                         "was lost, it did not answer in time or it takes no writes (a standby, or read-only by its setting); that "
                         "request handed nothing out"});
  }
  return Result;
}

// The option as help and man page show it: "-v, --verbose" for a flag with a short name,
// "--reserve N" for one that takes a value.
std::string Names(const TOptionSpec& O) {
  std::string Text = *O.Short ? std::string("-") + O.Short + ", " : "";
  Text += std::string("--") + O.Name;
  if (O.ValueName) Text += std::string(" ") + O.ValueName;
  return Text;
}

std::string DescriptionOf(const TOptionSpec& O) {
  std::string Text = O.Description;
  if (O.Default) Text += std::string(" (default: ") + O.Default + ")";
  return Text;
}

// Text folded into lines of at most Width characters, each after Indent blanks.
std::string Wrap(const std::string& Text, size_t Indent, size_t Width) {
  // Reading word by word turns each run of blanks or line breaks into a single blank, so the
  // layout of the source text does not reach the output.
  std::istringstream Words(Text);
  std::string Result(Indent, ' '), Word;
  // Column counts the characters on the current line, indent included. Being equal to Indent means
  // that the line holds no word yet.
  size_t Column = Indent;
  while (Words >> Word) {
    // The 1 is the blank before the word. With Width 80 and Column 70, a word of 9 characters
    // still fits (70 + 1 + 9 = 80) and one of 10 starts a new line. A word too long for any line
    // is not split: at the start of a line the first test fails and the word is put there whole.
    if (Column > Indent && Column + 1 + Word.size() > Width) {
      Result += "\n" + std::string(Indent, ' ');
      Column = Indent;
    }
    if (Column > Indent) {
      Result += ' ';
      ++Column;
    }
    Result += Word;
    Column += Word.size();
  }
  return Result + "\n";
}

// Wrapped Text, with Label in the blanks before its first line when it fits there.
std::string Labelled(const std::string& Label, const std::string& Text, size_t Indent, size_t Width) {
  std::string Body = Wrap(Text, Indent, Width);
  // At least two blanks must remain between label and text. With an indent of 24, "  --field-name
  // NAME" (19 characters) shares the line, while "  --to-max-of TABLE.COLUMN" (26) gets a line of
  // its own above the text.
  if (Label.size() + 2 > Indent) return Label + "\n" + Body;
  // Body starts with Indent blanks, and the label overwrites as many of them as it is long, so the
  // text keeps its column.
  return Body.replace(0, Label.size(), Label);
}

// Fits a sentence from Qt to the style of the messages here: "Missing value." becomes "missing
// value". The argument is a copy, which is changed in place.
std::string Lowered(QString Text) {
  if (Text.endsWith('.')) Text.chop(1);
  if (!Text.isEmpty()) Text[0] = Text[0].toLower();
  return Text.toStdString();
}

// What Parse found besides the values it stored in the line. Given tells an option that was typed
// from one left at its default, which the value alone cannot show. With --help it stays empty, as
// no option is applied then.
struct TParsed {
  QStringList Positional;
  QStringList Given;  // the long names of the options found
};

// Parses Args (the program's name first) with the given options, applying each option found;
// with --help among them, that alone.
TParsed Parse(const QStringList& Args, const std::vector<const TOptionSpec*>& Specs, TCommandLine& Line,
              std::optional<TCommand> Command, bool StopAtCommand) {
  QCommandLineParser Parser;
  // Letters after a single dash are short options run together: "-vh" is -v and -h, not an option
  // named "vh".
  Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  // For the first pass: everything from the command name on is left as positional arguments.
  // Without this, "next --reserve 10" would fail there, because --reserve is not one of the
  // program's own options.
  if (StopAtCommand) Parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  for (const TOptionSpec* O : Specs) {
    QStringList OptionNames{O->Name};
    if (*O->Short) OptionNames.prepend(O->Short);
    // An empty value name makes the option a flag for Qt; with a name, the parser demands a value
    // and reports a missing one as an error.
    Parser.addOption(QCommandLineOption(OptionNames, O->Description, O->ValueName ? O->ValueName : QString()));
  }
  const std::string For = Command ? std::string(" for ") + SpecOf(*Command).Name : "";
  // parse() returns false on an error, where process() would print a message and end the program.
  // That keeps the decision about output and exit status with the caller. As this comes before the
  // look at --help, an unknown option is an error even next to it.
  if (!Parser.parse(Args)) {
    const QStringList Unknown = Parser.unknownOptionNames();
    if (!Unknown.isEmpty()) {
      // Qt gives the names without their dashes, so they are put back by length: one letter gets
      // "-", a longer name "--". Just the first unknown option is named.
      const QString& Name = Unknown.first();
      throw TUsageError{"unknown option '" + std::string(Name.size() == 1 ? "-" : "--") + Name.toStdString() + "'" + For,
                        Command};
    }
    throw TUsageError{Lowered(Parser.errorText()), Command};
  }
  TParsed Result{Parser.positionalArguments(), {}};
  // Returning before any setter runs lets "next --reserve x --help" print the help instead of
  // complaining about x.
  if (Parser.isSet("help")) {
    Line.Help = true;
    return Result;
  }
  for (const TOptionSpec* O : Specs)
    if (Parser.isSet(O->Name)) {
      Result.Given << O->Name;
      try {
        // For an option given more than once, value() returns the last one: "--count 2 --count 5"
        // makes 5 requests.
        O->Apply(Line, Parser.value(O->Name).toStdString());
      } catch (TUsageError& E) {
        // Decimal and the setters do not know which command is being parsed and throw without one.
        // It is filled in here, in the exception itself: the catch by reference and the bare throw
        // pass the changed object on.
        E.Command = Command;
        throw;
      }
    }
  return Result;
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line;
  // QCommandLineParser takes the first entry for the program's name and skips it, while Args
  // starts with the first real argument.
  QStringList List{"quorin"};
  for (const std::string& A : Args) List << QString::fromStdString(A);

  // The first pass. What is left over is the command name followed by its arguments, untouched:
  // "next --reserve 10" gives three entries.
  const QStringList Rest = Parse(List, OptionsOf(std::nullopt), Line, std::nullopt, /*StopAtCommand=*/true).Positional;
  // These options stand for a whole run, so whatever follows them is not looked at: "--version
  // next" prints the version, and even an unknown command after it is no error.
  if (Line.Help || Line.Version || Line.ListAliases) {
    Line.Command = std::nullopt;
    return Line;
  }
  if (Rest.isEmpty()) throw TUsageError{"no command given", std::nullopt};
  const TCommandSpec* Found = nullptr;
  for (const TCommandSpec& C : Commands)
    if (Rest.first() == C.Name) Found = &C;
  if (!Found) throw TUsageError{"unknown command '" + Rest.first().toStdString() + "'", std::nullopt};
  const TCommand Command = Found->Command;
  Line.Command = Command;

  // The second pass drops the command name and puts a program name in front again for the parser
  // to skip. It writes into the same Line, in which the first pass has set nothing if control gets
  // here. Options and other arguments may now be mixed, so a stray word is found wherever it
  // stands.
  const TParsed Parsed = Parse(QStringList{"quorin"} + Rest.mid(1), OptionsOf(Command), Line, Command, false);
  if (Line.Help) return Line;
  if (!Parsed.Positional.isEmpty())
    throw TUsageError{"unexpected argument '" + Parsed.Positional.first().toStdString() + "' for " + Found->Name,
                      Command};
  // The two are equal when both options were given or neither was; raise needs exactly one of
  // them.
  if (Command == TCommand::Raise && Parsed.Given.contains("to") == Parsed.Given.contains("to-max-of"))
    throw TUsageError{"raise needs one of --to and --to-max-of", Command};
  if (Parsed.Given.contains("to-max-of")) {
    // The last period separates the column, so a schema may stand before the table:
    // "public.orders.id" is column id of public.orders. "orders", ".id" and "orders." are refused,
    // since the table or the column would be missing.
    const size_t Dot = Line.RaiseToMaxOf.rfind('.');
    if (Dot == std::string::npos || Dot == 0 || Dot + 1 == Line.RaiseToMaxOf.size())
      throw TUsageError{"--to-max-of: '" + Line.RaiseToMaxOf + "' is not TABLE.COLUMN", Command};
  }
  // Given is asked because TimeoutSeconds holds a number either way. A --timeout that bounds
  // nothing is reported rather than silently ignored.
  if (!Line.KeepTrying && Parsed.Given.contains("timeout"))
    throw TUsageError{"--timeout bounds --keep-trying: give both", Command};
  // Without a timed attempt, every further wait would try the busy table again at once.
  if (Line.KeepTrying && Line.MaxRetries < 1)
    throw TUsageError{"--retries: " + std::to_string(Line.MaxRetries) + " is outside 1 to " + std::to_string(Int16Max) +
                          " with --keep-trying",
                      Command};
  return Line;
}

std::string UsageText(std::optional<TCommand> Command) {
  // Column is where the descriptions of the options start; names that do not fit before it go on a
  // line of their own.
  constexpr size_t Width = 80, Column = 24;
  std::string Text;
  if (Command) {
    Text = std::string("usage: quorin ") + SpecOf(*Command).Name + " [OPTION]...\n";
    Text += Wrap(SpecOf(*Command).Description, 0, Width);
  } else {
    Text = "usage: quorin COMMAND [OPTION]...\n"
           "Hands out unique integer keys from a key table that several workstations share.\n\n"
           "Commands:\n";
    // With an indent of 10 and two blanks in front, command names of up to six letters, such as
    // "create", share the line with their summary; a longer one would stand above it.
    for (const TCommandSpec& C : Commands) Text += Labelled(std::string("  ") + C.Name, C.Summary, 10, Width);
  }
  Text += "\nOptions:\n";
  for (const TOptionSpec* O : OptionsOf(Command)) Text += Labelled("  " + Names(*O), DescriptionOf(*O), Column, Width);
  Text += Command ? "\nNumbers are decimal digits; --opt=value and --opt value alike; -- ends the\noptions.\n"
                  : "\n'quorin COMMAND --help' prints the options of that command.\n";
  Text += "\nExit status:\n";
  // The indent of 5 is made for one digit: two blanks, the digit and two blanks before the
  // meaning.
  for (const TExitSpec& E : ExitStatuses(Command)) Text += Labelled("  " + std::to_string(E.Status), E.Meaning, 5, Width);
  return Text;
}

std::string VersionText() {
  // QUORIN_VERSION must be a string literal, as it is joined to its neighbours at compile time
  // here, in the man page and in the completion script.
  std::string Text = "quorin " QUORIN_VERSION "\n";
  for (const std::string& Library : EngineLibraries()) Text += Library + "\n";
  return Text;
}

namespace {

// Text for roff: its escape character and the minus, which roff would print as a hyphen.
std::string Roff(const std::string& Text) {
  // Meant for the plain text of the tables: "--reserve N" becomes "\-\-reserve N". The fixed parts
  // of the man page are written with their escapes already and must not pass through here, or
  // their backslashes would be printed.
  std::string Result;
  for (char C : Text) {
    if (C == '\\') Result += "\\e";
    else if (C == '-') Result += "\\-";
    else Result += C;
  }
  // A line that starts with a period or an apostrophe would be read as a request.
  if (!Result.empty() && (Result[0] == '.' || Result[0] == '\'')) Result.insert(0, "\\&");
  return Result;
}

}  // namespace

// The man page as roff source. Commands, options and exit statuses come from the tables; the
// synopsis of the program's own options, the environment variables, the output rules and the
// examples are fixed text, to be kept in step by hand.
std::string ManPage() {
  std::string Page = ".TH QUORIN 1 \"\" \"quorin " QUORIN_VERSION "\" \"User Commands\"\n"
                     ".SH NAME\nquorin \\- hand out unique integer keys from a key table shared by workstations\n"
                     ".SH SYNOPSIS\n";
  for (const TCommandSpec& C : Commands) Page += std::string(".B quorin ") + C.Name + "\n[\\fIOPTION\\fR]...\n.br\n";
  Page += ".B quorin\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR | \\fB\\-\\-list\\-aliases\\fR\n"
          ".SH DESCRIPTION\n"
          "Each request locks the key table, reads the last key handed out, writes back the last key of the "
          "block it reserves, releases the table and returns the block's first key. While another workstation "
          "holds the table, the request waits and tries again. A key table is a SQLite file in a directory, or a "
          "table of a PostgreSQL database that an alias names.\n"
          ".SH COMMANDS\n";
  for (const TCommandSpec& C : Commands) {
    Page += std::string(".SS ") + C.Name + "\n" + Roff(C.Description) + "\n";
    // .TP takes the next line as the tag and the lines after it as the indented text, so names and
    // description must each be one line.
    for (const TOptionSpec* O : OptionsOf(C.Command)) Page += ".TP\n.B " + Roff(Names(*O)) + "\n" + Roff(DescriptionOf(*O)) + "\n";
  }
  Page += ".PP\nNumbers are decimal digits. An option's value follows it as the next argument or after "
          "\"=\"; \\fB\\-\\-\\fR ends the options.\n"
          ".SH OUTPUT\n"
          "Each line is written whole or not at all, and a key counts as delivered only with its newline. A line "
          "that cannot be written whole (a full disk, a reader that went away) ends the command with status 1, "
          "naming the key that was taken but not delivered; nothing is written after it. The part of the line "
          "that was written is taken back from a regular file that still ends with it; a pipe takes a line "
          "whole or not at all; on a terminal the part stays, without its newline.\n"
          ".SH EXIT STATUS\n";
  // Without a command the list is the full one, 0 to 4, whose meanings name the commands they
  // apply to where that matters.
  for (const TExitSpec& E : ExitStatuses(std::nullopt)) Page += ".TP\n.B " + std::to_string(E.Status) + "\n" + Roff(E.Meaning) + "\n";
  Page += ".SH ENVIRONMENT\n"
          ".TP\n.B QUORIN_ALIASES\nthe alias file; when unset, the user's $XDG_CONFIG_HOME/quorin/aliases.conf "
          "(else ~/.config/quorin/aliases.conf) and then the system's quorin/aliases.conf in each directory of "
          "$XDG_CONFIG_DIRS (else /etc/xdg), an alias taken from the first file that holds it: one alias a line, "
          "NAME = dir:DIRECTORY, postgresql:CONNECTION or pg\\-service:SERVICE; \\fBquorin \\-\\-list\\-aliases\\fR "
          "prints the names that the files give\n"
          ".TP\n.B QUORIN_BUSY_WAIT_MS\nhow long an exclusive open of a SQLite key table waits for its holder "
          "before the request's timed retries take over: whole milliseconds, 0 to 60000 (default 10); any other text is an error\n"
          ".TP\n.B QUORIN_PG_TIMEOUT\nseconds that each wait on a database server may last, a fraction allowed, above 0 and at most a day (default 5); any other text is an error\n"
          ".TP\n.B QT_LOGGING_RULES\nquorin.request.debug=true traces requests as \\fB\\-\\-verbose\\fR does\n"
          ".SH EXAMPLES\n"
          ".nf\nquorin create \\-\\-database ./data \\-\\-start 0\n"
          "quorin next \\-\\-database ./data \\-\\-reserve 10 \\-\\-count 3\n"
          "quorin show \\-\\-database ./data \\-\\-json\n"
          "quorin raise \\-\\-database ./data \\-\\-to\\-max\\-of orders.id\n"
          "quorin health \\-\\-database ./data \\-\\-format openmetrics\n.fi\n";
  return Page;
}

// Fixed shell functions with word lists from the tables put in between. Bash usually splits
// "--database=./data" into three words at the "=", so the functions step over a lone "=" to find
// the option and its value. An alias as --database yields no table names, for there is no
// directory to list. The raw strings need the delimiter sh because the script itself contains a
// parenthesis followed by a quote.
std::string BashCompletion() {
  // --database offers directories, written with a "/" so that they are taken as paths, and the
  // aliases that the alias files hold (asked of the client itself, which knows where they
  // are); --table offers the files of the --database directory on the line, without the
  // files that SQLite and the engine keep beside a table, as file names (which bash quotes).
  std::string Script = "# bash completion for quorin " QUORIN_VERSION "\n" R"sh(
_quorin_database() {
  local i
  for ((i = 1; i < COMP_CWORD - 1; i++)); do
    if [ "${COMP_WORDS[i]}" = --database ]; then
      i=$((i + 1))
      [ "${COMP_WORDS[i]}" = = ] && i=$((i + 1))
      [ "$i" -lt "$COMP_CWORD" ] && printf '%s' "${COMP_WORDS[i]}"
      return
    fi
  done
}

# A word as typed, its quotes and backslashes taken off; never evaluated, which would run what
# it holds.
_quorin_unquoted() {
  local word=${1//\"/}
  word=${word//\'/}
  printf '%s' "$word" | sed 's/\\\(.\)/\1/g'
}

_quorin_databases() {
  local dir
  while IFS= read -r dir; do printf '%q/\n' "$dir"; done < <(compgen -d -- "$1")
  "${COMP_WORDS[0]}" --list-aliases 2>/dev/null | while IFS= read -r name; do
    case $name in "$1"*) printf '%s\n' "$name" ;; esac
  done
}

_quorin_tables() {
  local db dir file
  db=$(_quorin_unquoted "$(_quorin_database)")
  case $db in
    "~") db=$HOME ;;
    "~/"*) db=$HOME/${db#"~/"} ;;
  esac
  case $db in
    "") dir=. ;;
    */* | *:* | *\\*) dir=${db%/} ;;
    *) return ;;
  esac
  while IFS= read -r file; do
    [ -d "$file" ] && continue
    case $file in *-gate | *-wal | *-shm | *-journal) continue ;; esac
    printf '%s\n' "${file#"$dir/"}"
  done < <(compgen -f -- "$dir/$(_quorin_unquoted "$1")")
}

_quorin() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} words
  [ "$prev" = = ] && prev=${COMP_WORDS[COMP_CWORD-2]}
  [ "$cur" = = ] && cur=
  if [ "$COMP_CWORD" -eq 1 ]; then
    words=")sh";
  // The first word after the program can be a command or one of the program's own options, so both
  // go into the one list.
  for (const TCommandSpec& C : Commands) Script += std::string(C.Name) + " ";
  for (const TOptionSpec* O : OptionsOf(std::nullopt)) Script += std::string("--") + O->Name + " ";
  // Takes off the blank after the last name; the closing quote of the shell string follows.
  Script.pop_back();
  Script += R"sh("
  else
    case $prev in
      --database)
        compopt -o nospace 2>/dev/null
        mapfile -t COMPREPLY < <(_quorin_databases "$cur")
        return ;;
      --table)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(_quorin_tables "$cur")
        return ;;
      --format) COMPREPLY=($(compgen -W "text json openmetrics" -- "$cur")); return ;;
)sh";
  // A shell case pattern of the options whose value cannot be suggested, as in
  // "--field|--reserve|--retries". After one of them the script returns without an offer, instead
  // of proposing option names as its value. Flags are left out, since another option may follow
  // them; database, table and format have branches of their own above.
  std::string Valued;
  for (const TOptionSpec& O : Options())
    if (O.ValueName && std::string(O.Name) != "database" && std::string(O.Name) != "table" &&
        std::string(O.Name) != "format")
      Valued += (Valued.empty() ? "--" : "|--") + std::string(O.Name);
  Script += "      " + Valued + ") return ;;\n"
            "    esac\n"
            "    case ${COMP_WORDS[1]} in\n";
  // One branch per command, so that after "quorin show" just the options of show are offered. The
  // script looks for the command in the first word after the program.
  for (const TCommandSpec& C : Commands) {
    Script += std::string("      ") + C.Name + ") words=\"";
    for (const TOptionSpec* O : OptionsOf(C.Command)) Script += std::string("--") + O->Name + " ";
    // Each command has at least the options for all commands, so the character removed is the
    // blank after the last name and not the opening quote.
    Script.pop_back();
    Script += "\" ;;\n";
  }
  // After a first word that is no command, such as --version, nothing is offered.
  Script += "      *) return ;;\n"
            "    esac\n"
            "  fi\n"
            "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
            "}\n"
            "complete -F _quorin quorin\n";
  return Script;
}

}  // namespace quorin

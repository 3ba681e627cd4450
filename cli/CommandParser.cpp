/*
 * Parses the client's arguments into a TCommandLine, and writes the help, the version text, the
 * man page and the bash completion. ParseCommandLine makes two passes over the arguments with the
 * same helper, Parse: the first takes the program's own options and stops at the command, the
 * second takes what follows with the options of that command. Rules that join several options are
 * checked after the second pass, when the values are in place. Whatever cannot be run leaves as a
 * TUsageError. The texts walk the tables of CommandOptions, so they list the options that the
 * parser accepts.
 */
#include "CommandParser.h"

#include "CommandOptions.h"
#include "TableEngine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <sstream>

namespace quorin {

namespace {

struct TExitSpec {
  int Status;
  const char* Meaning;
};

// Without a command the result covers the whole program, as the man page needs it. An empty
// optional compares unequal to each enumerator, so status 0 then falls through to the plain
// "done".
std::vector<TExitSpec> ExitStatuses(std::optional<TCommand> Command) {
  std::vector<TExitSpec> Result = {{0, Command == TCommand::Next     ? "every key printed"
                                       : Command == TCommand::Health ? "every check holds"
                                       : Command == TCommand::Raise  ? "done, raised or left as it was"
                                                                     : "done"},
                                   {1, !Command || *Command == TCommand::Health
                                           ? "a failure, said on standard error; for health, a check that does not hold"
                                           : "a failure, said on standard error"},
                                   {2, "a wrong command line"}};
  if (!Command || *Command == TCommand::Next || *Command == TCommand::Raise) {
    Result.push_back({3, "the key table stayed busy (next, raise)"});
    Result.push_back({4, "the database server was unavailable (next): it could not be reached, the connection "
                         "was lost, it did not answer in time or it takes no writes (a standby, or read-only by its setting); that "
                         "request handed nothing out"});
  }
  return Result;
}

// Gives "-v, --verbose" for a flag with a short name and "--reserve N" for an option with a value.
// Short is tested by its first character, so it must be "" and not null when there is none.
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
  // Reading by words makes any run of blanks or line breaks in Text a single blank or a new line.
  std::istringstream Words(Text);
  std::string Result(Indent, ' '), Word;
  size_t Column = Indent;
  while (Words >> Word) {
    // Column counts the characters already on the line, the indent included, and the 1 is the
    // blank before the word. The first test keeps a word that is itself wider than the line from
    // causing an empty line: it is put on a line of its own, unsplit, and runs past Width.
    if (Column > Indent && Column + 1 + Word.size() > Width) {
      Result += '\n';
      Result.append(Indent, ' ');
      Column = Indent;
    }
    // Tested anew, as the break above may have just reset Column: the first word of a line gets no
    // blank before it.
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
  // At least two blanks must remain between label and text. With an indent of 10, "  create" has 8
  // characters and just fits; with 24, "  --to-max-of TABLE.COLUMN" has 26 and gets a line of its
  // own above the text.
  if (Label.size() + 2 > Indent) return Label + "\n" + Body;
  // Replaces as many blanks as the label has characters, so the text stays in its column.
  return Body.replace(0, Label.size(), Label);
}

// An argument's bytes as they are, one character each: names of files need not be UTF-8.
QString FromBytes(const std::string& Bytes) { return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size())); }
// The inverse of FromBytes. Latin-1 gives each byte value one character, so a two-byte UTF-8
// letter passes through Qt as two characters and comes out as the same two bytes.
std::string Bytes(const QString& Text) { return Text.toLatin1().toStdString(); }

// Fits a message of Qt, a sentence with a capital and a period, to the style of the messages
// written here. Text is taken by value because it is changed.
std::string Lowered(QString Text) {
  if (Text.endsWith('.')) Text.chop(1);
  if (!Text.isEmpty()) Text[0] = Text[0].toLower();
  return Bytes(Text);
}

// Given is kept because the command line alone cannot tell an option that was typed from its
// default: "--timeout 60" leaves the same value as no --timeout at all.
struct TParsed {
  QStringList Positional;
  QStringList Given;  // the long names of the options found
};

// Parses Args (the program's name first) with the given options, applying each option found;
// with --help among them, that alone.
TParsed Parse(const QStringList& Args, const std::vector<const TOptionSpec*>& Specs, TCommandLine& Line,
              std::optional<TCommand> Command, bool StopAtCommand) {
  QCommandLineParser Parser;
  // Letters after a single dash are short options run together: "-vh" means -v and -h, and
  // "-verbose" is not the long name.
  Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  // Needed for the pass before the command: everything from the command on is then left as
  // positional arguments. Otherwise "next --count 3" would fail there, as --count is not an option
  // of the program.
  if (StopAtCommand) Parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  for (const TOptionSpec* O : Specs) {
    QStringList OptionNames{O->Name};
    if (*O->Short) OptionNames.prepend(O->Short);
    // An empty value name tells Qt that the option is a flag, which takes no value.
    Parser.addOption(QCommandLineOption(OptionNames, O->Description, O->ValueName ? O->ValueName : QString()));
  }
  const std::string For = Command ? std::string(" for ") + SpecOf(*Command).Name : "";
  // parse reports a failure by its result, where Qt's process would print a message and exit by
  // itself; here the caller gets an exception instead.
  if (!Parser.parse(Args)) {
    const QStringList Unknown = Parser.unknownOptionNames();
    if (!Unknown.isEmpty()) {
      // Qt gives the names without their dashes, so the length decides how many are shown, and of
      // several unknown options the first is named.
      const QString& Name = Unknown.first();
      throw TUsageError{"unknown option '" + std::string(Name.size() == 1 ? "-" : "--") + Bytes(Name) + "'" + For,
                        Command};
    }
    throw TUsageError{Lowered(Parser.errorText()), Command};
  }
  TParsed Result{Parser.positionalArguments(), {}};
  // Asked before any value is applied, so "next --count abc --help" shows the help instead of an
  // error about abc. An unknown option has already failed above. Both tables must hold a "help"
  // row for this test.
  if (Parser.isSet("help")) {
    Line.Help = true;
    return Result;
  }
  // Goes by the order of the table, not of the arguments. For an option given more than once,
  // value returns the last one: "--count 2 --count 5" makes 5 requests.
  for (const TOptionSpec* O : Specs)
    if (Parser.isSet(O->Name)) {
      Result.Given << O->Name;
      try {
        O->Apply(Line, Bytes(Parser.value(O->Name)));
      } catch (TUsageError& E) {
        // The functions of the table do not know which command they serve. The exception is caught
        // by reference and thrown on with the command added, so that the usage shown with the
        // message can be that command's.
        E.Command = Command;
        throw;
      }
    }
  return Result;
}

}  // namespace

// Command starts out as Next in a fresh TCommandLine, so both ways out below set it explicitly: to
// none for the program's own options, else to the command found.
TCommandLine ParseCommandLine(const std::vector<std::string>& Args) {
  TCommandLine Line;
  // Qt skips the first entry as the program's name, so one has to stand there, here and in the
  // second pass.
  QStringList List{"quorin"};
  for (const std::string& A : Args) List << FromBytes(A);

  const QStringList Rest = Parse(List, OptionsOf(std::nullopt), Line, std::nullopt, /*StopAtCommand=*/true).Positional;
  // One of these settles the matter, and what follows is not looked at: "--version nonsense" is no
  // error.
  if (Line.Help || Line.Version || Line.ListAliases) {
    Line.Command = std::nullopt;
    return Line;
  }
  if (Rest.isEmpty()) throw TUsageError{"no command given", std::nullopt};
  const TCommandSpec* Found = nullptr;
  for (const TCommandSpec& C : Commands())
    if (Rest.first() == C.Name) Found = &C;
  if (!Found) throw TUsageError{"unknown command '" + Bytes(Rest.first()) + "'", std::nullopt};
  const TCommand Command = Found->Command;
  Line.Command = Command;

  // Rest begins with the command itself, which mid(1) drops. Line goes on from the first pass and
  // now gets the command's options.
  const TParsed Parsed = Parse(QStringList{"quorin"} + Rest.mid(1), OptionsOf(Command), Line, Command, false);
  // Must come before the checks below, or "raise --help" would be refused for lacking --to.
  if (Line.Help) return Line;
  if (!Parsed.Positional.isEmpty())
    throw TUsageError{"unexpected argument '" + Bytes(Parsed.Positional.first()) + "' for " + Found->Name,
                      Command};
  // The two answers are equal when both options are given and when neither is; both cases are
  // refused.
  if (Command == TCommand::Raise && Parsed.Given.contains("to") == Parsed.Given.contains("to-max-of"))
    throw TUsageError{"raise needs one of --to and --to-max-of", Command};
  if (Parsed.Given.contains("to-max-of")) {
    // The last period separates the column, so "public.orders.id" is column id of public.orders.
    // The test below refuses a text without a period, with nothing before the last one (".id") or
    // nothing after it ("orders."). Whether the table exists is not checked here, and the text is
    // stored whole.
    const size_t Dot = Line.RaiseToMaxOf.rfind('.');
    if (Dot == std::string::npos || Dot == 0 || Dot + 1 == Line.RaiseToMaxOf.size())
      throw TUsageError{"--to-max-of: '" + Line.RaiseToMaxOf + "' is not TABLE.COLUMN", Command};
  }
  // Asks whether --timeout was typed, as its value is there by default.
  if (!Line.KeepTrying && Parsed.Given.contains("timeout"))
    throw TUsageError{"--timeout bounds --keep-trying: give both", Command};
  // Without a timed attempt, every further wait would try the busy table again at once.
  if (Line.KeepTrying && Line.MaxRetries < 1)
    throw TUsageError{"--retries: " + std::to_string(Line.MaxRetries) + " is outside 1 to " + std::to_string(std::numeric_limits<int16_t>::max()) +
                          " with --keep-trying",
                      Command};
  return Line;
}

std::string UsageText(std::optional<TCommand> Command) {
  // Column is where the text of the options begins; the shorter labels of the commands and of the
  // exit statuses use 10 and 5 instead.
  constexpr size_t Width = 80, Column = 24;
  std::string Text;
  if (Command) {
    Text = std::string("usage: quorin ") + SpecOf(*Command).Name + " [OPTION]...\n";
    Text += Wrap(SpecOf(*Command).Description, 0, Width);
  } else {
    Text = "usage: quorin COMMAND [OPTION]...\n"
           "Hands out unique integer keys from a key table that several workstations share.\n\n"
           "Commands:\n";
    for (const TCommandSpec& C : Commands()) Text += Labelled(std::string("  ") + C.Name, C.Summary, 10, Width);
  }
  Text += "\nOptions:\n";
  for (const TOptionSpec* O : OptionsOf(Command)) Text += Labelled("  " + Names(*O), DescriptionOf(*O), Column, Width);
  Text += Command ? "\nNumbers are decimal digits; --opt=value and --opt value alike; -- ends the\noptions.\n"
                  : "\n'quorin COMMAND --help' prints the options of that command.\n";
  Text += "\nExit status:\n";
  for (const TExitSpec& E : ExitStatuses(Command)) Text += Labelled("  " + std::to_string(E.Status), E.Meaning, 5, Width);
  return Text;
}

std::string VersionText() {
  // QUORIN_VERSION has to be a quoted string literal, as the compiler joins it to its neighbours
  // here and in the man page and the completion.
  std::string Text = "quorin " QUORIN_VERSION "\n";
  for (const std::string& Library : EngineLibraries()) Text += Library + "\n";
  return Text;
}

namespace {

// Text for roff: its escape character and the minus, which roff would print as a hyphen.
std::string Roff(const std::string& Text) {
  // "--to-max-of" becomes "\-\-to\-max\-of". A backslash is replaced in the same pass as the
  // minus, so the backslashes added here are not escaped again.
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

// Text from the tables goes through Roff; the fixed text is written with its escapes already in
// place and must not, or its font changes would be printed as characters.
std::string ManPage() {
  std::string Page = ".TH QUORIN 1 \"\" \"quorin " QUORIN_VERSION "\" \"User Commands\"\n"
                     ".SH NAME\nquorin \\- hand out unique integer keys from a key table shared by workstations\n"
                     ".SH SYNOPSIS\n";
  for (const TCommandSpec& C : Commands()) Page += std::string(".B quorin ") + C.Name + "\n[\\fIOPTION\\fR]...\n.br\n";
  Page += ".B quorin\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR | \\fB\\-\\-list\\-aliases\\fR\n"
          ".SH DESCRIPTION\n"
          "Each request locks the key table, reads the last key handed out, writes back the last key of the "
          "block it reserves, releases the table and returns the block's first key. While another workstation "
          "holds the table, the request waits and tries again. A key table is a SQLite file in a directory, or a "
          "table of a PostgreSQL database that an alias names.\n"
          ".SH COMMANDS\n";
  for (const TCommandSpec& C : Commands()) {
    Page += std::string(".SS ") + C.Name + "\n" + Roff(C.Description) + "\n";
    // .TP takes the next line as the label and what follows as the indented text, so the names
    // must stay on one line of their own.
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
  // Asked without a command, which yields all five statuses.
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

// The script is fixed shell text with word lists from the tables put in at three places. Bash by
// default splits "--format=json" into the three words "--format", "=" and "json"; that is why the
// script steps back over a "=" to find the option, and treats a "=" under the cursor as an empty
// word.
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
  // Continues inside the shell string that the text above opened with words=", for the first word
  // on the line: the commands and the program's own options. Each adds a trailing blank, and the
  // last one is dropped before the quote is closed.
  for (const TCommandSpec& C : Commands()) Script += std::string(C.Name) + " ";
  for (const TOptionSpec* O : OptionsOf(std::nullopt)) Script += std::string("--") + O->Name + " ";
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
  std::string Valued;
  // Collects a case pattern such as "--field|--reserve|--retries" of the options that take a
  // value. After one of them the script returns without an offer, since a number or a name cannot
  // be guessed. The three left out have their own cases above, which offer something. The options
  // of all commands are taken, because this case comes before the script looks at the command.
  for (const TOptionSpec& O : Options())
    if (O.ValueName && std::string(O.Name) != "database" && std::string(O.Name) != "table" &&
        std::string(O.Name) != "format")
      Valued += (Valued.empty() ? "--" : "|--") + std::string(O.Name);
  Script += "      " + Valued + ") return ;;\n"
            "    esac\n"
            "    case ${COMP_WORDS[1]} in\n";
  // One shell case per command, with the long names of the options it takes. The pop_back relies
  // on a command having at least one option, which --help ensures; otherwise it would take off the
  // opening quote.
  for (const TCommandSpec& C : Commands()) {
    Script += std::string("      ") + C.Name + ") words=\"";
    for (const TOptionSpec* O : OptionsOf(C.Command)) Script += std::string("--") + O->Name + " ";
    Script.pop_back();
    Script += "\" ;;\n";
  }
  // When the first word is no command, for example --version, nothing is offered after it.
  Script += "      *) return ;;\n"
            "    esac\n"
            "  fi\n"
            "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
            "}\n"
            "complete -F _quorin quorin\n";
  return Script;
}

}  // namespace quorin

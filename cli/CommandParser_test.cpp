/*
 * Drives ParseCommandLine with argument lists that leave out the program's name, and compares the
 * fields of the TCommandLine it returns. Lines to be refused stand in a table of rows: the
 * TUsageError thrown must begin with the row's text and carry the command whose usage belongs to
 * it. UsageText is checked by looking for fragments of the help and by measuring its lines. A
 * default such as the 60 seconds of --timeout therefore stands here twice, once as a parsed value
 * and once as help text.
 */
#include "CommandParser.h"

#include <gtest/gtest.h>

namespace quorin {

TEST(ParseCommandLine, TakesEachCommandsOptions) {
  // The values differ from the defaults checked below (field 2 against 0, retries 1 against 10,
  // timeout 5 against 60), so an option that is read but not stored shows up as a failure.
  const TCommandLine Next = ParseCommandLine({"next", "--database", "./data", "--table", "keys", "--field", "2",
                                              "--reserve", "10", "--retries", "1", "--keep-trying", "--count", "3",
                                              "--timeout", "5", "--verbose"});
  EXPECT_EQ(Next.Command, TCommand::Next);
  EXPECT_EQ(Next.DatabaseName, "./data");
  EXPECT_EQ(Next.TableName, "keys");
  EXPECT_EQ(Next.FieldNo, 2);
  EXPECT_EQ(Next.Reserve, 10);
  EXPECT_EQ(Next.MaxRetries, 1);
  EXPECT_TRUE(Next.KeepTrying);
  EXPECT_EQ(Next.Count, 3);
  EXPECT_EQ(Next.TimeoutSeconds, 5);
  EXPECT_TRUE(Next.Verbose);

  // The command alone must be a complete line: the database name stays empty and the table name
  // falls back to a file name.
  const TCommandLine Defaults = ParseCommandLine({"next"});
  EXPECT_EQ(Defaults.DatabaseName, "");
  EXPECT_EQ(Defaults.TableName, "quorin1.db");
  EXPECT_EQ(Defaults.FieldNo, 0);
  EXPECT_EQ(Defaults.Reserve, 1);
  EXPECT_EQ(Defaults.MaxRetries, 10);
  EXPECT_FALSE(Defaults.KeepTrying);
  EXPECT_EQ(Defaults.TimeoutSeconds, 60);
  EXPECT_FALSE(Defaults.Verbose);
  // Without --keep-trying, no timed attempt is a request that fails after the first.
  EXPECT_EQ(ParseCommandLine({"next", "--retries", "0"}).MaxRetries, 0);

  // The -5 stands as an argument of its own, so the parser has to take it as the value of --start
  // before it looks at the dash.
  const TCommandLine Create = ParseCommandLine({"create", "--field-name", "Id", "--start", "-5"});
  EXPECT_EQ(Create.Command, TCommand::Create);
  EXPECT_EQ(Create.FieldName, "Id");
  EXPECT_EQ(Create.Start, -5);
  EXPECT_TRUE(ParseCommandLine({"show", "--json"}).Json);
}

// GNU conventions, as QCommandLineParser reads them.
TEST(ParseCommandLine, TakesValuesAfterAnEqualsSignAndStopsAtTwoDashes) {
  EXPECT_EQ(ParseCommandLine({"next", "--reserve=7"}).Reserve, 7);
  // The smallest 32-bit number is spelled as a subtraction because 2147483648 does not fit a
  // 32-bit int, and the minus sign would apply only after the literal is read.
  EXPECT_EQ(ParseCommandLine({"create", "--start=-2147483648"}).Start, -2147483647 - 1);
  // A value that begins with a dash is still the option's value.
  EXPECT_EQ(ParseCommandLine({"next", "--table", "-odd-"}).TableName, "-odd-");
  // After the equals sign even two dashes belong to the value; they neither start an option nor
  // end the options.
  EXPECT_EQ(ParseCommandLine({"next", "--table=--x"}).TableName, "--x");
  // Leading zeros are accepted and change nothing.
  EXPECT_EQ(ParseCommandLine({"next", "--reserve", "007"}).Reserve, 7);
  // An option given twice is no error: the last value wins.
  EXPECT_EQ(ParseCommandLine({"next", "--reserve", "1", "--reserve", "2"}).Reserve, 2);
  // Two dashes with nothing after them are accepted and leave the options before them in force.
  EXPECT_EQ(ParseCommandLine({"next", "--count", "2", "--"}).Count, 2);
  // Ahead of the command, the two dashes end only the options of the client itself: next is still
  // found as the command and its --count still read. After the command they end the command's
  // options, as a row of the refusals below shows.
  EXPECT_EQ(ParseCommandLine({"--", "next", "--count", "2"}).Count, 2);
  EXPECT_TRUE(ParseCommandLine({"next", "-v"}).Verbose);

  // --help and --version, at each level, whatever else the line holds.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-h", "next"}}) {
    const TCommandLine Line = ParseCommandLine(Args);
    EXPECT_TRUE(Line.Help);
    // For "-h next" the command stays unset, so the help asked for is the client's and not that of
    // next.
    EXPECT_EQ(Line.Command, std::nullopt);
  }
  // The last line holds a value that is refused when it stands without --help. Help has to win
  // over it, so a bad number may not be reported before the rest of the line has been searched for
  // --help.
  for (const std::vector<std::string>& Args : std::vector<std::vector<std::string>>{
           {"next", "--help"}, {"next", "-h"}, {"next", "--reserve", "x", "--help"}}) {
    const TCommandLine Line = ParseCommandLine(Args);
    EXPECT_TRUE(Line.Help);
    EXPECT_EQ(Line.Command, TCommand::Next);
  }
  EXPECT_TRUE(ParseCommandLine({"--version"}).Version);
  EXPECT_TRUE(ParseCommandLine({"create", "-h"}).Help);
}

TEST(ParseCommandLine, RefusesWhatCannotBeRun) {
  const struct {
    std::vector<std::string> Args;
    // Only the start of the message, so a row may stop before the range it would otherwise repeat.
    const char* Says;
    // Unset where the line fails before a command is known, as with an option of next placed ahead
    // of the word next.
    std::optional<TCommand> UsageOf;
  } Cases[] = {
      {{}, "no command given", std::nullopt},
      {{"fetch"}, "unknown command 'fetch'", std::nullopt},
      {{"--reserve", "1", "next"}, "unknown option '--reserve'", std::nullopt},
      {{"next", "--start", "1"}, "unknown option '--start' for next", TCommand::Next},
      {{"show", "--reserve", "2"}, "unknown option '--reserve' for show", TCommand::Show},
      {{"next", "-x"}, "unknown option '-x' for next", TCommand::Next},
      {{"next", "--reserve"}, "missing value after '--reserve'", TCommand::Next},
      {{"next", "--keep-trying=yes"}, "unexpected value after '--keep-trying'", TCommand::Next},
      {{"next", "keys"}, "unexpected argument 'keys' for next", TCommand::Next},
      {{"next", "--", "--reserve", "2"}, "unexpected argument '--reserve' for next", TCommand::Next},
      // Numbers are decimal digits and nothing else: StrToInt took "$10" for 16.
      {{"next", "--reserve", "$10"}, "--reserve: '$10' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", "0x10"}, "--reserve: '0x10' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", " 3"}, "--reserve: ' 3' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", "3 "}, "--reserve: '3 ' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", "+3"}, "--reserve: '+3' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", ""}, "--reserve: '' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", "-"}, "--reserve: '-' is not a decimal number", TCommand::Next},
      {{"next", "--reserve", "x"}, "--reserve: 'x' is not a decimal number", TCommand::Next},
      {{"create", "--start", "1e3"}, "--start: '1e3' is not a decimal number", TCommand::Create},
      {{"next", "--reserve", "0"}, "--reserve: 0 is outside 1 to 2147483647", TCommand::Next},
      {{"next", "--reserve", "2147483648"}, "--reserve: 2147483648 is outside 1 to 2147483647", TCommand::Next},
      {{"next", "--reserve", "99999999999999999999"}, "--reserve: 99999999999999999999 is outside", TCommand::Next},
      {{"next", "--field", "-1"}, "--field: -1 is outside 0 to 32767", TCommand::Next},
      {{"next", "--retries", "-5"}, "--retries: -5 is outside 0 to 32767", TCommand::Next},
      {{"next", "--retries", "70000"}, "--retries: 70000 is outside 0 to 32767", TCommand::Next},
      {{"next", "--count", "0"}, "--count: 0 is outside", TCommand::Next},
      {{"create", "--start", "2147483648"}, "--start: 2147483648 is outside -2147483648 to 2147483647",
       TCommand::Create},
      // Each would try the busy table again and again without a wait between.
      {{"next", "--keep-trying", "--retries", "0"}, "--retries: 0 is outside 1 to 32767 with --keep-trying",
       TCommand::Next},
      {{"next", "--retries", "0", "--keep-trying"}, "--retries: 0 is outside 1 to 32767 with --keep-trying",
       TCommand::Next},
      {{"next", "--timeout", "5"}, "--timeout bounds --keep-trying: give both", TCommand::Next},
      {{"next", "--timeout=5"}, "--timeout bounds --keep-trying: give both", TCommand::Next},
      {{"next", "--keep-trying", "--timeout", "0"}, "--timeout: 0 is outside 1 to 86400", TCommand::Next},
  };
  for (const auto& C : Cases) {
    try {
      // The result is dropped, since only the exception counts. One of another type would leave
      // the loop and fail the test without trying the remaining rows.
      ParseCommandLine(C.Args);
      // Records the failure without ending the test, so the later rows still run.
      ADD_FAILURE() << "accepted the line that should say " << C.Says;
    } catch (const TUsageError& E) {
      // With 0 as its last start position rfind can match only at the beginning, which makes this
      // a test for a prefix: it gives 0 on a match and npos otherwise.
      EXPECT_EQ(E.Message.rfind(C.Says, 0), 0u) << E.Message;
      EXPECT_EQ(E.Command, C.UsageOf) << C.Says;
    }
  }
}

// Each command's help holds each of its options with its default, and the exit statuses.
TEST(UsageText, EveryOptionWithItsDefaultAndTheExitStatuses) {
  const struct {
    std::optional<TCommand> Command;
    std::vector<const char*> Holds;
  } Cases[] = {
      {std::nullopt, {"usage: quorin COMMAND", "next ", "create ", "show ", "--version", "-h, --help", "  4  "}},
      {TCommand::Next,
       {"usage: quorin next", "--database DIR|ALIAS", "(default: quorin1.db)", "--field N", "--reserve N",
        "(default: 10)", "--keep-trying", "--timeout SECONDS", "(default: 60)", "--count N", "-v, --verbose",
        "-h, --help", "  0  every key printed", "  2  a wrong command line", "  3  the key table stayed busy",
        "  4  the database server was unavailable"}},
      {TCommand::Create, {"usage: quorin create", "--field-name NAME", "(default: LastKey)", "--start N", "  1  "}},
      {TCommand::Show, {"usage: quorin show", "--database", "--table", "--json", "  2  "}},
  };
  for (const auto& C : Cases) {
    const std::string Text = UsageText(C.Command);
    for (const char* Part : C.Holds) EXPECT_NE(Text.find(Part), std::string::npos) << Part << " in\n" << Text;
    // Walks the text line by line and holds each to 80 bytes without its newline. For "ab\ncd\n"
    // it finds ends at 2 and 5, starts at 0 and 3, and so measures 2 twice. Text after the last
    // newline would not be measured.
    for (size_t Start = 0, End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1)
      EXPECT_LE(End - Start, 80u) << Text.substr(Start, End - Start);
  }
  // The fragments above prove only what is present. These two lines prove that show offers neither
  // an option of next nor the exit status for a busy table.
  EXPECT_EQ(UsageText(TCommand::Show).find("--reserve"), std::string::npos);
  EXPECT_EQ(UsageText(TCommand::Show).find("  3  "), std::string::npos);
}

}  // namespace quorin

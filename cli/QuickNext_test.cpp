// The one-key path's reading of a command line, against the client's parser: what it takes
// must mean the same there, and what it does not take is the client's to say.
#include "QuickNext.h"

#include "CommandParser.h"
#include "ScopedEnvironment.h"
#include "TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quorin {

namespace {

using Args = std::vector<std::string>;

// The parts of a command line that a run can differ in.
auto Meaning(const TCommandLine& L) {
  // Two command lines count as equal when these fields are. A new field in TCommandLine must be
  // added here, or a difference in it would go unnoticed.
  return std::make_tuple(L.Command, L.Help, L.Version, L.ListAliases, L.Verbose, L.DatabaseName, L.TableName, L.FieldNo,
                         L.Reserve, L.MaxRetries, L.KeepTrying, L.Count, L.Stats);
}

}  // namespace

TEST(QuickNext, TakesWhatTheParserReadsTheSame) {
  // The bare `next` compares the defaults. The others cover both ways to give a value, an equals
  // sign inside a separate value, the largest 32-bit reserve, and bytes that are not UTF-8.
  for (const Args& A : std::vector<Args>{
           {"next"},
           {"next", "--database", "./keys", "--table", "orders"},
           {"next", "--table=quorin2.db", "--reserve=100", "--field=2"},
           {"next", "--database", "tenant=1", "--reserve", "2147483647"},
           // Names are bytes, not always UTF-8.
           {"next", "--database", "./caf\xe9", "--table", "\xff.db"},
       }) {
    SCOPED_TRACE(A.size() > 1 ? A[1] : A[0]);
    const std::optional<TCommandLine> Quick = QuickNextLine(A);
    // Fatal, since the next line dereferences the result.
    ASSERT_TRUE(Quick);
    EXPECT_EQ(Meaning(*Quick), Meaning(ParseCommandLine(A)));
  }
}

TEST(QuickNext, LeavesEverythingElseToTheClient) {
  // Each line breaks one condition of the quick path: another command, an option outside its four,
  // a missing, repeated or refused value, or a stray word. Names must match exactly, so --data is
  // not taken for --database.
  for (const Args& A : std::vector<Args>{
           {},
           {"show"},
           {"--help"},
           {"next", "--count", "2"},
           {"next", "--retries", "3"},
           {"next", "--keep-trying"},
           {"next", "--stats"},
           {"next", "-v"},
           {"next", "--verbose"},
           {"next", "--help"},
           {"next", "extra"},
           {"next", "--"},
           {"next", "--table"},
           {"next", "--table="},
           {"next", "--table", "a", "--table", "b"},
           {"next", "--database", "-x"},
           {"next", "--reserve", "0"},
           {"next", "--reserve", "1.5"},
           {"next", "--field", "-1"},
           {"next", "--data", "dir"},
       }) {
    // Joined for the failure message, which must also identify lines whose first words are the
    // same.
    std::string Line;
    for (const std::string& Arg : A) Line += Arg + " ";
    EXPECT_FALSE(QuickNextLine(A)) << Line;
  }
}

TEST(QuickNext, LeavesTheRunToTheClientWhereQtsLoggingMayTraceIt) {
  TempDir Dir;
  // Clears both variables and points the configuration directories into the scratch directory, so
  // that the user's own settings cannot decide the result.
  ScopedEnvironment NoRules("QT_LOGGING_RULES", std::nullopt), NoConf("QT_LOGGING_CONF", std::nullopt),
      Home("XDG_CONFIG_HOME", Dir.File("home").string()), System("XDG_CONFIG_DIRS", Dir.File("etc").string());
  // Fatal, because if a trace already seemed possible here, the expectations below would hold
  // whatever the files and variables did.
  ASSERT_FALSE(RequestTraceMayBeOn()) << "this machine has a qtlogging.ini in Qt's data directory";
  for (const char* Where : {"home", "etc"}) {
    SCOPED_TRACE(Where);
    std::filesystem::create_directories(Dir.File(Where) / "QtProject");
    std::ofstream(Dir.File(Where) / "QtProject/qtlogging.ini") << "[Rules]\n";
    EXPECT_TRUE(RequestTraceMayBeOn());
    // Removed again so that the round for etc finds only its own file, and the variables below are
    // tested with no file present.
    std::filesystem::remove(Dir.File(Where) / "QtProject/qtlogging.ini");
  }
  for (const char* Variable : {"QT_LOGGING_RULES", "QT_LOGGING_CONF"}) {
    // RequestTraceMayBeOn asks only whether the variable is set and does not read the rules in it.
    ScopedEnvironment Set(Variable, "");
    EXPECT_TRUE(RequestTraceMayBeOn()) << Variable;
  }
}

}  // namespace quorin

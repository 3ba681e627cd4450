/*
 * Checks ParseCommandLine by calling it directly, without starting the client or making a key
 * table. Accepted lines are compared field by field, defaults included; refused ones are rows of
 * arguments with a piece of the message that each must cause.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

TEST(ParseCommandLine, TakesEachCommandsOptions) {
  // Gives every option of next except --help in one line. The one retry is the fewest that
  // --keep-trying allows.
  const TCommandLine Next = ParseCommandLine({"next", "--database", "./data", "--table", "keys", "--field", "2",
                                              "--reserve", "$10", "--retries", "1", "--keep-trying", "--count", "3",
                                              "--timeout", "5"});
  EXPECT_EQ(Next.Command, TCommand::Next);
  EXPECT_EQ(Next.DatabaseName, "./data");
  EXPECT_EQ(Next.TableName, "keys");
  EXPECT_EQ(Next.FieldNo, 2);
  // The dollar sign marks a hexadecimal number, so $10 is 16.
  EXPECT_EQ(Next.Reserve, 16);
  EXPECT_EQ(Next.MaxRetries, 1);
  EXPECT_TRUE(Next.KeepTrying);
  EXPECT_EQ(Next.Count, 3);
  EXPECT_EQ(Next.TimeoutSeconds, 5);

  const TCommandLine Defaults = ParseCommandLine({"next"});
  EXPECT_EQ(Defaults.DatabaseName, "");
  EXPECT_EQ(Defaults.TableName, "quorin1.db");
  EXPECT_EQ(Defaults.FieldNo, 0);
  EXPECT_EQ(Defaults.Reserve, 1);
  EXPECT_EQ(Defaults.MaxRetries, 10);
  EXPECT_FALSE(Defaults.KeepTrying);
  EXPECT_EQ(Defaults.TimeoutSeconds, 60);
  // Without --keep-trying, no timed attempt is a request that fails after the first.
  EXPECT_EQ(ParseCommandLine({"next", "--retries", "-1"}).MaxRetries, -1);
  EXPECT_EQ(ParseCommandLine({"next", "--retries", "0"}).MaxRetries, 0);

  // The -5 must be taken as the value of --start although it begins with a dash.
  const TCommandLine Create = ParseCommandLine({"create", "--field-name", "Id", "--start", "-5"});
  EXPECT_EQ(Create.Command, TCommand::Create);
  EXPECT_EQ(Create.FieldName, "Id");
  EXPECT_EQ(Create.Start, -5);
  EXPECT_TRUE(ParseCommandLine({"show", "--help"}).Help);
}

TEST(ParseCommandLine, RefusesWhatCannotBeRun) {
  // Several rows pass the range of their own option and fail only in combination: -32768 retries
  // are allowed alone but not with --keep-trying. That pair appears in both orders, since the rule
  // must not depend on which comes first.
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } Cases[] = {
      {{}, "no command"},
      {{"fetch"}, "unknown command 'fetch'"},
      {{"next", "--start", "1"}, "unknown option '--start' for next"},
      {{"show", "--reserve", "2"}, "unknown option '--reserve' for show"},
      {{"next", "--reserve"}, "--reserve needs a value"},
      {{"next", "--reserve", "0"}, "--reserve: 0 is outside 1 to 2147483647"},
      {{"next", "--reserve", "x"}, "'x' is not a valid integer value"},
      {{"next", "--field", "-1"}, "--field: -1 is outside 0 to 32767"},
      {{"next", "--retries", "70000"}, "--retries: 70000 is outside -32768 to 32767"},
      {{"next", "--count", "0"}, "--count: 0 is outside"},
      // Each would try the busy table again and again without a wait between.
      {{"next", "--keep-trying", "--retries", "0"}, "--retries: 0 is outside 1 to 32767 with --keep-trying"},
      {{"next", "--retries", "-1", "--keep-trying"}, "--retries: -1 is outside 1 to 32767 with --keep-trying"},
      {{"next", "--keep-trying", "--retries", "-32768"}, "--retries: -32768 is outside 1 to 32767 with --keep-trying"},
      {{"next", "--timeout", "5"}, "--timeout bounds --keep-trying: give both"},
      {{"next", "--keep-trying", "--timeout", "0"}, "--timeout: 0 is outside 1 to 86400"},
  };
  for (const auto& C : Cases) {
    try {
      ParseCommandLine(C.Args);
      // Reached only when nothing was thrown. The failure is recorded and the loop goes on, so one
      // run reports every line wrongly accepted.
      ADD_FAILURE() << "accepted the line that should say " << C.Says;
    } catch (const TUsageError& E) {
      EXPECT_NE(E.Message.find(C.Says), std::string::npos) << E.Message;
    }
  }
}

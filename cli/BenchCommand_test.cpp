// The figures as a script sees them: `next --stats` and `bench`, checked against the keys
// that the table actually handed out.
#include "ClientProcess.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

namespace quorin {

namespace {

// Args is a copy, so the caller's list stays as it was.
QStringList In(const TempDir& Dir, QStringList Args) { return Args << "--database" << QString::fromStdString(Dir.Name()); }

// The one line of Text that is a JSON object (the other lines: messages).
QJsonObject JsonLine(const std::string& Text) {
  std::istringstream Lines(Text);
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.starts_with("{")) {
      // Text that does not parse would give an empty object, whose numbers all read as 0; checking
      // the error tells that apart from real zeros.
      QJsonParseError Error;
      const QJsonObject Object = QJsonDocument::fromJson(QByteArray::fromStdString(Line), &Error).object();
      EXPECT_EQ(Error.error, QJsonParseError::NoError) << Line;
      return Object;
    }
  // Does not end the test, but puts the whole text in the report before the checks on the empty
  // object fail.
  ADD_FAILURE() << "no JSON object in: " << Text;
  return {};
}

// Adds up the buckets without looking at their bounds, so it gives the number of holds recorded
// however they are spread.
int64_t HoldCount(const QJsonObject& Figures) {
  int64_t Sum = 0;
  for (const QJsonValue& Bucket : Figures["holds"].toArray()) Sum += Bucket.toObject()["count"].toInteger();
  return Sum;
}

}  // namespace

TEST(NextStats, TheFiguresMatchTheKeysHandedOut) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  const TClientRun Run = RunClient(In(Dir, {"next", "--count", "5", "--reserve", "3", "--stats"}));
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  // Each request reserves 3 keys and prints the first: 1 stands for 1 to 3, and 13 for 13 to 15.
  EXPECT_EQ(Run.Out, "1\n4\n7\n10\n13\n");
  const QJsonObject Figures = JsonLine(Run.Err);
  EXPECT_EQ(Figures["table"].toString().toStdString(), File.string());
  EXPECT_EQ(Figures["requests"].toInteger(), 5);
  // The table started at 0, so its last key, 15, is also the number of keys reserved, not the 5
  // printed.
  EXPECT_EQ(Figures["keys"].toInteger(), std::stoll(Sql(File, "SELECT LastKey FROM quorin1;")));
  EXPECT_EQ(Figures["failures"].toInteger(), 0);
  EXPECT_EQ(HoldCount(Figures), 5);
  // A sum of holds cannot be less than its longest one.
  EXPECT_GE(Figures["hold_ns"].toInteger(), Figures["hold_max_ns"].toInteger());
}

TEST(NextStats, AreAlsoPrintedWhenTheTableStaysBusy) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  // Keeps the table locked while the client runs, so no attempt can succeed.
  ShellHolder Shell(File);
  const TClientRun Run = RunClient(In(Dir, {"next", "--retries", "1", "--stats"}));
  EXPECT_EQ(Run.Status, 3);
  const QJsonObject Figures = JsonLine(Run.Err);
  EXPECT_EQ(Figures["requests"].toInteger(), 1);
  EXPECT_EQ(Figures["failures"].toInteger(), 1);
  EXPECT_EQ(Figures["keys"].toInteger(), 0);
  // One retry makes two attempts, both busy, with a single wait between them. The table was never
  // locked by the client, so no hold is recorded below.
  EXPECT_EQ(Figures["busy_attempts"].toInteger(), 2);
  EXPECT_EQ(Figures["retries"].toInteger(), 1);
  EXPECT_EQ(Figures["waits"].toInteger(), 1);
  EXPECT_EQ(Figures["max_retries"].toInteger(), 1);
  EXPECT_EQ(HoldCount(Figures), 0);
}

TEST(Bench, ClientProcessesAddUpToTheKeysTheTableHandedOut) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  MakeKeyTable(File, "quorin1", "LastKey INTEGER", {"0"});
  const TClientRun Run = RunClient(In(Dir, {"bench", "--processes", "3", "--seconds", "1", "--reserve", "2", "--json"}));
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const QJsonObject Bench = JsonLine(Run.Out);
  const QJsonArray PerProcess = Bench["requests_per_process"].toArray();
  ASSERT_EQ(PerProcess.size(), 3);
  int64_t Requests = 0;
  for (const QJsonValue& Count : PerProcess) {
    // Every client must have got a turn; a sum alone would hide one that got no key.
    EXPECT_GT(Count.toInteger(), 0);
    Requests += Count.toInteger();
  }
  EXPECT_EQ(Bench["requests"].toInteger(), Requests);
  const QJsonObject Figures = Bench["figures"].toObject();
  EXPECT_EQ(Figures["requests"].toInteger(), Requests);
  EXPECT_EQ(Figures["keys"].toInteger(), 2 * Requests);
  // With --reserve 2 from a table at 0, the last key is twice the requests of all clients. A
  // request lost or counted twice on the way from client to parent would break the equality.
  EXPECT_EQ(std::stoll(Sql(File, "SELECT LastKey FROM quorin1;")), 2 * Requests);
  const QJsonObject Latency = Bench["latency_us"].toObject();
  EXPECT_GT(Latency["p50"].toDouble(), 0);
  EXPECT_LE(Latency["p50"].toDouble(), Latency["p99"].toDouble());
  EXPECT_LE(Latency["p99"].toDouble(), Latency["max"].toDouble());

  // Runs on the same table without --json. The numbers differ from run to run, so only the labels
  // that begin the lines are checked.
  const TClientRun Text = RunClient(In(Dir, {"bench", "--processes", "2", "--seconds", "1"}));
  ASSERT_EQ(Text.Status, 0) << Text.Err;
  for (const char* Line : {"requests   ", "latency    p50 ", "processes  ", "waiting    ", "lock held  mean "})
    EXPECT_NE(Text.Out.find(Line), std::string::npos) << Line << " not in:\n" << Text.Out;
}

TEST(Bench, AClientThatFailsFailsTheRun) {
  TempDir Dir;
  // No table is created here, so both clients fail. They are read in order, which is why the
  // message names client 1.
  const TClientRun Run = RunClient(In(Dir, {"bench", "--processes", "2", "--seconds", "1", "--table", "absent"}));
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Err.find("client 1 failed: "), std::string::npos) << Run.Err;
  // The file name comes from the client's own standard error, which the parent must pass on in its
  // message.
  EXPECT_NE(Run.Err.find("absent.db"), std::string::npos) << Run.Err;
}

}  // namespace quorin

// `quorin health` on tables an operator meets: healthy, read-only, near the end of its range;
// its JSON and OpenMetrics outputs read back by parsers of their own.
#include "ClientProcess.h"
#include "Postgres.h"
#include "SqliteShell.h"
#include "TempDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace quorin {

namespace {

// Appends the scratch directory as the database after the test's own arguments. Args is taken by
// value, so the caller's list keeps its contents.
QStringList In(const TempDir& Dir, QStringList Args) { return Args << "--database" << QString::fromStdString(Dir.Name()); }

// A parse error is recorded without stopping the test: the caller then gets an empty object, whose
// lookups read as false, 0 or undefined, and the failures that follow come from that.
QJsonObject Json(const TClientRun& Run) {
  QJsonParseError Error;
  const QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Run.Out), &Error);
  EXPECT_EQ(Error.error, QJsonParseError::NoError) << Run.Out;
  return Document.object();
}

// Each check's name and whether it holds.
std::map<std::string, bool> Checks(const QJsonObject& Health) {
  // A check that was not reported has no entry here. Reading it with [] gives false and adds it,
  // so tests that care about absence ask count() instead, and do so before any [] on that name.
  std::map<std::string, bool> Result;
  for (const QJsonValue& C : Health["checks"].toArray())
    Result[C.toObject()["name"].toString().toStdString()] = C.toObject()["ok"].toBool();
  return Result;
}

// The samples of OpenMetrics text as the Prometheus client library's strict parser reads
// them ("name{label=value,...} value" a line, labels sorted), or its complaint.
std::string ParsedOpenMetrics(const std::string& Text) {
  QProcess P;
  P.start("/usr/bin/python3",
          {"-c",
           "import sys\n"
           "from prometheus_client.openmetrics.parser import text_string_to_metric_families as parse\n"
           "for f in parse(sys.stdin.read()):\n"
           "  for s in f.samples:\n"
           "    print(f.type, s.name + '{' + ','.join(k + '=' + v for k, v in sorted(s.labels.items())) + '}', s.value)\n"});
  P.write(QByteArray::fromStdString(Text));
  // The script reads its input to the end before it parses, so without this close it would wait
  // until the timeout below.
  P.closeWriteChannel();
  EXPECT_TRUE(P.waitForFinished(30000));
  // Standard error is joined on so that the parser's traceback lands in the text that a failing
  // expectation prints.
  return (P.readAllStandardOutput() + P.readAllStandardError()).toStdString();
}

std::string Bytes(const std::filesystem::path& File) {
  std::ifstream In(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

TEST(HealthCommand, AHealthyTableAndNothingChanged) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  ASSERT_EQ(RunClient(In(Dir, {"create", "--start", "100"})).Status, 0);
  // Read after create, so that the later comparison covers only what health itself does to the
  // file.
  const std::string Before = Bytes(File);

  const TClientRun Run = RunClient(In(Dir, {"health", "--json"}));
  const QJsonObject Health = Json(Run);
  std::map<std::string, bool> Held = Checks(Health);
  for (const char* Name : {"reachable", "key_field", "writable", "journal_mode", "synchronous", "gate", "headroom"})
    EXPECT_TRUE(Held[Name]) << Name << ": " << Run.Out;
  // Asked with count() because the [] in the next expectation would add the name and hide its
  // absence.
  ASSERT_TRUE(Held.count("sqlite_version")) << Run.Out;
  // SQLite's release is the one check that depends on the machine.
  EXPECT_EQ(Run.Status, Held["sqlite_version"] ? 0 : 1) << Run.Err;
  EXPECT_EQ(Health["healthy"].toBool(), Held["sqlite_version"]);
  EXPECT_EQ(Health["last_key"].toInt(), 100);
  // 2147483647 - 100 = 2147483547 keys are left in a 32-bit integer field. The number is read as a
  // 64-bit integer.
  EXPECT_EQ(Health["keys_left"].toInteger(), 2147483647 - 100);
  EXPECT_TRUE(Health["keys_per_second"].isNull()) << "a table keeps no history to tell a rate from";

  // Compared before the `next` below, which does write. That `next` then gives 101, the key right
  // after the start of 100, so health took none.
  EXPECT_EQ(Bytes(File), Before) << "health wrote to the table";
  EXPECT_EQ(RunClient(In(Dir, {"next"})).Out, "101\n");

  const TClientRun Text = RunClient(In(Dir, {"health"}));
  EXPECT_NE(Text.Out.find("ok    writable: "), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("info  rate: unknown"), std::string::npos) << Text.Out;
}

TEST(HealthCommand, OpenMetricsForATextfileCollector) {
  TempDir Dir;
  ASSERT_EQ(RunClient(In(Dir, {"create", "--start", "41"})).Status, 0);
  const TClientRun Run = RunClient(In(Dir, {"health", "--format", "openmetrics"}));
  // Fatal, because the strict parser would refuse a text without its end marker and every sample
  // below would be missing.
  ASSERT_TRUE(Run.Out.ends_with("# EOF\n")) << Run.Out;
  const std::string Parsed = ParsedOpenMetrics(Run.Out);
  const std::string Table = "table=" + Dir.File("quorin1.db").string();
  // Labels come sorted, so check stands before table. With a last key of 41, 2147483606 are left.
  // The line end added to each sample in the search keeps a value of 41 from matching 410. The
  // healthy sample is held against the exit status, not a fixed 1, because the SQLite release
  // check depends on the machine.
  for (const std::string& Sample :
       {"gauge quorin_health_check{check=writable," + Table + "} 1", "gauge quorin_last_key{" + Table + "} 41",
        "gauge quorin_keys_left{" + Table + "} " + std::to_string(2147483647 - 41),
        "gauge quorin_healthy{" + Table + "} " + (Run.Status == 0 ? "1" : "0")})
    EXPECT_NE(Parsed.find(Sample + "\n"), std::string::npos) << Sample << " not in:\n" << Parsed;
}

// The table's label holds what the alias file says, in whatever bytes it was written: the
// text must stay UTF-8 all the same.
TEST(HealthCommand, OpenMetricsStaysUtf8ForAnAliasWrittenInLatin1) {
  TempDir Dir;
  {
    std::ofstream Aliases(Dir.File("aliases.conf"), std::ios::binary);
    // The host is an absolute path, which libpq takes as the directory of a Unix socket. Nothing
    // listens there, so the connection fails without a network. The byte e9 is é in Latin-1 but is
    // not valid UTF-8 on its own.
    Aliases << "latin = postgresql:host=" << Dir.File("no-server").string() << " dbname=caf\xe9\n";
  }
  // Starts from the whole system environment, so that the client keeps its other variables and
  // only the alias file differs.
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(Dir.File("aliases.conf").string()));
  const TClientRun Run = RunClient({"health", "--format", "openmetrics", "--database", "latin"}, false, Environment);
  // The table cannot be reached, yet the output must still be a complete OpenMetrics text, as the
  // next lines require.
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  ASSERT_TRUE(Run.Out.ends_with("# EOF\n")) << Run.Out;
  // QString replaces each invalid sequence with U+FFFD when it decodes, so the round trip gives
  // the same bytes only if the text was UTF-8 already.
  EXPECT_EQ(QString::fromStdString(Run.Out).toStdString(), Run.Out) << "not UTF-8";
  const std::string Parsed = ParsedOpenMetrics(Run.Out);
  EXPECT_NE(Parsed.find("gauge quorin_healthy{"), std::string::npos) << Parsed;
  // The stray e9 must appear as the replacement character, neither dropped nor passed on raw.
  EXPECT_NE(Parsed.find("caf\uFFFD"), std::string::npos) << Parsed;
}

TEST(HealthCommand, AReadOnlyTableIsNotWritable) {
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  ASSERT_EQ(RunClient(In(Dir, {"create", "--start", "5"})).Status, 0);
  namespace fs = std::filesystem;
  // The directory stays open to all, so that only the file refuses the write.
  fs::permissions(Dir.Path(), fs::perms::all);
  // Nobody may write the file now, its owner included. The client also has to run unprivileged,
  // because root is not held back by permission bits.
  fs::permissions(File, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const TClientRun Run = RunClient(In(Dir, {"health", "--json"}), /*Unprivileged=*/true);
  fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Run.Status, 1);
  std::map<std::string, bool> Held = Checks(Json(Run));
  EXPECT_TRUE(Held["reachable"]) << Run.Out;
  EXPECT_FALSE(Held["writable"]) << Run.Out;
  EXPECT_NE(Run.Err.find(": writable fails: The file is read-only."), std::string::npos) << Run.Err;
  // The refused write left the key where create put it.
  EXPECT_EQ(Sql(File, "SELECT LastKey FROM quorin1;"), "5");
}

// A user who may only read the table and its directory, as an operator's monitoring user
// often is: the write is refused for the file, the writers' journal mode is read from the
// file, and the look leaves nothing beside the table.
TEST(HealthCommand, AReaderSeesTheWritersJournalModeAndLeavesNoFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the client as another user";
  TempDir Dir;
  const auto File = Dir.File("quorin1.db");
  ASSERT_EQ(RunClient(In(Dir, {"create", "--start", "5"})).Status, 0);
  // Takes key 6 as an ordinary writer, so that the reader looks at a table already in use. It is
  // also why the last line of this test expects 7.
  ASSERT_EQ(RunClient(In(Dir, {"next"})).Status, 0);
  namespace fs = std::filesystem;
  // Others may list and enter the directory but not create files in it, so SQLite cannot put a
  // journal or shared-memory file beside the table for the reader.
  const auto ReadOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(Dir.Path(), ReadOnly);
  fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Counts the entries after the writers are done. The same count after the look shows that no
  // file was added.
  const auto Before = std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator());
  const TClientRun Run = RunClient(In(Dir, {"health", "--json"}), /*Unprivileged=*/true);
  EXPECT_EQ(Run.Status, 1);
  std::map<std::string, bool> Held = Checks(Json(Run));
  EXPECT_TRUE(Held["reachable"]) << Run.Out;
  EXPECT_FALSE(Held["writable"]) << Run.Out;
  EXPECT_TRUE(Held["journal_mode"]) << Run.Out;
  // count() and not []: the check must be left out of the report, which a false from [] could not
  // tell from a failed one.
  EXPECT_EQ(Held.count("synchronous"), 0u) << "a reader cannot see the writers' sync level";
  EXPECT_NE(Run.Err.find(": writable fails: The file is read-only."), std::string::npos) << Run.Err;
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), Before);
  // Gives the directory back to its owner alone before the next write. The keys so far are 5 from
  // create and 6 from the first `next`, so this one gives 7.
  fs::permissions(Dir.Path(), fs::perms::owner_all);
  EXPECT_EQ(RunClient(In(Dir, {"next"})).Out, "7\n");
}

TEST(HealthCommand, HeadroomNearTheEndOfTheKeyFieldsRange) {
  // Without --min-keys-left a hundredth of the range must be free, rounded down: 327 for a
  // smallint's 32767, so 32440 holds with exactly 327 left and 32700 fails with 67. For an integer
  // that is 21474836, far above 647. An explicit minimum counts as met when just as many are left,
  // so 0 holds even on a used-up range. In SQLite the real and float4 columns get the integer's
  // limit, not a float4's.
  struct Case {
    const char* Label;
    const char* Column;
    const char* Last;
    QStringList Options;
    bool Holds;
    int64_t Left;
  } Cases[] = {
      {"integer, 647 left of the hundredth wanted", "LastKey INTEGER", "2147483000", {}, false, 647},
      {"integer, 647 left, 600 wanted", "LastKey INTEGER", "2147483000", {"--min-keys-left", "600"}, true, 647},
      {"integer, 647 left, 648 wanted", "LastKey INTEGER", "2147483000", {"--min-keys-left", "648"}, false, 647},
      {"integer, the range used up", "LastKey INTEGER", "2147483647", {"--min-keys-left", "0"}, true, 0},
      {"smallint, 67 left", "LastKey SMALLINT", "32700", {}, false, 67},
      {"smallint, 327 left", "LastKey SMALLINT", "32440", {}, true, 327},
      {"word, 35 left", "LastKey WORD", "65500", {}, false, 35},
      {"a real, which SQLite keeps in 8 bytes", "LastKey REAL", "2147483000", {}, false, 647},
      {"a float4 in name, kept in 8 bytes all the same", "LastKey float4", "2147483000", {"--min-keys-left", "600"},
       true, 647},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    // A fresh directory for each case, since all of them create the same quorin1.db.
    TempDir Dir;
    MakeKeyTable(Dir.File("quorin1.db"), "quorin1", C.Column, {C.Last});
    const TClientRun Run = RunClient(In(Dir, QStringList{"health", "--json"} + C.Options));
    const QJsonObject Health = Json(Run);
    EXPECT_EQ(Checks(Health)["headroom"], C.Holds) << Run.Out;
    EXPECT_EQ(Health["keys_left"].toInteger(), C.Left);
    // The status is checked only where headroom fails. Where it holds, the SQLite release check
    // may still make the run exit with 1.
    if (!C.Holds) {
      EXPECT_EQ(Run.Status, 1);
    }
  }
}

TEST(HealthCommand, AnUnreachableTableSaysWhyAndChecksNoFurther) {
  TempDir Dir;
  const TClientRun Run = RunClient(In(Dir, {"health", "--table", "absent"}));
  EXPECT_EQ(Run.Status, 1);
  EXPECT_NE(Run.Out.find("FAIL  reachable: "), std::string::npos) << Run.Out;
  // Once reachable fails, the later checks are not even listed as failed.
  EXPECT_EQ(Run.Out.find("writable"), std::string::npos) << Run.Out;
  // SQLite creates a missing file when it opens one by default; a health check must not leave an
  // empty table behind that way.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("absent.db")));
}

// A monitoring script reads the same keys whatever failed: those not known are null.
TEST(HealthCommand, TheJsonHoldsEveryKeyWhenAChecksFails) {
  TempDir Dir;
  // Field numbers count from 0: field 0 is the text, field 1 holds the key 9, and field 5 does not
  // exist.
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "Name TEXT, LastKey INTEGER", {"'a', 9"});
  struct Case {
    const char* Label;
    QStringList Options;
    bool LastKeyKnown;
  } Cases[] = {
      {"a missing table", {"--table", "absent"}, false},
      {"a key field past the last", {"--field", "5"}, false},
      {"a key field that holds text", {"--field", "0"}, false},
      {"a key field that holds the key", {"--field", "1"}, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    const TClientRun Run = RunClient(In(Dir, QStringList{"health", "--json"} + C.Options));
    const QJsonObject Health = Json(Run);
    for (const char* Key : {"table", "healthy", "checks", "last_key", "key_limit", "keys_left", "keys_per_second",
                            "seconds_left", "rate"})
      EXPECT_TRUE(Health.contains(Key)) << Key << " not in " << Run.Out;
    // A missing key would read as undefined, for which isNull() is false, so these expectations
    // demand an explicit null.
    EXPECT_EQ(Health["last_key"].isNull(), !C.LastKeyKnown) << Run.Out;
    EXPECT_EQ(Health["keys_left"].isNull(), !C.LastKeyKnown) << Run.Out;
    EXPECT_TRUE(Health["keys_per_second"].isNull()) << Run.Out;
  }
}

TEST(HealthCommand, OnPostgresql) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey integer", {"70"});
  const TClientRun Run = RunClient({"health", "--json", "--database", PgAlias, "--table", QString::fromStdString(Keys.Name())});
  // Unlike on SQLite, a plain 0 is expected: no check here is excused for the machine it runs on.
  EXPECT_EQ(Run.Status, 0) << Run.Out << Run.Err;
  std::map<std::string, bool> Held = Checks(Json(Run));
  for (const char* Name :
       {"reachable", "key_field", "writable", "primary", "synchronous_commit", "synchronous_standby", "session_bounds", "headroom"})
    EXPECT_TRUE(Held[Name]) << Name << ": " << Run.Out;
  // The writable check must find out whether it can write without moving the key.
  EXPECT_EQ(Keys.Stored("LastKey"), "70");
}

// A real (float4) holds every integer only up to 2^24: past it a key is stored rounded, and
// the engine refuses the write.
TEST(HealthCommand, OnPostgresqlARealKeyFieldEndsAt2To24) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keys("LastKey real", {"16777000"});
  const TClientRun Run = RunClient({"health", "--json", "--database", PgAlias, "--table", QString::fromStdString(Keys.Name())});
  const QJsonObject Health = Json(Run);
  EXPECT_EQ(Health["key_limit"].toInteger(), 16777216) << Run.Out;
  // 16777216 - 16777000 = 216, far below the hundredth of the range (167772) that headroom wants.
  EXPECT_EQ(Health["keys_left"].toInteger(), 216) << Run.Out;
  EXPECT_FALSE(Checks(Health)["headroom"]) << Run.Out;
  EXPECT_EQ(Run.Status, 1);
  // Cast to int8 because PostgreSQL can print a real of this size in exponent form, which would
  // not match the digits.
  EXPECT_EQ(Keys.Stored("LastKey::int8"), "16777000");
}

// The rate is known only when health watches the table for a while: here 20 keys taken by
// another client while it watches for 4 s, and none in a second watch.
TEST(HealthCommand, TheRateSeenWhileWatchingTheTable) {
  TempDir Dir;
  MakeKeyTable(Dir.File("quorin1.db"), "quorin1", "LastKey INTEGER", {"0"});
  QProcess Watching;
  // Started directly and not with RunClient, because the client has to keep watching while this
  // test takes keys beside it.
  Watching.start(QUORIN_CLI, In(Dir, {"health", "--json", "--sample", "4"}));
  ASSERT_TRUE(Watching.waitForStarted());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // its checks are done by then
  ASSERT_EQ(RunClient(In(Dir, {"next", "--count", "20"})).Status, 0);
  ASSERT_TRUE(Watching.waitForFinished(60000));
  // Wrapped as a finished run so that Json can parse it.
  const QJsonObject Busy = Json({Watching.exitCode(), Watching.readAllStandardOutput().toStdString(), ""});
  const double PerSecond = Busy["keys_per_second"].toDouble();
  // The 20 keys are divided by the time really watched, at least 4 s, so the rate is at most 5 a
  // second. The lower bound leaves a slow machine up to 30 s.
  EXPECT_LE(PerSecond, 20.0 / 4) << "20 keys over at least the 4 s watched";
  EXPECT_GE(PerSecond, 20.0 / 30);
  EXPECT_EQ(Busy["last_key"].toInt(), 20);
  // At 5 keys a second, the 2147483627 keys left would last about 429496725 s. The expected value
  // uses the reported rate, so a slow run does not shift it.
  EXPECT_NEAR(Busy["seconds_left"].toDouble(), (2147483647.0 - 20) / PerSecond, 1.0);

  const QJsonObject Idle = Json(RunClient(In(Dir, {"health", "--json", "--sample", "1"})));
  // The default of -1 tells a measured rate of zero from a null or missing one.
  EXPECT_EQ(Idle["keys_per_second"].toDouble(-1), 0.0);
  // With no keys taken there is no rate to divide by, so the time left is unknown and not zero.
  EXPECT_TRUE(Idle["seconds_left"].isNull());
  EXPECT_EQ(Idle["rate"].toString().toStdString(), "no key taken over the 1 s watched");
}

}  // namespace quorin

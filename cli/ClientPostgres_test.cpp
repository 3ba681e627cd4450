// The client on a key table of a PostgreSQL server: as scripts use it, and as many
// workstations at once whose server sessions are cut while they hold the table.
#include "ClientProcess.h"
#include "Postgres.h"
#include "TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace quorin {

namespace {

using Outcome = TClientRun;

Outcome Quorin(QStringList Args, const std::string& Table, const std::string& Database = PgAlias,
               const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment()) {
  Args << "--database" << QString::fromStdString(Database) << "--table" << QString::fromStdString(Table);
  return RunClient(Args, /*Unprivileged=*/false, Environment);
}

}  // namespace

TEST(ClientOnPostgres, CreatesShowsAndHandsOutKeys) {
  QUORIN_REQUIRE_POSTGRES();
  const std::string Table = UniquePgTableName();
  const Outcome Create = Quorin({"create", "--start", "100"}, Table + ".db");
  ASSERT_EQ(Create.Status, 0) << Create.Err;
  EXPECT_EQ(Psql("SELECT * FROM \"" + Table + "\""), "100");
  EXPECT_EQ(Psql("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '\"" + Table +
                 "\"'::regclass AND attname = 'LastKey'"),
            "integer");

  const Outcome Next = Quorin({"next", "--reserve", "5", "--count", "2"}, Table + ".db");
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "101\n106\n");
  EXPECT_EQ(Psql("SELECT * FROM \"" + Table + "\""), "110");

  const Outcome Show = Quorin({"show"}, Table);
  EXPECT_EQ(Show.Status, 0) << Show.Err;
  EXPECT_EQ(Show.Out.rfind("table \"" + Table + "\" of pgtest (", 0), 0u) << Show.Out;
  EXPECT_NE(Show.Out.find("0\tLastKey\tinteger\t110"), std::string::npos) << Show.Out;

  const Outcome Again = Quorin({"create"}, Table);
  EXPECT_EQ(Again.Status, 1);
  EXPECT_NE(Again.Err.find("exists already"), std::string::npos) << Again.Err;
  EXPECT_EQ(Psql("SELECT * FROM \"" + Table + "\""), "110");
  Psql("DROP TABLE \"" + Table + "\"");
}

TEST(ClientOnPostgres, AHeldTableEndsInTheLockedStatus) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  PsqlHolder Holder(T.Name());
  const Outcome Locked = Quorin({"next", "--retries", "1"}, T.Name());
  EXPECT_EQ(Locked.Status, 3);
  EXPECT_NE(Locked.Err.find(T.Name() + " could not be locked."), std::string::npos) << Locked.Err;
  Holder.Release();
  EXPECT_EQ(T.Stored("lastkey"), "0");
}

// Workstations request keys at once while the server ends some of their sessions as they
// hold the table: every key that a workstation printed is unique and covered by the table's
// last key, and each workstation, trying again after a lost connection, gets all its keys.
TEST(ClientOnPostgres, SessionsCutMidRequestNeverHandOutAKeyTwice) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  constexpr int Workers = 6, Requests = 30, Reserve = 3;
  std::vector<std::unique_ptr<QProcess>> Running;
  for (int I = 0; I < Workers; ++I) {
    Running.push_back(std::make_unique<QProcess>());
    Running.back()->start(QUORIN_CLI, {"next", "--keep-trying", "--reserve", QString::number(Reserve), "--count",
                                       QString::number(Requests), "--database", PgAlias, "--table",
                                       QString::fromStdString(T.Name())});
  }
  // The server ends sessions while they hold the table. A request whose session was ended
  // before its commit fails and is made again on a new connection; one ended during its
  // commit finishes the commit first (the server ends a session only after it), so its key
  // stands.
  const auto AnyRunning = [&] {
    bool Any = false;
    for (auto& P : Running) Any = (!P->waitForFinished(0) && P->state() != QProcess::NotRunning) || Any;
    return Any;
  };
  // One psql session for all the cuts: a request holds the table for about a millisecond,
  // too short a time to be found by a psql started anew for each look.
  PsqlSession Cutter;
  int Cut = 0;
  while (AnyRunning() && Cut < 6)
    Cut += std::stoi(Cutter.Run("SELECT count(pg_terminate_backend(pid)) FROM (SELECT DISTINCT pid FROM pg_locks "
                          "WHERE relation = '" + T.Sql() + "'::regclass AND granted AND pid <> pg_backend_pid()) Holders"));
  std::set<int64_t> Keys;
  int64_t Highest = 0;
  for (auto& P : Running) {
    ASSERT_TRUE(P->state() == QProcess::NotRunning || P->waitForFinished(240000));
    const std::string Err = P->readAllStandardError().toStdString();
    EXPECT_EQ(P->exitCode(), 0) << Err;
    for (const QByteArray& Line : P->readAllStandardOutput().split('\n')) {
      if (Line.isEmpty()) continue;
      for (int K = 0; K < Reserve; ++K) EXPECT_TRUE(Keys.insert(Line.toLongLong() + K).second) << "key twice";
      Highest = std::max<int64_t>(Highest, Line.toLongLong() + Reserve - 1);
    }
  }
  EXPECT_GE(Cut, 1) << "no session was ended while it held the table";
  EXPECT_EQ(Keys.size(), size_t{Workers * Requests * Reserve}) << "a workstation did not get all its keys";
  EXPECT_GE(std::stoll(T.Stored("lastkey")), Highest);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_locks WHERE relation = '" + T.Sql() + "'::regclass"), "0");
}

// An alias longer than 79 characters was once cut to another alias, here one of the server:
// names are whole, so a long alias that the file lacks is unknown, not its first 79
// characters, and one that the file holds leads to its own table.
TEST(ClientOnPostgres, ALongAliasIsTakenWhole) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  const std::string Alias79(79, 's'), Alias200(200, 's');
  std::string Target;
  const char* Aliases = std::getenv("QUORIN_ALIASES");
  ASSERT_NE(Aliases, nullptr);
  std::ifstream Given(Aliases);
  for (std::string Line; std::getline(Given, Line);)
    if (Line.rfind(std::string(PgAlias) + " ", 0) == 0) Target = Line.substr(Line.find('='));
  ASSERT_NE(Target, "") << "no alias " << PgAlias << " in the alias file";
  TempDir Dir;
  const std::filesystem::path File = Dir.File("aliases.conf");
  std::ofstream(File) << Alias79 << " " << Target << "\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(File.string()));

  const Outcome Refused = Quorin({"next"}, T.Name(), Alias200, Environment);
  EXPECT_EQ(Refused.Status, 1);
  EXPECT_EQ(Refused.Err.rfind("quorin: Unknown database alias '" + Alias200 + "': it is not in " + File.string(), 0), 0u)
      << Refused.Err;
  EXPECT_EQ(T.Stored("lastkey"), "0");
  std::ofstream(File, std::ios::app) << Alias200 << " " << Target << "\n";
  const Outcome Next = Quorin({"next"}, T.Name(), Alias200, Environment);
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "1\n");
  EXPECT_EQ(T.Stored("lastkey"), "1");
}

// A server that is not there for a request (it cannot be reached, or it takes no writes: here
// read-only by its setting) ends the client in a status of its own, having handed nothing out; with
// --keep-trying only once --timeout has passed.
TEST(ClientOnPostgres, AnUnavailableServerEndsInAStatusOfItsOwn) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  TempDir Dir;
  std::ofstream(Dir.File("aliases.conf")) << "nowhere = postgresql:host=" << Dir.Name() << " port=1\n"
                                          << "readonly = postgresql:options='-c default_transaction_read_only=on'\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(Dir.File("aliases.conf").string()));
  const struct {
    QStringList Args;
    const char* Alias;
    const char* Says;
  } Cases[] = {
      {{"next"}, "nowhere", "quorin: server unavailable, nothing handed out: Cannot connect to the database server."},
      {{"next"}, "readonly",
       "quorin: server unavailable, nothing handed out: The database server is read-only by its setting "
       "default_transaction_read_only"},
      {{"next", "--keep-trying", "--timeout", "1"}, "nowhere",
       "quorin: server unavailable, trying again for up to 1 s: Cannot connect"},
  };
  for (const auto& C : Cases) {
    const Outcome Failed = Quorin(C.Args, T.Name(), C.Alias, Environment);
    EXPECT_EQ(Failed.Status, 4) << Failed.Err;
    EXPECT_EQ(Failed.Err.rfind(C.Says, 0), 0u) << Failed.Err;
    EXPECT_EQ(Failed.Out, "");
  }
  EXPECT_EQ(T.Stored("lastkey"), "0");
}

// With --keep-trying, --timeout bounds the whole run, and a table that someone holds for
// ever is no exception: the client ends by then, saying so, in the locked status.
TEST(ClientOnPostgres, KeepTryingOnATableHeldForEverEndsByItsTimeout) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  PsqlHolder Holder(T.Name());
  QElapsedTimer Run;
  Run.start();
  const Outcome Busy = Quorin({"next", "--keep-trying", "--timeout", "2"}, T.Name());
  const qint64 Took = Run.elapsed();
  EXPECT_EQ(Busy.Status, 3) << Busy.Err;
  EXPECT_EQ(Busy.Err, "quorin: table busy, nothing handed out: " + T.Name() + " stayed busy until --timeout 2 s ran out\n");
  EXPECT_EQ(Busy.Out, "");
  // The process's own start and end on top of its 2 s.
  EXPECT_LT(Took, 3500) << "the client ran past its --timeout";
  Holder.Release();
  EXPECT_EQ(T.Stored("lastkey"), "0");
}

// An old primary whose manager died can keep the table locked for ever (a commit waiting
// for a synchronous standby that took over): a table that stays busy for longer than the
// timed attempts of a request makes the client try the next host of the alias, where the
// new primary serves it. The first host here holds the table from psql; the second is
// another database (through a pooler) that has a table of the same name.
TEST(ClientOnPostgres, KeepTryingLeavesAHostWhoseTableStaysBusyForTheNextOne) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("lastkey integer", {"0"});
  OtherServer Second(T.Name(), "lastkey integer", "100");
  PsqlHolder Holder(T.Name());
  TempDir Dir;
  std::ofstream(Dir.File("aliases.conf")) << "pair = postgresql:host=" << std::getenv("PGHOST") << ","
                                          << Second.Pooler().Host() << " port=" << std::getenv("PGPORT") << "\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(Dir.File("aliases.conf").string()));
  const Outcome Next =
      Quorin({"next", "--keep-trying", "--timeout", "30", "--retries", "2", "--count", "2"}, T.Name(), "pair", Environment);
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "101\n102\n");
  EXPECT_EQ(Second.Stored("lastkey"), "102");
  Holder.Release();
  EXPECT_EQ(T.Stored("lastkey"), "0");
}

// With --keep-trying the client reconnects until the server is there again: here its socket
// appears only once the client has said that it keeps trying.
TEST(ClientOnPostgres, KeepTryingReconnectsUntilTheServerIsBack) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("LastKey integer", {"0"});
  TempDir Dir;
  const std::string Port = std::getenv("PGPORT");
  std::ofstream(Dir.File("aliases.conf")) << "later = postgresql:host=" << Dir.Name() << " port=" << Port << "\n";
  QProcess P;
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(Dir.File("aliases.conf").string()));
  P.setProcessEnvironment(Environment);
  P.start(QUORIN_CLI, {"next", "--keep-trying", "--count", "2", "--database", "later", "--table",
                       QString::fromStdString(T.Name())});
  P.setReadChannel(QProcess::StandardError);
  QByteArray Err;
  while (!Err.contains("trying again") && P.waitForReadyRead(60000)) Err += P.readAllStandardError();
  ASSERT_TRUE(Err.contains("trying again")) << Err.toStdString();
  std::filesystem::create_symlink(std::string(std::getenv("PGHOST")) + "/.s.PGSQL." + Port,
                                  Dir.File(".s.PGSQL." + Port));
  ASSERT_TRUE(P.waitForFinished(60000));
  EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
  EXPECT_EQ(P.readAllStandardOutput().toStdString(), "1\n2\n");
}

// An old primary left running, unfenced, after its synchronous standby was promoted: a
// commit there waits for ever and keeps the table locked. Listed first in the alias, it is
// passed over when the client connects, so that the key comes from the next host at the
// first attempt, with no round of busy retries spent on it; the trace says which host was
// skipped and why. When no host does better, the first primary is used as with one host:
// the commit waits, and the request's deadline ends it. (A cluster of its own: the setting
// is the whole server's.)
TEST(ClientOnPostgres, APrimaryWhoseCommitsWaitForAStandbyThatIsGoneIsPassedOver) {
  QUORIN_REQUIRE_POSTGRES();
  SeparateCluster Old;
  ASSERT_EQ(Old.Database(), std::getenv("PGDATABASE")) << "one alias names the database on both";
  PgTable T("lastkey integer", {"500"});
  const std::string Held = T.Name(), Free = UniquePgTableName();
  Old.Run("CREATE TABLE \"" + Held + "\" (lastkey integer); INSERT INTO \"" + Held + "\" VALUES (100);"
          "CREATE TABLE \"" + Free + "\" (lastkey integer); INSERT INTO \"" + Free + "\" VALUES (200);");
  Old.Run("ALTER SYSTEM SET synchronous_standby_names = 'promoted'");
  Old.Run("SELECT pg_reload_conf()");
  for (int Tries = 0; Tries < 100 && Old.Run("SHOW synchronous_standby_names") != "promoted"; ++Tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The commit of a request that was under way when the standby took over.
  QProcess Stuck;
  QProcessEnvironment Untagged = QProcessEnvironment::systemEnvironment();
  Untagged.remove("PGAPPNAME");  // not one of the engine's sessions
  Stuck.setProcessEnvironment(Untagged);
  Stuck.start("psql", {"-X", "-q", "-d", QString::fromStdString(Old.Connection())});
  ASSERT_TRUE(Stuck.waitForStarted(60000));
  Stuck.write(QByteArray::fromStdString("BEGIN; LOCK TABLE \"" + Held + "\"; UPDATE \"" + Held +
                                        "\" SET lastkey = 101; COMMIT;\n"));
  ASSERT_TRUE(Stuck.waitForBytesWritten(60000));
  const std::string Waiting = "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'";
  for (int Tries = 0; Tries < 400 && Old.Run(Waiting) != "1"; ++Tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Old.Run(Waiting), "1");

  TempDir Dir;
  std::ofstream(Dir.File("aliases.conf"))
      << "pair = postgresql:host=" << Old.Host() << "," << std::getenv("PGHOST") << " port=" << Old.Port() << ","
      << std::getenv("PGPORT") << "\n"
      << "both = postgresql:host=" << Old.Host() << ",127.0.0.1 port=" << Old.Port() << "\n";
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  Environment.insert("QUORIN_ALIASES", QString::fromStdString(Dir.File("aliases.conf").string()));
  const std::string OldHost = Old.Host() + ":" + Old.Port();

  const Outcome Next = Quorin({"next", "--keep-trying", "--timeout", "30", "--verbose"}, Held, "pair", Environment);
  EXPECT_EQ(Next.Status, 0) << Next.Err;
  EXPECT_EQ(Next.Out, "501\n") << Next.Err;
  EXPECT_NE(Next.Err.find("host " + OldHost + " skipped: a primary whose commits wait for a synchronous standby "
                          "(synchronous_standby_names = 'promoted') and none streams to it"),
            std::string::npos)
      << Next.Err;
  EXPECT_NE(Next.Err.find(Held + ": keys 501 to 501 after 1 attempt(s)"), std::string::npos) << Next.Err;
  EXPECT_EQ(Next.Err.find("busy"), std::string::npos) << Next.Err;
  EXPECT_EQ(T.Stored("lastkey"), "501");

  // Both hosts are the old primary (its socket, then its port): the first is used.
  Environment.insert("QUORIN_PG_TIMEOUT", "1");
  const Outcome Alone = Quorin({"next", "--verbose"}, Free, "both", Environment);
  EXPECT_EQ(Alone.Status, 4) << Alone.Err;
  EXPECT_EQ(Alone.Out, "");
  EXPECT_NE(Alone.Err.find("no host of the alias can commit without waiting for a synchronous standby: using " +
                           OldHost + ", the first primary reached"),
            std::string::npos)
      << Alone.Err;
  EXPECT_EQ(Old.Run("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep' AND client_addr IS NULL "
                    "AND application_name = '" + QuorinSessionsName() + "'"),
            "1")
      << "the client's commit waits on the first host, reached by its socket";
  Stuck.kill();
  Stuck.waitForFinished(10000);
}

}  // namespace quorin

// The PostgreSQL engine through TTable, with psql as the independent client.
#include "PostgresEngine.h"

#include "KeyTableFile.h"
#include "Postgres.h"
#include "ScopedEnvironment.h"
#include "TableBusy.h"
#include "quorin/Table.h"
#include "TempDir.h"

#include <fstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TTable> Opened(const PgTable& T, bool Exclusive = true) {
  auto Table = std::make_unique<TTable>(nullptr);
  Table->SetDatabaseName(PgAlias);
  Table->SetTableName(T.Name() + ".db");
  Table->SetExclusive(Exclusive);
  Table->Open();
  return Table;
}

std::string OpenError(const PgTable& T, bool Exclusive = true) {
  try {
    Opened(T, Exclusive);
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return "(opened)";
}

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }
bool EndsWith(const std::string& Text, const std::string& Suffix) {
  return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// Edit, the field's new value, Post.
void PostValue(TTable& Table, int32_t Value, int Field = 0) {
  Table.Edit();
  Table.Fields(Field)->SetAsInteger(Value);
  Table.Post();
}

// A trigger that sets Column of each record updated to what Expression gives in the session
// that writes it.
void NoteOnUpdate(const PgTable& T, const std::string& Column, const std::string& Expression) {
  Psql("CREATE FUNCTION " + T.Name() + "_note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW." + Column +
       " := " + Expression + "; RETURN NEW; END $$;"
       "CREATE TRIGGER note BEFORE UPDATE ON " + T.Sql() + " FOR EACH ROW EXECUTE FUNCTION " + T.Name() + "_note()");
}

}  // namespace

TEST(PostgresEngine, FieldsFollowTheColumnTypes) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("i integer, s smallint, b bigint, r real, d double precision, n numeric(12,2), m money, "
            "t text, v varchar(20), c char(4), f boolean, dt date, ts timestamp, by bytea, u uuid",
            {"7, -3, 9, 2.5, 3.5, 1234.56, 12.50, '42', ' 43', '44', true, '2024-01-02', now(), '\\x01', NULL"});
  const auto Table = Opened(T);
  const struct {
    const char* Name;
    const char* Class;
    int32_t Value;  // 0: integer access refused
  } Fields[] = {
      {"i", "TIntegerField", 7},     {"s", "TSmallintField", -3}, {"b", "TIntegerField", 9},
      {"r", "TFloatField", 2},       {"d", "TFloatField", 4},     {"n", "TBCDField", 1235},
      {"m", "TCurrencyField", 12},   {"t", "TStringField", 42},   {"v", "TStringField", 43},
      {"c", "TStringField", 44},     {"f", "TBooleanField", 0},   {"dt", "TDateField", 0},
      {"ts", "TDateTimeField", 0},   {"by", "TBlobField", 0},     {"u", "TBlobField", 0},
  };
  ASSERT_EQ(Table->FieldCount(), static_cast<int>(std::size(Fields)));
  for (int I = 0; I < Table->FieldCount(); ++I) {
    const auto& F = Fields[I];
    TField* Field = Table->Fields(I);
    EXPECT_EQ(Field->FieldName(), F.Name);
    EXPECT_EQ(Field->ClassName(), F.Class) << F.Name;
    if (F.Value) EXPECT_EQ(Field->AsInteger(), F.Value) << F.Name;
    else EXPECT_THROW(Field->AsInteger(), EDatabaseError) << F.Name;
  }
}

TEST(PostgresEngine, ADomainIsReadAsItsBaseType) {
  QUORIN_REQUIRE_POSTGRES();
  const std::string Domain = UniquePgTableName() + "_key";
  Psql("CREATE DOMAIN \"" + Domain + "\" AS smallint CHECK (VALUE >= 0)");
  {
    PgTable T("k \"" + Domain + "\"", {"12"});
    auto Table = Opened(T);
    EXPECT_EQ(Table->Fields(0)->ClassName(), "TSmallintField");
    EXPECT_EQ(Table->Fields(0)->AsInteger(), 12);
  }
  Psql("DROP DOMAIN \"" + Domain + "\"");
}

TEST(PostgresEngine, WritesAreStoredInTheColumnsOwnTypes) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("b bigint, m money, n numeric, t text", {"5000000000, 1, 1, '1'"});
  auto Table = Opened(T);
  EXPECT_THROW(Table->Fields(0)->AsInteger(), EDatabaseError);  // outside 32 bits
  Table->Edit();
  for (int I = 0; I < 4; ++I) Table->Fields(I)->SetAsInteger(-2147483647 + I);
  Table->Post();
  EXPECT_EQ(Table->Fields(1)->AsInteger(), -2147483646);
  Table->Close();
  EXPECT_EQ(T.Stored("b, m::numeric, n, t"), "-2147483647|-2147483646.00|-2147483645|-2147483644");
}

TEST(PostgresEngine, TheFirstRecordIsTheFirstByPrimaryKey) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Keyed("k integer, b integer, a integer, PRIMARY KEY (a, b)", {"1, 2, 9", "2, 9, 1", "3, 1, 1"});
  auto Table = Opened(Keyed);
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 3);
  PostValue(*Table, 4);
  Table->Close();
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 4);
}

// Without a primary key the first record is the first in physical order, and a write moves
// the record it writes behind the others: in a table of several records each request would
// count on from another one, handing out keys again.
TEST(PostgresEngine, ATableWithoutAPrimaryKeyServesWhileItHoldsOneRecord) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable Heap("k integer", {"30"});
  const auto Refused = [&](bool Exclusive) {
    const std::string Message = OpenError(Heap, Exclusive);
    return StartsWith(Message, "The table \"" + Heap.Name() + "\" of pgtest") &&
           Message.find("no primary key") != std::string::npos;
  };
  auto Table = Opened(Heap);
  PostValue(*Table, 31);
  Table->Close();
  Psql("INSERT INTO " + Heap.Sql() + " VALUES (10)");
  EXPECT_TRUE(Refused(true));  // on the connection that knows the table
  TerminateQuorinSessions();
  EXPECT_TRUE(Refused(true));  // on one that reads its shape
  EXPECT_TRUE(Refused(false));
  EXPECT_EQ(Heap.Stored("k"), "31\n10");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_locks WHERE relation = '" + Heap.Sql() + "'::regclass"), "0");
}

// Each partition numbers its records on its own, so a ctid alone does not say which is meant.
TEST(PostgresEngine, AWriteToAPartitionedTableChangesTheFirstRecordOnly) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer, p integer, PRIMARY KEY (k, p)) PARTITION BY LIST (p", {});
  Psql("CREATE TABLE " + T.Name() + "_a PARTITION OF " + T.Sql() + " FOR VALUES IN (1); CREATE TABLE " + T.Name() +
       "_b PARTITION OF " + T.Sql() + " FOR VALUES IN (2); INSERT INTO " + T.Sql() + " VALUES (2, 1), (1, 2)");
  auto Table = Opened(T);
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
  PostValue(*Table, 5);
  Table->Close();
  EXPECT_EQ(Psql("SELECT k, p FROM " + T.Sql() + " ORDER BY p"), "2|1\n5|2");
}

TEST(PostgresEngine, AnEmptyTableGetsItsFirstRecordByInsert) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("id serial PRIMARY KEY, k integer", {});
  auto Table = Opened(T);
  EXPECT_EQ(Table->Fields(1)->AsInteger(), 0);
  PostValue(*Table, 1, 1);
  Table->First();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);  // as the server made it
  Table->Close();
  EXPECT_EQ(T.Stored("id, k"), "1|1");
}

TEST(PostgresEngine, ExclusiveOpenIsBusyWhilePsqlHoldsTheTableAndRollsBackAfterwards) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  for (const char* Mode : {"ACCESS EXCLUSIVE MODE", "ACCESS SHARE MODE"}) {
    PsqlHolder Holder(T.Name(), Mode);
    const std::string Message = OpenError(T);
    EXPECT_TRUE(StartsWith(Message, "Table is busy. Table: table \"" + T.Name() + "\" of pgtest")) << Message;
  }
  // The refused open left nothing open: the connection serves the next one.
  auto Table = Opened(T);
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND "
                 "application_name = '" + QuorinSessionsName() + "'"),
            "1");
  Table->Close();
}

TEST(PostgresEngine, TheLockHoldsFromOpenToCloseAndPostStaysInside) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  auto Table = Opened(T);
  EXPECT_TRUE(RaisesTableBusy([&] { Opened(T); }));  // a second table of this process
  PostValue(*Table, 2);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_locks WHERE relation = '" + T.Sql() + "'::regclass AND mode = "
                 "'AccessExclusiveLock' AND granted"),
            "1");
  Table->Close();
  EXPECT_EQ(T.Stored("k"), "2");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 2);
}

TEST(PostgresEngine, AConnectionServesOneOpenTableAtATimeAndIsKept) {
  QUORIN_REQUIRE_POSTGRES();
  TerminateQuorinSessions();  // those that earlier tests of this process left
  PgTable T("k integer", {"1"});
  const auto Sessions = [] {
    return Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + QuorinSessionsName() + "'");
  };
  for (int I = 0; I < 5; ++I) Opened(T)->Close();
  EXPECT_EQ(Sessions(), "1");
  PgTable Other("k integer", {"2"});
  auto First = Opened(T);
  auto Second = Opened(Other);
  EXPECT_EQ(Sessions(), "2");
}

TEST(PostgresEngine, SharedOpenLocksNothingAndPostCommitsAtOnce) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  auto Table = Opened(T, false);
  PostValue(*Table, 5);
  EXPECT_EQ(T.Stored("k"), "5");
  Psql("UPDATE " + T.Sql() + " SET k = 6");
  Table->First();  // reads again
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 6);
}

// A shared open waits the moment a key request holds the table, not for a holder that keeps
// it. The holder's session ends itself after three seconds, so that an open that waits for it
// does not hang the test.
TEST(PostgresEngine, ASharedOpenIsBusyWhileAnotherSessionKeepsTheTable) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  PsqlSession Holder;
  Holder.Run("SET idle_in_transaction_session_timeout = '3s'; BEGIN; LOCK TABLE " + T.Sql() +
             " IN ACCESS EXCLUSIVE MODE");
  try {
    Opened(T, false);
    ADD_FAILURE() << "a shared open waited for the holder";
  } catch (const EDBEngineError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "Table is busy. Table: table \"" + T.Name() + "\" of pgtest")) << E.Message();
  }
}

// A commit that returned before it reached the server's disk could hand its keys out again
// after a crash of the server: the session commits durably whatever the database or the
// connection string set. A trigger records the setting under which each write ran.
TEST(PostgresEngine, WritesCommitDurablyEvenWhereSynchronousCommitIsOff) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer, setting text", {"1, ''"});
  NoteOnUpdate(T, "setting", "current_setting('synchronous_commit')");
  TempDir Dir;
  const auto File = Dir.File("aliases.conf");
  const struct {
    const char *Given, *Used;
  } Cases[] = {{"off", "on"}, {"local", "local"}, {"remote_apply", "remote_apply"}};
  for (const auto& C : Cases) {
    std::ofstream(File) << "pgsync = postgresql:options='-c synchronous_commit=" << C.Given << "'\n";
    ScopedEnvironment Aliases("QUORIN_ALIASES", File.string());
    TTable Table(nullptr);
    Table.SetDatabaseName("pgsync");
    Table.SetTableName(T.Name());
    Table.SetExclusive(true);
    Table.Open();
    PostValue(Table, 2);
    Table.Close();
    EXPECT_EQ(T.Stored("setting"), C.Used) << C.Given;
  }
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
}

TEST(PostgresEngine, AFailedWriteEndsTheTransactionAndAFailedCommitIsRaised) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer CHECK (k < 100)", {"1"});
  // A commit that fails: a check run only at commit time.
  Psql("CREATE FUNCTION " + T.Name() + "_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "IF NEW.k = 13 THEN RAISE EXCEPTION 'thirteen refused at commit'; END IF; RETURN NEW; END $$;"
       "CREATE CONSTRAINT TRIGGER refuse AFTER UPDATE ON " + T.Sql() + " DEFERRABLE INITIALLY DEFERRED "
       "FOR EACH ROW EXECUTE FUNCTION " + T.Name() + "_refuse()");
  auto Table = Opened(T);
  Table->Edit();
  Table->Fields(0)->SetAsInteger(100);
  EXPECT_THROW(Table->Post(), EDBEngineError);
  Table->Fields(0)->SetAsInteger(5);
  EXPECT_THROW(Table->Post(), EDBEngineError);  // the transaction ended with the failed write
  EXPECT_THROW(Table->Close(), EDBEngineError);
  EXPECT_FALSE(Table->Active());
  EXPECT_EQ(T.Stored("k"), "1");

  Table->Open();  // the connection serves again
  PostValue(*Table, 13);
  try {
    Table->Close();
    ADD_FAILURE() << "the failed commit was not raised";
  } catch (const EDBEngineError& E) {
    EXPECT_NE(E.Message().find("thirteen refused at commit"), std::string::npos) << E.Message();
  }
  EXPECT_EQ(T.Stored("k"), "1");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
  Table->Close();
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_refuse()");
}

TEST(PostgresEngine, ALostConnectionEndsTheSessionLeavesNoLockAndTheNextOpenConnectsAgain) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  auto Table = Opened(T);
  PostValue(*Table, 2);
  ASSERT_EQ(TerminateQuorinSessions(T.Name()), 1);
  try {
    Table->Close();
    ADD_FAILURE() << "the lost commit was not raised";
  } catch (const EDBEngineError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "The connection to the database server was lost")) << E.Message();
  }
  EXPECT_EQ(T.Stored("k"), "1");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_locks WHERE relation = '" + T.Sql() + "'::regclass"), "0");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
  Table->Close();
  // A kept connection that the server ended while idle is replaced without an error.
  EXPECT_GE(TerminateQuorinSessions(), 1);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
}

// A child of fork shares its parent's socket: a statement it sent there would run in the
// parent's transaction (taking the parent's key), and closing the connection would end the
// parent's session. The child is refused the parent's table, opens one of its own, and
// leaves the parent's connection alone when it ends (exit runs the destructors).
TEST(PostgresEngine, AChildOfForkLeavesItsParentsSessionAlone) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  auto Table = Opened(T);
  Table->Edit();
  Table->Fields(0)->SetAsInteger(2);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    int Verdict = 0;
    try {
      Table->Post();
      Table->Close();
      Verdict = 2;  // wrote in the parent's session
    } catch (const EDatabaseError& E) {
      if (E.Message().find("forked") == std::string::npos) Verdict = 3;
    }
    Table.reset();
    // A connection of its own, which the parent's lock keeps waiting.
    if (Verdict == 0 && !RaisesTableBusy([&] { Opened(T); })) Verdict = 4;
    std::exit(Verdict);
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  EXPECT_TRUE(WIFEXITED(Status)) << "the child crashed";
  EXPECT_EQ(WEXITSTATUS(Status), 0) << "2: wrote in the parent's session, 3: another error, 4: no open of its own";
  Table->Post();
  Table->Close();
  EXPECT_EQ(T.Stored("k"), "2");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 2);
}

TEST(PostgresEngine, AChangedTableIsReadWithItsNewShape) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("old integer PRIMARY KEY, k integer", {"0, 2", "1, 1"});
  {
    auto Table = Opened(T);  // this connection now knows the table, its statements prepared
    EXPECT_EQ(Table->FieldCount(), 2);
    EXPECT_EQ(Table->Fields(1)->AsInteger(), 2);
  }
  const std::string Key = T.Name() + "_pkey";
  const struct {
    std::string Change;
    const char* Names;  // nullptr: refused
    int32_t First;
  } Changes[] = {
      {"ALTER COLUMN k TYPE bigint", "old k", 2},  // the same statements, another result type
      {"DROP CONSTRAINT " + Key + ", ADD PRIMARY KEY (k)", "old k", 1},
      {"DROP COLUMN old", "k", 1},
      {"ADD COLUMN extra text DEFAULT 'x'", "k extra", 1},
      {"DROP CONSTRAINT " + Key, nullptr, 0},  // two records and no key
      {"ADD PRIMARY KEY (k)", "k extra", 1},
  };
  for (const auto& C : Changes) {
    Psql("ALTER TABLE " + T.Sql() + " " + C.Change);
    if (!C.Names) {
      EXPECT_NE(OpenError(T).find("no primary key"), std::string::npos) << C.Change;
      continue;
    }
    auto Table = Opened(T);
    std::string Names;
    for (int I = 0; I < Table->FieldCount(); ++I) Names += (I ? " " : "") + Table->Fields(I)->FieldName();
    EXPECT_EQ(Names, C.Names) << C.Change;
    const int K = Table->Fields(0)->FieldName() == "k" ? 0 : 1;
    EXPECT_EQ(Table->Fields(K)->AsInteger(), C.First) << C.Change;
  }
}

// Statements prepared for a table's old shape are dropped on the server as well, so that a
// connection kept for the process's life does not gather them. A trigger records how many
// statements the engine's session holds prepared when it writes.
TEST(PostgresEngine, StatementsOfAnOldShapeAreDroppedOnTheServer) {
  QUORIN_REQUIRE_POSTGRES();
  TerminateQuorinSessions();  // a connection that earlier tests left holds their statements
  PgTable T("k integer, prepared bigint", {"1, 0"});
  NoteOnUpdate(T, "prepared", "(SELECT count(*) FROM pg_prepared_statements)");
  std::vector<std::string> Counts;
  for (int I = 0; I < 6; ++I) {
    Psql("ALTER TABLE " + T.Sql() + " ALTER COLUMN k TYPE " + (I % 2 ? "integer" : "bigint"));
    auto Table = Opened(T);
    PostValue(*Table, I);
    Table->Close();
    Counts.push_back(T.Stored("prepared"));
  }
  for (const std::string& Count : Counts) EXPECT_EQ(Count, Counts.front()) << "prepared statements gathered";
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
}

TEST(PostgresEngine, NamesAreQuotedAndAMissingTableIsSaidSo) {
  QUORIN_REQUIRE_POSTGRES();
  const std::string Name = UniquePgTableName() + "\"; DROP TABLE x; --";
  CreateKeyTable(PgAlias, Name, "Last \"Key\"", -5);
  TTable Table(nullptr);
  Table.SetDatabaseName(PgAlias);
  Table.SetTableName(Name);
  Table.SetExclusive(true);
  Table.Open();
  EXPECT_EQ(Table.Fields(0)->FieldName(), "Last \"Key\"");
  EXPECT_EQ(Table.Fields(0)->AsInteger(), -5);
  Table.Close();
  try {
    CreateKeyTable(PgAlias, Name, "Other", 0);
    ADD_FAILURE() << "an existing table was taken";
  } catch (const EDatabaseError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "The table \"" + Name + "\" of pgtest")) << E.Message();
  }
  Table.SetTableName(UniquePgTableName());
  try {
    Table.Open();
    ADD_FAILURE() << "a missing table was opened";
  } catch (const EDBEngineError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "Table does not exist")) << E.Message();
  }
  const std::string View = UniquePgTableName();
  Psql("CREATE VIEW \"" + View + "\" AS SELECT 1 AS k");
  Table.SetTableName(View);
  try {
    Table.Open();
    ADD_FAILURE() << "a view was opened";
  } catch (const EDatabaseError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "Not a table but a view or another kind of relation. Table: table \"" + View))
        << E.Message();
  }
  Psql("DROP VIEW \"" + View + "\"");
}

// Two creators of one name: the second waits for the first one's commit, then finds the name
// taken in the catalogs rather than as a table.
TEST(PostgresEngine, ACreateThatRacesAnotherSaysTheTableExistsAlready) {
  QUORIN_REQUIRE_POSTGRES();
  const std::string Name = UniquePgTableName();
  PsqlSession First;
  First.Run("BEGIN; CREATE TABLE \"" + Name + "\" (k integer)");
  std::string Message = "(created)";
  std::thread Second([&] {
    try {
      CreateKeyTable(PgAlias, Name, "LastKey", 0);
    } catch (const EDatabaseError& E) {
      Message = E.Message();
    }
  });
  // Commits once the second creator waits for this transaction.
  First.Run("DO $$ BEGIN WHILE NOT EXISTS (SELECT FROM pg_locks WHERE locktype = 'transactionid' AND NOT granted "
            "AND transactionid::text = pg_current_xact_id()::text) LOOP PERFORM pg_sleep(0.001); END LOOP; END $$; "
            "COMMIT");
  Second.join();
  EXPECT_TRUE(StartsWith(Message, "The table \"" + Name + "\" of pgtest") && EndsWith(Message, "exists already"))
      << Message;
  Psql("DROP TABLE \"" + Name + "\"");
}

TEST(PostgresEngine, ReachesTheServerOverTcpToo) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"41"});
  TTable Table(nullptr);
  Table.SetDatabaseName("pgtcp");
  Table.SetTableName(T.Name());
  Table.SetExclusive(true);
  Table.Open();
  EXPECT_EQ(Table.Fields(0)->AsInteger(), 41);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE client_addr = '127.0.0.1' AND application_name = '" +
                 QuorinSessionsName() + "'"),
            "1");
}

// Needs no server: the connection fails, and its error names the table without the password
// that libpq was given (here through its environment).
TEST(PostgresEngine, AFailedConnectionIsAClearErrorThatShowsNoPassword) {
  TempDir Dir;
  const auto File = Dir.File("aliases.conf");
  std::ofstream(File) << "nowhere = postgresql:host=" << Dir.Name() << " port=1 user=ann connect_timeout=2\n";
  ScopedEnvironment Aliases("QUORIN_ALIASES", File.string());
  ScopedEnvironment Password("PGPASSWORD", "s3cr3t");
  TTable Table(nullptr);
  Table.SetDatabaseName("nowhere");
  Table.SetTableName("quorin1");
  try {
    Table.Open();
    FAIL() << "opened a table on no server";
  } catch (const EDBEngineError& E) {
    EXPECT_TRUE(StartsWith(E.Message(), "Cannot connect to the database server. ")) << E.Message();
    EXPECT_NE(E.Message().find("Table: table \"quorin1\" of nowhere (host="), std::string::npos) << E.Message();
    EXPECT_EQ(E.Message().find("s3cr3t"), std::string::npos) << E.Message();
  }
  EXPECT_FALSE(Table.Active());
}

// The PostgreSQL engine through TTable, with psql as the independent client.
#include "PostgresEngine.h"

#include "BusyWait.h"
#include "KeyTableFile.h"
#include "Postgres.h"
#include "ScopedEnvironment.h"
#include "ServerRelay.h"
#include "TableBusy.h"
#include "quorin/Table.h"
#include "TempDir.h"

#include <fstream>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorin {

namespace {

std::unique_ptr<TTable> OpenedAt(const std::string& Alias, const std::string& Name, bool Exclusive = true) {
  auto Table = std::make_unique<TTable>(nullptr);
  Table->SetDatabaseName(Alias);
  Table->SetTableName(Name);
  Table->SetExclusive(Exclusive);
  Table->Open();
  return Table;
}

std::unique_ptr<TTable> Opened(const PgTable& T, bool Exclusive = true) {
  return OpenedAt(PgAlias, T.Name() + ".db", Exclusive);
}

// An alias file of the test's own (Lines: "name = postgresql:..." each) in place of that of
// script/with-postgres; libpq's PG* variables still say where the server is.
class OwnAliases {
public:
  explicit OwnAliases(const std::string& Lines) {
    std::ofstream(FDir.File("aliases.conf")) << Lines;
    FAliases.emplace("QUORIN_ALIASES", FDir.File("aliases.conf").string());
  }

private:
  TempDir FDir;
  std::optional<ScopedEnvironment> FAliases;
};

// Stops a process of the server (it stays, with its connections, but does nothing) until
// the object's end.
class Stopped {
public:
  explicit Stopped(pid_t Pid) : FPid(Pid) { EXPECT_EQ(kill(FPid, SIGSTOP), 0); }
  ~Stopped() { kill(FPid, SIGCONT); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

private:
  pid_t FPid;
};

std::string OpenError(const PgTable& T, bool Exclusive = true) {
  try {
    Opened(T, Exclusive);
  } catch (const EDatabaseError& E) {
    return E.Message();
  }
  return "(opened)";
}

bool StartsWith(const std::string& Text, const std::string& Prefix) { return Text.rfind(Prefix, 0) == 0; }

constexpr const char* Lost = "The connection to the database server was lost. ";

// The message of the EDBEngineError that Action raises, "(no error)" when it raises none.
template <class TAction>
std::string EngineError(TAction Action) {
  try {
    Action();
  } catch (const EDBEngineError& E) {
    return E.Message();
  }
  return "(no error)";
}

// Waits, a minute at the most, until Query prints Expected through Watch.
void AwaitPrinted(PsqlSession& Watch, const std::string& Query, const std::string& Expected) {
  for (int I = 0; I < 6000 && Watch.Run(Query) != Expected; ++I) usleep(10000);
}

std::string LocksOn(const PgTable& T) {
  return "SELECT count(*) FROM pg_locks WHERE relation = '" + T.Sql() + "'::regclass";
}
bool EndsWith(const std::string& Text, const std::string& Suffix) {
  return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

// Edit, the field's new value, Post.
void PostValue(TTable& Table, int32_t Value, int Field = 0) {
  Table.Edit();
  Table.Fields(Field)->SetAsInteger(Value);
  Table.Post();
}

// One key request on the table Name of Alias: the key it took.
int32_t Request(const std::string& Alias, const std::string& Name) {
  const auto Table = OpenedAt(Alias, Name);
  const int32_t Key = Table->Fields(0)->AsInteger() + 1;
  PostValue(*Table, Key);
  Table->Close();
  return Key;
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
  EXPECT_EQ(Psql(LocksOn(Heap)), "0");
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

// An exclusive open waits for a holder in the server's queue up to the busy wait: one that
// lets go meanwhile is waited for (the open reads what it wrote), one that stays makes the
// table busy, and a busy wait of 0 does not wait at all (a lock_timeout of 0 would wait for
// ever, and the request end at the deadline instead).
TEST(PostgresEngine, AnExclusiveOpenWaitsForAHolderUpToTheBusyWait) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  const std::chrono::milliseconds Before = BusyWait();
  const struct {
    std::chrono::milliseconds Wait;
    bool HolderLetsGo;
    const char* Outcome;
  } Cases[] = {
      {std::chrono::minutes(1), true, "5"},
      {std::chrono::milliseconds(200), false, "Table is busy."},
      {std::chrono::milliseconds(0), false, "Table is busy."},
  };
  PsqlSession Watch;
  for (const auto& C : Cases) {
    SetBusyWait(C.Wait);
    PsqlSession Holder;
    Holder.Run("BEGIN; LOCK TABLE " + T.Sql() + " IN ACCESS EXCLUSIVE MODE; UPDATE " + T.Sql() + " SET k = 5");
    std::string Outcome;
    std::thread Opener([&] {
      try {
        Outcome = std::to_string(Opened(T)->Fields(0)->AsInteger());
      } catch (const EDatabaseError& E) {
        Outcome = E.Message();
      }
    });
    if (C.HolderLetsGo) {
      AwaitPrinted(Watch, LocksOn(T) + " AND NOT granted", "1");
      Holder.Run("COMMIT");
    }
    Opener.join();
    EXPECT_TRUE(StartsWith(Outcome, C.Outcome)) << C.Wait.count() << " ms: " << Outcome;
    Holder.Run("ROLLBACK");
  }
  SetBusyWait(Before);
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

// Each session bounds itself on the server, so that a workstation that stalls or drops off
// the network while it holds a table loses the lock within seconds, and commits durably (a
// commit that returned before it reached the server's disk, or its synchronous standbys,
// could hand its keys out again after a crash): whatever the server or the connection
// string set, unless it was tighter, and unless the connection string gave its own bound
// for an idle transaction. A trigger notes the settings under which each write ran.
TEST(PostgresEngine, SessionsBoundThemselvesAndCommitDurablyWhateverTheirSettings) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer, settings text", {"1, ''"});
  NoteOnUpdate(T, "settings",
               "concat_ws(' ', current_setting('synchronous_commit'), "
               "current_setting('idle_in_transaction_session_timeout'), current_setting('tcp_keepalives_idle'), "
               "current_setting('tcp_keepalives_interval'), current_setting('tcp_keepalives_count'), "
               "current_setting('tcp_user_timeout'))");
  const struct {
    const char *Connection, *Settings;
  } Cases[] = {
      {"", "on 5s 0 0 0 0"},  // a Unix socket has no TCP settings
      {"options='-c synchronous_commit=off'", "on 5s 0 0 0 0"},
      {"options='-c synchronous_commit=local'", "on 5s 0 0 0 0"},
      {"options='-c synchronous_commit=remote_write'", "on 5s 0 0 0 0"},
      {"options='-c synchronous_commit=remote_apply'", "remote_apply 5s 0 0 0 0"},
      {"options='-c idle_in_transaction_session_timeout=1min'", "on 1min 0 0 0 0"},
      {"host=127.0.0.1", "on 5s 5 1 3 10000"},
      {"host=127.0.0.1 keepalives_idle=2 keepalives_count=9 tcp_user_timeout=20000", "on 5s 2 1 9 20000"},
      {"host=127.0.0.1 options='-c tcp_keepalives_idle=1'", "on 5s 1 1 3 10000"},
  };
  for (const auto& C : Cases) {
    OwnAliases Aliases(std::string("pgbound = postgresql:") + C.Connection + "\n");
    auto Table = OpenedAt("pgbound", T.Name());
    PostValue(*Table, 2);
    Table->Close();
    EXPECT_EQ(T.Stored("settings"), C.Settings) << C.Connection;
  }
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
}

// From 2^24 on, a real column stores 16777217 as 16777216, and a request would count on from
// there again and again; a numeric of scale -1 rounds each key to tens; a trigger may store
// what it likes. Such a write is refused and leaves nothing of itself: the table keeps what
// it held, and a Close after it cannot pass for a commit.
TEST(PostgresEngine, AKeyThatTheTableDoesNotStoreExactlyIsRefusedAndWritesNothing) {
  QUORIN_REQUIRE_POSTGRES();
  const std::string Real = UniquePgTableName() + "_real";
  Psql("CREATE DOMAIN \"" + Real + "\" AS real");
  const struct {
    std::string Columns, Row;  // no row: the key is inserted
    int Field;
    int32_t Written;
    const char* Stored;  // nullptr: stored as written
    const char* Trigger = nullptr;  // what a trigger makes of the key
  } Cases[] = {
      {"k real", "16777215", 0, 16777216, nullptr},
      {"k real", "16777216", 0, 16777217, "16777216"},
      {"k \"" + Real + "\"", "16777216", 0, 16777217, "16777216"},
      {"id serial PRIMARY KEY, k real", "", 1, 16777217, "16777216"},
      {"k numeric(6,-1)", "100", 0, 101, "100"},
      {"k integer", "1", 0, 2, "3", "NEW.k + 1"},
  };
  for (const auto& C : Cases)
    for (const bool Exclusive : {true, false}) {
      const std::string Case = C.Columns + " = " + C.Row + (C.Trigger ? " with a trigger" : "") +
                               (Exclusive ? ", exclusive" : ", shared");
      PgTable T(C.Columns, C.Row.empty() ? std::vector<std::string>{} : std::vector<std::string>{C.Row});
      if (C.Trigger) NoteOnUpdate(T, "k", C.Trigger);
      auto Table = Opened(T, Exclusive);
      if (!C.Stored) {
        PostValue(*Table, C.Written, C.Field);
        Table->Close();
        EXPECT_EQ(T.Stored("k::float8"), std::to_string(C.Written)) << Case;
        continue;
      }
      try {
        PostValue(*Table, C.Written, C.Field);
        ADD_FAILURE() << "a key that was not stored was taken: " << Case;
      } catch (const EDatabaseError& E) {
        EXPECT_NE(E.Message().find("stored " + std::string(C.Stored) + " when " + std::to_string(C.Written) +
                                   " was written"),
                  std::string::npos)
            << Case << ": " << E.Message();
      }
      if (Exclusive) EXPECT_THROW(Table->Close(), EDBEngineError) << Case;
      else Table->Close();
      EXPECT_EQ(T.Stored("k::float8"), C.Row) << Case;
      EXPECT_EQ(Psql(LocksOn(T)), "0") << Case;
      if (C.Trigger) Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
    }
  Psql("DROP DOMAIN \"" + Real + "\"");
}

// A workstation that stalls while it holds the table (its host gone from the network, say)
// holds it no longer than the bound of an idle transaction: the server ends its session, and
// when it comes back its commit fails as a lost connection, writing nothing. The bound is
// made small through the connection string.
TEST(PostgresEngine, ASessionIdleInItsTransactionPastTheBoundIsEndedAndItsCommitFails) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  OwnAliases Aliases("pgidle = postgresql:options='-c idle_in_transaction_session_timeout=200ms'\n");
  auto Table = OpenedAt("pgidle", T.Name());
  PostValue(*Table, 2);
  PsqlSession Watch;
  AwaitPrinted(Watch, LocksOn(T), "0");
  EXPECT_EQ(Watch.Run(LocksOn(T)), "0");
  const std::string Message = EngineError([&] { Table->Close(); });
  EXPECT_TRUE(StartsWith(Message, Lost)) << Message;
  EXPECT_EQ(T.Stored("k"), "1");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
}

// A statement that the server cancels is a failed write on a connection that goes on.
TEST(PostgresEngine, AStatementTimeoutIsAFailedWriteNotALostConnection) {
  QUORIN_REQUIRE_POSTGRES();
  TerminateQuorinSessions();  // those that earlier tests of this process left
  PgTable T("k integer", {"1"});
  NoteOnUpdate(T, "k", "(SELECT NEW.k FROM pg_sleep(2))");
  OwnAliases Aliases("pgslow = postgresql:options='-c statement_timeout=50ms'\n");
  auto Table = OpenedAt("pgslow", T.Name());
  const std::string Message = EngineError([&] { PostValue(*Table, 2); });
  EXPECT_TRUE(StartsWith(Message, "canceling statement due to statement timeout")) << Message;
  EXPECT_THROW(Table->Close(), EDBEngineError);
  EXPECT_EQ(T.Stored("k"), "1");
  Table->Open();
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + QuorinSessionsName() + "'"),
            "1");
  Table->Close();
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
}

// A server process that is stopped (not dead: its connection stays open and silent) fails the
// open or the commit at the deadline, and the connection is dropped; a commit given up so
// may have been carried out once the process goes on, but no key of it was handed out.
// Once the process has gone on, the next request is served.
TEST(PostgresEngine, AServerProcessThatStopsAnsweringIsGivenUpAtTheDeadline) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  ScopedEnvironment Timeout("QUORIN_PG_TIMEOUT", "0.5");
  TerminateQuorinSessions();
  PsqlSession Watch;
  const std::string Sessions = "SELECT pid FROM pg_stat_activity WHERE application_name = '" + QuorinSessionsName() + "'";
  for (const bool AtCommit : {false, true}) {
    auto Table = Opened(T);
    if (AtCommit) PostValue(*Table, 2);
    else Table->Close();  // the connection is kept, idle
    const std::string Pid = Watch.Run(Sessions);
    ASSERT_EQ(Pid.find('\n'), std::string::npos) << "more than one session: " << Pid;
    {
      const Stopped Backend(std::stoi(Pid));
      const std::string Message = EngineError([&] {
        if (AtCommit) Table->Close();
        else Table->Open();
      });
      EXPECT_TRUE(StartsWith(Message, "The database server did not answer within 0.5 s. Table: table \"" + T.Name() +
                                          "\" of pgtest"))
          << Message;
      EXPECT_FALSE(Table->Active());
    }
    AwaitPrinted(Watch, Sessions, "");
    const std::string Last = T.Stored("k");
    EXPECT_TRUE(Last == "1" || (AtCommit && Last == "2")) << Last;
    Table->Open();
    EXPECT_EQ(Table->Fields(0)->AsInteger(), std::stoi(Last));
    PostValue(*Table, 10);
    Table->Close();
    EXPECT_EQ(T.Stored("k"), "10");
    Table.reset();
    TerminateQuorinSessions();
  }
}

// A socket of 127.0.0.1 that takes connections and never says a word, until the object's end.
class SilentListener {
public:
  SilentListener() : FListener(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    EXPECT_EQ(bind(FListener, reinterpret_cast<sockaddr*>(&Address), Length), 0);
    EXPECT_EQ(listen(FListener, 8), 0);
    EXPECT_EQ(getsockname(FListener, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    FPort = std::to_string(ntohs(Address.sin_port));
  }
  ~SilentListener() { close(FListener); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const std::string& Port() const { return FPort; }

private:
  int FListener;
  std::string FPort;
};

// Needs no server.
TEST(PostgresEngine, AServerThatNeverAnswersTheConnectIsGivenUpAtTheDeadline) {
  SilentListener Silent;
  OwnAliases Aliases("silent = postgresql:host=127.0.0.1 port=" + Silent.Port() + " user=ann dbname=keys\n");
  const struct {
    const char *Setting, *Message;
  } Cases[] = {
      {"0.5", "Cannot connect to the database server. The database server did not answer within 0.5 s. "
              "Table: table \"quorin1\" of silent"},
      {"soon", "QUORIN_PG_TIMEOUT must be a number of seconds above 0 and at most a day, not \"soon\". "
               "Table: table \"quorin1\" of silent"},
  };
  for (const auto& C : Cases) {
    ScopedEnvironment Timeout("QUORIN_PG_TIMEOUT", C.Setting);
    const std::string Message = EngineError([] { OpenedAt("silent", "quorin1"); });
    EXPECT_TRUE(StartsWith(Message, C.Message)) << Message;
  }
}

// A connection string that names several hosts (a primary and its standbys) leaves a host
// that does not answer (its server stopped, its host still taking connections) after 2 s,
// well within the request's deadline, and reaches the next. (That it reaches one that takes
// writes, target_session_attrs=read-write, script/proof-failover shows on a real standby.)
TEST(PostgresEngine, SeveralHostsLeaveOneThatDoesNotAnswerSoon) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"7"});
  SilentListener Frozen;
  OwnAliases Aliases(std::string("pair = postgresql:host=127.0.0.1,") + std::getenv("PGHOST") + " port=" +
                     Frozen.Port() + "," + std::getenv("PGPORT") + "\n");
  EXPECT_EQ(Request("pair", T.Name()), 8);
}

// A primary that stops answering once a session is on it (frozen, or waiting for ever for a
// synchronous standby that is gone) drops the connection at its deadline; the next request
// starts on the next host, so that it reaches a standby that took over instead of the same
// silent host for as long as it stays listed first. The first host here is a pooler in front
// of another database, stopped after a request through it.
TEST(PostgresEngine, AfterAConnectionDroppedAtItsDeadlineTheNextRequestStartsOnTheNextHost) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"0"});
  OtherServer First(T.Name(), "k integer", "100");
  OwnAliases Aliases("pair = postgresql:host=" + First.Pooler().Host() + "," + std::getenv("PGHOST") + " port=" +
                     First.Pooler().Port() + "\n");
  ScopedEnvironment Timeout("QUORIN_PG_TIMEOUT", "1");
  EXPECT_EQ(Request("pair", T.Name()), 101);
  {
    Stopped Frozen(static_cast<pid_t>(First.Pooler().Pid()));
    const std::string Late = EngineError([&] { Request("pair", T.Name()); });
    EXPECT_TRUE(StartsWith(Late, "The database server did not answer within 1 s.")) << Late;
    EXPECT_EQ(Request("pair", T.Name()), 1);
  }
  EXPECT_EQ(Request("pair", T.Name()), 2) << "the host left is asked again before the one that answered";
  EXPECT_EQ(First.Stored("k"), "101");
}

// A session on a server that takes no writes (a standby, or here one read-only by its setting, which is said as such) cannot
// write the table (on a standby, not even lock it): its connection is dropped, so that the next request connects afresh and
// can find the primary, and the failure says that the server was not there for it. The
// table's own faults are no such failure.
TEST(PostgresEngine, AServerThatIsAbsentForTheRequestIsToldFromTheTablesOwnFaults) {
  QUORIN_REQUIRE_POSTGRES();
  TerminateQuorinSessions();
  PgTable T("k integer", {"1"});
  OwnAliases Aliases("readonly = postgresql:options='-c default_transaction_read_only=on'\n"
                     "nowhere = postgresql:host=127.0.0.1 port=1\n"
                     "pgtest = postgresql:\n");
  PsqlSession Watch;
  const std::string Sessions =
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + QuorinSessionsName() + "'";
  const struct {
    const char* Alias;
    std::string Table;
    bool Held;
    const char* Message;
    bool Unavailable;
  } Cases[] = {
      {"readonly", T.Name(), false,
       "The database server is read-only by its setting default_transaction_read_only: the connection was dropped.", true},
      {"nowhere", T.Name(), false, "Cannot connect to the database server.", true},
      {"pgtest", T.Name(), true, "Table is busy.", false},
      {"pgtest", UniquePgTableName(), false, "Table does not exist.", false},
  };
  for (const auto& C : Cases) {
    std::optional<PsqlHolder> Holder;
    if (C.Held) Holder.emplace(T.Name());
    try {
      Request(C.Alias, C.Table);
      ADD_FAILURE() << C.Alias << " handed out a key";
    } catch (const EDatabaseError& E) {
      EXPECT_TRUE(StartsWith(E.Message(), C.Message)) << E.Message();
      EXPECT_EQ(ServerUnavailable(E), C.Unavailable) << E.Message();
    }
  }
  AwaitPrinted(Watch, Sessions, "1");
  EXPECT_EQ(Watch.Run(Sessions), "1") << "the session on the read-only server was kept";
}

// Through a pooler in transaction mode, whose clients share one server session between
// transactions: no statement of one client meets another's under its name, each transaction
// sets its own bounds (a busy wait for a shared read, a durable commit whatever the server
// session says), and nothing of them stays with the server session for the next client.
TEST(PostgresEngine, ThroughAPoolerInTransactionModeNothingOfASessionIsShared) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer, settings text", {"1, ''"});
  PgTable U("k integer", {"1"});
  NoteOnUpdate(T, "settings", "current_setting('synchronous_commit')");
  Pgbouncer Pool("SET synchronous_commit = local");
  OwnAliases Aliases("pooled = postgresql:" + Pool.Connection() + "\n");
  {
    // Two clients of the pool at once, on its one server session.
    auto First = OpenedAt("pooled", T.Name(), false);
    auto Second = OpenedAt("pooled", U.Name(), false);
    PostValue(*First, 2);
    PostValue(*Second, 2);
  }
  for (int32_t Key = 3; Key <= 5; ++Key) {
    auto Table = OpenedAt("pooled", T.Name());
    EXPECT_EQ(Table->Fields(0)->AsInteger(), Key - 1);
    PostValue(*Table, Key);
  }
  EXPECT_EQ(T.Stored("k || ' ' || settings"), "5 on");
  for (const bool Exclusive : {true, false}) {
    PsqlHolder Holder(T.Name());
    EXPECT_TRUE(StartsWith(EngineError([&] { OpenedAt("pooled", T.Name(), Exclusive); }), "Table is busy."));
  }
  EXPECT_EQ(Psql("SELECT current_setting('lock_timeout'), current_setting('idle_in_transaction_session_timeout'), "
                 "current_setting('synchronous_commit'), (SELECT count(*) FROM pg_prepared_statements)",
                 Pool.Connection()),
            "0|0|local|0");
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_note()");
}

// A commit that the server carried out with a warning (a synchronous commit whose wait for
// the standbys was cancelled is committed locally only) may not last: the write fails. A
// trigger run at commit gives the warning here.
TEST(PostgresEngine, AWarningWhileCommittingFailsTheWrite) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  Psql("CREATE FUNCTION " + T.Name() + "_warn() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
       "RAISE WARNING 'commit in doubt'; RETURN NULL; END $$;"
       "CREATE CONSTRAINT TRIGGER warn AFTER UPDATE ON " + T.Sql() + " DEFERRABLE INITIALLY DEFERRED "
       "FOR EACH ROW EXECUTE FUNCTION " + T.Name() + "_warn()");
  for (const bool Exclusive : {true, false}) {
    auto Table = Opened(T, Exclusive);
    const std::string Message = EngineError([&] {
      PostValue(*Table, 2);
      Table->Close();
    });
    EXPECT_TRUE(StartsWith(Message, "The database server warned while committing, so the commit may not last. "
                                    "commit in doubt. Table: table \"" + T.Name()))
        << (Exclusive ? "exclusive: " : "shared: ") << Message;
  }
  auto Table = Opened(T);
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 2);
  Table->Close();
  Psql("DROP TABLE " + T.Sql() + "; DROP FUNCTION " + T.Name() + "_warn()");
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
  EXPECT_EQ(Psql(LocksOn(T)), "0");
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
  Table->Close();
  // A kept connection that the server ended while idle is replaced without an error.
  EXPECT_GE(TerminateQuorinSessions(), 1);
  Table->Open();
  EXPECT_EQ(Table->Fields(0)->AsInteger(), 1);
}

// The server crashes in the middle of a request (a relay tells the session what a crashed
// server tells it, then ends the connection): before the write or before the commit, the
// request fails as a lost connection and writes nothing.
TEST(PostgresEngine, AServerCrashInTheMiddleOfARequestIsALostConnection) {
  QUORIN_REQUIRE_POSTGRES();
  PgTable T("k integer", {"1"});
  ServerRelay Relay;
  OwnAliases Aliases("pgrelay = postgresql:" + Relay.Connection() + "\n");
  PsqlSession Watch;
  for (const bool AtCommit : {false, true}) {
    auto Table = OpenedAt("pgrelay", T.Name());
    if (AtCommit) PostValue(*Table, 2);
    ASSERT_EQ(Relay.Cut(), 1);
    const std::string Message = EngineError([&] {
      if (!AtCommit) PostValue(*Table, 2);
      Table->Close();
    });
    EXPECT_TRUE(StartsWith(Message, Lost)) << Message;
    AwaitPrinted(Watch, LocksOn(T), "0");
    EXPECT_EQ(T.Stored("k"), "1");
  }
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

}  // namespace quorin

// The PostgreSQL server of the tests (the throwaway cluster of script/with-postgres) and
// psql as an independent client of it.
//
// Tests that need the server begin with QUORIN_REQUIRE_POSTGRES(). Without QUORIN_TEST_PG
// in the environment they are skipped, saying why; with it they run and fail when the
// server cannot be reached. The server is reached as libpq's PG* variables say, and through
// the alias PgAlias of the alias file that QUORIN_ALIASES names.
#pragma once

#include <QProcess>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorin {

bool PostgresConfigured();

#define QUORIN_REQUIRE_POSTGRES()                                                                 \
  do {                                                                                            \
    if (!PostgresConfigured())                                                                    \
      GTEST_SKIP() << "no PostgreSQL server configured (QUORIN_TEST_PG is unset): run the tests " \
                      "under script/with-postgres";                                              \
  } while (false)

inline constexpr const char* PgAlias = "pgtest";

// Runs SQL through psql and returns what it printed (unaligned, tuples only, "|" between
// columns, no trailing newline). A psql that fails makes the test fail. Connection, when
// given, is where psql connects instead of where PG* say.
std::string Psql(const std::string& Statements, const std::string& Connection = "");

// A key table of its own for one test (a name no other test uses), dropped at the end.
class PgTable {
public:
  // CREATE TABLE <name> (<Columns>) and INSERT of each row (SQL value lists).
  PgTable(const std::string& Columns, const std::vector<std::string>& Rows);
  ~PgTable();
  PgTable(const PgTable&) = delete;
  PgTable& operator=(const PgTable&) = delete;

  const std::string& Name() const { return FName; }
  // The name quoted for SQL.
  std::string Sql() const { return "\"" + FName + "\""; }
  // SELECT Column FROM the table, in its first record's order (ctid).
  std::string Stored(const std::string& Column) const;

private:
  std::string FName;
};

// A table name no other test of any process uses.
std::string UniquePgTableName();

// A psql session that holds the table (BEGIN; LOCK TABLE ... IN Mode) until Release or the
// object's end. The constructor returns once the lock is held.
class PsqlHolder {
public:
  explicit PsqlHolder(const std::string& Table, const std::string& Mode = "ACCESS EXCLUSIVE MODE");
  ~PsqlHolder();
  PsqlHolder(const PsqlHolder&) = delete;
  PsqlHolder& operator=(const PsqlHolder&) = delete;
  void Release();

private:
  std::unique_ptr<QProcess> FPsql;
};

// One psql session kept for many statements, so that each costs a round trip, not a process
// start: for tests that must act on the server while a request is under way.
class PsqlSession {
public:
  // Raises std::runtime_error when psql does not start.
  PsqlSession();
  ~PsqlSession();
  PsqlSession(const PsqlSession&) = delete;
  PsqlSession& operator=(const PsqlSession&) = delete;

  // Runs Statements and returns what they printed, formatted as Psql formats it. Raises
  // std::runtime_error, with psql's message, when a statement fails (psql ends then).
  std::string Run(const std::string& Statements);

private:
  std::unique_ptr<QProcess> FPsql;
};

// A pgbouncer in transaction mode in front of the server of the tests, on a Unix socket of
// its own, whose clients all share one server session; that session runs ConnectQuery when
// it is made. The database that its clients name is the test database; Target, when given,
// is the one of the server that they reach through it (another database standing for
// another server). It runs until the object's end. Raises std::runtime_error when it does
// not start (script/bootstrap installs pgbouncer).
class Pgbouncer {
public:
  explicit Pgbouncer(const std::string& ConnectQuery, const std::string& Target = "");
  ~Pgbouncer();
  Pgbouncer(const Pgbouncer&) = delete;
  Pgbouncer& operator=(const Pgbouncer&) = delete;

  // The connection string that reaches the test database through the pooler, and its parts.
  std::string Connection() const;
  const std::string& Host() const { return FDirectory; }
  const std::string& Port() const { return FPort; }
  qint64 Pid() const { return FProcess->processId(); }

private:
  std::string FDirectory, FPort;
  std::unique_ptr<QProcess> FProcess;
};

// A stand-in for a second server, which a connection string can list as another host: a
// database of its own on the server of the tests, holding the table Table (Columns, one row
// Row), reached through a pgbouncer of its own under the test database's name. Both go at
// the object's end.
class OtherServer {
public:
  OtherServer(const std::string& Table, const std::string& Columns, const std::string& Row);
  ~OtherServer();
  OtherServer(const OtherServer&) = delete;
  OtherServer& operator=(const OtherServer&) = delete;

  // "host=... port=..." of the pooler, and its process (to stop it as a frozen server).
  const Pgbouncer& Pooler() const { return *FPooler; }
  // SELECT Column FROM its table.
  std::string Stored(const std::string& Column) const;

private:
  std::string FDatabase, FTable;
  std::unique_ptr<Pgbouncer> FPooler;
};

// A throwaway cluster of its own beside the server of the tests (script/with-postgres, run
// inside), for a test that changes a setting of the whole server, reached by the same user.
// It runs until the object's end, and ends with this process whatever happens (it stops
// when its standard input closes). Raises std::runtime_error when it does not start.
class SeparateCluster {
public:
  SeparateCluster();
  ~SeparateCluster();
  SeparateCluster(const SeparateCluster&) = delete;
  SeparateCluster& operator=(const SeparateCluster&) = delete;

  // Its socket's directory, and its port (on that socket and on 127.0.0.1).
  const std::string& Host() const { return FHost; }
  const std::string& Port() const { return FPort; }
  const std::string& Database() const { return FDatabase; }
  // "host=... port=... dbname=..." of its database, by the socket.
  std::string Connection() const;
  // Psql, there.
  std::string Run(const std::string& Statements) const { return Psql(Statements, Connection()); }

private:
  std::string FHost, FPort, FDatabase;
  std::unique_ptr<QProcess> FProcess;
};

// The name (application_name) of the table engine's sessions from this process and the
// clients it started.
std::string QuorinSessionsName();

// Ends, on the server, the sessions of the table engine in this process and the clients it
// started that hold a lock on Table, or all of them when Table is empty; returns how many.
int TerminateQuorinSessions(const std::string& Table = "");

}  // namespace quorin

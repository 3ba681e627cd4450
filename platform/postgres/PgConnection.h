// One connection to a server, kept for the process's life: its statements go out in
// pipelines (one round trip for several), each prepared once, so that a key request costs
// the server no parsing or planning after the first. A connection that failed is marked
// Broken rather than closed, since the session on it still holds it (and tells from it
// whether to try another); the pool drops it once given back.
//
// Every wait on the server ends by a deadline (PgDeadline.h): the socket is non-blocking and
// polled. A connection whose server missed one is broken and never used again: an answer
// that came late would be taken for the next statement's.
#pragma once

#include "Fork.h"
#include "PgDeadline.h"
#include "PgTableStatements.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorin {

namespace pg {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

inline Result Wrap(PGresult* R) { return Result(R, &PQclear); }

// One statement with its parameters (nothing: NULL).
struct Statement {
  std::string Sql;
  std::vector<std::optional<std::string>> Params;
};

class Connection {
public:
  // Raises EDBEngineError when the server cannot be reached or the session set up (in time).
  // Where the connection string names several hosts, they are tried from the one at
  // FirstHost on (counted from 0, round the list), and a primary whose commits would wait
  // for a synchronous standby that none streams to is passed over for the next, unless no
  // host does better (the request's trace says so).
  Connection(const std::string& Conninfo, const TTableLocation& Where, size_t FirstHost = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* Conn() const { return FConn; }
  // Made by the parent of this process: it shares the parent's socket, so that a statement
  // sent on it would run in the parent's session. Closing it ends only this process's copy.
  bool Inherited() const { return FMadeBy.Inherited(); }
  bool InUse = false;
  bool Used = false;     // has served a session before
  bool Broken = false;   // failed in a way that leaves it unusable
  bool Late = false;     // broken because the server missed a deadline
  size_t Host = 0;       // which of the connection string's hosts it reached
  size_t Hosts = 1;      // how many the connection string names
  // The server session is a pooler's, shared with its other clients between transactions
  // (PgSessionBounds.h): no named statements, and each transaction sets its own bounds.
  bool Pooled() const { return !FTransactionSetup.empty(); }

  std::string Quote(const std::string& Name) const;

  // Sends the statements in one pipeline and returns each one's result (null where the
  // connection gave none). A statement after a failed one is not run; nothing is sent on a
  // broken connection, and an inherited one is refused with EDatabaseError. Each statement
  // is prepared once per connection, in the pipeline that first runs it, so that the server
  // plans it once. Raises the deadline's EDBEngineError, about Where, when the server
  // misses it; Extra lengthens the deadline by a wait that the server bounds itself.
  std::vector<Result> Pipeline(const std::vector<Statement>& Statements, const TTableLocation& Where,
                               std::chrono::milliseconds Extra = {});

  // What a pipeline begins with: BEGIN when it opens a transaction (Begin), and on a pooled
  // session the bounds, for that transaction or the pipeline's own implicit one.
  std::vector<Statement> Opening(bool Begin) const;

  Result Exec(const Statement& S, const TTableLocation& Where) {
    std::vector<Result> Results = Pipeline({S}, Where);
    return std::move(Results.front());
  }

  // COMMIT of the open transaction, raised when it failed, when the server turned it into a
  // rollback, and when the server warned while committing: a synchronous commit whose wait
  // for the standbys was cancelled is committed locally only, with a WARNING, and could be
  // lost. The connection is dropped after a warning.
  void Commit(const TTableLocation& Where);

  // After the table changed its shape, a statement prepared before may not run again ("cached
  // plan must not change result type"): prepare each anew.
  void ForgetPrepared() {
    FPrepared.clear();
    FForgotten = !Pooled();
  }

  // The server keeps forgotten statements until told to drop them, which an aborted
  // transaction cannot do: done once the session is over, rarely (the shape changed).
  void DropForgotten() noexcept;

  // Raises the failure of a result, marking the connection broken when it was lost.
  void Check(const Result& R, const TTableLocation& Where);

  // Undoes the open transaction; a failure here leaves the connection unusable.
  void RollBack() noexcept;

  std::map<std::string, TableStatements> Tables;

private:
  static void Notice(void* Self, const PGresult* R);

  // How a wait on the server ended: Failed, the connection failed; Late, By passed.
  enum class Outcome { Answered, Failed, Late };
  // Sets up the session just made; Shared gets the last row of SetupSql's.
  Outcome SetUp(const Deadline& By, std::vector<std::string>& Shared);
  // Pipeline's work, its results put in Results.
  Outcome Send(const std::vector<Statement>& Statements, std::vector<Result>& Results, const Deadline& By);
  // Hands what libpq holds to the server.
  Outcome Flush(const Deadline& By);
  // Waits until PQgetResult can answer without waiting.
  Outcome Await(const Deadline& By);
  // Runs Sql (statements without parameters, in one simple query); Failed when one failed.
  // Last, when given, gets the first row of the last result that has one.
  Outcome Run(const char* Sql, const Deadline& By, std::vector<std::string>* Last = nullptr);

  TMadeBy FMadeBy;
  PGconn* FConn = nullptr;
  std::unordered_map<std::string, std::string> FPrepared;  // SQL -> statement name
  bool FForgotten = false;  // statements forgotten are still prepared on the server
  int FStatementCount = 0;
  bool FHearing = false;               // warnings are being collected
  std::vector<std::string> FWarnings;  // what the server warned of meanwhile
  std::string FTransactionSetup;       // pooled: what sets each transaction's bounds
};

}  // namespace pg

}  // namespace quorin

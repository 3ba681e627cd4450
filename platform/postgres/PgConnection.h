// One connection to a server, kept for the process's life: its statements go out in
// pipelines (one round trip for several), each prepared once, so that a key request costs
// the server no parsing or planning after the first. A connection that failed is marked
// Broken rather than closed, since the session on it still holds it (and tells from it
// whether to try another); the pool drops it once given back.
#pragma once

#include "Fork.h"
#include "PgTableStatements.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
  // Raises EDBEngineError when the server cannot be reached or the session set up.
  Connection(const std::string& Conninfo, const TTableLocation& Where);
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

  std::string Quote(const std::string& Name) const;

  // Sends the statements in one pipeline and returns each one's result (null where the
  // connection gave none). A statement after a failed one is not run; nothing is sent on a
  // broken connection, and an inherited one is refused with EDatabaseError. Each statement
  // is prepared once per connection, in the pipeline that first runs it, so that the server
  // plans it once.
  std::vector<Result> Pipeline(const std::vector<Statement>& Statements);

  Result Exec(const Statement& S) {
    std::vector<Result> Results = Pipeline({S});
    return std::move(Results.front());
  }

  // After the table changed its shape, a statement prepared before may not run again ("cached
  // plan must not change result type"): prepare each anew.
  void ForgetPrepared() {
    FPrepared.clear();
    FForgotten = true;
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
  TMadeBy FMadeBy;
  PGconn* FConn = nullptr;
  std::unordered_map<std::string, std::string> FPrepared;  // SQL -> statement name
  bool FForgotten = false;  // statements forgotten are still prepared on the server
  int FStatementCount = 0;
};

}  // namespace pg

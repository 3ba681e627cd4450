#include "PgConnection.h"

#include "PgErrors.h"
#include "PgValues.h"
#include "Secrets.h"

#include <fcntl.h>
#include <unistd.h>

namespace pg {

namespace {

void Silent(void*, const char*) {}

// A connection that could not be made or set up, closed, as its failure.
[[noreturn]] void Refuse(PGconn* Conn, const char* What, const TTableLocation& Where) {
  const std::string Text = HidePasswords(ErrorMessage(Conn));
  PQfinish(Conn);
  throw EDBEngineError({{0, What}, {0, Text}, {0, TableContext(Where)}});
}

// Points the socket of a connection inherited through fork at /dev/null, so that closing it
// says goodbye to nobody and the parent's session goes on; false when that cannot be done.
bool Detach(PGconn* Conn) noexcept {
  const int Socket = PQsocket(Conn);
  if (Socket < 0) return true;
  const int Null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (Null < 0) return false;
  const bool Detached = ::dup2(Null, Socket) == Socket;
  ::close(Null);
  return Detached;
}

}  // namespace

Connection::Connection(const std::string& Conninfo, const TTableLocation& Where) {
  // Settings given first are defaults that the alias's connection string overrides. Over
  // TCP, a server that went silent (a cut network) is given up after about ten seconds
  // instead of the system's minutes.
  const char* Keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                            "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
  const char* Values[] = {"10", "5", "2", "3", "10000", "quorin", Conninfo.c_str(), nullptr};
  FConn = PQconnectdbParams(Keywords, Values, 1);
  if (PQstatus(FConn) != CONNECTION_OK) Refuse(FConn, "Cannot connect to the database server.", Where);
  PQsetNoticeProcessor(FConn, Silent, nullptr);
  // The statements are prepared once and run thousands of times: plan them once too. A
  // shared open waits for a key request's lock, not for a holder that keeps it ("Table is
  // busy"). A commit that has not reached the disk when it returns could hand out its keys
  // again after a server crash: where the database or role turned synchronous_commit off,
  // it is turned on again for this session (stronger levels stay).
  PGresult* R = PQexec(FConn, "SET plan_cache_mode = force_generic_plan; SET lock_timeout = '100ms'; "
                              "SELECT set_config('synchronous_commit', 'on', false) "
                              "WHERE current_setting('synchronous_commit') = 'off'");
  const bool Set = Succeeded(R);
  PQclear(R);
  if (!Set) Refuse(FConn, "Cannot set up the connection to the database server.", Where);
}

Connection::~Connection() {
  // One that cannot be detached stays open rather than end the parent's session.
  if (!Inherited() || Detach(FConn)) PQfinish(FConn);
}

std::string Connection::Quote(const std::string& Name) const { return QuoteIdentifier(FConn, Name); }

std::vector<Result> Connection::Pipeline(const std::vector<Statement>& Statements) {
  if (Inherited())
    throw EDatabaseError("The table was open when this process was forked from its parent, which goes on with it: "
                         "open the table again");
  std::vector<Result> Results;
  for (size_t I = 0; I < Statements.size(); ++I) Results.push_back(Wrap(nullptr));
  struct Sent {
    size_t Statement;
    std::string Prepared;  // the name a Parse gives, empty for a run
  };
  std::vector<Sent> Order;
  bool Sending = !Broken && PQenterPipelineMode(FConn) == 1;
  for (size_t I = 0; Sending && I < Statements.size(); ++I) {
    const Statement& S = Statements[I];
    const int Count = static_cast<int>(S.Params.size());
    std::string Name;
    if (const auto Found = FPrepared.find(S.Sql); Found != FPrepared.end()) {
      Name = Found->second;
    } else {
      Name = "quorin_" + std::to_string(++FStatementCount);
      Sending = PQsendPrepare(FConn, Name.c_str(), S.Sql.c_str(), Count, nullptr) == 1;
      Order.push_back({I, Name});
    }
    std::vector<const char*> Params;
    for (const auto& P : S.Params) Params.push_back(P ? P->c_str() : nullptr);
    Sending = Sending && PQsendQueryPrepared(FConn, Name.c_str(), Count, Params.data(), nullptr, nullptr, 0) == 1;
    Order.push_back({I, ""});
  }
  Sending = Sending && PQpipelineSync(FConn) == 1;
  size_t Received = 0;
  for (; Sending && Received < Order.size(); ++Received) {
    Result R = Wrap(PQgetResult(FConn));
    if (!R) break;
    while (PGresult* Extra = PQgetResult(FConn)) PQclear(Extra);
    const Sent& Which = Order[Received];
    if (!Which.Prepared.empty() && Succeeded(R.get())) FPrepared[Statements[Which.Statement].Sql] = Which.Prepared;
    // A failed Parse is the statement's result; the run after it was not made.
    else if (!Results[Which.Statement]) Results[Which.Statement] = std::move(R);
  }
  if (Sending && Received == Order.size()) {
    const Result Sync = Wrap(PQgetResult(FConn));
    if (!Sync || PQresultStatus(Sync.get()) != PGRES_PIPELINE_SYNC) Broken = true;
  } else {
    Broken = true;
  }
  if (!Broken && PQexitPipelineMode(FConn) != 1) Broken = true;
  return Results;
}

void Connection::DropForgotten() noexcept {
  if (!FForgotten || Broken || Inherited()) return;
  FForgotten = false;
  FPrepared.clear();
  if (!Succeeded(Wrap(PQexec(FConn, "DEALLOCATE ALL")).get())) Broken = true;
}

void Connection::Check(const Result& R, const TTableLocation& Where) {
  if (Succeeded(R.get())) return;
  EDBEngineError Error = PgError(FConn, R.get(), Where);
  if (!R || LostConnection(FConn, SqlState(R.get()))) Broken = true;
  throw Error;
}

void Connection::RollBack() noexcept {
  if (Broken || Inherited()) return;
  if (!Succeeded(Exec({"ROLLBACK", {}}).get())) Broken = true;
}

}  // namespace pg

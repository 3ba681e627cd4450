#include "PgConnection.h"

#include "EngineTrace.h"
#include "PgErrors.h"
#include "PgSessionBounds.h"
#include "PgValues.h"
#include "Secrets.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace quorin {

namespace pg {

namespace {

// A connection that could not be made or set up, closed, as its failure.
[[noreturn]] void Refuse(PGconn* Conn, const char* What, const TTableLocation& Where) {
  // Copied before PQfinish, which frees the connection together with its message.
  const std::string Text = HidePasswords(ErrorMessage(Conn));
  PQfinish(Conn);
  throw EDBEngineError({{0, What}, {0, Text}, {0, TableContext(Where)}});
}

// The same for a server that did not answer in time.
[[noreturn]] void RefuseLate(PGconn* Conn, const char* What, const Deadline& By, const TTableLocation& Where) {
  PQfinish(Conn);
  EDBEngineError Late = By.Missed(Where);
  std::vector<TDBError> Errors = Late.Errors();
  // What goes in front, so that the first line names the step that failed; the deadline's text and
  // the table follow.
  Errors.insert(Errors.begin(), {0, What});
  throw EDBEngineError(std::move(Errors));
}

// Points the socket of a connection inherited through fork at /dev/null, so that closing it
// says goodbye to nobody and the parent's session goes on; false when that cannot be done.
bool Detach(PGconn* Conn) noexcept {
  const int Socket = PQsocket(Conn);
  // Without a socket, closing sends nothing, so there is nothing to detach.
  if (Socket < 0) return true;
  const int Null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (Null < 0) return false;
  // dup2 changes this process's descriptor only; the parent's still refers to the real socket.
  const bool Detached = ::dup2(Null, Socket) == Socket;
  ::close(Null);
  return Detached;
}

}  // namespace

Connection::Connection(const std::string& Conninfo, const TTableLocation& Where, size_t FirstHost) {
  const Deadline By(Where);
  std::string Failures;  // of the hosts tried, each alone
  const std::vector<ConnectAttempt> Attempts = ConnectAttempts(Conninfo);
  Hosts = Attempts.size();
  // The first primary reached whose commits would wait for a synchronous standby that is
  // gone (an old primary left unfenced after a failover, whose lock may be held by such a
  // commit): the next hosts are tried, and this one is used when none does better.
  struct {
    std::unique_ptr<PGconn, decltype(&PQfinish)> Conn{nullptr, &PQfinish};
    size_t Host = 0;
    std::vector<std::string> Shared;
    std::string Name;
  } Stranded;
  std::vector<std::string> Shared;
  bool Reached = false;
  for (size_t Tried = 0; Tried < Hosts && !Reached; ++Tried) {
    Host = (FirstHost + Tried) % Hosts;
    const ConnectAttempt& Attempt = Attempts[Host];
    if (FConn) PQfinish(FConn);
    FConn = StartConnection(Attempt);
    if (!FConn) throw EDBEngineError({{0, ConnectText}, {0, ErrorMessage(nullptr)}, {0, TableContext(Where)}});
    const Deadline Try = By.Within(Attempt.Timeout);
    PostgresPollingStatusType Step = PGRES_POLLING_WRITING;
    while (Step != PGRES_POLLING_OK && Step != PGRES_POLLING_FAILED && PQstatus(FConn) != CONNECTION_BAD) {
      if (!Try.Wait(PQsocket(FConn), Step == PGRES_POLLING_READING ? POLLIN : POLLOUT)) break;
      Step = PQconnectPoll(FConn);
    }
    const std::string Name = std::string(PQhost(FConn) ? PQhost(FConn) : "") + ":" + (PQport(FConn) ? PQport(FConn) : "");
    if (Step != PGRES_POLLING_OK) {
      if (By.Passed()) {
        if (Stranded.Conn) break;
        RefuseLate(FConn, ConnectText, By, Where);
      }
      Failures += (Failures.empty() ? "" : "; ") +
                  (Step == PGRES_POLLING_FAILED || PQstatus(FConn) == CONNECTION_BAD
                       ? ErrorMessage(FConn)
                       : "the server at " + Name + " did not answer within " +
                             std::to_string(Attempt.Timeout.count() / 1000) + " s");
      continue;
    }
    const Outcome Set = SetUp(By, Shared);
    if (Set != Outcome::Answered) {
      if (Stranded.Conn) break;
      if (Set == Outcome::Failed) Refuse(FConn, SetUpText, Where);
      RefuseLate(FConn, SetUpText, By, Where);
    }
    const std::string Waits = Shared.size() == 3 ? Shared[2] : "";
    Reached = Hosts == 1 || Waits.empty();
    if (Reached) break;
    EngineTrace("host " + Name + " skipped: a primary whose commits wait for a synchronous standby (synchronous_standby_names = '" +
        Waits + "') and none streams to it");
    if (!Stranded.Conn) {
      Stranded.Conn.reset(std::exchange(FConn, nullptr));
      Stranded.Host = Host;
      Stranded.Shared = Shared;
      Stranded.Name = Name;
    }
  }
  if (!Reached && Stranded.Conn) {
    // As with one host: its commits wait, and the request's deadline ends them.
    if (FConn) PQfinish(FConn);
    FConn = Stranded.Conn.release();
    Host = Stranded.Host;
    Shared = Stranded.Shared;
    EngineTrace("no host of the alias can commit without waiting for a synchronous standby: using " + Stranded.Name +
        ", the first primary reached");
  } else if (!Reached) {
    PQfinish(FConn);
    throw EDBEngineError({{0, ConnectText}, {0, HidePasswords(Failures)}, {0, TableContext(Where)}});
  }
  if (Shared.size() >= 2 && Shared[0] == "t") FTransactionSetup = TransactionSetupSql(Shared[1]);
}

Connection::Outcome Connection::SetUp(const Deadline& By, std::vector<std::string>& Shared) {
  if (PQsetnonblocking(FConn, 1) != 0) return Outcome::Failed;
  PQsetNoticeReceiver(FConn, Notice, this);
  return Run(SetupSql(FConn).c_str(), By, &Shared);
}

std::vector<Statement> Connection::Opening(bool Begin) const {
  std::vector<Statement> Statements;
  if (Begin) Statements.push_back({"BEGIN", {}});
  // Must follow BEGIN, since these settings last only until their transaction ends. Each statement
  // here also yields a result ahead of the caller's own: two for a pooled session with Begin.
  if (Pooled()) Statements.push_back({FTransactionSetup, {}});
  return Statements;
}

Connection::~Connection() {
  // One that cannot be detached stays open rather than end the parent's session.
  if (!Inherited() || Detach(FConn)) PQfinish(FConn);
}

void Connection::Notice(void* Self, const PGresult* R) {
  auto* C = static_cast<Connection*>(Self);
  const char* Severity = PQresultErrorField(R, PG_DIAG_SEVERITY_NONLOCALIZED);
  // The non-localized severity is compared, so the server's language does not matter.
  if (!C->FHearing || !Severity || std::strcmp(Severity, "WARNING") != 0) return;
  const char* Primary = PQresultErrorField(R, PG_DIAG_MESSAGE_PRIMARY);
  C->FWarnings.push_back(HidePasswords(LibpqMessage(Primary)));
}

std::string Connection::Quote(const std::string& Name) const { return QuoteIdentifier(FConn, Name); }

Connection::Outcome Connection::Flush(const Deadline& By) {
  for (;;) {
    // PQflush gives 0 when all is sent, 1 when the socket took only a part, and -1 on failure.
    const int Left = PQflush(FConn);
    if (Left == 0) return Outcome::Answered;
    if (Left < 0) return Outcome::Failed;
    // The server may be waiting for its answers to be read before it reads on.
    if (!By.Wait(PQsocket(FConn), POLLIN | POLLOUT)) return Outcome::Late;
    if (PQconsumeInput(FConn) != 1) return Outcome::Failed;
  }
}

Connection::Outcome Connection::Await(const Deadline& By) {
  while (PQisBusy(FConn)) {
    if (!By.Wait(PQsocket(FConn), POLLIN)) return Outcome::Late;
    // PQgetResult would wait for the rest, unbounded.
    if (PQconsumeInput(FConn) != 1) return PQisBusy(FConn) ? Outcome::Failed : Outcome::Answered;
  }
  return Outcome::Answered;
}

Connection::Outcome Connection::Run(const char* Sql, const Deadline& By, std::vector<std::string>* Last) {
  if (PQsendQuery(FConn, Sql) != 1) return Outcome::Failed;
  if (const Outcome O = Flush(By); O != Outcome::Answered) return O;
  bool Failed = false;
  for (;;) {
    if (Await(By) == Outcome::Late) return Outcome::Late;
    const Result R = Wrap(PQgetResult(FConn));
    // Results are read up to the null even after a failure, or the connection would still be busy
    // at the next query.
    if (!R) return Failed ? Outcome::Failed : Outcome::Answered;
    Failed = Failed || !Succeeded(R.get());
    if (Last && PQntuples(R.get()) > 0) {
      // Later rows replace earlier ones: the set-up's first SELECT leaves a single count, which
      // goes before the second's two columns come in.
      Last->clear();
      for (int I = 0; I < PQnfields(R.get()); ++I) Last->push_back(PQgetvalue(R.get(), 0, I));
    }
  }
}

std::vector<Result> Connection::Pipeline(const std::vector<Statement>& Statements, const TTableLocation& Where,
                                         std::chrono::milliseconds Extra) {
  if (Inherited())
    throw EDatabaseError("The table was open when this process was forked from its parent, which goes on with it: "
                         "open the table again");
  const Deadline By(Where, Extra);
  std::vector<Result> Results;
  // Null slots come first, so that however Send ends there is one entry for each statement, and
  // Exec can take the front.
  for (size_t I = 0; I < Statements.size(); ++I) Results.push_back(Wrap(nullptr));
  switch (Send(Statements, Results, By)) {
    case Outcome::Answered: break;
    // No exception here: the slots left null reach the caller, and Check turns a null into the
    // error.
    case Outcome::Failed: Broken = true; break;
    case Outcome::Late: Broken = Late = true; throw By.Missed(Where);
  }
  if (!Broken && PQexitPipelineMode(FConn) != 1) Broken = true;
  return Results;
}

Connection::Outcome Connection::Send(const std::vector<Statement>& Statements, std::vector<Result>& Results,
                                     const Deadline& By) {
  // One entry for each answer due, in sending order. A new statement A followed by a known B makes
  // three: A's Parse, A's run, B's run.
  struct Sent {
    size_t Statement;
    std::string Prepared;  // the name a Parse gives, empty for a run
  };
  std::vector<Sent> Order;
  if (Broken || PQenterPipelineMode(FConn) != 1) return Outcome::Failed;
  for (size_t I = 0; I < Statements.size(); ++I) {
    const Statement& S = Statements[I];
    const int Count = static_cast<int>(S.Params.size());
    std::vector<const char*> Params;
    for (const auto& P : S.Params) Params.push_back(P ? P->c_str() : nullptr);
    if (Pooled()) {
      // The unnamed statement, parsed anew each time: a name would meet the statements of
      // the pooler's other clients on its server sessions, or miss its own.
      if (PQsendQueryParams(FConn, S.Sql.c_str(), Count, nullptr, Params.data(), nullptr, nullptr, 0) != 1)
        return Outcome::Failed;
      Order.push_back({I, ""});
      continue;
    }
    std::string Name;
    if (const auto Found = FPrepared.find(S.Sql); Found != FPrepared.end()) {
      Name = Found->second;
    } else {
      // The counter is not reset when statements are forgotten, so a new name cannot meet one that
      // the server still keeps.
      Name = "quorin_" + std::to_string(++FStatementCount);
      if (PQsendPrepare(FConn, Name.c_str(), S.Sql.c_str(), Count, nullptr) != 1) return Outcome::Failed;
      Order.push_back({I, Name});
    }
    if (PQsendQueryPrepared(FConn, Name.c_str(), Count, Params.data(), nullptr, nullptr, 0) != 1)
      return Outcome::Failed;
    Order.push_back({I, ""});
  }
  // The sync ends the pipeline: after an error the server skips everything up to it, and without
  // BEGIN it also ends the implicit transaction.
  if (PQpipelineSync(FConn) != 1) return Outcome::Failed;
  if (const Outcome O = Flush(By); O != Outcome::Answered) return O;
  // The next result, or the end of one statement's (null).
  Outcome Got = Outcome::Answered;
  const auto Next = [&]() -> Result {
    Got = Await(By);
    return Wrap(Got == Outcome::Answered ? PQgetResult(FConn) : nullptr);
  };
  for (const Sent& Which : Order) {
    Result R = Next();
    // A null where a result was due means the answers are out of step with Order, which counts as
    // a failure.
    if (!R) return Got == Outcome::Answered ? Outcome::Failed : Got;
    // A name is recorded only when the server has confirmed it, so SQL whose Parse failed is
    // prepared again next time.
    if (!Which.Prepared.empty() && Succeeded(R.get())) FPrepared[Statements[Which.Statement].Sql] = Which.Prepared;
    // A failed Parse is the statement's result; the run after it was not made.
    else if (!Results[Which.Statement]) Results[Which.Statement] = std::move(R);
    // The null that ends this statement must be read before the next one's results can be had.
    while (const Result Extra = Next()) {
    }
    if (Got != Outcome::Answered) return Got;
  }
  // The sync arrives as a result of its own, with no null after it.
  const Result Sync = Next();
  if (Got != Outcome::Answered) return Got;
  return Sync && PQresultStatus(Sync.get()) == PGRES_PIPELINE_SYNC ? Outcome::Answered : Outcome::Failed;
}

void Connection::Commit(const TTableLocation& Where) {
  FWarnings.clear();
  FHearing = true;
  // Stops the collecting on every way out, exceptions included.
  struct Deaf {
    bool& Hearing;
    ~Deaf() { Hearing = false; }
  } Done{FHearing};
  const Result R = Exec({"COMMIT", {}}, Where);
  Check(R, Where);
  // COMMIT of a transaction that failed is carried out as a rollback.
  if (std::strcmp(PQcmdStatus(R.get()), "COMMIT") != 0)
    throw EDBEngineError({{0, "The transaction was rolled back by the server"}, {0, TableContext(Where)}});
  if (!FWarnings.empty()) {
    Broken = true;
    throw EDBEngineError({{0, WarnedText},
                          {0, FWarnings.front()},
                          {0, TableContext(Where)}});
  }
}

void Connection::DropForgotten() noexcept {
  if (!FForgotten || Broken || Inherited()) return;
  FForgotten = false;
  // DEALLOCATE ALL also drops what was prepared since the shape changed, so those names must go
  // too.
  FPrepared.clear();
  // Making the Deadline can raise, and an exception leaving a noexcept function would end the
  // process.
  try {
    const Deadline By{TTableLocation()};
    if (Run("DEALLOCATE ALL", By) != Outcome::Answered) Broken = true;
  } catch (const EDatabaseError&) {
    Broken = true;
  }
}

void Connection::Check(const Result& R, const TTableLocation& Where) {
  if (Succeeded(R.get())) return;
  EDBEngineError Error = PgError(FConn, R.get(), Where);
  // An ordinary SQL error, such as a lock timeout (55P03), leaves the connection usable.
  if (LostConnection(FConn, R.get())) Broken = true;
  throw Error;
}

void Connection::RollBack() noexcept {
  if (Broken || Inherited()) return;
  try {
    if (!Succeeded(Exec({"ROLLBACK", {}}, TTableLocation()).get())) Broken = true;
  } catch (const EDatabaseError&) {
    Broken = true;
  }
}

}  // namespace pg

}  // namespace quorin

// The session of the PostgreSQL engine: an open table on one of the pool's connections,
// and the engine's two entry points (PostgresEngine.h holds its contract).
#include "PostgresEngine.h"

#include "BusyWait.h"
#include "PgConnectionPool.h"
#include "PgErrors.h"
#include "PgTableStatements.h"
#include "PgValues.h"
#include "StoredValues.h"

#include <cassert>

namespace quorin {

namespace pg {

namespace {

class PostgresSession : public TableSession {
public:
  PostgresSession(const TTableLocation& Where, bool Exclusive) : FWhere(Where), FExclusive(Exclusive) {}
  ~PostgresSession() override {
    if (!FConnection) return;
    if (FInTransaction) FConnection->RollBack();
    Pool().Release(*FConnection);
  }

  void Start() {
    for (int Restarts = 0;;) {
      FConnection = &Pool().Acquire(FWhere);
      const bool Kept = FConnection->Used;
      try {
        if (TryStart()) return;
      } catch (const EDatabaseError&) {
        // A kept connection found dead at the first statement had done nothing: try the next
        // one, or a new one (each dead one is dropped, so this ends). A server that did not
        // answer in time is not asked again.
        const bool Again = FConnection->Broken && !FConnection->Late && Kept;
        End();
        if (!Again) throw;
        continue;
      }
      End();
      if (++Restarts == 3)
        throw EDatabaseError("The " + FWhere.Describe() + " kept changing its columns while being opened");
    }
  }

  const std::vector<TColumn>& Columns() const override { return FStatements->Of.Columns; }

  std::vector<TFieldValue> ReadFirst() override {
    CheckGoing();
    if (!FExclusive && !FFresh) {
      const Result R = Alone(SelectFirst());
      FConnection->Check(R, FWhere);
      FCurrent = Read(R.get());
    }
    FFresh = false;
    return FCurrent.Record;
  }

  void Update(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    Statement S;
    std::string Sets;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) {
        S.Params.push_back(Encode(Record[I]));
        Sets += (Sets.empty() ? "" : ", ") + FConnection->Quote(FStatements->Of.Columns[I].Name) + " = $" +
                std::to_string(S.Params.size());
      }
    if (S.Params.empty()) return;
    S.Params.push_back(FCurrent.Ctid);
    S.Params.push_back(FCurrent.TableOid);
    // A ctid is unique within one table only: the partitions or children of a table each
    // have theirs.
    S.Sql = "UPDATE " + FStatements->Table + " SET " + Sets + " WHERE ctid = $" + std::to_string(S.Params.size() - 1) +
            "::tid AND tableoid = $" + std::to_string(S.Params.size()) + "::oid RETURNING " + FStatements->SelectList;
    if (!Write(S, Record, Changed)) throw EDatabaseError("The record to be written is no longer in " + FWhere.Describe());
  }

  void Insert(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    Statement S;
    std::string Names, Places;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) {
        S.Params.push_back(Encode(Record[I]));
        Names += (Names.empty() ? "" : ", ") + FConnection->Quote(FStatements->Of.Columns[I].Name);
        Places += (Places.empty() ? "$" : ", $") + std::to_string(S.Params.size());
      }
    S.Sql = "INSERT INTO " + FStatements->Table +
            (Names.empty() ? " DEFAULT VALUES" : " (" + Names + ") VALUES (" + Places + ")") + " RETURNING " +
            FStatements->SelectList;
    // A trigger that returns no record skips the insert.
    if (!Write(S, Record, Changed)) throw EDatabaseError("The record was not written to " + FWhere.Describe());
  }

  void Commit() override {
    CheckGoing();
    if (!FInTransaction) return;
    FInTransaction = false;
    FConnection->Commit(FWhere);
  }

  // Table is a table that the search path finds, or SCHEMA.TABLE split at any of its dots
  // (either name may hold one); a name that several relations answer is refused.
  std::optional<int64_t> HighestOf(const std::string& Table, const std::string& Column) override {
    CheckGoing();
    const std::string In = " in the database of the " + FWhere.Describe();
    // A domain stands for its base type, which may be a domain in turn.
    const Result Found = Alone({"WITH RECURSIVE k(s, t) AS (SELECT NULL::text, $1::text UNION ALL "
                                "SELECT left($1, p - 1), substr($1, p + 1) FROM generate_series(1, length($1)) AS p "
                                "WHERE substr($1, p, 1) = '.'), "
                                "r AS (SELECT DISTINCT c.oid, n.nspname, c.relname FROM k JOIN pg_class c ON c.relname = k.t "
                                "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
                                "AND CASE WHEN k.s IS NULL THEN pg_table_is_visible(c.oid) ELSE n.nspname = k.s END), "
                                "d(rel, o) AS (SELECT a.attrelid, a.atttypid FROM pg_attribute a JOIN r ON a.attrelid = r.oid "
                                "WHERE a.attname = $2 AND a.attnum > 0 AND NOT a.attisdropped UNION ALL "
                                "SELECT d.rel, t.typbasetype FROM d JOIN pg_type t ON t.oid = d.o WHERE t.typtype = 'd') "
                                "SELECT r.nspname, r.relname, (SELECT t.typname FROM d JOIN pg_type t ON t.oid = d.o "
                                "WHERE d.rel = r.oid AND t.typtype <> 'd') FROM r ORDER BY 1, 2",
                                {Table, Column}});
    FConnection->Check(Found, FWhere);
    const auto Named = [&](int Row) {
      std::string Text;
      for (int Part = 0; Part < 2; ++Part) {
        Text += Part ? ".\"" : "\"";
        for (const char C : Value(Found.get(), Row, Part).value_or("")) Text += C == '"' ? std::string(2, C) : std::string(1, C);
        Text += '"';
      }
      return Text;
    };
    const int Rows = PQntuples(Found.get());
    if (Rows == 0) throw EDatabaseError("There is no table '" + Table + "'" + In);
    if (Rows > 1) {
      std::string All = Named(0);
      for (int Row = 1; Row < Rows; ++Row) All += (Row + 1 == Rows ? " and " : ", ") + Named(Row);
      throw EDatabaseError("'" + Table + "' names several tables: " + All + In + ". Nothing was read");
    }
    const std::optional<std::string> Type = Value(Found.get(), 0, 2);
    if (!Type) throw EDatabaseError("The table '" + Table + "' has no column '" + Column + "'" + In);
    if (*Type != "int2" && *Type != "int4" && *Type != "int8")
      throw EDatabaseError("The column " + Table + "." + Column + " is of type " + *Type + ", not an integer" + In);
    const std::string From = FConnection->Quote(Value(Found.get(), 0, 0).value_or("")) + "." +
                             FConnection->Quote(Value(Found.get(), 0, 1).value_or(""));
    const Result Highest = Alone({"SELECT max(" + FConnection->Quote(Column) + ")::int8 FROM " + From, {}});
    // The lock wait that ran out is this table's, not the key table's that the error would name.
    if (SqlState(Highest.get()) == "55P03")
      throw EDatabaseError("The table '" + Table + "' is held by another session: its column " + Column +
                           " could not be read" + In + ". Nothing was written");
    FConnection->Check(Highest, FWhere);
    const std::optional<std::string> Text = Value(Highest.get(), 0, 0);
    if (!Text) return std::nullopt;
    return std::stoll(*Text);
  }

  std::vector<THealthCheck> EngineChecks() override {
    CheckGoing();
    const Result R = Alone({"SELECT pg_is_in_recovery(), current_setting('synchronous_commit'), "
                            "current_setting('synchronous_standby_names'), "
                            "(SELECT string_agg(application_name || ' (' || sync_state || ')', ', ') FROM pg_stat_replication "
                            "WHERE sync_state IN ('sync', 'quorum')), "
                            "(SELECT setting FROM pg_settings WHERE name = 'idle_in_transaction_session_timeout'), "
                            "current_setting('tcp_user_timeout'), current_setting('tcp_keepalives_idle')",
                            {}});
    FConnection->Check(R, FWhere);
    const auto At = [&](int Column) { return Value(R.get(), 0, Column).value_or(""); };
    std::vector<THealthCheck> Checks;
    const bool Primary = At(0) == "f";
    Checks.push_back({"primary", Primary, Primary ? "the server takes writes" : "the server is a standby, in recovery"});
    const std::string Commit = At(1);
    // What the engine's sessions make of it: on, unless remote_apply, which waits longer.
    const bool Durable = Commit == "on" || Commit == "remote_apply";
    Checks.push_back({"synchronous_commit", Durable,
                      Commit + (Durable ? "" : ": a commit is not durable on the server's disk before it is reported")});
    const std::string Standbys = At(2), Present = At(3);
    const bool Wanted = !Standbys.empty();
    Checks.push_back({"synchronous_standby", !Wanted || !Present.empty(),
                      !Wanted ? "none configured (synchronous_standby_names is empty)"
                      : Present.empty()
                          ? "none connected for synchronous_standby_names = '" + Standbys + "': commits wait for one"
                          : Present});
    const std::string IdleMs = At(4);
    const bool Bounded = !IdleMs.empty() && IdleMs != "0";
    Checks.push_back({"session_bounds", Bounded,
                      (Bounded ? "idle_in_transaction_session_timeout " + IdleMs + " ms"
                               : std::string("idle_in_transaction_session_timeout is off: a stalled client keeps its lock")) +
                          ", tcp_user_timeout " + At(5) + ", tcp_keepalives_idle " + At(6)});
    return Checks;
  }

private:
  // One round trip where this connection knows the table: the lock (when exclusive) and the
  // first record, which says whether the shape still holds. Else, or when it no longer
  // holds, the shape is read from the catalogs, then the first record. False when the
  // transaction must begin again (a statement of the old shape failed in it).
  bool TryStart() {
    const auto Known = FConnection->Tables.find(FWhere.Table);
    const bool Probing = Known != FConnection->Tables.end() && Known->second.Probed;
    const std::string Quoted = FConnection->Quote(FWhere.Table);
    std::vector<Statement> Statements = FConnection->Opening(FExclusive);
    const std::chrono::milliseconds Wait = FExclusive ? BusyWait() : std::chrono::milliseconds{};
    if (FExclusive) {
      // The server queues the waiters in order of arrival. A lock_timeout of 0 would wait
      // for ever: no wait at all is NOWAIT.
      if (Wait.count() > 0) {
        Statements.push_back({"SET LOCAL lock_timeout = '" + std::to_string(Wait.count()) + "ms'", {}});
        Statements.push_back({"LOCK TABLE " + Quoted + " IN ACCESS EXCLUSIVE MODE", {}});
      } else {
        Statements.push_back({"LOCK TABLE " + Quoted + " IN ACCESS EXCLUSIVE MODE NOWAIT", {}});
      }
    }
    Statements.push_back(Probing ? Statement{Known->second.SelectFirst, {Quoted}} : Statement{ShapeSql, {Quoted}});
    FInTransaction = FExclusive;
    std::vector<Result> Results = FConnection->Pipeline(Statements, FWhere, Wait);
    const size_t Last = Statements.size() - 1;
    for (size_t I = 0; I < Last; ++I) FConnection->Check(Results[I], FWhere);
    const PGresult* R = Results[Last].get();
    if (Probing) {
      if (!Succeeded(R)) {
        if (FConnection->Broken || LostConnection(FConnection->Conn(), R)) FConnection->Check(Results[Last], FWhere);
        Forget();
        return false;
      }
      if (PQntuples(R) > 0 && Value(R, 0, static_cast<int>(Known->second.Of.Columns.size()) + 2) == Known->second.KeyIndex &&
          ResultTypes(R) == Known->second.ResultTypes) {
        FStatements = &Known->second;
        FCurrent = Read(R);
        FFresh = true;
        return true;
      }
    }
    Result Shaped = Probing ? Alone({ShapeSql, {Quoted}}) : std::move(Results[Last]);
    FConnection->Check(Shaped, FWhere);
    if (!IsTable(Shaped.get()))
      throw EDBEngineError({{0, "Not a table but a view or another kind of relation"}, {0, TableContext(FWhere)}});
    TableStatements Now = MakeStatements(FConnection->Conn(), Shaped.get(), FWhere.Table);
    if (Known == FConnection->Tables.end() || !(Known->second.Of == Now.Of) || Known->second.KeyIndex != Now.KeyIndex ||
        Known->second.Probed != Now.Probed)
      Forget();
    TableStatements& Made = FConnection->Tables.try_emplace(FWhere.Table, std::move(Now)).first->second;
    FStatements = &Made;
    const Result First = Alone(SelectFirst());
    FConnection->Check(First, FWhere);
    Made.ResultTypes = ResultTypes(First.get());
    FCurrent = Read(First.get());
    FFresh = true;
    return true;
  }

  Statement SelectFirst() const { return {FStatements->SelectFirst, {FStatements->Table}}; }

  // Runs S inside this session's transaction, or else as a pipeline of its own that sets the
  // bounds first where the session is pooled; S's result.
  Result Alone(const Statement& S) {
    if (FInTransaction) return FConnection->Exec(S, FWhere);
    std::vector<Statement> Statements = FConnection->Opening(false);
    Statements.push_back(S);
    std::vector<Result> Results = FConnection->Pipeline(Statements, FWhere);
    for (size_t I = 0; I + 1 < Results.size(); ++I) FConnection->Check(Results[I], FWhere);
    return std::move(Results.back());
  }

  // The table's statements are not to be used again: its shape changed.
  void Forget() {
    if (FConnection->Tables.erase(FWhere.Table)) FConnection->ForgetPrepared();
  }

  // Gives the connection back, rolling back what was begun.
  void End() noexcept {
    if (FInTransaction) FConnection->RollBack();
    FInTransaction = false;
    Pool().Release(*FConnection);
    FConnection = nullptr;
  }

  // A record and where it is.
  struct Current {
    std::vector<TFieldValue> Record;
    std::optional<std::string> Ctid, TableOid;
  };

  // The record that a statement returned (none: no current record).
  Current Read(const PGresult* R) const {
    if (PQntuples(R) > 1) throw TooManyRecordsError(FWhere);
    Current C;
    if (PQntuples(R) == 0) return C;
    C.Ctid = PQgetvalue(R, 0, 0);
    C.TableOid = PQgetvalue(R, 0, 1);
    const std::vector<TColumn>& Columns = FStatements->Of.Columns;
    for (size_t I = 0; I < Columns.size(); ++I)
      C.Record.push_back(Decode(R, 0, static_cast<int>(I + 2), Columns[I].DeclaredType));
    return C;
  }

  // Runs a write and checks that the server stored what was written (a column that rounds,
  // or a trigger, may store something else, which would hand keys out twice); false when it
  // touched no record. A shared session's write is a transaction of its own, committed once
  // the check holds. A write that fails, or fails the check, is rolled back whole: under the
  // lock, the transaction ends with it, and later writes fail, and so does Commit.
  bool Write(const Statement& S, const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) {
    CheckGoing();
    std::vector<Statement> Statements;
    if (!FExclusive) {
      Statements = FConnection->Opening(true);
      FInTransaction = true;
    }
    Statements.push_back(S);
    try {
      const std::vector<Result> Results = FConnection->Pipeline(Statements, FWhere);
      for (const Result& R : Results) FConnection->Check(R, FWhere);
      if (PQntuples(Results.back().get()) == 0) {
        Abandon();
        return false;
      }
      Current Written = Read(Results.back().get());
      CheckStored(FStatements->Of.Columns, Record, Changed, Written.Record, FWhere.Describe());
      if (!FExclusive) {
        FInTransaction = false;
        FConnection->Commit(FWhere);
      }
      FCurrent = std::move(Written);
      return true;
    } catch (...) {
      Abandon();
      throw;
    }
  }

  // Rolls back what a failed write began.
  void Abandon() noexcept {
    if (FInTransaction) FConnection->RollBack();
    FInTransaction = false;
    FFailed = FExclusive;
  }

  // After a failed write under the lock, nothing may follow as if it had not failed: the
  // transaction is gone, and with it the lock.
  void CheckGoing() const {
    if (FFailed)
      throw EDBEngineError({{0, "The transaction was rolled back after a write that failed"}, {0, TableContext(FWhere)}});
  }

  TTableLocation FWhere;
  bool FExclusive;
  Connection* FConnection = nullptr;
  const TableStatements* FStatements = nullptr;
  bool FInTransaction = false;
  bool FFresh = false;   // the record kept was read by this session's start
  bool FFailed = false;  // a write under the lock failed
  Current FCurrent;
};

}  // namespace

}  // namespace pg

std::unique_ptr<TableSession> OpenPostgresSession(const TTableLocation& Location, bool Exclusive) {
  auto Session = std::make_unique<pg::PostgresSession>(Location, Exclusive);
  Session->Start();
  return Session;
}

bool ServerUnavailable(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EDBEngineError*>(&E);
  if (!Engine || Engine->Errors().empty()) return false;
  const std::string& First = Engine->Errors().front().Message;
  for (const char* Text : {pg::LostText, pg::StandbyText, pg::ReadOnlySettingText, pg::ReadOnlyText, pg::ConnectText,
                           pg::SetUpText, pg::WarnedText})
    if (First == Text) return true;
  return First.starts_with(pg::LateText);
}

void CreatePostgresTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                         const std::vector<TFieldValue>& Values) {
  using namespace pg;
  assert(Values.size() == Columns.size() && "one value per column");
  Connection& C = Pool().Acquire(Location);
  struct Give {
    Connection& C;
    ~Give() { Pool().Release(C); }
  } Back{C};
  std::string Definition, Places;
  Statement Insert;
  for (size_t I = 0; I < Columns.size(); ++I) {
    Definition += (I ? ", " : "") + C.Quote(Columns[I].Name) + " " + Columns[I].DeclaredType;
    Places += (I ? ", $" : "$") + std::to_string(I + 1);
    Insert.Params.push_back(Encode(Values[I]));
  }
  const std::string Table = C.Quote(Location.Table);
  Insert.Sql = "INSERT INTO " + Table + " VALUES (" + Places + ")";
  // Both in one implicit transaction, which the pipeline's end commits or rolls back.
  const std::vector<Result> Results =
      C.Pipeline({{"CREATE TABLE " + Table + " (" + Definition + ")", {}}, Insert}, Location);
  // A table of that name, or one made at the same time whose commit this one waited for: the
  // server then finds its row type or catalog entry taken instead.
  const std::string State = SqlState(Results[0].get());
  if (State == "42P07" || State == "42710" || State == "23505")
    throw EDatabaseError("The " + Location.Describe() + " exists already");
  for (const Result& R : Results) C.Check(R, Location);
}

namespace {
TRegisteredEngine Engine(TTableLocation::TEngine::Postgres, OpenPostgresSession, CreatePostgresTable, ServerUnavailable,
                         [](const TTableLocation& Location) { pg::Pool().Leave(Location); });
// PQlibVersion: 150018 for 15.18.
TEngineLibrary Library([] { return "libpq " + std::to_string(PQlibVersion() / 10000) + "." + std::to_string(PQlibVersion() % 100); });
}

// Nothing calls into this file but through the engine registered above, so every program
// that links the engine tells the linker to keep it by this name (CMakeLists.txt).
extern "C" const char QuorinPostgresEngine = 0;

}  // namespace quorin

#include "PostgresEngine.h"

#include "Retire.h"
#include "Secrets.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <optional>

namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

Result Wrap(PGresult* R) { return Result(R, &PQclear); }

std::string SqlState(const PGresult* R) {
  const char* State = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
  return State ? State : "";
}

// SQLSTATE as a number (its five characters in base 36), for the error stack's code.
int StateCode(const std::string& State) {
  int Code = 0;
  for (const char C : State) Code = Code * 36 + (C >= 'A' ? C - 'A' + 10 : C - '0');
  return Code;
}

bool Succeeded(const PGresult* R) {
  const ExecStatusType S = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
  return S == PGRES_COMMAND_OK || S == PGRES_TUPLES_OK;
}

// The server ended the session (administrator command, crash, shutdown) or the connection
// is gone.
bool LostConnection(PGconn* Conn, const std::string& State) {
  return PQstatus(Conn) != CONNECTION_OK || State.rfind("08", 0) == 0 || State == "57P01" ||
         State == "57P02" || State == "57P03";
}

std::string Chomp(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
  return Text;
}

// Where a failed statement becomes an exception, right after it failed.
EDBEngineError PgError(PGconn* Conn, const PGresult* R, const TTableLocation& Where) {
  const std::string State = SqlState(R);
  const int Code = StateCode(State);
  const std::string Context = HidePasswords("Table: " + Where.Describe());
  if (State == "55P03") return EDBEngineError({{Code, "Table is busy."}, {Code, Context}});
  if (State == "42P01") return EDBEngineError({{Code, "Table does not exist."}, {Code, Context}});
  const char* Primary = R ? PQresultErrorField(R, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const std::string Text = HidePasswords(Chomp(Primary ? Primary : Conn ? PQerrorMessage(Conn) : "out of memory"));
  // No result at all: the connection failed before the server answered.
  if (Conn && (!R || LostConnection(Conn, State)))
    return EDBEngineError({{Code, "The connection to the database server was lost."}, {Code, Text}, {Code, Context}});
  return EDBEngineError({{Code, Text}, {Code, Context}});
}

// One statement with its parameters (nothing: NULL).
struct Statement {
  std::string Sql;
  std::vector<std::optional<std::string>> Params;
};

struct Shape {
  std::vector<TColumn> Columns;
  std::vector<int> PrimaryKey;  // columns in key order
  bool operator==(const Shape&) const = default;
};

// Statements of a table, made from its shape once per connection.
//
// SelectFirst also tells whether the shape still holds, so that an open need not read the
// catalogs: it selects "table".* beside the columns, so that once the columns change the
// server refuses to run it as prepared ("cached plan must not change result type") or
// finds a column gone; and it returns pg_get_replica_identity_index, which under the
// default replica identity is the primary key's index, so that a key added, dropped or
// replaced shows. Where the replica identity is not the default, or the table is empty,
// the catalogs are read again.
struct TableStatements {
  Shape Of;
  std::string Table;       // quoted
  std::string SelectList;  // ctid and tableoid (which say where the record is), then every column
  std::string SelectFirst; // the select list, the key's index, "table".*; $1 is Table
  std::optional<std::string> KeyIndex;  // the key's index when the shape was read
  bool Probed = false;     // SelectFirst tells when the shape changed
};

void Silent(void*, const char*) {}

class Connection {
public:
  explicit Connection(const std::string& Conninfo, const TTableLocation& Where) {
    // Settings given first are defaults that the alias's connection string overrides. Over
    // TCP, a server that went silent (a cut network) is given up after about ten seconds
    // instead of the system's minutes.
    const char* Keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                              "tcp_user_timeout", "fallback_application_name", "dbname", nullptr};
    const char* Values[] = {"10", "5", "2", "3", "10000", "quorin", Conninfo.c_str(), nullptr};
    FConn = PQconnectdbParams(Keywords, Values, 1);
    if (PQstatus(FConn) != CONNECTION_OK) {
      const std::string Text = HidePasswords(Chomp(FConn ? PQerrorMessage(FConn) : "out of memory"));
      PQfinish(FConn);
      throw EDBEngineError({{0, "Cannot connect to the database server."}, {0, Text},
                            {0, HidePasswords("Table: " + Where.Describe())}});
    }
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
    if (!Set) {
      const std::string Text = HidePasswords(Chomp(PQerrorMessage(FConn)));
      PQfinish(FConn);
      throw EDBEngineError({{0, "Cannot set up the connection to the database server."}, {0, Text},
                            {0, HidePasswords("Table: " + Where.Describe())}});
    }
  }
  ~Connection() {
    if (FOwner == getpid()) PQfinish(FConn);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* Conn() const { return FConn; }
  pid_t Owner() const { return FOwner; }
  bool InUse = false;
  bool Used = false;     // has served a session before
  bool Broken = false;   // failed in a way that leaves it unusable

  std::string Quote(const std::string& Name) const {
    char* Quoted = PQescapeIdentifier(FConn, Name.c_str(), Name.size());
    if (!Quoted) throw EDatabaseError("Cannot quote the name " + Name + ": " + Chomp(PQerrorMessage(FConn)));
    std::string Text = Quoted;
    PQfreemem(Quoted);
    return Text;
  }

  // Sends the statements in one pipeline and returns each one's result (null where the
  // connection gave none). A statement after a failed one is not run; nothing is sent on a
  // broken connection. Each statement is prepared once per connection, in the pipeline
  // that first runs it, so that the server plans it once.
  std::vector<Result> Pipeline(const std::vector<Statement>& Statements) {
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

  // After the table changed its shape, a statement prepared before may not run again ("cached
  // plan must not change result type"): prepare each anew.
  void ForgetPrepared() {
    FPrepared.clear();
    FForgotten = true;
  }

  // The server keeps forgotten statements until told to drop them, which an aborted
  // transaction cannot do: done once the session is over, rarely (the shape changed).
  void DropForgotten() noexcept {
    if (!FForgotten || Broken) return;
    FForgotten = false;
    FPrepared.clear();
    if (!Succeeded(Wrap(PQexec(FConn, "DEALLOCATE ALL")).get())) Broken = true;
  }

  Result Exec(const Statement& S) {
    std::vector<Result> Results = Pipeline({S});
    return std::move(Results.front());
  }

  // Raises the failure of a result, marking the connection broken when it was lost.
  void Check(const Result& R, const TTableLocation& Where) {
    if (Succeeded(R.get())) return;
    EDBEngineError Error = PgError(FConn, R.get(), Where);
    if (!R || LostConnection(FConn, SqlState(R.get()))) Broken = true;
    throw Error;
  }

  // Undoes the open transaction; a failure here leaves the connection unusable.
  void RollBack() noexcept {
    if (Broken) return;
    if (!Succeeded(Exec({"ROLLBACK", {}}).get())) Broken = true;
  }

  std::map<std::string, TableStatements> Tables;

private:
  pid_t FOwner = getpid();
  PGconn* FConn = nullptr;
  std::unordered_map<std::string, std::string> FPrepared;  // SQL -> statement name
  bool FForgotten = false;  // statements forgotten are still prepared on the server
  int FStatementCount = 0;
};

class ConnectionPool {
public:
  Connection& Acquire(const TTableLocation& Where) {
    std::vector<std::unique_ptr<Connection>>& Connections = FByTarget[Where.Connection];
    const pid_t Self = getpid();
    for (auto It = Connections.begin(); It != Connections.end();) {
      Connection& C = **It;
      if (C.Owner() != Self) {
        // Inherited through fork, it shares the parent's socket: closing would end its session.
        Retire(std::move(*It));
        It = Connections.erase(It);
      } else if (!C.InUse && C.Broken) {
        It = Connections.erase(It);
      } else if (!C.InUse) {
        C.InUse = true;
        return C;
      } else {
        ++It;
      }
    }
    Connections.push_back(std::make_unique<Connection>(Where.Connection, Where));
    Connections.back()->InUse = true;
    return *Connections.back();
  }

  void Release(Connection& C) {
    C.DropForgotten();
    C.InUse = false;
    C.Used = true;
    if (!C.Broken) return;
    for (auto& [Target, Connections] : FByTarget)
      std::erase_if(Connections, [&C](const std::unique_ptr<Connection>& P) { return P.get() == &C; });
  }

private:
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> FByTarget;
};

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

// The columns in order, each with its type (a domain's base type), and the primary key.
// Written as lookups by key (subqueries rather than joins) so that the server reads a few
// index entries instead of scanning its catalogs.
const char* const ShapeSql =
    "SELECT a.attname, (SELECT COALESCE(b.typname, t.typname) FROM pg_type t LEFT JOIN pg_type b "
    "ON t.typtype = 'd' AND b.oid = t.typbasetype WHERE t.oid = a.atttypid), "
    "(SELECT array_position(i.indkey::int2[], a.attnum) FROM pg_index i "
    "WHERE i.indrelid = a.attrelid AND i.indisprimary), "
    "pg_get_replica_identity_index($1::text::regclass), "
    "(SELECT relreplident = 'd' FROM pg_class WHERE oid = $1::text::regclass) "
    "FROM pg_attribute a WHERE a.attrelid = $1::text::regclass AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY a.attnum";

std::optional<std::string> Value(const PGresult* R, int Row, int Column) {
  if (PQntuples(R) <= Row || PQgetisnull(R, Row, Column)) return std::nullopt;
  return std::string(PQgetvalue(R, Row, Column));
}

Shape ReadShape(const PGresult* R) {
  Shape S;
  std::vector<std::pair<int, int>> Keyed;  // place in the key, column
  for (int Row = 0; Row < PQntuples(R); ++Row) {
    S.Columns.push_back({PQgetvalue(R, Row, 0), PQgetvalue(R, Row, 1)});
    if (!PQgetisnull(R, Row, 2)) Keyed.emplace_back(std::atoi(PQgetvalue(R, Row, 2)), Row);
  }
  std::sort(Keyed.begin(), Keyed.end());
  for (const auto& [Place, Column] : Keyed) S.PrimaryKey.push_back(Column);
  return S;
}

// Money is read as numeric, whatever the server's locale; char(n) without the padding that
// the type itself holds insignificant.
std::string ReadAs(const std::string& Type) {
  if (Type == "money") return "::numeric";
  if (Type == "bpchar") return "::text";
  return "";
}

// From the result of ShapeSql.
TableStatements MakeStatements(const Connection& C, const PGresult* ShapeResult, const std::string& Table) {
  Shape Of = ReadShape(ShapeResult);
  TableStatements T;
  T.KeyIndex = Value(ShapeResult, 0, 3);
  T.Probed = Value(ShapeResult, 0, 4) == "t";
  T.Table = C.Quote(Table);
  T.SelectList = "ctid, tableoid";
  for (const TColumn& Column : Of.Columns)
    T.SelectList += ", " + C.Quote(Column.Name) + ReadAs(Column.DeclaredType);
  std::string Order;
  for (const int Column : Of.PrimaryKey) Order += (Order.empty() ? "" : ", ") + C.Quote(Of.Columns[Column].Name);
  T.SelectFirst = "SELECT " + T.SelectList + ", pg_get_replica_identity_index($1::text::regclass), " + T.Table +
                  ".* FROM " + T.Table + " ORDER BY " + (Order.empty() ? "ctid" : Order) + " LIMIT 1";
  T.Of = std::move(Of);
  return T;
}

TBlob FromHex(const char* Text) {
  TBlob Blob;
  if (std::strncmp(Text, "\\x", 2) != 0) return Blob;
  for (const char* P = Text + 2; P[0] && P[1]; P += 2) {
    const char Pair[3] = {P[0], P[1], 0};
    Blob.Bytes.push_back(static_cast<uint8_t>(std::strtoul(Pair, nullptr, 16)));
  }
  return Blob;
}

TFieldValue Decode(const PGresult* R, int Row, int Column, const std::string& Type) {
  if (PQgetisnull(R, Row, Column)) return std::monostate();
  const char* Text = PQgetvalue(R, Row, Column);
  if (Type == "int2" || Type == "int4" || Type == "int8") return static_cast<int64_t>(std::strtoll(Text, nullptr, 10));
  if (Type == "float4" || Type == "float8" || Type == "numeric" || Type == "money") return std::strtod(Text, nullptr);
  if (Type == "bytea") return FromHex(Text);
  return std::string(Text);
}

std::optional<std::string> Encode(const TFieldValue& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value)) return std::to_string(*I);
  if (const auto* D = std::get_if<double>(&Value)) {
    char Text[40];
    std::snprintf(Text, sizeof Text, "%.17g", *D);
    return std::string(Text);
  }
  if (const auto* S = std::get_if<std::string>(&Value)) return *S;
  if (const auto* B = std::get_if<TBlob>(&Value)) {
    std::string Hex = "\\x";
    char Pair[3];
    for (const uint8_t Byte : B->Bytes) {
      std::snprintf(Pair, sizeof Pair, "%02x", Byte);
      Hex += Pair;
    }
    return Hex;
  }
  return std::nullopt;
}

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
        // one, or a new one (each dead one is dropped, so this ends).
        const bool Again = FConnection->Broken && Kept;
        End();
        if (!Again) throw;
        continue;
      }
      End();
      if (++Restarts == 3)
        throw EDatabaseError("The table " + FWhere.Describe() + " kept changing its columns while being opened");
    }
  }

  const std::vector<TColumn>& Columns() const override { return FStatements->Of.Columns; }

  std::vector<TFieldValue> ReadFirst() override {
    if (!FExclusive && !FFresh) {
      const Result R = FConnection->Exec(SelectFirst());
      FConnection->Check(R, FWhere);
      Keep(R.get());
    }
    FFresh = false;
    return FRecord;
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
    S.Params.push_back(FCtid);
    S.Params.push_back(FTableOid);
    // A ctid is unique within one table only: the partitions or children of a table each
    // have theirs.
    S.Sql = "UPDATE " + FStatements->Table + " SET " + Sets + " WHERE ctid = $" + std::to_string(S.Params.size() - 1) +
            "::tid AND tableoid = $" + std::to_string(S.Params.size()) + "::oid RETURNING " + FStatements->SelectList;
    if (!Write(S) || FRecord.empty())
      throw EDatabaseError("The record to be written is no longer in " + FWhere.Describe());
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
    Write(S);
  }

  void Commit() override {
    if (!FInTransaction) return;
    FInTransaction = false;
    const Result R = FConnection->Exec({"COMMIT", {}});
    FConnection->Check(R, FWhere);
    // COMMIT of a transaction that failed is carried out as a rollback.
    if (std::strcmp(PQcmdStatus(R.get()), "COMMIT") != 0)
      throw EDBEngineError({{0, "The transaction was rolled back by the server"},
                            {0, HidePasswords("Table: " + FWhere.Describe())}});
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
    std::vector<Statement> Statements;
    if (FExclusive) {
      Statements.push_back({"BEGIN", {}});
      Statements.push_back({"LOCK TABLE " + Quoted + " IN ACCESS EXCLUSIVE MODE NOWAIT", {}});
    }
    Statements.push_back(Probing ? Statement{Known->second.SelectFirst, {Quoted}} : Statement{ShapeSql, {Quoted}});
    FInTransaction = FExclusive;
    std::vector<Result> Results = FConnection->Pipeline(Statements);
    const size_t Last = Statements.size() - 1;
    for (size_t I = 0; I < Last; ++I) FConnection->Check(Results[I], FWhere);
    const PGresult* R = Results[Last].get();
    if (Probing) {
      if (!Succeeded(R)) {
        if (FConnection->Broken || LostConnection(FConnection->Conn(), SqlState(R))) FConnection->Check(Results[Last], FWhere);
        Forget();
        return false;
      }
      if (PQntuples(R) == 1 && Value(R, 0, static_cast<int>(Known->second.Of.Columns.size()) + 2) == Known->second.KeyIndex) {
        FStatements = &Known->second;
        Keep(R);
        FFresh = true;
        return true;
      }
    }
    Result Shaped = Probing ? FConnection->Exec({ShapeSql, {Quoted}}) : std::move(Results[Last]);
    FConnection->Check(Shaped, FWhere);
    TableStatements Now = MakeStatements(*FConnection, Shaped.get(), FWhere.Table);
    if (Known == FConnection->Tables.end() || !(Known->second.Of == Now.Of) || Known->second.KeyIndex != Now.KeyIndex ||
        Known->second.Probed != Now.Probed)
      Forget();
    FStatements = &FConnection->Tables.try_emplace(FWhere.Table, std::move(Now)).first->second;
    const Result First = FConnection->Exec(SelectFirst());
    FConnection->Check(First, FWhere);
    Keep(First.get());
    FFresh = true;
    return true;
  }

  Statement SelectFirst() const { return {FStatements->SelectFirst, {FStatements->Table}}; }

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

  // The record that a statement returned (none: no current record).
  void Keep(const PGresult* R) {
    FRecord.clear();
    FCtid.reset();
    FTableOid.reset();
    if (PQntuples(R) == 0) return;
    FCtid = PQgetvalue(R, 0, 0);
    FTableOid = PQgetvalue(R, 0, 1);
    const std::vector<TColumn>& Columns = FStatements->Of.Columns;
    for (size_t I = 0; I < Columns.size(); ++I)
      FRecord.push_back(Decode(R, 0, static_cast<int>(I + 2), Columns[I].DeclaredType));
  }

  // Runs a write; false when it touched no record. Under the lock, a write that fails ends
  // the transaction: later writes fail, and so does Commit.
  bool Write(const Statement& S) {
    const Result R = FConnection->Exec(S);
    FConnection->Check(R, FWhere);
    if (PQntuples(R.get()) == 0) return false;
    Keep(R.get());
    return true;
  }

  TTableLocation FWhere;
  bool FExclusive;
  Connection* FConnection = nullptr;
  const TableStatements* FStatements = nullptr;
  bool FInTransaction = false;
  bool FFresh = false;  // the record kept was read by this session's start
  std::vector<TFieldValue> FRecord;
  std::optional<std::string> FCtid, FTableOid;
};

}  // namespace

std::unique_ptr<TableSession> OpenPostgresSession(const TTableLocation& Location, bool Exclusive) {
  auto Session = std::make_unique<PostgresSession>(Location, Exclusive);
  Session->Start();
  return Session;
}

void CreatePostgresTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                         const std::vector<TFieldValue>& Values) {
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
  const std::vector<Result> Results = C.Pipeline({{"CREATE TABLE " + Table + " (" + Definition + ")", {}}, Insert});
  if (SqlState(Results[0].get()) == "42P07")
    throw EDatabaseError("The " + HidePasswords(Location.Describe()) + " exists already");
  for (const Result& R : Results) C.Check(R, Location);
}

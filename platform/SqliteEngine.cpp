#include "SqliteEngine.h"

#include "KeptConnections.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <map>
#include <unordered_map>

namespace {

std::atomic<bool> GFailCommits{false};

int FailCommitHook(void*) { return GFailCommits.load() ? 1 : 0; }

// The one place where SQLite's failures become exceptions. Called right after the failing
// call, while the connection's message is still the one that call left.
EDBEngineError SqliteError(sqlite3* Db, int Rc, const std::filesystem::path& File) {
  const std::string Where = "File: " + File.string();
  switch (Rc & 0xff) {
    case SQLITE_BUSY:
      return EDBEngineError({{Rc, "Table is busy."}, {Rc, Where}});
    case SQLITE_NOTADB:
      return EDBEngineError({{Rc, "The file is not a SQLite database."}, {Rc, Where}});
    case SQLITE_CANTOPEN: {
      std::error_code Unknown;
      if (!std::filesystem::exists(File, Unknown) && !Unknown)
        return EDBEngineError({{Rc, "Table does not exist."}, {Rc, Where}});
      break;
    }
  }
  return EDBEngineError({{Rc, Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc)}, {Rc, Where}});
}

std::string QuoteIdentifier(const std::string& Name) {
  std::string Quoted = "\"";
  for (const char C : Name) {
    if (C == '"') Quoted += '"';
    Quoted += C;
  }
  return Quoted + '"';
}

// Which file a path names now: a file replaced under the same name is another file.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::filesystem::path& File) {
  struct stat Status;
  if (::stat(File.c_str(), &Status) != 0) return {};
  return {Status.st_dev, Status.st_ino};
}

bool SameName(const std::string& A, const std::string& B) {
  return sqlite3_stricmp(A.c_str(), B.c_str()) == 0;
}

// A statement's run ends with it: the statement is reset, so it holds no read lock.
class StatementRun {
public:
  StatementRun(sqlite3_stmt* Statement, const std::filesystem::path& File)
      : FStatement(Statement), FFile(File) {}
  ~StatementRun() {
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  void Bind(int Place, const TFieldValue& Value) {
    int Rc = SQLITE_OK;
    if (const auto* I = std::get_if<int64_t>(&Value)) Rc = sqlite3_bind_int64(FStatement, Place, *I);
    else if (const auto* R = std::get_if<double>(&Value)) Rc = sqlite3_bind_double(FStatement, Place, *R);
    else if (const auto* S = std::get_if<std::string>(&Value))
      Rc = sqlite3_bind_text64(FStatement, Place, S->data(), S->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (const auto* B = std::get_if<TBlob>(&Value))
      Rc = sqlite3_bind_blob64(FStatement, Place, B->Bytes.data(), B->Bytes.size(), SQLITE_TRANSIENT);
    else Rc = sqlite3_bind_null(FStatement, Place);
    if (Rc != SQLITE_OK) throw SqliteError(sqlite3_db_handle(FStatement), Rc, FFile);
  }

  // True while there is a row to read.
  bool Step() {
    const int Rc = sqlite3_step(FStatement);
    if (Rc == SQLITE_ROW) return true;
    if (Rc == SQLITE_DONE) return false;
    throw SqliteError(sqlite3_db_handle(FStatement), Rc, FFile);
  }

  int64_t Integer(int Column) const { return sqlite3_column_int64(FStatement, Column); }
  std::string Text(int Column) const {
    const unsigned char* T = sqlite3_column_text(FStatement, Column);
    return T ? std::string(reinterpret_cast<const char*>(T)) : std::string();
  }
  TFieldValue Value(int Column) const {
    switch (sqlite3_column_type(FStatement, Column)) {
      case SQLITE_INTEGER: return Integer(Column);
      case SQLITE_FLOAT: return sqlite3_column_double(FStatement, Column);
      case SQLITE_TEXT: {
        const auto* T = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Column));
        return std::string(T, static_cast<size_t>(sqlite3_column_bytes(FStatement, Column)));
      }
      case SQLITE_BLOB: {
        const auto* B = static_cast<const uint8_t*>(sqlite3_column_blob(FStatement, Column));
        return TBlob{std::vector<uint8_t>(B, B + sqlite3_column_bytes(FStatement, Column))};
      }
      default: return std::monostate();
    }
  }

private:
  sqlite3_stmt* FStatement;
  const std::filesystem::path& FFile;
};

// What a connection knows of the file's table; it holds while the schema version does.
struct TableShape {
  int64_t SchemaVersion = -1;
  std::string Table;           // quoted
  std::string RowidName;       // a name for the rowid that no column hides
  std::vector<TColumn> Columns;
};

class Connection;

// Every connection that this process has open or inherited through fork, retired ones too.
// SQLite keeps one record per open file and its locks for the whole process: a child that
// opened a file one of its parent's connections has open, under whatever name, would share
// that record and take no real locks, so that another process could take the same keys or
// remove the log under it.
std::vector<const Connection*>& LiveConnections() {
  static auto* const All = new std::vector<const Connection*>;
  return *All;
}

EDatabaseError InheritedFileError(const std::filesystem::path& File) {
  return EDatabaseError("The file " + File.string() +
                        " was in use when this process was forked from its parent: open it in a freshly "
                        "started process");
}

class Connection {
public:
  // Opens File and checks that it holds the table meant, changing nothing; then sets the
  // journal up. A file that does not qualify is refused and the connection is not kept.
  explicit Connection(const std::filesystem::path& File) : FFile(File) {
    const int Rc = sqlite3_open_v2(File.c_str(), &FDb, SQLITE_OPEN_READWRITE, nullptr);
    if (Rc != SQLITE_OK) {
      EDBEngineError Error = SqliteError(FDb, Rc, File);
      sqlite3_close_v2(FDb);
      throw Error;
    }
    try {
      sqlite3_extended_result_codes(FDb, 1);
      sqlite3_busy_timeout(FDb, 0);
      LoadShape();
      CheckIntact();
      FIdentity = IdentityOf(File);
      SetUpJournal();
      sqlite3_commit_hook(FDb, FailCommitHook, nullptr);
    } catch (...) {
      Close();
      throw;
    }
    LiveConnections().push_back(this);
  }
  ~Connection() {
    std::erase(LiveConnections(), this);
    // A child of fork shares the parent's file locks and journal state: leave them alone.
    if (FOwner == getpid()) Close();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::filesystem::path& File() const { return FFile; }
  pid_t Owner() const { return FOwner; }
  const FileIdentity& Identity() const { return FIdentity; }
  bool InUse = false;

  // The table's shape, read again only when the schema changed since the last time.
  const TableShape& LoadShape() {
    int64_t Version;
    {
      // A prepared PRAGMA reads the cookie when run; the pragma_schema_version table would be
      // compiled anew by SQLite on every run, inside the lock.
      StatementRun Run(Prepare("PRAGMA schema_version"), FFile);
      Run.Step();
      Version = Run.Integer(0);
    }
    if (Version != FShape.SchemaVersion) {
      TableShape Shape = ReadShape();
      Shape.SchemaVersion = Version;
      ForgetStatements();
      FShape = std::move(Shape);
    }
    return FShape;
  }

  // A statement prepared once for this connection and its table's shape.
  sqlite3_stmt* Prepare(const std::string& Sql) {
    // Inherited through fork by a table open at that moment: it is the parent's session.
    if (FOwner != getpid()) throw InheritedFileError(FFile);
    sqlite3_stmt*& Statement = FStatements[Sql];
    if (!Statement) {
      const int Rc = sqlite3_prepare_v3(FDb, Sql.c_str(), static_cast<int>(Sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &Statement, nullptr);
      if (Rc != SQLITE_OK) {
        EDBEngineError Error = SqliteError(FDb, Rc, FFile);
        FStatements.erase(Sql);
        throw Error;
      }
    }
    return Statement;
  }

  void Run(const std::string& Sql) {
    StatementRun R(Prepare(Sql), FFile);
    R.Step();
  }

  bool Wal() const { return FWal; }
  bool InTransaction() const { return sqlite3_get_autocommit(FDb) == 0; }
  sqlite3* Db() const { return FDb; }
  // Undoes an open transaction; a failure here leaves nothing more to undo.
  void RollBack() noexcept {
    if (FOwner == getpid() && InTransaction()) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }

private:
  TableShape ReadShape() {
    const std::string Stem = FFile.stem().string();
    std::vector<std::string> Tables;
    {
      StatementRun Run(Prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                               "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                       FFile);
      while (Run.Step()) Tables.push_back(Run.Text(0));
    }
    std::string Table;
    for (const std::string& Name : Tables)
      if (SameName(Name, Stem)) Table = Name;
    if (Table.empty() && Tables.size() == 1) Table = Tables.front();
    if (Tables.empty()) throw EDatabaseError("The file " + FFile.string() + " holds no table");
    if (Table.empty())
      throw EDatabaseError("The file " + FFile.string() + " holds several tables and none is named " + Stem);

    TableShape Shape;
    Shape.Table = QuoteIdentifier(Table);
    {
      StatementRun Run(Prepare("SELECT name, type FROM pragma_table_info(?1)"), FFile);
      Run.Bind(1, Table);
      while (Run.Step()) Shape.Columns.push_back({Run.Text(0), Run.Text(1)});
    }
    for (const char* Name : {"rowid", "_rowid_", "oid"}) {
      bool Hidden = false;
      for (const TColumn& Column : Shape.Columns) Hidden = Hidden || SameName(Column.Name, Name);
      if (!Hidden) {
        Shape.RowidName = Name;
        break;
      }
    }
    if (Shape.RowidName.empty())
      throw EDatabaseError("The table " + Table + " in " + FFile.string() +
                           " has columns named rowid, _rowid_ and oid, so its records cannot be told apart");
    return Shape;
  }

  // A file whose schema reads well can still hold a damaged table page; it is refused here,
  // before the switch of the journal writes to its header.
  void CheckIntact() {
    std::string Verdict;
    const int Rc = ExecForValue("PRAGMA quick_check(1)", Verdict);
    if (Rc != SQLITE_OK) throw SqliteError(FDb, Rc, FFile);
    if (Verdict != "ok") throw SqliteError(nullptr, SQLITE_CORRUPT, FFile);
  }

  // WAL where it can be had; the switch happens once per file and outside any transaction.
  void SetUpJournal() {
    std::string Mode;
    const int Rc = ExecForValue("PRAGMA journal_mode=WAL", Mode);
    if ((Rc & 0xff) == SQLITE_BUSY) throw SqliteError(FDb, Rc, FFile);
    FWal = Rc == SQLITE_OK && Mode == "wal";
    // In a rollback journal FULL is not durable on power loss (the commit's unlink is not
    // followed by a directory sync); EXTRA is.
    const char* Synchronous = FWal ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=EXTRA";
    const int SyncRc = sqlite3_exec(FDb, Synchronous, nullptr, nullptr, nullptr);
    if (SyncRc != SQLITE_OK) throw SqliteError(FDb, SyncRc, FFile);
  }

  // Runs a pragma that answers with one value, which goes to Value; returns SQLite's code.
  int ExecForValue(const char* Pragma, std::string& Value) {
    return sqlite3_exec(
        FDb, Pragma,
        [](void* Out, int, char** Values, char**) {
          *static_cast<std::string*>(Out) = Values[0] ? Values[0] : "";
          return 0;
        },
        &Value, nullptr);
  }

  void ForgetStatements() {
    for (auto& [Sql, Statement] : FStatements) sqlite3_finalize(Statement);
    FStatements.clear();
  }

  void Close() {
    ForgetStatements();
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }

  std::filesystem::path FFile;
  pid_t FOwner = getpid();
  FileIdentity FIdentity;
  sqlite3* FDb = nullptr;
  bool FWal = false;
  TableShape FShape;
  std::unordered_map<std::string, sqlite3_stmt*> FStatements;
};

class ConnectionPool;
ConnectionPool& Pool();

// Set while the pool exists, with the thread that uses it: a fork from another thread, or
// from an exit handler once the pool is gone, leaves it alone.
std::atomic<bool> GPoolAlive{false};
pthread_t GPoolThread;

// Connections by file, kept for the process's life. Idle ones are closed before each fork
// (each costs a new connection afterwards), so that a child opens its files afresh; a child
// refuses the files of those its parent still had open (LiveConnections).
class ConnectionPool {
public:
  ConnectionPool() {
    GPoolThread = pthread_self();
    GPoolAlive = true;
    pthread_atfork([] { if (GPoolAlive && pthread_equal(pthread_self(), GPoolThread)) Pool().CloseIdle(); }, nullptr,
                   nullptr);
  }
  ~ConnectionPool() { GPoolAlive = false; }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  Connection& Acquire(const std::filesystem::path& File) {
    const pid_t Self = getpid();
    const FileIdentity Current = IdentityOf(File);
    for (const Connection* C : LiveConnections())
      if (C->Owner() != Self && C->Identity() == Current) throw InheritedFileError(File);
    const auto Judge = [&](const Connection& C) {
      if (C.InUse) return TKeptConnection::InUse;
      // Inherited for a file replaced since, or its own file removed or replaced: closing
      // would checkpoint and unlink the -wal and -shm files of whatever now holds the name.
      if (C.Owner() != Self || !(C.Identity() == Current)) return TKeptConnection::Retire;
      return TKeptConnection::Use;
    };
    return TakeKeptConnection(FByFile[File.string()], Judge, [&] { return std::make_unique<Connection>(File); });
  }

private:
  void CloseIdle() {
    const pid_t Self = getpid();
    for (auto& [File, Connections] : FByFile)
      for (auto It = Connections.begin(); It != Connections.end();) {
        Connection& C = **It;
        if (C.Owner() != Self || C.InUse) {
          ++It;
          continue;
        }
        if (!(C.Identity() == IdentityOf(C.File()))) Retire(std::move(*It));
        It = Connections.erase(It);
      }
  }

  std::map<std::string, std::vector<std::unique_ptr<Connection>>> FByFile;
};

ConnectionPool& Pool() {
  static ConnectionPool ThePool;
  return ThePool;
}

class SqliteSession : public TableSession {
public:
  SqliteSession(Connection& C, bool Exclusive) : FConnection(C), FExclusive(Exclusive) {}
  ~SqliteSession() override {
    if (FExclusive) FConnection.RollBack();
    FConnection.InUse = false;
  }

  void Start() {
    if (FExclusive) FConnection.Run(FConnection.Wal() ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE");
    FShape = &FConnection.LoadShape();
    std::string Columns;
    for (const TColumn& Column : FShape->Columns) Columns += ", " + QuoteIdentifier(Column.Name);
    FSelectFirst = "SELECT " + FShape->RowidName + Columns + " FROM " + FShape->Table +
                   " ORDER BY " + FShape->RowidName + " LIMIT 1";
  }

  const std::vector<TColumn>& Columns() const override { return FShape->Columns; }

  std::vector<TFieldValue> ReadFirst() override {
    StatementRun Run(FConnection.Prepare(FSelectFirst), FConnection.File());
    std::vector<TFieldValue> Record;
    FHasCurrent = Run.Step();
    if (!FHasCurrent) return Record;
    FCurrentRowid = Run.Integer(0);
    for (int I = 1; I <= static_cast<int>(FShape->Columns.size()); ++I) Record.push_back(Run.Value(I));
    return Record;
  }

  void Update(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    std::string Sets;
    int Place = 0;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) {
        if (Place++) Sets += ", ";
        Sets += QuoteIdentifier(FShape->Columns[I].Name) + " = ?" + std::to_string(Place);
      }
    if (!Place) return;
    const std::string Sql = "UPDATE " + FShape->Table + " SET " + Sets + " WHERE " +
                            FShape->RowidName + " = ?" + std::to_string(Place + 1);
    StatementRun Run(FConnection.Prepare(Sql), FConnection.File());
    BindChanged(Run, Record, Changed);
    Run.Bind(Place + 1, FHasCurrent ? TFieldValue(FCurrentRowid) : TFieldValue());
    Run.Step();
    if (sqlite3_changes(FConnection.Db()) == 0)
      throw EDatabaseError("The record to be written is no longer in " + FConnection.File().string());
  }

  void Insert(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) override {
    std::string Names, Places;
    int Place = 0;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) {
        if (Place++) {
          Names += ", ";
          Places += ", ";
        }
        Names += QuoteIdentifier(FShape->Columns[I].Name);
        Places += '?';
        Places += std::to_string(Place);
      }
    const std::string Sql = "INSERT INTO " + FShape->Table +
                            (Place ? " (" + Names + ") VALUES (" + Places + ")" : " DEFAULT VALUES");
    StatementRun Run(FConnection.Prepare(Sql), FConnection.File());
    BindChanged(Run, Record, Changed);
    Run.Step();
    FCurrentRowid = sqlite3_last_insert_rowid(FConnection.Db());
    FHasCurrent = true;
  }

  void Commit() override {
    if (!FExclusive) return;
    sqlite3_stmt* CommitStatement = FConnection.Prepare("COMMIT");
    const int Rc = sqlite3_step(CommitStatement);
    if (Rc == SQLITE_DONE) {
      sqlite3_reset(CommitStatement);
      return;
    }
    EDBEngineError Error = SqliteError(FConnection.Db(), Rc, FConnection.File());
    sqlite3_reset(CommitStatement);
    FConnection.RollBack();
    throw Error;
  }

private:
  static void BindChanged(StatementRun& Run, const std::vector<TFieldValue>& Record,
                          const std::vector<bool>& Changed) {
    int Place = 0;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) Run.Bind(++Place, Record[I]);
  }

  Connection& FConnection;
  bool FExclusive;
  const TableShape* FShape = nullptr;
  std::string FSelectFirst;
  bool FHasCurrent = false;
  int64_t FCurrentRowid = 0;
};

}  // namespace

void SqliteFailCommitsForTesting(bool Fail) { GFailCommits = Fail; }

namespace {

// A new file is there after a crash only once its directory's entry for it is on the disk.
void SyncDirectoryOf(const std::filesystem::path& File) {
  const int Directory = ::open(File.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool Synced = Directory >= 0 && ::fsync(Directory) == 0;
  const int Error = errno;
  if (Directory >= 0) ::close(Directory);
  if (!Synced) throw EDatabaseError("Cannot make the new file " + File.string() + " durable: " + std::strerror(Error));
}

}  // namespace

void CreateSqliteTable(const std::filesystem::path& File, const std::vector<TColumn>& Columns,
                       const std::vector<TFieldValue>& Values) {
  assert(Values.size() == Columns.size() && "one value per column");
  // Claiming the name first makes "exists already" exact even against a racing creator; an
  // empty file is an empty database to SQLite.
  const int Descriptor = ::open(File.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (Descriptor < 0) {
    if (errno == EEXIST) throw EDatabaseError("The file " + File.string() + " exists already");
    throw EDatabaseError("Cannot create " + File.string() + ": " + std::strerror(errno));
  }
  ::close(Descriptor);
  std::string Definition, Places;
  for (const TColumn& Column : Columns) {
    Definition += (Definition.empty() ? "" : ", ") + QuoteIdentifier(Column.Name) + " " + Column.DeclaredType;
    Places += Places.empty() ? "?" : ", ?";
  }
  const std::string Table = QuoteIdentifier(File.stem().string());
  sqlite3* Db = nullptr;
  sqlite3_stmt* Insert = nullptr;
  const auto Check = [&](int Rc) {
    if (Rc != SQLITE_OK) throw SqliteError(Db, Rc, File);
  };
  const auto Finish = [&] {
    sqlite3_finalize(Insert);
    sqlite3_close_v2(Db);
  };
  try {
    Check(sqlite3_open_v2(File.c_str(), &Db, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_commit_hook(Db, FailCommitHook, nullptr);
    for (const std::string& Sql : {std::string("PRAGMA journal_mode=WAL"), std::string("PRAGMA synchronous=FULL"),
                                   std::string("BEGIN IMMEDIATE"), "CREATE TABLE " + Table + " (" + Definition + ")"})
      Check(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr));
    const std::string InsertSql = "INSERT INTO " + Table + " VALUES (" + Places + ")";
    Check(sqlite3_prepare_v2(Db, InsertSql.c_str(), -1, &Insert, nullptr));
    {
      StatementRun Run(Insert, File);
      for (size_t I = 0; I < Values.size(); ++I) Run.Bind(static_cast<int>(I + 1), Values[I]);
      Run.Step();
    }
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr));
  } catch (...) {
    Finish();
    // What went wrong is the error to report, not a leftover that cannot be removed.
    std::error_code Ignored;
    for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(File.string() + Suffix, Ignored);
    throw;
  }
  Finish();
  SyncDirectoryOf(File);
}

std::unique_ptr<TableSession> OpenSqliteSession(const std::filesystem::path& File, bool Exclusive) {
  auto Session = std::make_unique<SqliteSession>(Pool().Acquire(File), Exclusive);
  Session->Start();
  return Session;
}

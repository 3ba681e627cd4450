// The session of the SQLite engine: an open table on one of the pool's connections, and
// the engine's two entry points (SqliteEngine.h holds its contract), registered for the
// places that are files.
#include "SqliteEngine.h"

#include "BusyWait.h"
#include "SqliteConnectionPool.h"
#include "SqliteErrors.h"
#include "SqliteLogVfs.h"
#include "SqlitePathLimit.h"
#include "SqliteStatements.h"
#include "SqliteVersion.h"
#include "StoredValues.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace quorin {

namespace sqlite {

namespace {

// Bytes 18 and 19 of a SQLite file's header, its write and read versions, are 2 in WAL mode.
bool WalInHeader(const std::filesystem::path& File) {
  unsigned char Header[20] = {};
  const int Fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  const bool Read = ::pread(Fd, Header, sizeof Header, 0) == static_cast<ssize_t>(sizeof Header);
  ::close(Fd);
  return Read && Header[18] == 2 && Header[19] == 2;
}

using TPrepare = std::function<sqlite3_stmt*(const std::string&)>;

bool Holds(const TPrepare& Prepare, const std::string& Table, const std::filesystem::path& File) {
  StatementRun Find(Prepare("SELECT count(*) FROM pragma_table_xinfo(?1)"), File);
  Find.Bind(1, Table);
  Find.Step();
  return Find.Integer(0) > 0;
}

// The highest of Column in Table, a table of File, read through Prepare.
std::optional<int64_t> HighestIn(const TPrepare& Prepare, const std::string& Table, const std::string& Column,
                                 const std::filesystem::path& File) {
  const std::string In = " in " + File.string();
  {
    StatementRun Find(Prepare("SELECT count(*), sum(name = ?2 COLLATE NOCASE) FROM pragma_table_xinfo(?1)"), File);
    Find.Bind(1, Table);
    Find.Bind(2, Column);
    Find.Step();
    if (Find.Integer(0) == 0) throw EDatabaseError("There is no table '" + Table + "'" + In);
    if (Find.Integer(1) == 0) throw EDatabaseError("The table '" + Table + "' has no column '" + Column + "'" + In);
  }
  const std::string Highest = "max(" + QuoteIdentifier(Column) + ")";
  StatementRun Run(Prepare("SELECT " + Highest + ", typeof(" + Highest + ") FROM " + QuoteIdentifier(Table)), File);
  Run.Step();
  const std::string Type = Run.Text(1);
  if (Type == "null") return std::nullopt;
  // A text or real among the values is no key: SQLite ranks them above every integer.
  if (Type != "integer")
    throw EDatabaseError("The highest value of " + Table + "." + Column + " is not an integer but " + Type + In);
  return Run.Integer(0);
}

// Another table file of the database, opened read-only for one read: never created, never
// written, and closed before anything else runs (so that no fork can inherit it).
class ReadOnlyFile {
public:
  explicit ReadOnlyFile(const std::filesystem::path& File) : FFile(File) {
    const int Rc = sqlite3_open_v2(File.c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr);
    if (Rc != SQLITE_OK) {
      EDBEngineError Error = SqliteError(FDb, Rc, File);
      sqlite3_close_v2(FDb);
      throw Error;
    }
    sqlite3_extended_result_codes(FDb, 1);
    // A writer of a file in a rollback journal keeps readers out while it commits.
    sqlite3_busy_timeout(FDb, static_cast<int>(BusyWait().count()));
  }
  ~ReadOnlyFile() {
    for (sqlite3_stmt* Statement : FStatements) sqlite3_finalize(Statement);
    sqlite3_close_v2(FDb);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* Statement = nullptr;
    const int Rc = sqlite3_prepare_v2(FDb, Sql.c_str(), static_cast<int>(Sql.size()), &Statement, nullptr);
    if (Rc != SQLITE_OK) throw SqliteError(FDb, Rc, FFile);
    FStatements.push_back(Statement);
    return Statement;
  }

private:
  std::filesystem::path FFile;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

class SqliteSession : public TableSession {
public:
  SqliteSession(Connection& C, bool Exclusive, const std::filesystem::path& Directory)
      : FConnection(C), FExclusive(Exclusive), FDirectory(Directory) {}
  ~SqliteSession() override {
    if (FExclusive) FConnection.RollBack();
    FConnection.Gate().Leave();
    FConnection.InUse = false;
  }

  // False when the connection is stale (its file moved or replaced, or written behind
  // SQLite's back): nothing has been read, and the pool drops it at the next open.
  bool Start() {
    if (FExclusive) {
      Lock();
      if (!FConnection.StillCurrent()) return false;
    }
    FShape = &FConnection.LoadShape();
    std::string Columns;
    for (const TColumn& Column : FShape->Columns) Columns += ", " + QuoteIdentifier(Column.Name);
    FSelectFirst = "SELECT " + FShape->RowidName + Columns + " FROM " + FShape->Table +
                   " ORDER BY " + FShape->RowidName + " LIMIT 1";
    FSelectByRowid = "SELECT " + Columns.substr(Columns.empty() ? 0 : 2) + " FROM " + FShape->Table + " WHERE " +
                     FShape->RowidName + " = ?1";
    return true;
  }

  const std::vector<TColumn>& Columns() const override { return FShape->Columns; }

  std::vector<TFieldValue> ReadFirst() override {
    StatementRun Run(FConnection.Prepare(FSelectFirst), FConnection.File());
    std::vector<TFieldValue> Record;
    FHasCurrent = Run.Step();
    if (FHasCurrent) {
      FCurrentRowid = Run.Integer(0);
      for (int I = 1; I <= static_cast<int>(FShape->Columns.size()); ++I) Record.push_back(Run.Value(I));
    }
    // Read without SQLite's lock (SqliteConnection.h): a write meanwhile may have torn it.
    if (!FConnection.Unwritten())
      throw EDatabaseError("The file " + FConnection.File().string() + " was written while it was read: read it again");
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
    Write([&] {
      StatementRun Run(FConnection.Prepare(Sql), FConnection.File());
      BindChanged(Run, Record, Changed);
      Run.Bind(Place + 1, FHasCurrent ? TFieldValue(FCurrentRowid) : TFieldValue());
      Run.Step();
      if (sqlite3_changes(FConnection.Db()) == 0)
        throw EDatabaseError("The record to be written is no longer in " + FConnection.File().string());
    }, Record, Changed);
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
    Write([&] {
      StatementRun Run(FConnection.Prepare(Sql), FConnection.File());
      BindChanged(Run, Record, Changed);
      Run.Step();
      FCurrentRowid = sqlite3_last_insert_rowid(FConnection.Db());
      FHasCurrent = true;
    }, Record, Changed);
  }

  void Commit() override {
    if (!FExclusive) return;
    if (FUndone) throw EDatabaseError("Nothing was written to " + FConnection.File().string() + ": the write was undone");
    CommitNow();
    FConnection.Gate().Leave();
  }

  // The key table's own file first; else the file that Table names beside it, read on a
  // connection of its own while this one holds the lock.
  std::optional<int64_t> HighestOf(const std::string& Table, const std::string& Column) override {
    const TPrepare Own = [this](const std::string& Sql) { return FConnection.Prepare(Sql); };
    if (Holds(Own, Table, FConnection.File())) return HighestIn(Own, Table, Column, FConnection.File());
    const std::filesystem::path Beside = TableFileIn(FDirectory, Table);
    const FileIdentity Identity = IdentityOf(Beside);
    if (Identity == FileIdentity{})
      throw EDatabaseError("There is no table '" + Table + "' in " + FConnection.File().string() +
                           ", and no file " + Beside.string());
    // A FIFO's open would wait for a writer, with the key table locked meanwhile.
    std::error_code Ignored;
    if (!std::filesystem::is_regular_file(Beside, Ignored))
      throw EDatabaseError("The table file " + Beside.string() + " is not a regular file");
    for (const Connection* C : LiveConnections())
      if (C->Inherited() && C->Identity() == Identity) throw InheritedFileError(Beside);
    // Table can name the key table's own file, whose lock this connection holds.
    std::optional<ReadOnlyFile> Other;
    TPrepare Prepare = Own;
    if (!(Identity == FConnection.Identity())) {
      Other.emplace(Beside);
      Prepare = [&Other](const std::string& Sql) { return Other->Prepare(Sql); };
    }
    // A view named after the file is what the name asks for, before the file's only table.
    const std::string Stem = Beside.stem().string();
    return HighestIn(Prepare, Holds(Prepare, Stem, Beside) ? Stem : TableOfFile(Prepare, Beside), Column, Beside);
  }

  std::vector<THealthCheck> EngineChecks() override {
    std::vector<THealthCheck> Checks;
    if (FConnection.ReadOnly()) {
      // A reader opens the file without its log (it may not make one): the writers' journal
      // mode is the file's header's, and their sync level their own connections'.
      const bool Wal = WalInHeader(FConnection.File());
      Checks.push_back({"journal_mode", Wal,
                        std::string(Wal ? "wal" : "not wal") +
                            ", as the file's header says (this user may only read the table; the sync level "
                            "is each writer's own)"});
    } else {
      const std::string Journal = FConnection.PragmaValue("PRAGMA journal_mode");
      Checks.push_back({"journal_mode", Journal == "wal",
                        Journal == "wal" ? "wal"
                                         : Journal + ": the directory or file allows no log beside it, so that each "
                                                     "request costs several syncs (WAL needs the directory writable)"});
      // In WAL the checkpoint after each commit syncs the log, so NORMAL is durable there;
      // a rollback journal needs EXTRA (FULL leaves the commit's unlink unsynced).
      const int Sync = std::stoi(FConnection.PragmaValue("PRAGMA synchronous"));
      const int Needed = FConnection.Wal() ? 1 : 3;
      const char* Levels[] = {"off", "normal", "full", "extra"};
      const std::string Level = Sync >= 0 && Sync <= 3 ? Levels[Sync] : std::to_string(Sync);
      Checks.push_back({"synchronous", Sync >= Needed,
                        Level + (FConnection.Wal() ? ", the log synced by the checkpoint after each commit"
                                                   : ", in a rollback journal")});
    }
    const bool Fixed = RunsWithWalResetFix();
    Checks.push_back({"sqlite_version", Fixed,
                      RunningVersion() + (Fixed ? "" : ": without the fix of the WAL-reset race (3.51.3, or 3.50.7 "
                                                       "or 3.44.6): a checkpoint can bring back an older key")});
    const bool GateUsable = FConnection.Gate().Usable();
    Checks.push_back({"gate", GateUsable || !FConnection.Wal(),
                      GateUsable ? Gate::PathFor(FConnection.LogBase()).string()
                                 : Gate::PathFor(FConnection.LogBase()).string() + " cannot be opened"});
    return Checks;
  }

private:
  const char* BeginStatement() const { return FConnection.Wal() ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE"; }

  // Waits up to the busy wait for the table: in the gate's queue behind the engine's other
  // processes, then, while another client holds SQLite's lock, retrying it in growing steps.
  void Lock() {
    const auto Deadline = Gate::TClock::now() + BusyWait();
    const auto Busy = [&] { return SqliteError(nullptr, SQLITE_BUSY, FConnection.File()); };
    // Before the gate, which such a user would otherwise make.
    if (FConnection.ReadOnly()) throw SqliteError(nullptr, SQLITE_READONLY, FConnection.File());
    if (!FConnection.Gate().Enter(Deadline)) throw Busy();
    // Where the gate excludes, a transaction could overlap another workstation's checkpoint
    // without it.
    if (FConnection.Wal() && FConnection.GateExcludes() && !FConnection.Gate().Usable()) {
      FConnection.Gate().Leave();
      throw EDatabaseError("The gate " + Gate::PathFor(FConnection.LogBase()).string() +
                           " beside the table cannot be used (it cannot be read, or it is not this program's "
                           "gate): make it readable, or remove it while no process runs");
    }
    if (!RetryUntil(Deadline, [&] { return FConnection.RunUnlessBusy(BeginStatement()); })) throw Busy();
  }

  void CommitNow() {
    sqlite3_stmt* CommitStatement = FConnection.Prepare("COMMIT");
    const int Rc = sqlite3_step(CommitStatement);
    if (Rc != SQLITE_DONE) {
      EDBEngineError Error = SqliteError(FConnection.Db(), Rc, FConnection.File());
      // The log grows to LogFramesKept frames before it starts over; SQLite's would not.
      if ((Rc & 0xff) == SQLITE_FULL) StartLogOverFreely(FConnection.Db());
      sqlite3_reset(CommitStatement);
      FConnection.RollBack();
      throw Error;
    }
    sqlite3_reset(CommitStatement);
    FConnection.NoteCommit();
    if (FConnection.Wal()) {
      const std::optional<TLogPlace> Committed = LogEnd(FConnection.Db());
      LetQueuePass();
      if (!Committed || !CopiedThrough(FConnection.Db(), *Committed)) FConnection.Checkpoint();
    }
    FConnection.NoteCheckpoint();
  }

  // Lets the workstations queued in the gate commit before this commit is made durable,
  // then comes back: whoever comes back first copies all of their commits into the file
  // with one pair of syncs, and the others find theirs copied (SQLite's index says so). Back in
  // the gate each holder stays for a moment only. One that stays far longer (a stopped
  // process) fails the request, which hands out nothing, where the gate excludes; elsewhere
  // the checkpoint goes on in SQLite's own locking.
  void LetQueuePass() {
    using namespace std::chrono_literals;
    Gate& Queue = FConnection.Gate();
    if (!Queue.Awaited()) return;
    Queue.Leave();
    if (Queue.Enter(Gate::TClock::now() + 10s) || !FConnection.GateExcludes()) return;
    throw EDatabaseError("The key written to " + FConnection.File().string() +
                         " could not be made durable: another process held the table's gate for 10 s. "
                         "Nothing was handed out");
  }

  // Runs a write and reads back what the file kept (a trigger may change it). A shared
  // session's write is a transaction of its own, in the gate like any other. A value not
  // kept as written undoes the whole transaction: a later commit commits nothing.
  template <class TWrite>
  void Write(TWrite Statement, const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) {
    if (!FExclusive) Lock();
    try {
      Statement();
      CheckStored(FShape->Columns, Record, Changed, ReadCurrent(), FConnection.File().string());
      if (!FExclusive) CommitNow();
    } catch (...) {
      FConnection.RollBack();
      FUndone = FExclusive;
      if (!FExclusive) FConnection.Gate().Leave();
      throw;
    }
    if (!FExclusive) FConnection.Gate().Leave();
  }

  std::vector<TFieldValue> ReadCurrent() {
    StatementRun Run(FConnection.Prepare(FSelectByRowid), FConnection.File());
    Run.Bind(1, FCurrentRowid);
    std::vector<TFieldValue> Record;
    if (Run.Step())
      for (int I = 0; I < static_cast<int>(FShape->Columns.size()); ++I) Record.push_back(Run.Value(I));
    return Record;
  }

  static void BindChanged(StatementRun& Run, const std::vector<TFieldValue>& Record,
                          const std::vector<bool>& Changed) {
    int Place = 0;
    for (size_t I = 0; I < Changed.size(); ++I)
      if (Changed[I]) Run.Bind(++Place, Record[I]);
  }

  Connection& FConnection;
  bool FExclusive;
  std::filesystem::path FDirectory;  // the database's, where its other tables are files
  const TableShape* FShape = nullptr;
  std::string FSelectFirst, FSelectByRowid;
  bool FUndone = false;  // a write was undone with the transaction it was in
  bool FHasCurrent = false;
  int64_t FCurrentRowid = 0;
};

// A new file is there after a crash only once its directory's entry for it is on the disk.
void SyncDirectoryOf(const std::filesystem::path& File) {
  const int Directory = ::open(File.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool Synced = Directory >= 0 && ::fsync(Directory) == 0;
  const int Error = errno;
  if (Directory >= 0) ::close(Directory);
  if (!Synced) throw EDatabaseError("Cannot make the new file " + File.string() + " durable: " + std::strerror(Error));
}

}  // namespace

}  // namespace sqlite

void CreateSqliteTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                       const std::vector<TFieldValue>& Values) {
  using namespace sqlite;
  const std::filesystem::path& File = Location.File;
  assert(Values.size() == Columns.size() && "one value per column");
  CheckSqlitePath(File);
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

std::unique_ptr<TableSession> OpenSqliteSession(const TTableLocation& Location, bool Exclusive) {
  const std::filesystem::path& File = Location.File;
  for (int Attempt = 1;; ++Attempt) {
    auto Session = std::make_unique<sqlite::SqliteSession>(sqlite::Pool().Acquire(File), Exclusive,
                                                           Location.Directory.empty() ? File.parent_path() : Location.Directory);
    if (Session->Start()) return Session;
    if (Attempt == 3) throw EDatabaseError("The file " + File.string() + " kept being replaced while it was opened");
  }
}

namespace {
TRegisteredEngine Engine(TTableLocation::TEngine::Sqlite, OpenSqliteSession, CreateSqliteTable);
TEngineLibrary Library([] { return "SQLite " + sqlite::RunningVersion(); });
}

// Nothing calls into this file but through the engine registered above, so every program
// that links the engine tells the linker to keep it by this name (CMakeLists.txt).
extern "C" const char QuorinSqliteEngine = 0;

}  // namespace quorin

#include "SqliteConnection.h"

#include "BusyWait.h"
#include "EngineTrace.h"
#include "SqliteErrors.h"
#include "SqliteFieldTypes.h"
#include "SqliteLogVfs.h"
#include "SqlitePathLimit.h"
#include "SqliteStatements.h"
#include "SqliteVersion.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace quorin {

namespace sqlite {

namespace {

bool SameName(const std::string& A, const std::string& B) {
  return sqlite3_stricmp(A.c_str(), B.c_str()) == 0;
}

std::string OwnerName(uid_t Owner) {
  char Buffer[1024];
  passwd Entry, *Found = nullptr;
  if (getpwuid_r(Owner, &Entry, Buffer, sizeof Buffer, &Found) == 0 && Found) return Found->pw_name;
  return "uid " + std::to_string(Owner);
}

bool MayNotWrite(const std::filesystem::path& File) {
  return ::faccessat(AT_FDCWD, File.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

// A URI of File's path for sqlite3_open_v2, with Parameters.
std::string UriOf(const std::filesystem::path& File, const std::string& Parameters) {
  std::string Uri = "file:";
  for (const unsigned char C : File.string()) {
    if (std::isalnum(C) || std::strchr("/-._~", C)) {
      Uri += static_cast<char>(C);
    } else {
      static constexpr char Hex[] = "0123456789ABCDEF";
      Uri += '%';
      Uri += Hex[C >> 4];
      Uri += Hex[C & 15];
    }
  }
  return Uri + "?" + Parameters;
}

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// A file up to this size is compared by its bytes, which asks for no time stamp; a larger
// one by its stamp and size.
constexpr size_t ComparedBytes = 64 * 1024;

}  // namespace

// Asks for no time stamp, which would cost the file's next sync a write of its inode
// (SqliteLogVfs.cpp).
FileIdentity IdentityOf(const std::filesystem::path& File) {
  struct statx Status;
  if (::statx(AT_FDCWD, File.c_str(), 0, STATX_TYPE | STATX_INO | STATX_NLINK, &Status) != 0) return {};
  return {makedev(Status.stx_dev_major, Status.stx_dev_minor), Status.stx_ino,
          S_ISREG(Status.stx_mode) ? Status.stx_nlink : 1};
}

void RefuseSecondNames(const std::filesystem::path& File, const FileIdentity& Identity) {
  if (Identity.Links > 1)
    throw EDatabaseError("The file " + File.string() + " has " + std::to_string(Identity.Links) +
                         " names (hard links): a key table must have one, or workstations using different "
                         "names would hand out the same keys. Remove the other links (a symbolic link works)");
}

std::string TableOfFile(const std::function<sqlite3_stmt*(const std::string&)>& Prepare,
                        const std::filesystem::path& File) {
  const std::string Stem = File.stem().string();
  std::vector<std::string> Tables;
  {
    StatementRun Run(Prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                             "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                     File);
    while (Run.Step()) Tables.push_back(Run.Text(0));
  }
  std::string Table;
  for (const std::string& Name : Tables)
    if (SameName(Name, Stem)) Table = Name;
  if (Table.empty() && Tables.size() == 1) Table = Tables.front();
  if (Tables.empty()) throw EDatabaseError("The file " + File.string() + " holds no table");
  if (Table.empty())
    throw EDatabaseError("The file " + File.string() + " holds several tables and none is named " + Stem);
  return Table;
}

void RefuseSideFiles(const std::filesystem::path& LogBase, bool Writer) {
  for (const char* Suffix : {"-wal", "-shm"}) {
    const std::string Side = LogBase.string() + Suffix;
    struct stat Status;
    if (::lstat(Side.c_str(), &Status) != 0 || !S_ISREG(Status.st_mode)) continue;
    if (Status.st_nlink > 1)
      throw EDatabaseError("The file " + Side + " has " + std::to_string(Status.st_nlink) +
                           " names (hard links): SQLite would write over the other file. Remove " + Side +
                           " (it is not the other file) while no process uses the table");
    if (Writer && MayNotWrite(Side))
      throw EDatabaseError("The file " + Side + " belongs to " + OwnerName(Status.st_uid) +
                           " and cannot be written by this user, so the table cannot be written: a user who "
                           "could not write the table left it. Have " + OwnerName(Status.st_uid) +
                           " or the administrator remove it while no process uses the table");
  }
}

std::vector<const Connection*>& LiveConnections() {
  static auto* const All = new std::vector<const Connection*>;
  return *All;
}

EDatabaseError InheritedFileError(const std::filesystem::path& File) {
  return EDatabaseError("The file " + File.string() +
                        " was in use when this process was forked from its parent: open it in a freshly "
                        "started process");
}

Connection::Connection(const std::filesystem::path& File)
    : FFile(File), FIdentity(IdentityOf(File)), FReadOnly(MayNotWrite(File)) {
  std::error_code Unresolved;
  FLogBase = std::filesystem::canonical(File, Unresolved);
  if (Unresolved) FLogBase = File;
  CheckSqlitePath(File);
  RefuseSideFiles(FLogBase, !FReadOnly);
  // A reader's SQLite would make the log and index that the file lacks, as its own files
  // that the table's owner cannot write. Without a log the file holds every commit.
  std::string Name = File.string();
  int Flags = SQLITE_OPEN_READWRITE;
  if (FReadOnly) {
    FUnlogged = !std::filesystem::exists(FLogBase.string() + "-wal", Unresolved);
    Name = UriOf(File, FUnlogged ? "immutable=1" : "mode=ro&readonly_shm=1");
    Flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
    struct stat Status;
    if (::stat(File.c_str(), &Status) == 0) {
      FModified = Status.st_mtim;
      FSize = Status.st_size;
    }
  }
  const int Rc = sqlite3_open_v2(Name.c_str(), &FDb, Flags, LogVfs());
  if (Rc != SQLITE_OK) {
    EDBEngineError Error = SqliteError(FDb, Rc, File);
    sqlite3_close_v2(FDb);
    throw Error;
  }
  try {
    sqlite3_extended_result_codes(FDb, 1);
    // Processes that open the file at once meet briefly while one of them rebuilds the log's
    // index; later waits are the gate's (SqliteEngine.cpp).
    sqlite3_busy_timeout(FDb, static_cast<int>(BusyWait().count()));
    LoadShape();
    CheckIntact();
    if (!FReadOnly) SetUpJournal();
    sqlite3_busy_timeout(FDb, 0);
    // Each commit is followed by a checkpoint of the engine's own (Checkpoint).
    sqlite3_wal_autocheckpoint(FDb, 0);
    FGate = std::make_unique<sqlite::Gate>(FLogBase, GateExcludes());
    static pid_t ToldIn = 0;  // a child of fork tells it again
    if (FWal && GateExcludes() && std::exchange(ToldIn, ThisProcess()) != ThisProcess())
      EngineTrace("SQLite " + RunningVersion() + " can copy an old round of the log into the file (the WAL-reset race): "
          "each checkpoint is kept apart from other workstations' transactions by the gate, and a table whose "
          "gate cannot be used is not written");
  } catch (...) {
    Close();
    throw;
  }
  LiveConnections().push_back(this);
}

bool Connection::GateExcludes() { return !RunsWithWalResetFix(); }

bool Connection::Unwritten() const {
  if (!FUnlogged) return true;
  struct stat Status;
  std::error_code Unknown;
  return ::stat(FFile.c_str(), &Status) == 0 && FIdentity == FileIdentity{Status.st_dev, Status.st_ino} &&
         SameTime(Status.st_mtim, FModified) && Status.st_size == FSize &&
         !std::filesystem::exists(FLogBase.string() + "-wal", Unknown);
}

Connection::~Connection() {
  std::erase(LiveConnections(), this);
  // A child of fork shares the parent's file locks and journal state: leave them alone.
  if (!Inherited()) Close();
}

const TableShape& Connection::LoadShape() {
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

sqlite3_stmt* Connection::Prepare(const std::string& Sql) {
  // Inherited through fork by a table open at that moment: it is the parent's session.
  if (Inherited()) throw InheritedFileError(FFile);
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

bool Connection::StillCurrent() {
  bool Current = FIdentity == IdentityOf(FFile);
  // Commits of others change the data version; a copy over the file changes only its bytes
  // and its stamp.
  if (Current && FDataVersion && *FDataVersion == DataVersion()) {
    if (FBytes) {
      Current = TableFileBytes(FDb, ComparedBytes) == FBytes;
    } else {
      struct stat Status;
      Current = ::stat(FFile.c_str(), &Status) == 0 && SameTime(Status.st_mtim, FModified) && Status.st_size == FSize;
    }
  }
  FStale = !Current;
  return Current;
}

void Connection::NoteCommit() {
  if (FWal) FDataVersion = DataVersion();
}

void Connection::NoteCheckpoint() {
  if (!FDataVersion) return;
  FBytes = TableFileBytes(FDb, ComparedBytes);
  struct stat Status;
  if (FBytes || ::stat(FFile.c_str(), &Status) != 0) return;
  FModified = Status.st_mtim;
  FSize = Status.st_size;
}

int64_t Connection::DataVersion() {
  StatementRun Run(Prepare("PRAGMA data_version"), FFile);
  Run.Step();
  return Run.Integer(0);
}

void Connection::Checkpoint() {
  if (!FWal) return;
  // Another client's checkpoint holds the lock for a sync or two. A workstation that opens
  // the table reads it for a moment outside the gate, which keeps the copy from completing:
  // waited for up to the busy wait (and the 250 ms); a reader that stays longer (a shell
  // inside a transaction) leaves the log synced alone.
  using namespace std::chrono_literals;
  const auto Start = std::chrono::steady_clock::now();
  bool Complete = false;
  RetryUntil(Start + 250ms, [&] {
    int Log = 0, Copied = 0;
    const int Rc = sqlite3_wal_checkpoint_v2(FDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &Log, &Copied);
    if ((Rc & 0xff) == SQLITE_BUSY) return false;
    if (Rc != SQLITE_OK) throw SqliteError(FDb, Rc, FFile);
    Complete = Copied >= Log;  // every commit so far, this connection's and those of others
    return Complete || std::chrono::steady_clock::now() >= Start + BusyWait();
  });
  if (!Complete) SyncLog();
}

void Connection::SyncLog() {
  sqlite3_file* Log = nullptr;
  int Rc = sqlite3_file_control(FDb, "main", SQLITE_FCNTL_JOURNAL_POINTER, &Log);
  if (Rc == SQLITE_OK) Rc = Log && Log->pMethods ? Log->pMethods->xSync(Log, SQLITE_SYNC_NORMAL) : SQLITE_IOERR_FSYNC;
  if (Rc != SQLITE_OK) throw SqliteError(nullptr, Rc, FFile);
}

bool Connection::RunUnlessBusy(const std::string& Sql) {
  sqlite3_stmt* Statement = Prepare(Sql);
  const int Rc = sqlite3_step(Statement);
  if (Rc == SQLITE_DONE || Rc == SQLITE_ROW) {
    sqlite3_reset(Statement);
    return true;
  }
  EDBEngineError Error = SqliteError(FDb, Rc, FFile);
  sqlite3_reset(Statement);
  if ((Rc & 0xff) == SQLITE_BUSY) return false;
  throw Error;
}

void Connection::Run(const std::string& Sql) {
  StatementRun R(Prepare(Sql), FFile);
  R.Step();
}

TableShape Connection::ReadShape() {
  const std::string Table = TableOfFile([this](const std::string& Sql) { return Prepare(Sql); }, FFile);

  {
    StatementRun Run(Prepare("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1"), FFile);
    Run.Bind(1, Table);
    if (Run.Step() && Run.Integer(0))
      throw EDatabaseError("The table " + Table + " in " + FFile.string() +
                           " is a WITHOUT ROWID table, whose first record cannot be told: make it an ordinary table");
  }
  TableShape Shape;
  Shape.Table = QuoteIdentifier(Table);
  {
    StatementRun Run(Prepare("SELECT name, type FROM pragma_table_info(?1)"), FFile);
    Run.Bind(1, Table);
    while (Run.Step()) Shape.Columns.push_back({Run.Text(0), Run.Text(1), FieldTypeOf(Run.Text(1))});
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
void Connection::CheckIntact() {
  std::string Verdict;
  const int Rc = ExecForValue("PRAGMA quick_check(1)", Verdict);
  if (Rc != SQLITE_OK) throw SqliteError(FDb, Rc, FFile);
  if (Verdict != "ok") throw SqliteError(nullptr, SQLITE_CORRUPT, FFile);
}

// WAL where it can be had; the switch happens once per file and outside any transaction.
void Connection::SetUpJournal() {
  std::string Mode;
  int Rc = SQLITE_OK;
  // Processes that open a file still in its rollback journal at once race to switch it,
  // and SQLite does not wait for the one that does.
  RetryUntil(std::chrono::steady_clock::now() + BusyWait(), [&] {
    Rc = ExecForValue("PRAGMA journal_mode=WAL", Mode);
    return (Rc & 0xff) != SQLITE_BUSY;
  });
  if ((Rc & 0xff) == SQLITE_BUSY) throw SqliteError(FDb, Rc, FFile);
  FWal = Rc == SQLITE_OK && Mode == "wal";
  // In WAL, Checkpoint syncs the log after each commit and then the file, so that a commit
  // of its own need not: NORMAL. In a rollback journal FULL is not durable on power loss
  // (the commit's unlink is not followed by a directory sync); EXTRA is.
  const char* Synchronous = FWal ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=EXTRA";
  const int SyncRc = sqlite3_exec(FDb, Synchronous, nullptr, nullptr, nullptr);
  if (SyncRc != SQLITE_OK) throw SqliteError(FDb, SyncRc, FFile);
}

std::string Connection::PragmaValue(const char* Pragma) {
  std::string Value;
  const int Rc = ExecForValue(Pragma, Value);
  if (Rc != SQLITE_OK) throw SqliteError(FDb, Rc, FFile);
  return Value;
}

// Runs a pragma that answers with one value, which goes to Value; returns SQLite's code.
int Connection::ExecForValue(const char* Pragma, std::string& Value) {
  return sqlite3_exec(
      FDb, Pragma,
      [](void* Out, int, char** Values, char**) {
        *static_cast<std::string*>(Out) = Values[0] ? Values[0] : "";
        return 0;
      },
      &Value, nullptr);
}

void Connection::ForgetStatements() {
  for (auto& [Sql, Statement] : FStatements) sqlite3_finalize(Statement);
  FStatements.clear();
}

void Connection::Close() {
  ForgetStatements();
  // Closing the last connection to a file copies its log into the file open here and
  // removes the -wal and -shm beside the name: right only while the name designates it.
  const bool Named = FIdentity == IdentityOf(FFile);
  if (!Named) sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(FDb);
  FDb = nullptr;
  if (!Named && FWal) EmptyAbandonedLog();
}

// The log left beside a name that no longer designates this connection's file holds pages
// already copied into that file, which a new file given the name would take for its own.
// It is emptied once no process has it open (each SQLite connection holds a read lock on
// byte 128 of the index), and removed with the index and the gate where the name
// designates nothing now.
void Connection::EmptyAbandonedLog() {
  // Closing a descriptor drops all of this process's locks on the file: a connection of
  // this process using the same index would lose its own.
  for (const Connection* C : LiveConnections())
    if (C->FLogBase == FLogBase) return;
  const std::string Log = FLogBase.string() + "-wal", Index = FLogBase.string() + "-shm";
  const int Descriptor = ::open(Index.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (Descriptor < 0) return;
  struct flock Lock = {};
  Lock.l_type = F_WRLCK;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = 128;
  Lock.l_len = 1;
  if (::fcntl(Descriptor, F_SETLK, &Lock) == 0 && ::truncate(Log.c_str(), 0) == 0 && !std::filesystem::exists(FLogBase)) {
    ::unlink(Log.c_str());
    ::unlink(Index.c_str());
    ::unlink(Gate::PathFor(FLogBase).c_str());
  }
  ::close(Descriptor);
}

}  // namespace sqlite

}  // namespace quorin

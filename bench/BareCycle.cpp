#include "BareCycle.h"

#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorin {

namespace {

// One connection, closed on every way out.
class TConnection {
public:
  explicit TConnection(const std::filesystem::path& File, int Flags) {
    const int Rc = sqlite3_open_v2(File.c_str(), &FDb, Flags, nullptr);
    if (Rc != SQLITE_OK) Fail("open " + File.string());
  }
  ~TConnection() { sqlite3_close_v2(FDb); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  sqlite3* Db() const { return FDb; }
  // Runs Sql; returns the primary result code (SQLITE_OK or SQLITE_BUSY), throws on others.
  int Exec(const char* Sql) const {
    const int Rc = sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr);
    // The low byte is the primary code, so an extended busy code such as 517 also counts as
    // SQLITE_BUSY (517 & 0xff = 5).
    if (Rc != SQLITE_OK && (Rc & 0xff) != SQLITE_BUSY) Fail(Sql);
    return Rc & 0xff;
  }
  [[noreturn]] void Fail(const std::string& What) const {
    throw std::runtime_error(What + ": " + (FDb ? sqlite3_errmsg(FDb) : "out of memory"));
  }

private:
  sqlite3* FDb = nullptr;
};

// Owns one prepared statement. It keeps a reference to its connection for error texts, so it must
// be declared after the connection and destroyed before it.
class TStatement {
public:
  TStatement(const TConnection& Connection, const std::string& Sql) : FConnection(Connection) {
    if (sqlite3_prepare_v2(Connection.Db(), Sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      Connection.Fail(Sql);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* Get() const { return FStmt; }
  // Steps once; true when a row came.
  bool Step() const { return StepUnlessBusy() == SQLITE_ROW; }
  // Steps once: SQLITE_ROW, SQLITE_DONE or SQLITE_BUSY; throws on anything else.
  int StepUnlessBusy() const {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW || Rc == SQLITE_DONE || (Rc & 0xff) == SQLITE_BUSY) return Rc & 0xff;
    FConnection.Fail(sqlite3_sql(FStmt));
  }
  // Makes a kept statement ready to run again; its bindings stay.
  void Reset() const { sqlite3_reset(FStmt); }

private:
  const TConnection& FConnection;
  sqlite3_stmt* FStmt = nullptr;
};

// These strings are built in order of definition: Table must stay above the two that use it. A
// table name cannot be a bound parameter, hence the quoted concatenation.
const std::string Table = std::string("\"") + BenchTableName + "\"";
const std::string SelectFirst = "SELECT rowid, \"LastKey\" FROM " + Table + " ORDER BY rowid LIMIT 1";
const std::string UpdateLast = "UPDATE " + Table + " SET \"LastKey\" = ?1 WHERE rowid = ?2";

}  // namespace

void CreatePlainKeyTable(const std::filesystem::path& File, int32_t Start) {
  // A journal or log left from an earlier file could otherwise be applied to the new database of
  // the same name.
  for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code Ignored;
    std::filesystem::remove(File.string() + Suffix, Ignored);
  }
  const TConnection Connection(File, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  Connection.Exec(("CREATE TABLE " + Table + " (\"LastKey\" INTEGER)").c_str());
  const TStatement Insert(Connection, "INSERT INTO " + Table + " VALUES (?1)");
  sqlite3_bind_int(Insert.Get(), 1, Start);
  Insert.Step();
}

int64_t ReadLastKey(const std::filesystem::path& File) {
  const TConnection Connection(File, SQLITE_OPEN_READONLY);
  sqlite3_busy_timeout(Connection.Db(), 5000);
  const TStatement Select(Connection, "SELECT \"LastKey\" FROM " + Table + " ORDER BY rowid LIMIT 1");
  // An empty table gives 0, as does a row holding 0.
  return Select.Step() ? sqlite3_column_int64(Select.Get(), 0) : 0;
}

TBareCycle::TBareCycle(std::filesystem::path File, int BusyTimeoutMs)
    : FFile(std::move(File)), FBusyTimeoutMs(BusyTimeoutMs) {}

// With a last key of 41 and Reserve 10, the row becomes 51 and the result is 42, so the caller
// owns 42 to 51.
std::optional<int32_t> TBareCycle::Request(int32_t Reserve) {
  const TConnection Connection(FFile, SQLITE_OPEN_READWRITE);
  if (FBusyTimeoutMs > 0) sqlite3_busy_timeout(Connection.Db(), FBusyTimeoutMs);
  // The setting belongs to the connection, so each new one needs it, and SQLite refuses to change
  // it inside a transaction.
  Connection.Exec("PRAGMA synchronous=FULL");
  if (Connection.Exec("BEGIN EXCLUSIVE") == SQLITE_BUSY) return std::nullopt;
  // Leaving without COMMIT (a throw) rolls back when the connection closes.
  int32_t Last = 0;
  {
    const TStatement Select(Connection, SelectFirst);
    if (Select.StepUnlessBusy() != SQLITE_ROW) Connection.Fail("the key table has no row");
    const int64_t Row = sqlite3_column_int64(Select.Get(), 0);
    Last = sqlite3_column_int(Select.Get(), 1);
    const TStatement Update(Connection, UpdateLast);
    sqlite3_bind_int(Update.Get(), 1, Last + Reserve);
    sqlite3_bind_int64(Update.Get(), 2, Row);
    Update.Step();
  }
  // Busy is an error here, so an empty result means just that the lock was not obtained at BEGIN.
  if (Connection.Exec("COMMIT") == SQLITE_BUSY) Connection.Fail("COMMIT");
  return Last + 1;
}

TKeptJournal ParseKeptJournal(const std::string& Name) {
  if (Name == "wal-full") return TKeptJournal::WalFull;
  if (Name == "wal-checkpoint") return TKeptJournal::WalCheckpoint;
  if (Name == "wal-truncate") return TKeptJournal::WalTruncate;
  if (Name == "rollback") return TKeptJournal::Rollback;
  throw std::invalid_argument("unknown journal " + Name + " (wal-full, wal-checkpoint, wal-truncate or rollback)");
}

// Sets Connection up for Journal, before any statement is prepared on it, as the engine sets
// up its own (pragmas act when prepared: each is run once, here); returns it.
const TConnection& Configured(const TConnection& Connection, TKeptJournal Journal, int BusyTimeoutMs) {
  if (BusyTimeoutMs > 0) sqlite3_busy_timeout(Connection.Db(), BusyTimeoutMs);
  // A file is made in the default rollback journal; another connection may be switching it to
  // WAL at the same moment, which the busy handler does not wait for.
  const bool Wal = Journal != TKeptJournal::Rollback;
  while (Wal && Connection.Exec("PRAGMA journal_mode=WAL") == SQLITE_BUSY) sqlite3_sleep(1);
  // Under NORMAL a WAL commit does not sync the log; in those two modes the syncing falls to the
  // checkpoint that Request runs after the commit.
  Connection.Exec(Journal == TKeptJournal::WalFull    ? "PRAGMA synchronous=FULL"
                  : Journal == TKeptJournal::Rollback ? "PRAGMA synchronous=EXTRA"
                                                      : "PRAGMA synchronous=NORMAL");
  // The checkpoint after each commit replaces SQLite's automatic one.
  if (Wal && Journal != TKeptJournal::WalFull) sqlite3_wal_autocheckpoint(Connection.Db(), 0);
  return Connection;
}

// Member order matters: Begin's initializer configures the connection, so Journal and Connection
// must come before it and the other statements after it. Destruction runs in reverse, finalizing
// the statements before the connection closes.
struct TKeptCycle::TState {
  TState(const std::filesystem::path& File, TKeptJournal Kind, int BusyTimeoutMs)
      : Journal(Kind), Connection(File, SQLITE_OPEN_READWRITE),
        Begin(Configured(Connection, Journal, BusyTimeoutMs),
              Journal == TKeptJournal::Rollback ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE"),
        Select(Connection, SelectFirst), Update(Connection, UpdateLast), Commit(Connection, "COMMIT") {}

  const TKeptJournal Journal;
  const TConnection Connection;
  const TStatement Begin, Select, Update, Commit;
};

TKeptCycle::TKeptCycle(const std::filesystem::path& File, TKeptJournal Journal, int BusyTimeoutMs)
    : FState(std::make_unique<TState>(File, Journal, BusyTimeoutMs)) {}

TKeptCycle::~TKeptCycle() = default;

std::optional<int32_t> TKeptCycle::Request(int32_t Reserve) {
  const TState& S = *FState;
  const int Began = S.Begin.StepUnlessBusy();
  // Reset on both paths, so that the next request can step BEGIN again whether or not this one got
  // the lock.
  S.Begin.Reset();
  if (Began == SQLITE_BUSY) return std::nullopt;
  int32_t Last = 0;
  try {
    if (S.Select.StepUnlessBusy() != SQLITE_ROW) S.Connection.Fail("the key table has no row");
    const int64_t Row = sqlite3_column_int64(S.Select.Get(), 0);
    Last = sqlite3_column_int(S.Select.Get(), 1);
    // Comes after both columns are read, since a reset discards the row. Left open, the SELECT
    // would keep a read transaction past COMMIT and the checkpoint below would fail as locked.
    S.Select.Reset();
    sqlite3_bind_int(S.Update.Get(), 1, Last + Reserve);
    sqlite3_bind_int64(S.Update.Get(), 2, Row);
    S.Update.Step();
    S.Update.Reset();
    // The write lock is held: the commit cannot meet another writer.
    if (S.Commit.StepUnlessBusy() == SQLITE_BUSY) S.Connection.Fail("COMMIT");
    S.Commit.Reset();
  } catch (...) {
    // The statements are reset before ROLLBACK so that none is still running, and the connection
    // can serve another request. ROLLBACK's own result is ignored: SQLite may already have rolled
    // back, and the caller should get the first error.
    S.Select.Reset();
    S.Update.Reset();
    S.Commit.Reset();
    sqlite3_exec(S.Connection.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Must follow the commit, because SQLite refuses a checkpoint while this connection has a
  // transaction open.
  if (S.Journal == TKeptJournal::WalCheckpoint || S.Journal == TKeptJournal::WalTruncate) {
    const int Mode = S.Journal == TKeptJournal::WalTruncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE;
    const int Rc = sqlite3_wal_checkpoint_v2(S.Connection.Db(), nullptr, Mode, nullptr, nullptr);
    if (Rc != SQLITE_OK && (Rc & 0xff) != SQLITE_BUSY) S.Connection.Fail("checkpoint");
  }
  return Last + 1;
}

}  // namespace quorin

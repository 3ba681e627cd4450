#include "BareCycle.h"

#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <system_error>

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
    if (Rc != SQLITE_OK && (Rc & 0xff) != SQLITE_BUSY) Fail(Sql);
    return Rc & 0xff;
  }
  [[noreturn]] void Fail(const std::string& What) const {
    throw std::runtime_error(What + ": " + (FDb ? sqlite3_errmsg(FDb) : "out of memory"));
  }

private:
  sqlite3* FDb = nullptr;
};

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
  bool Step() const {
    const int Rc = sqlite3_step(FStmt);
    if (Rc == SQLITE_ROW) return true;
    if (Rc != SQLITE_DONE) FConnection.Fail(sqlite3_sql(FStmt));
    return false;
  }

private:
  const TConnection& FConnection;
  sqlite3_stmt* FStmt = nullptr;
};

const std::string Table = std::string("\"") + BenchTableName + "\"";

}  // namespace

void CreatePlainKeyTable(const std::filesystem::path& File, int32_t Start) {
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
  return Select.Step() ? sqlite3_column_int64(Select.Get(), 0) : 0;
}

TBareCycle::TBareCycle(std::filesystem::path File, int BusyTimeoutMs)
    : FFile(std::move(File)), FBusyTimeoutMs(BusyTimeoutMs) {}

std::optional<int32_t> TBareCycle::Request(int32_t Reserve) {
  const TConnection Connection(FFile, SQLITE_OPEN_READWRITE);
  if (FBusyTimeoutMs > 0) sqlite3_busy_timeout(Connection.Db(), FBusyTimeoutMs);
  Connection.Exec("PRAGMA synchronous=FULL");
  if (Connection.Exec("BEGIN EXCLUSIVE") == SQLITE_BUSY) return std::nullopt;
  // Leaving without COMMIT (a throw) rolls back when the connection closes.
  int32_t Last = 0;
  {
    const TStatement Select(Connection, "SELECT rowid, \"LastKey\" FROM " + Table + " ORDER BY rowid LIMIT 1");
    if (!Select.Step()) Connection.Fail("the key table has no row");
    const int64_t Row = sqlite3_column_int64(Select.Get(), 0);
    Last = sqlite3_column_int(Select.Get(), 1);
    const TStatement Update(Connection, "UPDATE " + Table + " SET \"LastKey\" = ?1 WHERE rowid = ?2");
    sqlite3_bind_int(Update.Get(), 1, Last + Reserve);
    sqlite3_bind_int64(Update.Get(), 2, Row);
    Update.Step();
  }
  if (Connection.Exec("COMMIT") == SQLITE_BUSY) Connection.Fail("COMMIT");
  return Last + 1;
}

// The seam's choice of engine by where the table lives.
#include "TableEngine.h"

#include "PostgresEngine.h"
#include "SqliteEngine.h"

std::unique_ptr<TableSession> OpenTableSession(const TTableLocation& Location, bool Exclusive) {
  if (Location.Engine == TTableLocation::TEngine::Postgres) return OpenPostgresSession(Location, Exclusive);
  // Whatever is not Postgres is handled as SQLite, which needs only the file path, while
  // PostgreSQL gets the whole location.
  return OpenSqliteSession(Location.File, Exclusive);
}

void CreateTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                 const std::vector<TFieldValue>& Values) {
  // The same test as in OpenTableSession, so a table is created by the engine that will later open
  // it.
  if (Location.Engine == TTableLocation::TEngine::Postgres) CreatePostgresTable(Location, Columns, Values);
  else CreateSqliteTable(Location.File, Columns, Values);
}

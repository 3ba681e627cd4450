// The seam between a table and the engine that stores it. A TableSession is one open table:
// its columns, its first record, and writes to it. An exclusive session holds the table's
// write lock from its start to Commit; a shared one holds nothing and each write commits at
// once. Engines (SQLite files, PostgreSQL servers) live behind OpenTableSession.
#pragma once

#include "DB.h"
#include "DatabaseLocation.h"

#include <memory>
#include <string>
#include <vector>

struct TColumn {
  std::string Name;
  // SQLite: as written in the table's definition, "" when none. PostgreSQL: the name of the
  // column's type (of a domain's base type) in the server's catalog, such as "int4".
  std::string DeclaredType;
  bool operator==(const TColumn&) const = default;
};

class TableSession {
public:
  virtual ~TableSession() = default;

  virtual const std::vector<TColumn>& Columns() const = 0;
  // The first record (SQLite: the lowest rowid; PostgreSQL: the first by primary key, else
  // in physical order), one value per column; empty when the table has none.
  // It becomes the record that Update writes.
  virtual std::vector<TFieldValue> ReadFirst() = 0;
  // Writes the values marked changed into the record last read (Update) or a new record
  // (Insert), which then becomes the current one.
  virtual void Update(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) = 0;
  virtual void Insert(const std::vector<TFieldValue>& Record, const std::vector<bool>& Changed) = 0;
  // Ends the session: an exclusive one commits durably and releases the lock. A commit that
  // fails is rolled back, so the table keeps what it held before the session, and raised.
  virtual void Commit() = 0;
};

// Destroying a session that was not committed rolls it back and releases its hold.
//
// Opens the table at Location, with the engine that its place names (SqliteEngine.h,
// PostgresEngine.h). Raises EDatabaseError for a table that is missing or that the place
// does not make clear; EDBEngineError "Table is busy..." when Exclusive and someone else
// holds the table. Never creates or changes a table it refuses.
std::unique_ptr<TableSession> OpenTableSession(const TTableLocation& Location, bool Exclusive);

// Creates the table at Location with the given columns and one record of Values (one per
// column), durably. Refuses a table that exists already (EDatabaseError); leaves nothing
// behind when creation fails.
void CreateTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                 const std::vector<TFieldValue>& Values);

// The seam between a table and the engine that stores it. A TableSession is one open table:
// its columns, its first record, and writes to it. An exclusive session holds the table's
// write lock from its start to Commit; a shared one holds nothing and each write commits at
// once. Engines (SQLite files, PostgreSQL servers) live behind OpenTableSession.
#pragma once

#include "DB.h"
#include "DatabaseLocation.h"

#include <filesystem>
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
// Opens the table that File holds (the table named after the file's stem, else its only
// table). Raises EDatabaseError for a missing file, a file that is not a database, or one
// whose tables do not say which is meant; EDBEngineError "Table is busy..." when Exclusive
// and someone else holds the write lock. Never creates or changes a file it refuses.
std::unique_ptr<TableSession> OpenTableSession(const std::filesystem::path& File, bool Exclusive);

// Creates File holding one table named after the file's stem with the given columns and
// one record of Values (one per column), durably. Refuses a file that exists already
// (EDatabaseError); leaves nothing behind when creation fails.
void CreateTableFile(const std::filesystem::path& File, const std::vector<TColumn>& Columns,
                     const std::vector<TFieldValue>& Values);

// The same for either engine, chosen by the location; the PostgreSQL engine's own contract
// is in PostgresEngine.h. CreateTable refuses a table that exists already.
std::unique_ptr<TableSession> OpenTableSession(const TTableLocation& Location, bool Exclusive);
void CreateTable(const TTableLocation& Location, const std::vector<TColumn>& Columns,
                 const std::vector<TFieldValue>& Values);

// A table of a database: the key table, reached through the table engine that its location
// names (a SQLite file, or a table of a PostgreSQL server).
//
// DatabaseName names the directory (empty: the current one; a text holding "/", ":" or "\"
// is a path) or, any other text, an alias of the alias file: a directory or a server
// database. TableName names the file in the directory, ".db" added when it has no extension,
// or the server's table, ".db" dropped. Both are cut to 79 characters; Open refuses, with
// EDatabaseError "… is too long", a table whose names were given longer, before it resolves
// or touches anything, since the cut names may designate another table.
//
// An exclusive open holds the table's write lock from Open to Close: while anyone else holds
// it for longer than the busy wait, the open fails with an EDBEngineError for which
// IsTableBusy (DB.h) holds: "Table is busy. ..."
// Post writes inside that hold and Close commits it durably; a commit that fails is raised by
// Close and leaves the table as it was. A shared (non-exclusive) open's Post commits at once.
#pragma once

#include "Export.h"
#include "DB.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace quorin {

class TableSession;

class QUORIN_EXPORT TTable : public TDBDataset {
  Q_OBJECT
public:
  explicit TTable(QObject* AOwner);
  ~TTable() override;

  const std::string& TableName() const { return FTableName; }
  // Raises EDatabaseError "Cannot perform this operation on an open dataset" while open.
  void SetTableName(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);

  // The table's file: the one opened while open, else the one that the names give now.
  std::string Location() const override;

protected:
  // REQUIRES the table open. The highest value of Column in Table, a table of the same
  // database (SQLite: of this table's file, else the file Table names beside it; PostgreSQL:
  // SCHEMA.TABLE, or found on the search path), read while this open holds the table (under
  // the lock when exclusive); none when the column holds no value. Raises EDatabaseError for
  // a table or column that does not exist, or values that are not integers.
  std::optional<int64_t> HighestOf(const std::string& Table, const std::string& Column);

  std::vector<std::unique_ptr<TField>> InternalOpen() override;
  std::vector<TFieldValue> InternalFirst() override;
  void InternalPost(bool Inserting, const std::vector<TFieldValue>& Record,
                    const std::vector<bool>& Changed) override;
  void InternalClose() override;

private:
  std::string FTableName;
  bool FExclusive = false;
  std::string FFile;                        // the open table's file
  std::unique_ptr<TableSession> FSession;  // the engine's hold on the open table
};

}  // namespace quorin

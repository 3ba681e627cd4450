// Key tables made by the project's own tooling: resolved as a TTable resolves its names and
// created through the table engine (a SQLite file, or a table on a PostgreSQL server).
#include "KeyTableFile.h"

#include "quorin/DB.h"
#include "DatabaseLocation.h"
#include "TableEngine.h"

namespace quorin {

void CreateKeyTable(const std::string& DatabaseName, const std::string& TableName,
                    const std::string& FieldName, int32_t Start) {
  // Cut names could designate a table that exists already, or a place nobody meant.
  TKeptName(DatabaseName).CheckWhole("database");
  TKeptName(TableName).CheckWhole("table");
  if (TableName.empty()) throw EDatabaseError("Missing TableName property");
  CreateTable(TableLocation(DatabaseName, TableName), {{FieldName, "INTEGER"}}, {static_cast<int64_t>(Start)});
}

}  // namespace quorin

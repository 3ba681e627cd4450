// A table's shape as the catalogs tell it, and the statements made from it. Made once per
// connection and kept with it, so that an open runs prepared statements and does not read
// the catalogs again while the shape holds.
#pragma once

#include "TableEngine.h"

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <vector>

namespace quorin {

namespace pg {

struct Shape {
  std::vector<TColumn> Columns;
  std::vector<int> PrimaryKey;  // columns in key order
  bool operator==(const Shape&) const = default;
};

// Statements of a table, made from its shape once per connection.
//
// SelectFirst also tells whether the shape still holds, so that an open need not read the
// catalogs: it selects "table".* beside the columns, so that once the columns change the
// server refuses to run it as prepared ("cached plan must not change result type") or
// finds a column gone; and it returns the oid of pg_get_replica_identity_index, which under
// the default replica identity is the primary key's index, so that a key added, dropped or
// replaced (even by one of the same name) shows. Where the replica identity is not the
// default, or the table is empty, the catalogs are read again.
struct TableStatements {
  Shape Of;
  std::string Table;       // quoted
  std::string SelectList;  // ctid and tableoid (which say where the record is), then every column
  std::string SelectFirst; // the select list, the key's index, "table".*; $1 is Table. Without
                           // a primary key, a second record too (TooManyRecordsError)
  std::optional<std::string> KeyIndex;  // the oid of the key's index when the shape was read
  bool Probed = false;     // SelectFirst tells when the shape changed
  // The types of SelectFirst's result columns when first run: a statement that is not kept
  // prepared (pooled sessions) is planned anew and does not fail when they change.
  std::vector<Oid> ResultTypes;
};

// The type of each column of R.
std::vector<Oid> ResultTypes(const PGresult* R);

// The refusal of a table without a primary key that holds more than one record: each write
// moves the record it writes behind the others, so that the first in physical order would
// be another one at each request, and the keys counted in one would come again from the next.
EDatabaseError TooManyRecordsError(const TTableLocation& Where);

// Reads a table's shape; $1 is the table's quoted name.
extern const char* const ShapeSql;

// Whether the relation of ShapeSql's result is a table, not a view or another relation that
// has columns but no records of its own to write.
bool IsTable(const PGresult* ShapeResult);

// From the result of ShapeSql; the names are quoted for the server of Conn.
TableStatements MakeStatements(PGconn* Conn, const PGresult* ShapeResult, const std::string& Table);

}  // namespace pg

}  // namespace quorin

#include "PgTableStatements.h"

#include "PgFieldTypes.h"
#include "PgValues.h"

#include <algorithm>
#include <cstdlib>

namespace quorin {

namespace pg {

// The columns in order, each with its type (a domain's base type), the primary key, and
// whether the relation is a table at all (IsTable).
// Written as lookups by key (subqueries rather than joins) so that the server reads a few
// index entries instead of scanning its catalogs.
const char* const ShapeSql =
    "SELECT a.attname, (SELECT COALESCE(b.typname, t.typname) FROM pg_type t LEFT JOIN pg_type b "
    "ON t.typtype = 'd' AND b.oid = t.typbasetype WHERE t.oid = a.atttypid), "
    "(SELECT array_position(i.indkey::int2[], a.attnum) FROM pg_index i "
    "WHERE i.indrelid = a.attrelid AND i.indisprimary), "
    "pg_get_replica_identity_index($1::text::regclass)::oid, "
    "(SELECT relreplident = 'd' FROM pg_class WHERE oid = $1::text::regclass), "
    "(SELECT relkind IN ('r', 'p') FROM pg_class WHERE oid = $1::text::regclass) "
    "FROM pg_attribute a WHERE a.attrelid = $1::text::regclass AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY a.attnum";

namespace {

Shape ReadShape(const PGresult* R) {
  Shape S;
  std::vector<std::pair<int, int>> Keyed;  // place in the key, column
  for (int Row = 0; Row < PQntuples(R); ++Row) {
    S.Columns.push_back({PQgetvalue(R, Row, 0), PQgetvalue(R, Row, 1), FieldTypeOf(PQgetvalue(R, Row, 1))});
    if (!PQgetisnull(R, Row, 2)) Keyed.emplace_back(std::atoi(PQgetvalue(R, Row, 2)), Row);
  }
  std::sort(Keyed.begin(), Keyed.end());
  for (const auto& [Place, Column] : Keyed) S.PrimaryKey.push_back(Column);
  return S;
}

}  // namespace

std::vector<Oid> ResultTypes(const PGresult* R) {
  std::vector<Oid> Types;
  for (int I = 0; I < PQnfields(R); ++I) Types.push_back(PQftype(R, I));
  return Types;
}

bool IsTable(const PGresult* ShapeResult) { return PQntuples(ShapeResult) == 0 || Value(ShapeResult, 0, 5) == "t"; }

EDatabaseError TooManyRecordsError(const TTableLocation& Where) {
  return EDatabaseError("The " + Where.Describe() +
                        " holds more than one record and has no primary key, so that its first record would change "
                        "with every write: give it a primary key");
}

TableStatements MakeStatements(PGconn* Conn, const PGresult* ShapeResult, const std::string& Table) {
  Shape Of = ReadShape(ShapeResult);
  TableStatements T;
  T.KeyIndex = Value(ShapeResult, 0, 3);
  T.Probed = Value(ShapeResult, 0, 4) == "t";
  T.Table = QuoteIdentifier(Conn, Table);
  T.SelectList = "ctid, tableoid";
  for (const TColumn& Column : Of.Columns)
    T.SelectList += ", " + QuoteIdentifier(Conn, Column.Name) + ReadAs(Column.DeclaredType);
  std::string Order;
  for (const int Column : Of.PrimaryKey) Order += (Order.empty() ? "" : ", ") + QuoteIdentifier(Conn, Of.Columns[Column].Name);
  T.SelectFirst = "SELECT " + T.SelectList + ", pg_get_replica_identity_index($1::text::regclass)::oid, " + T.Table +
                  ".* FROM " + T.Table + " ORDER BY " + (Order.empty() ? "ctid LIMIT 2" : Order + " LIMIT 1");
  T.Of = std::move(Of);
  return T;
}

}  // namespace pg

}  // namespace quorin

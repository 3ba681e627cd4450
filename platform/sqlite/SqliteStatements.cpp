/*
 * Carries field values into a prepared statement and back out by their type. Bind comes before the
 * first Step, since SQLite refuses to bind a statement under way, and columns are read only after
 * a Step that returned true.
 */
#include "SqliteStatements.h"

#include "SqliteErrors.h"

namespace quorin {

namespace sqlite {

// A quote inside the name is doubled so that it does not end the identifier: a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& Name) {
  std::string Quoted = "\"";
  for (const char C : Name) {
    if (C == '"') Quoted += '"';
    Quoted += C;
  }
  return Quoted + '"';
}

// Place counts from 1, while the Column of the readers counts from 0. SQLITE_TRANSIENT has SQLite
// copy text and bytes, so Value need not outlive the call.
void StatementRun::Bind(int Place, const TFieldValue& Value) {
  int Rc = SQLITE_OK;
  if (const auto* I = std::get_if<int64_t>(&Value)) Rc = sqlite3_bind_int64(FStatement, Place, *I);
  else if (const auto* R = std::get_if<double>(&Value)) Rc = sqlite3_bind_double(FStatement, Place, *R);
  else if (const auto* S = std::get_if<std::string>(&Value))
    Rc = sqlite3_bind_text64(FStatement, Place, S->data(), S->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  else if (const auto* B = std::get_if<TBlob>(&Value))
    Rc = sqlite3_bind_blob64(FStatement, Place, B->Bytes.data(), B->Bytes.size(), SQLITE_TRANSIENT);
  else Rc = sqlite3_bind_null(FStatement, Place);
  if (Rc != SQLITE_OK) throw SqliteError(sqlite3_db_handle(FStatement), Rc, FFile);
}

bool StatementRun::Step() {
  const int Rc = sqlite3_step(FStatement);
  if (Rc == SQLITE_ROW) return true;
  if (Rc == SQLITE_DONE) return false;
  throw SqliteError(sqlite3_db_handle(FStatement), Rc, FFile);
}

// NULL reads as an empty string, and text ends at its first zero byte; Value keeps the whole
// length.
std::string StatementRun::Text(int Column) const {
  const unsigned char* T = sqlite3_column_text(FStatement, Column);
  return T ? std::string(reinterpret_cast<const char*>(T)) : std::string();
}

TFieldValue StatementRun::Value(int Column) const {
  switch (sqlite3_column_type(FStatement, Column)) {
    case SQLITE_INTEGER: return Integer(Column);
    case SQLITE_FLOAT: return sqlite3_column_double(FStatement, Column);
    case SQLITE_TEXT: {
      const auto* T = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, Column));
      return std::string(T, static_cast<size_t>(sqlite3_column_bytes(FStatement, Column)));
    }
    case SQLITE_BLOB: {
      const auto* B = static_cast<const uint8_t*>(sqlite3_column_blob(FStatement, Column));
      return TBlob{std::vector<uint8_t>(B, B + sqlite3_column_bytes(FStatement, Column))};
    }
    // NULL, which Bind writes back as NULL.
    default: return std::monostate();
  }
}

}  // namespace sqlite

}  // namespace quorin

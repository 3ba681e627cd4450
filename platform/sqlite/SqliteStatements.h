// Running one of a connection's prepared statements: binding field values, stepping, and
// reading values back, every failure raised through SqliteError at once; and quoting the
// names that go into statements. Kept apart from the connection so that creating a table,
// which has no kept connection, runs its insert the same way.
#pragma once

#include "quorin/DBEngine.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace quorin {

namespace sqlite {

// A name as an identifier of SQL, in double quotes.
std::string QuoteIdentifier(const std::string& Name);

// A statement's run ends with it: the statement is reset, so it holds no read lock.
class StatementRun {
public:
  StatementRun(sqlite3_stmt* Statement, const std::filesystem::path& File)
      : FStatement(Statement), FFile(File) {}
  ~StatementRun() {
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  void Bind(int Place, const TFieldValue& Value);

  // True while there is a row to read.
  bool Step();

  int64_t Integer(int Column) const { return sqlite3_column_int64(FStatement, Column); }
  std::string Text(int Column) const;
  TFieldValue Value(int Column) const;

private:
  sqlite3_stmt* FStatement;
  const std::filesystem::path& FFile;
};

}  // namespace sqlite

}  // namespace quorin

// Where a table lives: the SQLite file, or the PostgreSQL table, that a DatabaseName and a
// TableName name.
//
// An empty DatabaseName is the current directory; one holding "/", ":" or "\" is a directory
// path; any other text is an alias (Aliases.h), a directory or a PostgreSQL database. An
// alias that the alias file does not hold is refused with an EDatabaseError that names it,
// the file, and says how a directory is written; a malformed alias file is its error.
// In a directory, the TableName is the file, ".db" added when it has no extension; the path
// is absolute, so that it names the same file wherever the process goes later; a relative
// path whose working directory cannot be found (it was removed) is an EDatabaseError. In a
// PostgreSQL database, the TableName is the table's name, without ".db" when it ends so
// (in any case); it is taken as it stands (quoted), so case counts.
#pragma once

#include <filesystem>
#include <string>

namespace quorin {

struct TTableLocation {
  enum class TEngine { Sqlite, Postgres };
  TEngine Engine = TEngine::Sqlite;
  std::filesystem::path File;  // Sqlite
  std::string Connection;      // Postgres: a libpq connection string without any password
  std::string Table;           // Postgres: the table's name, unquoted
  std::string Alias;           // Postgres: the alias that named the database

  // For messages: the file, or the table with its alias and connection (any password in it
  // hidden, though the alias file refuses them).
  std::string Describe() const;
};

// REQUIRES a non-empty TableName (the dataset reports a missing one itself).
TTableLocation TableLocation(const std::string& DatabaseName, const std::string& TableName);

}  // namespace quorin

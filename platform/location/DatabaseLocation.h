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
// Names are kept whole: a file whose path goes past the system's limits (PathBytes in all,
// NameBytes a name of it) is refused with an EDatabaseError that names the limit and the path.
#pragma once

#include <climits>
#include <cstddef>
#include <filesystem>
#include <string>

namespace quorin {

// The system's limits of a path (PATH_MAX counts its terminating zero) and of a name in it.
inline constexpr size_t PathBytes = PATH_MAX - 1;
inline constexpr size_t NameBytes = NAME_MAX;

struct TTableLocation {
  enum class TEngine { Sqlite, Postgres };
  TEngine Engine = TEngine::Sqlite;
  std::filesystem::path File;  // Sqlite
  // Sqlite: the database's directory, absolute, where the names of its other tables are files.
  std::filesystem::path Directory;
  std::string Connection;      // Postgres: a libpq connection string without any password
  std::string Table;           // Postgres: the table's name, unquoted
  std::string Alias;           // Postgres: the alias that named the database

  // For messages: the file, or the table with its alias and connection (any password in it
  // hidden, though the alias file refuses them).
  std::string Describe() const;
};

// REQUIRES a non-empty TableName (the dataset reports a missing one itself).
TTableLocation TableLocation(const std::string& DatabaseName, const std::string& TableName);

// The file that TableName names in a database that is Directory, as above.
std::filesystem::path TableFileIn(const std::filesystem::path& Directory, const std::string& TableName);

}  // namespace quorin

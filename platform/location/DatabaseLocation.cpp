/*
 * Turns a database name and a table name into one location, choosing the engine on the way. Paths
 * and directory aliases both end in FileIn, which makes the file absolute; a PostgreSQL alias
 * fills in the connection fields instead.
 */
#include "DatabaseLocation.h"

#include "Aliases.h"
#include "quorin/Exceptions.h"
#include "Secrets.h"

#include <cassert>
#include <system_error>

namespace quorin {

namespace {

std::filesystem::path FileIn(const std::filesystem::path& Directory, const std::string& TableName) {
  std::filesystem::path File = Directory / TableName;
  // "keys" becomes "keys.db", while "keys.v2" already has an extension and stays as it is.
  if (!File.has_extension()) File += ".db";
  std::error_code Error;
  const std::filesystem::path Absolute = std::filesystem::absolute(File, Error);
  if (Error)
    throw EDatabaseError("Cannot resolve " + File.string() + " against the working directory: " + Error.message());
  // Folds "." and ".." by text alone, so the file need not exist yet.
  return Absolute.lexically_normal();
}

std::string WithoutDbExtension(const std::string& TableName) {
  const size_t Size = TableName.size();
  // Setting bit 0x20 turns "D" into "d", so ".DB" matches too. The size test leaves a table named
  // just ".db" whole, never empty.
  if (Size > 3 && TableName[Size - 3] == '.' && (TableName[Size - 2] | 0x20) == 'd' && (TableName[Size - 1] | 0x20) == 'b')
    return TableName.substr(0, Size - 3);
  return TableName;
}

}  // namespace

std::string TTableLocation::Describe() const {
  if (Engine == TEngine::Sqlite) return File.string();
  return "table \"" + Table + "\" of " + Alias + " (" + HidePasswords(Connection) + ")";
}

TTableLocation TableLocation(const std::string& DatabaseName, const std::string& TableName) {
  assert(!TableName.empty() && "a missing TableName is the dataset's error to report");
  TTableLocation Location;
  if (DatabaseName.empty() || DatabaseName.find_first_of("/:\\") != std::string::npos) {
    Location.File = FileIn(DatabaseName, TableName);
    return Location;
  }
  const std::filesystem::path Aliases = AliasFile();
  const std::optional<TAlias> Alias = Aliases.empty() ? std::nullopt : FindAlias(Aliases, DatabaseName);
  if (!Alias)
    throw EDatabaseError("Unknown database alias '" + DatabaseName + "': " +
                         (Aliases.empty() ? std::string("no alias file is set") : "it is not in " + Aliases.string()) +
                         "; write a directory as a path (for instance \"./" + DatabaseName + "\")");
  if (Alias->Kind == TAlias::TKind::Directory) {
    Location.File = FileIn(Alias->Target, TableName);
    return Location;
  }
  Location.Engine = TTableLocation::TEngine::Postgres;
  Location.Connection = Alias->Target;
  Location.Table = WithoutDbExtension(TableName);
  // Takes the spelling in the alias file: asking for "KEYS" where it says "keys" reports "keys".
  Location.Alias = Alias->Name;
  return Location;
}

}  // namespace quorin

#include "DatabaseLocation.h"

#include "Aliases.h"
#include "quorin/Exceptions.h"
#include "Secrets.h"

#include <cassert>
#include <system_error>

namespace quorin {

namespace {

// Names are kept whole up to what the system takes: a longer one could only fail later, at
// an open, with a bare ENAMETOOLONG.
void CheckSystemLimits(const std::filesystem::path& File) {
  const std::string Path = File.string();
  if (Path.size() > PathBytes)
    throw EDatabaseError("The path of the table is too long: " + std::to_string(Path.size()) +
                         " bytes, the system takes at most " + std::to_string(PathBytes) + ". File: " + Path);
  for (const std::filesystem::path& Part : File)
    if (Part.native().size() > NameBytes)
      throw EDatabaseError("The name '" + Part.string() + "' in the path of the table is too long: " +
                           std::to_string(Part.native().size()) + " bytes, the system takes at most " +
                           std::to_string(NameBytes) + " in a name. File: " + Path);
}

std::filesystem::path Absolute(const std::filesystem::path& Path) {
  std::error_code Error;
  const std::filesystem::path Result = std::filesystem::absolute(Path, Error);
  if (Error)
    throw EDatabaseError("Cannot resolve " + Path.string() + " against the working directory: " + Error.message());
  return Result.lexically_normal();
}

void PlaceIn(TTableLocation& Location, const std::filesystem::path& Directory, const std::string& TableName) {
  Location.File = TableFileIn(Directory, TableName);
  Location.Directory = Absolute(Directory.empty() ? "." : Directory);
}

std::string WithoutDbExtension(const std::string& TableName) {
  const size_t Size = TableName.size();
  if (Size > 3 && TableName[Size - 3] == '.' && (TableName[Size - 2] | 0x20) == 'd' && (TableName[Size - 1] | 0x20) == 'b')
    return TableName.substr(0, Size - 3);
  return TableName;
}

}  // namespace

std::filesystem::path TableFileIn(const std::filesystem::path& Directory, const std::string& TableName) {
  std::filesystem::path File = Directory / TableName;
  if (!File.has_extension()) File += ".db";
  const std::filesystem::path Normal = Absolute(File);
  CheckSystemLimits(Normal);
  return Normal;
}

std::string TTableLocation::Describe() const {
  if (Engine == TEngine::Sqlite) return File.string();
  return "table \"" + Table + "\" of " + Alias + " (" + HidePasswords(Connection) + ")";
}

TTableLocation TableLocation(const std::string& DatabaseName, const std::string& TableName) {
  assert(!TableName.empty() && "a missing TableName is the dataset's error to report");
  TTableLocation Location;
  if (DatabaseName.empty() || DatabaseName.find_first_of("/:\\") != std::string::npos) {
    PlaceIn(Location, DatabaseName, TableName);
    return Location;
  }
  const std::vector<std::filesystem::path> Aliases = AliasFiles();
  const std::optional<TAlias> Alias = FindAlias(Aliases, DatabaseName);
  if (!Alias) {
    std::string Where = Aliases.empty() ? "no alias file is set" : "it is not in " + Aliases.front().string();
    for (size_t I = 1; I < Aliases.size(); ++I) Where += ", nor in " + Aliases[I].string();
    throw EDatabaseError("Unknown database alias '" + DatabaseName + "': " + Where +
                         "; write a directory as a path (for instance \"./" + DatabaseName + "\")");
  }
  if (Alias->Kind == TAlias::TKind::Directory) {
    PlaceIn(Location, Alias->Target, TableName);
    return Location;
  }
  Location.Engine = TTableLocation::TEngine::Postgres;
  Location.Connection = Alias->Target;
  Location.Table = WithoutDbExtension(TableName);
  Location.Alias = Alias->Name;
  return Location;
}

}  // namespace quorin

/*
 * Measures a table's resolved path and file name in bytes, each with the longest side suffix
 * added, and raises on the first that is too long.
 */
#include "SqlitePathLimit.h"

#include "DatabaseLocation.h"
#include "SqliteLogVfs.h"
#include "quorin/Exceptions.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <system_error>

namespace quorin {

namespace sqlite {

void CheckSqlitePath(const std::filesystem::path& File) {
  const size_t Suffix = std::strlen(LongestSideSuffix);
  std::error_code Unresolved;
  // Works for a table not yet created: the part of the path that exists is resolved and the rest
  // appended. On an error the result is empty, so the path is measured as given.
  std::filesystem::path Full = std::filesystem::weakly_canonical(File, Unresolved);
  if (Unresolved) Full = File;
  const sqlite3_vfs* Vfs = sqlite3_vfs_find(LogVfs());
  const size_t Most = static_cast<size_t>(Vfs->mxPathname);
  // With a limit of 512 and the 8 bytes of "-journal", a path of 504 bytes passes and one of 505
  // raises.
  if (Full.native().size() + Suffix > Most)
    throw EDatabaseError("The path of the table is too long for SQLite: " + std::to_string(Full.native().size()) +
                         " bytes, and its file " + Full.string() + LongestSideSuffix +
                         " beside it must fit SQLite's limit of " + std::to_string(Most) +
                         " bytes (SQLITE_MAX_PATHNAME). File: " +
                         File.string());
  if (Full.filename().native().size() + Suffix > NameBytes)
    throw EDatabaseError("The name of the table's file is too long: " + std::to_string(Full.filename().native().size()) +
                         " bytes, and the file " + Full.filename().string() + LongestSideSuffix +
                         " beside it must fit the system's limit of " + std::to_string(NameBytes) +
                         " bytes in a name. File: " + File.string());
}

}  // namespace sqlite

}  // namespace quorin

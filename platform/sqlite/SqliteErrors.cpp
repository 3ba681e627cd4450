/*
 * Turns a SQLite result code into an exception that carries a message and the file's path, asking
 * the file system for the cause where SQLite's own words are vague.
 */
#include "SqliteErrors.h"

#include <unistd.h>

namespace quorin {

namespace sqlite {

EDBEngineError SqliteError(sqlite3* Db, int Rc, const std::filesystem::path& File) {
  const std::string Where = "File: " + File.string();
  // The low byte is the primary code: the extended busy code 517 gives 5, SQLITE_BUSY, while the
  // exception keeps 517.
  switch (Rc & 0xff) {
    case SQLITE_BUSY:
      return TableBusyError(Rc, Where);
    case SQLITE_NOTADB:
      return EDBEngineError({{Rc, "The file is not a SQLite database."}, {Rc, Where}});
    case SQLITE_CANTOPEN: {
      std::error_code Unknown;
      if (!std::filesystem::exists(File, Unknown) && !Unknown)
        return EDBEngineError({{Rc, "Table does not exist."}, {Rc, Where}});
      // The file exists, or its existence could not be determined, so permissions are tested next.
      [[fallthrough]];
    }
    case SQLITE_READONLY:
      // SQLite's "attempt to write a readonly database" says nothing of why.
      if (::access(File.c_str(), W_OK) != 0) return EDBEngineError({{Rc, "The file is read-only."}, {Rc, Where}});
      if (::access(File.parent_path().c_str(), W_OK) != 0)
        return EDBEngineError({{Rc, "The directory of the table is not writable: its journal is kept beside it."}, {Rc, Where}});
      break;
  }
  return EDBEngineError({{Rc, Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc)}, {Rc, Where}});
}

}  // namespace sqlite

}  // namespace quorin

// The SQLite engine's failures as the project's exceptions. SQLite's error code and message
// hold only until the next call on the connection, so a failure is turned into an exception
// here, right where it was seen, with the file as context.
#pragma once

#include "quorin/DBEngine.h"

#include <sqlite3.h>

#include <filesystem>

namespace quorin {

namespace sqlite {

// The one place where SQLite's failures become exceptions. Called right after the failing
// call, while the connection's message is still the one that call left (Db may be null:
// then the message is the code's).
EDBEngineError SqliteError(sqlite3* Db, int Rc, const std::filesystem::path& File);

}  // namespace sqlite

}  // namespace quorin
